#include "commands.h"

#include "ledgerqueue.h"
#include "sendoptions.h"
#include "terminal.h"
#include "terminalhost.h"

#include "messaging/resultline.h"
#include "messaging/smserrors.h"
#include "messaging/sendloop.h"
#include "messaging/smsdevice.h"
#include "recipients/numberlist.h"
#include "recipients/sendledger.h"
#include "recipients/workingfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace cli {

namespace {

void printErr(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

void printOut(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

int usageError(const QString &command, const QString &what)
{
    printErr(QStringLiteral("brenvik-sms %1: %2\nTry 'brenvik-sms %1 --help'.\n").arg(command, what));
    return ExitUsage;
}

template <class T>
std::unique_ptr<T> createObject(const char *progId, QString *error)
{
    int number = 0;
    QString description;
    std::unique_ptr<QObject> object(CreateSmsObject(QString::fromLatin1(progId), &number, &description));
    T *typed = qobject_cast<T *>(object.get());
    if (!typed) {
        *error = QStringLiteral("the SMS device component could not create %1: %2 (%3)")
                     .arg(QString::fromLatin1(progId), description)
                     .arg(number);
        return nullptr;
    }
    object.release();
    return std::unique_ptr<T>(typed);
}

struct Device {
    std::unique_ptr<GsmOut> out;
    std::unique_ptr<GsmIn> in;
    std::unique_ptr<SmsConstants> constants;
};

bool createDevice(Device *d, QString *error)
{
    d->out = createObject<GsmOut>("SmsDevice.GsmOut", error);
    if (!d->out)
        return false;
    d->in = createObject<GsmIn>("SmsDevice.GsmIn", error);
    if (!d->in)
        return false;
    d->constants = createObject<SmsConstants>("SmsDevice.SmsConstants", error);
    return d->constants != nullptr;
}

// The terminal host, letting queued events (a serial port's, for one) run between numbers.
class CommandHost : public TerminalHost {
public:
    using TerminalHost::TerminalHost;
    void yieldEvents() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }
};

} // namespace

bool isCommand(const QString &word)
{
    return word == QLatin1String("send") || word == QLatin1String("devices");
}

int runCommand(const QString &command, const QStringList &args)
{
    if (command == QLatin1String("send"))
        return runSendCommand(args);
    if (command == QLatin1String("devices"))
        return runDevicesCommand(args);
    printErr(QStringLiteral("brenvik-sms: unknown command \"%1\"\n").arg(command));
    return ExitUsage;
}

bool collectNumbers(const QStringList &entries, const QString &origin, QStringList *numbers, QString *error)
{
    static const QRegularExpression phone(QStringLiteral("^\\+?[0-9]{3,20}$"));
    for (int i = 0; i < entries.size(); ++i) {
        const QString n = entries.at(i).trimmed();
        if (n.isEmpty())
            continue;
        if (!phone.match(n).hasMatch()) {
            *error = origin.isEmpty()
                         ? QStringLiteral("\"%1\" is not a phone number").arg(entries.at(i))
                         : QStringLiteral("%1, line %2: \"%3\" is not a phone number").arg(origin).arg(i + 1).arg(entries.at(i));
            return false;
        }
        numbers->append(n);
    }
    return true;
}

bool fitMessage(QString *text, QString *error)
{
    if (text->size() <= kMessageLimit)
        return true;
    const QString beyond = text->mid(kMessageLimit);
    for (const QChar c : beyond) {
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) {
            *error = QStringLiteral("the message has %1 characters; at most %2 fit (a line break counts as two)")
                         .arg(text->size())
                         .arg(kMessageLimit);
            return false;
        }
    }
    text->truncate(kMessageLimit);
    return true;
}

int runDevicesCommand(const QStringList &args)
{
    for (const QString &a : args) {
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            printOut(QStringLiteral("Usage: brenvik-sms devices\n\nLists the devices the SMS device component "
                                    "reports, one a line. Serial ports can also be named directly.\n"));
            return ExitOk;
        }
    }
    // --data-dir DIR is accepted as everywhere; nothing else is.
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--data-dir") && i + 1 < args.size()) {
            ++i;
            continue;
        }
        if (args.at(i).startsWith(QLatin1String("--data-dir=")))
            continue;
        return usageError(QStringLiteral("devices"), QStringLiteral("unexpected argument \"%1\"").arg(args.at(i)));
    }

    QString error;
    std::unique_ptr<GsmOut> out = createObject<GsmOut>("SmsDevice.GsmOut", &error);
    if (!out) {
        printErr(QStringLiteral("brenvik-sms devices: %1\n").arg(error));
        return ExitRunStopped;
    }
    out->setDemoOffered(true);
    const int n = out->GetDeviceCount();
    QString listing;
    for (int i = 0; i < n; ++i)
        listing += out->GetDevice(i) + QLatin1Char('\n');
    printOut(listing);
    return ExitOk;
}

