// `brenvik-sms send`: the message and the numbers read and checked, the opt-outs left out, the resume
// planned and the records opened, before the devices are named and the run begins (sendflights.cpp).
#include "app/cli/commands.h"

#include "app/cli/resumeplan.h"
#include "app/cli/runhost.h"
#include "app/cli/sendoptions.h"
#include "app/cli/sendsupport.h"
#include "app/cli/terminal.h"
#include "app/cli/terminalhost.h"

#include "messaging/run/sendsettings.h"
#include "recipients/listjournal.h"
#include "recipients/numberlist.h"
#include "recipients/reception/optout.h"
#include "recipients/runlock.h"
#include "recipients/sendledger.h"
#include "recipients/workingfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace cli {

using namespace detail;

namespace {

// One entry of a list or of the arguments: *number is the number it holds, empty for a blank
// one; anything else is refused, quoted short and escaped since it may be megabytes or terminal
// controls.
bool checkEntry(const QString &entry, qsizetype index, const QString &origin, QString *number, QString *error)
{
    *number = entry.trimmed();
    if (number->isEmpty() || phoneNumber().match(*number).hasMatch())
        return true;
    *error = origin.isEmpty() ? QStringLiteral("%1 is not a phone number").arg(workfiles::quoteEntry(entry))
                              : QStringLiteral("%1, line %2: %3 is not a phone number")
                                    .arg(origin)
                                    .arg(index + 1)
                                    .arg(workfiles::quoteEntry(entry));
    return false;
}

} // namespace

bool collectNumbers(const QStringList &entries, const QString &origin, QStringList *numbers, QString *error)
{
    QString number;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!checkEntry(entries.at(i), i, origin, &number, error))
            return false;
        if (!number.isEmpty())
            numbers->append(number);
    }
    return true;
}

bool collectNumbers(EntryBlock *entries, const QString &origin, QString *error)
{
    // In place: a million numbers are held once.
    size_t kept = 0;
    QString number;
    for (size_t i = 0; i < entries->size(); ++i) {
        if (!checkEntry((*entries)[i].toString(), qsizetype(i), origin, &number, error))
            return false;
        if (!number.isEmpty())
            (*entries)[kept++] = SmallText(number);
    }
    entries->resize(kept);
    return true;
}

bool fitMessage(QString *text, QString *error)
{
    using sendrun::kMessageLimit;
    if (text->size() <= kMessageLimit)
        return true;
    const QString beyond = text->mid(kMessageLimit);
    for (const QChar c : beyond) {
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) {
            *error = QStringLiteral(
                         "the message has %1 characters; at most %2 fit (a line break counts as two)")
                         .arg(text->size())
                         .arg(kMessageLimit);
            return false;
        }
    }
    text->truncate(kMessageLimit);
    return true;
}

