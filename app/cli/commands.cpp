#include "commands.h"

#include "ledgerqueue.h"
#include "resumeplan.h"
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

namespace {

const QRegularExpression &phoneNumber()
{
    static const QRegularExpression phone(QStringLiteral("^\\+?[0-9]{3,20}$"));
    return phone;
}

// A number as the run names it: bare when it is one (scripts read these lines), quoted and
// escaped when a file read back holds something else.
QString shown(const QString &number)
{
    return phoneNumber().match(number).hasMatch() ? number : workfiles::quoteEntry(number);
}

// One entry of a list or of the arguments: a blank one is skipped, a number is added, anything
// else is refused, quoted short and escaped since it may be megabytes or terminal controls.
bool collectOne(const QString &entry, qsizetype index, const QString &origin, QStringList *numbers,
                QString *error)
{
    const QString n = entry.trimmed();
    if (n.isEmpty())
        return true;
    if (!phoneNumber().match(n).hasMatch()) {
        *error = origin.isEmpty()
                     ? QStringLiteral("%1 is not a phone number").arg(workfiles::quoteEntry(entry))
                     : QStringLiteral("%1, line %2: %3 is not a phone number")
                           .arg(origin)
                           .arg(index + 1)
                           .arg(workfiles::quoteEntry(entry));
        return false;
    }
    numbers->append(n);
    return true;
}

} // namespace

bool collectNumbers(const QStringList &entries, const QString &origin, QStringList *numbers, QString *error)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!collectOne(entries.at(i), i, origin, numbers, error))
            return false;
    }
    return true;
}

