// `brenvik-sms receive`: what a modem holds, reports and replies, recorded beside the sent record.
#include "app/cli/commandline.h"
#include "app/cli/commands.h"
#include "app/cli/runhost.h"
#include "app/cli/sendsupport.h"
#include "app/cli/terminal.h"

#include "messaging/device/devicefactory.h"
#include "messaging/device/resultline.h"
#include "messaging/device/smsdevice.h"
#include "messaging/modem/serialports.h"
#include "messaging/modem/smserrors.h"
#include "messaging/pool/poolconfig.h"
#include "messaging/run/receptionkeeper.h"
#include "messaging/run/replysender.h"
#include "messaging/run/sendsettings.h"
#include "recipients/reception/deliveryrecord.h"
#include "recipients/runlock.h"
#include "recipients/textformat.h"
#include "recipients/workingfiles.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace cli {

using namespace detail;

namespace {

struct ReceiveOptions
{
    QString device;
    int speed = 0;
    QString memory;
    bool deleteAfter = false;
    QString logFile;
    double partsHours = 24;
    QString dataDir;
    QString sentPath;
    bool askPin = false;
};

// False with the exit status in *status when the command ends here (help, or bad usage).
bool parseReceive(const QStringList &args, ReceiveOptions *o, int *status)
{
    const QString command = QStringLiteral("receive");
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Reads the delivery reports and replies a modem holds, records them (DeliveryReports.csv and "
        "Inbox.csv beside the sent record; senders of a stop word go on OptOut.txt in the data folder, of a "
        "start word come off it, each change logged in OptOutLog.csv; the replies keywords.ini asks for go "
        "back through the modem, recorded in Replies.csv) and prints one line each: "
        "\"report<TAB>number<TAB>status<TAB>words\", \"reply<TAB>from<TAB>text[<TAB>kind]\" (8-bit data in "
        "hex, the kind saying so), \"opt-out<TAB>from\", \"opt-in<TAB>from\", \"help<TAB>from\", "
        "\"no change<TAB>from<TAB>why\" (a start older than a stop read already), "
        "\"replied<TAB>to<TAB>keyword\", \"no reply<TAB>to<TAB>why\"."));
    const QCommandLineOption device({QStringLiteral("d"), QStringLiteral("device")}, QStringLiteral("The modem (required)."),
                                    QStringLiteral("NAME"));
    const QCommandLineOption speed({QStringLiteral("s"), QStringLiteral("speed")},
                                   QStringLiteral("Line speed in bits per second (default: the device's default)."),
                                   QStringLiteral("N"));
    const QCommandLineOption storage(QStringLiteral("storage"),
                                     QStringLiteral("The message memory to read: SM (the SIM; the default, as in the "
                                                    "window), ME (the modem) or MT (both: for a modem that keeps "
                                                    "reports in its own memory)."),
                                     QStringLiteral("SM|ME|MT"));
    const QCommandLineOption remove(QStringLiteral("delete"),
                                    QStringLiteral("Delete each message from the memory once it is read and recorded."));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("The device log file (default: GsmLog.txt in the user's own data folder)."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption askPin(QStringLiteral("ask-pin"),
                                    QStringLiteral("Ask for the SIM PIN on the terminal (else it comes from "
                                                   "BRENVIK_SMS_PIN, when set)."));
    const QCommandLineOption partsTimeout(
        QStringLiteral("parts-timeout"),
        QStringLiteral("Hours the parts of a reply wait for the rest in InboxParts.csv; then "
                       "what arrived goes to Inbox.csv marked incomplete (default: 24)."),
        QStringLiteral("HOURS"));
    p.addOptions({device, speed, storage, remove, log, partsTimeout, askPin, sentOption(), dataDirOption()});
    if (!parseCommandLine(p, command, QStringLiteral("Usage: brenvik-sms receive -d DEVICE [options]"), args, status))
        return false;
    const auto refuse = [&](const QString &what) {
        *status = usageError(command, what);
        return false;
    };
    o->device = p.value(device);
    if (o->device.trimmed().isEmpty())
        return refuse(QStringLiteral("no device given: use -d NAME"));
    o->memory = p.isSet(storage) ? p.value(storage).toUpper() : QStringLiteral("SM");
    if (o->memory != QLatin1String("SM") && o->memory != QLatin1String("ME")
        && o->memory != QLatin1String("MT"))
        return refuse(QStringLiteral("the storage must be SM, ME or MT"));
    bool ok = true;
    if (p.isSet(speed))
        o->speed = p.value(speed).toInt(&ok);
    if (!ok || o->speed < 0)
        return refuse(QStringLiteral("the speed is not a number of bits per second"));
    if (p.isSet(partsTimeout))
        o->partsHours = p.value(partsTimeout).toDouble(&ok);
    if (!ok || o->partsHours < 0 || o->partsHours > 24 * 365)
        return refuse(QStringLiteral("the parts timeout is not a number of hours"));
    o->deleteAfter = p.isSet(remove);
    o->askPin = p.isSet(askPin);
    o->logFile = p.isSet(log) ? p.value(log) : sendrun::defaultLogFilePath();
    o->dataDir = p.isSet(QStringLiteral("data-dir")) ? p.value(QStringLiteral("data-dir"))
                                                     : workfiles::dataDirFromArguments({});
    o->sentPath = p.isSet(QStringLiteral("sent")) ? p.value(QStringLiteral("sent"))
                                                  : QStringLiteral("Sent.txt");
    return true;
}

} // namespace