namespace {

// The message, read and fitted before anything is sent or written; false with a usage problem.
bool readMessage(const SendOptions &o, QString *text, QString *problem)
{
    QString error;
    *text = o.messageText;
    if (!o.messageFile.isEmpty() && !workfiles::WorkingFiles::readMessageAt(o.messageFile, text, &error)) {
        *problem = QStringLiteral("cannot read the message file: %1").arg(error);
        return false;
    }
    // The file's text as it stands: its last line break(s) are how files end, not part of the message.
    if (!o.messageFile.isEmpty()) {
        while (text->endsWith(QLatin1Char('\n')) || text->endsWith(QLatin1Char('\r')))
            text->chop(1);
    }
    if (text->isEmpty()) {
        *problem = QStringLiteral("the message is empty");
        return false;
    }
    // The limit is the message's as written; its texts are planned with the list.
    return fitMessage(text, problem);
}

// The list file's numbers, then the arguments', and the text of each; false with a usage problem.
bool readNumbers(const SendOptions &o, const QString &message, EntryBlock *numbers,
                 personal::MessagePlan *texts, QString *problem)
{
    QString error;
    bool columns = false;
    if (!listHasColumns(o, &columns, problem))
        return false;
    if (columns)
        return planRowsOf(o, message, numbers, texts, problem);
    if (!o.listFile.isEmpty()) {
        if (!workfiles::readListInto(o.listFile, numbers, &error)) {
            *problem = QStringLiteral("cannot read the list file: %1").arg(error);
            return false;
        }
        if (!collectNumbers(numbers, o.listFile, problem))
            return false;
    }
    QStringList fromArguments;
    if (!collectNumbers(o.numbers, QString(), &fromArguments, problem))
        return false;
    for (const QString &n : std::as_const(fromArguments))
        numbers->emplace_back(n);
    if (numbers->empty()) {
        *problem = QStringLiteral("no numbers to send to: the list is empty");
        return false;
    }
    return planPlain(o, message, texts, problem);
}

// Resuming: what was sent is what the sent file and the journal beside it say, the journal
// knowing which confirmed numbers never reached the file and which one was left in flight.
// A fresh run sends to every number and only names one an earlier run left in flight.
bool planRun(EntryBlock &&numbers, const QString &sentPath, bool resume, ResumePlan *plan, QString *problem)
{
    QString error;
    const QString journalPath = ledger::journalBeside(sentPath);
    if (resume) {
        ResumeInput in;
        in.numbers = std::move(numbers);
        if (!ledger::SentRecord::readEntries(sentPath, &in.sent, &in.sentSize, &error)) {
            *problem = QStringLiteral("cannot read the sent record: %1").arg(error);
            return false;
        }
        if (!ledger::ListJournal::inspect(journalPath, &in.journal, &error)) {
            *problem = QStringLiteral("cannot read the send journal: %1").arg(error);
            return false;
        }
        *plan = planResume(std::move(in));
        return true;
    }
    bool journalInFlight = false;
    QString inFlightEntry;
    if (!ledger::ListJournal::inFlightIn(journalPath, &journalInFlight, &inFlightEntry, &error)) {
        *problem = QStringLiteral("cannot read the send journal: %1").arg(error);
        return false;
    }
    plan->toSend = std::move(numbers);
    if (journalInFlight)
        printErr(QStringLiteral("brenvik-sms send: note: %1 was being sent when the last run with %2 ended; "
                                "this fresh run sends to every number.\n")
                     .arg(shown(inFlightEntry.trimmed()), QDir::toNativeSeparators(sentPath)));
    return true;
}

QString inFlightNote(const ResumePlan &plan, const QString &sentPath)
{
    QString note;
    for (const QString &n : plan.inFlight)
        note += QStringLiteral("brenvik-sms: in flight: %1 was being sent when an earlier run ended; it may "
                               "have gone out and is not sent again (now in %2).\n")
                    .arg(shown(n), QDir::toNativeSeparators(sentPath));
    return note;
}

// The record is opened (created, if need be) before anything goes out: a sent file that cannot
// be written stops the run while nothing was sent. A fresh run's record starts empty, so that
// should it stop before its first number, a later --skip-sent does not take an earlier run's
// numbers for its own. Numbers the device confirmed that the record lacks, and the one left in
// flight, go into it before the journal is started afresh, so that no later resume sends them.
bool openLedger(ledger::SendLedger &ledger, const ResumePlan &plan, const QString &sentPath)
{
    QString error;
    const auto stop = [](const QString &what, const QString &why) {
        printErr(
            QStringLiteral("brenvik-sms send: cannot write the %1: %2\nNothing was sent.\n").arg(what, why));
        return false;
    };
    if (!ledger.sentRecord().beginSession(&error))
        return stop(QStringLiteral("sent record"), error);
    QStringList owed = plan.confirmedUnrecorded;
    owed.append(plan.inFlight);
    for (const QString &n : std::as_const(owed)) {
        if (!ledger.sentRecord().record(n, &error))
            return stop(QStringLiteral("sent record"), error);
    }
    for (const QString &n : std::as_const(plan.confirmedUnrecorded))
        printErr(
            QStringLiteral("brenvik-sms: %1 was confirmed by the device in an earlier run but missing from "
                           "%2; it is recorded now and not sent again.\n")
                .arg(shown(n), QDir::toNativeSeparators(sentPath)));
    if (!ledger.start(&error))
        return stop(QStringLiteral("send journal"), error);
    return true;
}

// Numbers on the opt-out list are never sent: each is named on standard output, in list order,
// and leaves the run before anything else is decided.
bool leaveOutOptedOut(EntryBlock *numbers, const SendOptions &o, int *left, QString *problem)
{
    const reception::OptOutOpening opened = reception::openOptOutList(runDataDir(o));
    if (!opened.list) {
        *problem = opened.listFault ? QStringLiteral("cannot read the opt-out list: %1").arg(opened.error)
                                    : opened.error;
        return false;
    }
    const reception::OptOutList &optOut = *opened.list;
    const QList<qsizetype> held = optOut.heldAmong(
        qsizetype(numbers->size()), [numbers](qsizetype i) { return (*numbers)[size_t(i)].toString(); });
    *left = int(held.size());
    if (*left == 0)
        return true;
    size_t kept = 0;
    QString lines;
    qsizetype next = 0;
    for (size_t i = 0; i < numbers->size(); ++i) {
        if (next < held.size() && held.at(next) == qsizetype(i)) {
            lines += (*numbers)[i].toString() + QStringLiteral("\tSKIPPED (opted out)\n");
            ++next;
            continue;
        }
        (*numbers)[kept++] = std::move((*numbers)[i]);
    }
    numbers->resize(kept);
    printOut(lines);
    printErr(QStringLiteral("brenvik-sms: %1 %2 on the opt-out list (%3) and %4 not sent.\n")
                 .arg(*left)
                 .arg(*left == 1 ? QStringLiteral("number is") : QStringLiteral("numbers are"))
                 .arg(QDir::toNativeSeparators(optOut.path()))
                 .arg(*left == 1 ? QStringLiteral("is") : QStringLiteral("are")));
    if (numbers->empty()) {
        *problem = QStringLiteral("no numbers to send to: every one is on the opt-out list");
        return false;
    }
    return true;
}

} // namespace