bool collectNumbers(EntryBlock *entries, const QString &origin, QString *error)
{
    // In place: a million numbers are held once.
    size_t kept = 0;
    QStringList one;
    for (size_t i = 0; i < entries->size(); ++i) {
        one.clear();
        if (!collectOne((*entries)[i].toString(), qsizetype(i), origin, &one, error))
            return false;
        if (!one.isEmpty())
            (*entries)[kept++] = SmallText(one.constFirst());
    }
    entries->resize(kept);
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
        return usageError(QStringLiteral("devices"), QStringLiteral("unexpected argument %1").arg(workfiles::quoteEntry(args.at(i))));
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

    EntryBlock numbers;
    if (!o.listFile.isEmpty()) {
        if (!workfiles::readListInto(o.listFile, &numbers, &error))
            return usageError(cmd, QStringLiteral("cannot read the list file: %1").arg(error));
        if (!collectNumbers(&numbers, o.listFile, &error))
            return usageError(cmd, error);
    }
    QStringList fromArguments;
    if (!collectNumbers(o.numbers, QString(), &fromArguments, &error))
        return usageError(cmd, error);
    for (const QString &n : std::as_const(fromArguments))
        numbers.emplace_back(n);
    if (numbers.empty())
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

    // Resuming: what was sent is what the sent file and the journal beside it say, the journal
    // knowing which confirmed numbers never reached the file and which one was left in flight.
    cli::ResumePlan plan;
    if (resume) {
        cli::ResumeInput in;
        in.numbers = std::move(numbers);
        if (!ledger::SentRecord::readEntries(sentPath, &in.sent, &in.sentSize, &error))
            return usageError(cmd, QStringLiteral("cannot read the sent record: %1").arg(error));
        if (!ledger::ListJournal::inspect(journalPath, &in.journal, &error))
            return usageError(cmd, QStringLiteral("cannot read the send journal: %1").arg(error));
        plan = cli::planResume(std::move(in));
    } else {
        bool journalInFlight = false;
        QString inFlightEntry;
        if (!ledger::ListJournal::inFlightIn(journalPath, &journalInFlight, &inFlightEntry, &error))
            return usageError(cmd, QStringLiteral("cannot read the send journal: %1").arg(error));
        plan.toSend = std::move(numbers);
        if (journalInFlight)
            printErr(QStringLiteral("brenvik-sms send: note: %1 was being sent when the last run with %2 ended; "
                                    "this fresh run sends to every number.\n")
                         .arg(shown(inFlightEntry.trimmed()), QDir::toNativeSeparators(sentPath)));
    }

    Device device;
    if (!createDevice(&device, &error)) {
        printErr(QStringLiteral("brenvik-sms send: %1\n").arg(error));
        return ExitRunStopped;
    }
    // The run goes on without its log; said once, not for each of many numbers.
    QObject::connect(device.out.get(), &GsmOut::logFileOff, [](const QString &path, const QString &reason) {
        printErr(QStringLiteral("brenvik-sms: note: the modem log is off: %1: %2\n").arg(QDir::toNativeSeparators(path), reason));
    });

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
    const int skippedCount = int(plan.skipped.size());
    for (const SmallText &n : plan.skipped)
        host.reportSkipped(n.toString());
    EntryBlock().swap(plan.skipped);

    const int toSendCount = int(plan.toSend.size());
    NumberListModel sending;
    sending.append(std::move(plan.toSend));
    EntryBlock().swap(plan.toSend);
    ledger::SendLedger ledger(sending, journalPath, QString(), sentPath,
                              resume ? ledger::SentRecord::Mode::Resume : ledger::SentRecord::Mode::Replace);
    const QString inFlightNote =
        plan.inFlight.isEmpty()
            ? QString()
            : QStringLiteral("brenvik-sms: in flight: %1 was being sent when an earlier run ended; it may have "
                             "gone out and is not sent again (now in %2).\n")
                  .arg(shown(plan.inFlight), QDir::toNativeSeparators(sentPath));
    // Said at once as well as in the summary: this run may not live to its summary.
    printErr(inFlightNote);
    // The record is opened (created, if need be) before anything goes out: a sent file that
    // cannot be written stops the run while nothing was sent. A fresh run's record starts
    // empty, so that should it stop before its first number, a later --skip-sent does not take
    // an earlier run's numbers for its own.
    if (!ledger.sentRecord().beginSession(&error)) {
        printErr(QStringLiteral("brenvik-sms send: cannot write the sent record: %1\nNothing was sent.\n").arg(error));
        return ExitRunStopped;
    }
    // Numbers the device confirmed that the record lacks, and the one left in flight, go into
    // it before the journal is started afresh, so that no later resume sends them either.
    QStringList owed = plan.confirmedUnrecorded;
    if (!plan.inFlight.isEmpty())
        owed.append(plan.inFlight);
    for (const QString &n : std::as_const(owed)) {
        if (!ledger.sentRecord().record(n, &error)) {
            printErr(QStringLiteral("brenvik-sms send: cannot write the sent record: %1\nNothing was sent.\n").arg(error));
            return ExitRunStopped;
        }
    }
    for (const QString &n : std::as_const(plan.confirmedUnrecorded))
        printErr(QStringLiteral("brenvik-sms: %1 was confirmed by the device in an earlier run but missing from "
                                "%2; it is recorded now and not sent again.\n")
                     .arg(shown(n), QDir::toNativeSeparators(sentPath)));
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
    if (toSendCount > 0) {
        installInterruptHandler();
        outcome = sendrun::runSend(*device.out, *device.in, *device.constants, settings, queue, host);
    }
    host.finish();

    const int left = toSendCount - outcome.sent;
    QString summary = QStringLiteral("brenvik-sms: sent %1, skipped %2, left %3.")
                          .arg(outcome.sent)
                          .arg(skippedCount)
                          .arg(left);
    int status = ExitOk;
    switch (outcome.end) {
    case sendrun::RunEnd::Completed:
    case sendrun::RunEnd::EmptyList:
        break;
    case sendrun::RunEnd::Error:
        summary += QStringLiteral(" Stopped at %1: %2").arg(shown(outcome.failedEntry), outcome.lastLine);
        if (queue.leftInFlight())
            summary += QStringLiteral("\nbrenvik-sms: in flight: %1 may have gone out; a run with --skip-sent "
                                      "will not send it again.")
                           .arg(shown(outcome.failedEntry));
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