int runSendCommand(const QStringList &args)
{
    const QString cmd = QStringLiteral("send");
    const SendParse parsed = parseSendArguments(args);
    if (parsed.kind == SendParse::Kind::Help) {
        printOut(parsed.text);
        return ExitOk;
    }
    if (parsed.kind == SendParse::Kind::Error)
        return usageError(cmd, parsed.text);
    const SendOptions &o = parsed.options;

    // Everything the run needs is read and checked before anything is sent or written.
    QString error;
    QString text = o.messageText;
    if (!o.messageFile.isEmpty()) {
        if (!workfiles::WorkingFiles::readMessageAt(o.messageFile, &text, &error))
            return usageError(cmd, QStringLiteral("cannot read the message file: %1").arg(error));
    }
    if (text.isEmpty())
        return usageError(cmd, QStringLiteral("the message is empty"));
    if (!fitMessage(&text, &error))
        return usageError(cmd, error);

    QStringList numbers;
    if (!o.listFile.isEmpty()) {
        QStringList entries;
        if (!workfiles::WorkingFiles::readListAt(o.listFile, &entries, &error))
            return usageError(cmd, QStringLiteral("cannot read the list file: %1").arg(error));
        if (!collectNumbers(entries, o.listFile, &numbers, &error))
            return usageError(cmd, error);
    }
    if (!collectNumbers(o.numbers, QString(), &numbers, &error))
        return usageError(cmd, error);
    if (numbers.isEmpty())
        return usageError(cmd, QStringLiteral("no numbers to send to: the list is empty"));

    if (!o.dataDir.isEmpty() && !QFileInfo(o.dataDir).isDir())
        return usageError(cmd, QStringLiteral("the data folder \"%1\" does not exist").arg(o.dataDir));

    // The PIN never comes from an option value, which anyone can read in the process list.
    QString pin = qEnvironmentVariable("BRENVIK_SMS_PIN");
    if (o.askPin && !readSecretLine(QStringLiteral("SIM PIN: "), &pin))
        return usageError(cmd, QStringLiteral("--ask-pin needs a terminal to ask on"));

    // The demo's record is thrown away unless the user named one.
    QTemporaryDir throwaway;
    QString sentPath = o.sentFile;
    bool resume = o.skipSent;
    if (o.demo && !o.sentFileGiven) {
        if (!throwaway.isValid())
            return usageError(cmd, QStringLiteral("cannot create a temporary folder for the demo's sent record"));
        sentPath = throwaway.filePath(QStringLiteral("Sent.txt"));
        resume = false;
    }
    const QString journalPath = ledger::journalBeside(sentPath);

    bool journalInFlight = false;
    QString inFlightEntry;
    if (!ledger::ListJournal::inFlightIn(journalPath, &journalInFlight, &inFlightEntry, &error))
        return usageError(cmd, QStringLiteral("cannot read the send journal: %1").arg(error));
    inFlightEntry = inFlightEntry.trimmed();

    // Resuming: each number in the sent record stands for one entry of the list; a number
    // left in flight by a run that died may have gone out, so it is not sent again.
    QStringList toSend;
    QStringList skipped;
    QString inFlightSkipped;
    if (resume) {
        QStringList sent;
        if (!ledger::SentRecord::readNumbers(sentPath, &sent, &error))
            return usageError(cmd, QStringLiteral("cannot read the sent record: %1").arg(error));
        QHash<QString, int> alreadySent;
        for (const QString &s : sent)
            ++alreadySent[s.trimmed()];
        bool inFlightPending = journalInFlight;
        for (const QString &n : numbers) {
            auto it = alreadySent.find(n);
            if (it != alreadySent.end() && it.value() > 0) {
                --it.value();
                skipped.append(n);
            } else if (inFlightPending && n == inFlightEntry) {
                inFlightPending = false;
                inFlightSkipped = n;
                skipped.append(n);
            } else {
                toSend.append(n);
            }
        }
    } else {
        toSend = numbers;
        if (journalInFlight)
            printErr(QStringLiteral("brenvik-sms send: note: %1 was being sent when the last run with %2 ended; "
                                    "this fresh run sends to every number.\n")
                         .arg(inFlightEntry, QDir::toNativeSeparators(sentPath)));
    }

    Device device;
    if (!createDevice(&device, &error)) {
        printErr(QStringLiteral("brenvik-sms send: %1\n").arg(error));
        return ExitRunStopped;
    }

    if (!pin.isEmpty()) {
        device.out->SetLogFile(o.logFile);
        device.out->SetDevice(o.device);
        device.out->SetDeviceSpeed(o.speed);
        device.out->SubmitPin(pin);
        pin.fill(QLatin1Char('\0'));
        int code = 0;
        const QString line = sendrun::GetResult(*device.out, *device.in, true, false, &code);
        if (!sms::isSuccess(code)) {
            printErr(QStringLiteral("brenvik-sms send: the SIM PIN was not accepted: %1\nNothing was sent.\n").arg(line));
            return ExitRunStopped;
        }
    }

    CommandHost host(stdout, stderr, stderrIsTerminal(), &interruptRequested());
    for (const QString &n : skipped)
        host.reportSkipped(n);

    NumberListModel sending;
    sending.append(toSend);
    ledger::SendLedger ledger(sending, journalPath, QString(), sentPath,
                              resume ? ledger::SentRecord::Mode::Resume : ledger::SentRecord::Mode::Replace);
    const QString inFlightNote =
        inFlightSkipped.isEmpty()
            ? QString()
            : QStringLiteral("brenvik-sms: in flight: %1 was being sent when an earlier run ended; it may have "
                             "gone out and is not sent again (now in %2).\n")
                  .arg(inFlightSkipped, QDir::toNativeSeparators(sentPath));
    // Said at once as well as in the summary: this run may not live to its summary.
    printErr(inFlightNote);
    // A fresh run's record starts now: should it stop before its first number, a later
    // --skip-sent must not take an earlier run's numbers for its own.
    if (!resume && !ledger.sentRecord().beginSession(&error)) {
        printErr(QStringLiteral("brenvik-sms send: cannot write the sent record: %1\nNothing was sent.\n").arg(error));
        return ExitRunStopped;
    }
    // The number left in flight goes into the record, so that no later resume sends it either.
    if (!inFlightSkipped.isEmpty() && !ledger.sentRecord().record(inFlightSkipped, &error)) {
        printErr(QStringLiteral("brenvik-sms send: cannot write the sent record: %1\nNothing was sent.\n").arg(error));
        return ExitRunStopped;
    }
    if (!ledger.start(&error)) {
        printErr(QStringLiteral("brenvik-sms send: cannot write the send journal: %1\nNothing was sent.\n").arg(error));
        return ExitRunStopped;
    }

    sendrun::SendSettings settings;
    settings.device = o.device;
    settings.logFile = o.logFile;
    settings.speed = o.speed;
    settings.multipart = o.multipart;
    settings.flash = o.flash;
    settings.report = o.report;
    settings.text = text;

    sendrun::RunOutcome outcome;
    outcome.end = sendrun::RunEnd::Completed;
    LedgerQueue queue(ledger);
    if (!toSend.isEmpty()) {
        installInterruptHandler();
        outcome = sendrun::runSend(*device.out, *device.in, *device.constants, settings, queue, host);
    }
    host.finish();

    const int left = toSend.size() - outcome.sent;
    QString summary = QStringLiteral("brenvik-sms: sent %1, skipped %2, left %3.")
                          .arg(outcome.sent)
                          .arg(skipped.size())
                          .arg(left);
    int status = ExitOk;
    switch (outcome.end) {
    case sendrun::RunEnd::Completed:
    case sendrun::RunEnd::EmptyList:
        break;
    case sendrun::RunEnd::Error:
        summary += QStringLiteral(" Stopped at %1: %2").arg(outcome.failedEntry, outcome.lastLine);
        if (queue.leftInFlight())
            summary += QStringLiteral("\nbrenvik-sms: in flight: %1 may have gone out; a run with --skip-sent "
                                      "will not send it again.")
                           .arg(outcome.failedEntry);
        if (!queue.failError().isEmpty())
            summary += QStringLiteral("\nbrenvik-sms: the failure could not be recorded: %1").arg(queue.failError());
        status = ExitRunStopped;
        break;
    case sendrun::RunEnd::RecordFailed:
        summary += QStringLiteral(" Stopped: the sent record could not be written: %1").arg(host.recordError());
        status = ExitRunStopped;
        break;
    case sendrun::RunEnd::Stopped:
        summary += QStringLiteral(" Interrupted.");
        status = ExitInterrupted;
        break;
    case sendrun::RunEnd::ListEmptied:
        status = ExitRunStopped;
        break;
    }
    summary += QLatin1Char('\n');
    summary += inFlightNote;
    printErr(summary);
    return status;
}

} // namespace cli