int runReceiveCommand(const QStringList &args)
{
    ReceiveOptions o;
    int status = ExitOk;
    if (!parseReceive(args, &o, &status))
        return status;

    // A run on this modem reads its messages itself, and a run on these records writes them: reading
    // at the same time would take messages from under it, or rewrite a record it appends to.
    QString error;
    ledger::RunLocks locks;
    if ((o.device != sms::demoDeviceName() && !locks.lockPort(o.device, &error))
        || !locks.lockFile(o.sentPath, QStringLiteral("the sent record"), &error)) {
        printErr(QStringLiteral("brenvik-sms receive: %1\n").arg(error));
        return ExitUsage;
    }
    hooks::HookRunner hooks;
    if (!openHooks(&hooks, o.dataDir, QStringLiteral("receive"), &status))
        return status;
    sendrun::ReceptionKeeper keeper(o.dataDir, o.sentPath);
    sendrun::ReceptionKeeper::OpenFailure unread = sendrun::ReceptionKeeper::OpenFailure::None;
    if (!keeper.open(&error, &unread)) {
        printErr(QStringLiteral("brenvik-sms receive: %1\n").arg(error));
        return unread == sendrun::ReceptionKeeper::OpenFailure::Settings ? ExitUsage : ExitRunStopped;
    }
    keeper.setHooks(&hooks);
    keeper.setPartsTimeout(qint64(o.partsHours * 3600));
    sms::DeviceObjects objects;
    sms::DeviceFailure failure;
    if (!sms::createDeviceObjects(&objects, &failure)) {
        printErr(QStringLiteral("brenvik-sms receive: the SMS device component could not be created\n"));
        return ExitRunStopped;
    }
    GsmOut &out = *objects.out;
    out.SetDevice(o.device);
    out.SetDeviceSpeed(o.speed);
    out.SetLogFile(o.logFile);
    // As for send: never an option's value, which anyone can read in the process list.
    QString pin = qEnvironmentVariable("BRENVIK_SMS_PIN");
    if (o.askPin && !readSecretLine(QStringLiteral("SIM PIN: "), &pin))
        return usageError(QStringLiteral("receive"), QStringLiteral("--ask-pin needs a terminal to ask on"));
    if (!pin.isEmpty()) {
        out.SubmitPin(pin);
        pin.fill(QLatin1Char('\0'));
        int code = 0;
        const QString line = sendrun::GetResult(out, *objects.in, sendrun::ResultFrom::Out, sendrun::ResultOf::Other, &code);
        if (!sms::isSuccess(code)) {
            printErr(QStringLiteral("brenvik-sms receive: the SIM PIN was not accepted: %1\n").arg(line));
            return ExitRunStopped;
        }
    }
    QStringList said;
    QStringList notRecorded;
    // Each message is recorded while the memory is read, and deleted (with --delete) only once its
    // record is on the disk: one that cannot be recorded stays in the modem for the next reading.
    QList<sms::Incoming> items;
    const pool::PoolModem modem = sendrun::modemOnPort(o.device, o.dataDir);
    out.ReadStored(o.memory, o.deleteAfter, &items,
                   sendrun::recordingWith(keeper, modem.name, &said, &notRecorded));
    int code = 0;
    const QString line = sendrun::GetResult(out, *objects.in, sendrun::ResultFrom::Out, sendrun::ResultOf::Other, &code);
    if (!keeper.settleParts(&said, &error))
        notRecorded << error;
    if (!sendrun::replyThroughModem(keeper, out, modem.name, modem, o.dataDir, &said, &error)
        || !sendrun::recordUnsentReplies(keeper, QStringLiteral("the device it came through is not open"),
                                         &said, &error))
        notRecorded << error;
    for (const QString &why : std::as_const(notRecorded))
        printErr(QStringLiteral("brenvik-sms receive: not recorded: %1\n").arg(why));
    for (const QString &s : std::as_const(said))
        printOut(s + QLatin1Char('\n'));
    finishHooks(hooks);
    if (!sms::isSuccess(code)) {
        printErr(QStringLiteral("brenvik-sms receive: %1\n").arg(line));
        return ExitRunStopped;
    }
    printErr(QStringLiteral("brenvik-sms: read %1 from %2.\n").arg(items.size()).arg(o.memory));
    return notRecorded.isEmpty() ? ExitOk : ExitRunStopped;
}

} // namespace cli