int runSendCommand(const QStringList &args)
{
    const SendParse parsed = parseSendArguments(args);
    if (parsed.kind == SendParse::Kind::Help) {
        printOut(parsed.text);
        return ExitOk;
    }
    if (parsed.kind == SendParse::Kind::Error)
        return usageError(kSend, parsed.text);
    const SendOptions &o = parsed.options;

    // Everything the run needs is read and checked before anything is sent or written.
    QString problem;
    QString text;
    if (!readMessage(o, &text, &problem))
        return usageError(kSend, problem);
    EntryBlock numbers;
    personal::MessagePlan texts;
    if (!readNumbers(o, text, &numbers, &texts, &problem))
        return usageError(kSend, problem);
    if (o.previewRows >= 0)
        return printPreview(texts, numbers, o);
    if (!listRefused(texts, o, &problem))
        return usageError(kSend, problem);
    if (numbers.empty())
        return usageError(kSend, QStringLiteral("no numbers to send to: every row is refused"));
    if (!o.dataDir.isEmpty() && !QFileInfo(o.dataDir).isDir())
        return usageError(kSend, QStringLiteral("the data folder \"%1\" does not exist").arg(o.dataDir));
    int optedOut = 0;
    if (!leaveOutOptedOut(&numbers, o, &optedOut, &problem))
        return usageError(kSend, problem);

    // The demo's record is thrown away unless the user named one.
    QTemporaryDir throwaway;
    QString sentPath = o.sentFile;
    bool resume = o.skipSent;
    if (o.demo && !o.sentFileGiven) {
        if (!throwaway.isValid())
            return usageError(kSend,
                              QStringLiteral("cannot create a temporary folder for the demo's sent record"));
        sentPath = throwaway.filePath(QStringLiteral("Sent.txt"));
        resume = false;
    }
    // Before the records are even read: another run may be writing them.
    ledger::RunLocks locks;
    if (!locks.lockFile(sentPath, QStringLiteral("the sent record"), &problem))
        return refuseLocked(problem);
    ResumePlan plan;
    if (!planRun(std::move(numbers), sentPath, resume, &plan, &problem))
        return usageError(kSend, problem);
    plan.optedOut = optedOut;
    return sendThroughDevices(plan, o, texts, sentPath, resume, locks);
}

namespace detail {

sendrun::SendSettings settingsFor(const SendOptions &o, const QString &text)
{
    sendrun::MessageOptions options;
    options.kind = sendrun::messageKindFor(o.multipart, o.flash);
    options.report = o.report ? sendrun::DeliveryReport::Requested : sendrun::DeliveryReport::NotRequested;
    return sendrun::makeSendSettings(o.device, o.logFile, o.speed, options, text);
}

// The skipped numbers named, the rest in the sending list, the sent record and its journal
// opened; false (said on standard error) when the records cannot be written.
bool prepareRun(ResumePlan &plan, const QString &sentPath, bool resume, CommandHost &host, PreparedRun *run)
{
    // Each skipped number has its line: already sent, or on the opt-out list.
    run->counts.skipped = int(plan.skipped.size()) + plan.optedOut;
    for (const SmallText &n : plan.skipped)
        host.reportSkipped(n.toString());
    EntryBlock().swap(plan.skipped);
    run->counts.toSend = int(plan.toSend.size());
    run->sending = std::make_unique<NumberListModel>();
    run->sending->append(std::move(plan.toSend));
    EntryBlock().swap(plan.toSend);
    run->ledger = std::make_unique<ledger::SendLedger>(
        *run->sending, ledger::journalBeside(sentPath), QString(), sentPath,
        resume ? ledger::SentRecord::Mode::Resume : ledger::SentRecord::Mode::Replace);
    run->note = inFlightNote(plan, sentPath);
    // Said at once as well as in the summary: this run may not live to its summary.
    printErr(run->note);
    return openLedger(*run->ledger, plan, sentPath);
}

} // namespace detail

} // namespace cli
