// Sends through modems (one, several, a pool) or an SMS gateway: one engine for all.
#include "app/cli/commands.h"
#include "app/cli/runhost.h"
#include "app/cli/sendsupport.h"
#include "app/cli/terminal.h"
#include "app/cli/terminalhost.h"

#include "messaging/gateway/gatewayconfig.h"
#include "messaging/run/comeback.h"
#include "messaging/run/ledgerflightqueue.h"
#include "messaging/run/receptionkeeper.h"
#include "messaging/session/sendsession.h"
#include "recipients/personal/senttexts.h"
#include "recipients/runlock.h"

#include <QDir>
#include <QUrl>

namespace cli {

namespace detail {

namespace {

// `alone`: the run had one device, which need not be named.
int summarizeRun(const sendrun::FlightOutcome &outcome, RunCounts counts, const QString &failedPath,
                 const CommandHost &host, const QString &notes, bool alone)
{
    const int left = counts.toSend - outcome.sent - outcome.refused - int(outcome.inFlight.size());
    QString summary = QStringLiteral("brenvik-sms: sent %1, skipped %2, left %3.")
                          .arg(outcome.sent)
                          .arg(counts.skipped)
                          .arg(left);
    if (outcome.refused > 0)
        summary += QStringLiteral(" Refused %1 (in %2).")
                       .arg(outcome.refused)
                       .arg(QDir::toNativeSeparators(failedPath));
    int status = outcome.refused > 0 || !outcome.inFlight.isEmpty() ? ExitRunStopped : ExitOk;
    switch (outcome.end) {
    case sendrun::RunEnd::Completed:
    case sendrun::RunEnd::EmptyList:
    case sendrun::RunEnd::ListEmptied:
        break;
    case sendrun::RunEnd::Error:
        summary += QStringLiteral(" Stopped at %1: %2").arg(shown(outcome.failedEntry), outcome.lastLine);
        status = ExitRunStopped;
        break;
    case sendrun::RunEnd::RecordFailed:
        summary += QStringLiteral(" Stopped: the sent record could not be written: %1")
                       .arg(outcome.recordError.isEmpty() ? host.recordError() : outcome.recordError);
        status = ExitRunStopped;
        break;
    case sendrun::RunEnd::Stopped:
        summary += QStringLiteral(" Interrupted.");
        status = ExitInterrupted;
        break;
    case sendrun::RunEnd::AllResting:
        summary += QStringLiteral(" Every modem rests at its daily cap; %1 %2 left for later")
                       .arg(left)
                       .arg(left == 1 ? QStringLiteral("number is") : QStringLiteral("numbers are"));
        if (outcome.restingUntil.isValid())
            summary += QStringLiteral(": the first may send again at %1")
                           .arg(outcome.restingUntil.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        summary += QLatin1Char('.');
        status = ExitAllResting;
        break;
    case sendrun::RunEnd::DevicesOut:
        summary += QStringLiteral(" No modem is left to send the rest.");
        status = ExitRunStopped;
        break;
    }
    const QString comebacks = sendrun::comebackSummary(outcome.comebacks);
    if (!comebacks.isEmpty())
        summary += QStringLiteral("\nbrenvik-sms: coming back: %1.").arg(comebacks);
    for (const sendrun::DeviceOut &d : outcome.devicesOut)
        summary += QStringLiteral("\nbrenvik-sms: out of the run: %1: %2").arg(d.device, d.reason);
    for (qsizetype i = 0; i < outcome.inFlight.size(); ++i)
        summary += QStringLiteral("\nbrenvik-sms: in flight: %1%2 may have gone out; a run with --skip-sent "
                                  "will not send it again.")
                       .arg(shown(outcome.inFlight.at(i).trimmed()),
                            alone ? QString()
                                  : QStringLiteral(" (%1)").arg(outcome.inFlightHolders.value(i)));
    summary += QLatin1Char('\n');
    summary += notes;
    printErr(summary);
    return status;
}

// The run, from the ledger's opening to the summary.
int runFlights(ResumePlan &plan, session::SendSession &session, const personal::MessagePlan &texts,
               const QString &sentPath, bool resume, const SendOptions &o, hooks::HookRunner &hooks)
{
    const QList<GsmOut *> modems = session.modems();
    CommandHost host(stdout, stderr, stderrIsTerminal(), &interruptRequested());
    std::unique_ptr<sendrun::ReceptionKeeper> keeper;
    // A gateway hands over no replies: without modems, a keeper is needed only for its reports.
    int refused = ExitRunStopped;
    if ((o.report || !modems.isEmpty()) && !openKeeper(&keeper, o.report, runDataDir(o), sentPath, &refused))
        return refused;
    host.setKeeper(keeper.get(), o.report);
    if (keeper)
        keeper->setHooks(&hooks);
    // A failed hook is said clear of the progress bar, while the host is there to say it.
    QObject::disconnect(&hooks, &hooks::HookRunner::said, nullptr, nullptr);
    const QObject hostThere;
    QObject::connect(&hooks, &hooks::HookRunner::said, &hostThere,
                     [&host](const QString &line) { host.say({QStringLiteral("hook: %1").arg(line)}); });
    if (keeper) {
        session.keepReportsWith(*keeper, [&host](const QStringList &said) { host.say(said); });
        session.answerWith(*keeper);
    }
    PreparedRun prepared;
    if (!prepareRun(plan, sentPath, resume, host, &prepared))
        return ExitRunStopped;
    // What each number is sent, kept beside the sent record and started with it.
    personal::SentTexts sentTexts(personal::sentTextsBeside(sentPath),
                                  resume ? ledger::SentRecord::Mode::Resume
                                         : ledger::SentRecord::Mode::Replace);
    QString textsError;
    if (!sentTexts.begin(&textsError)) {
        printErr(QStringLiteral("brenvik-sms send: cannot write the record of texts: %1\nNothing was sent.\n")
                     .arg(textsError));
        return ExitRunStopped;
    }
    RunCounts &runCounts = prepared.counts;
    ledger::SendLedger &ledger = *prepared.ledger;

    sendrun::FlightOutcome outcome;
    if (runCounts.toSend > 0) {
        installInterruptHandler();
        sendrun::LedgerFlightQueue queue(ledger, &texts, &sentTexts);
        outcome = session.run(queue, host);
    }
    host.finish();
    // The keyword replies owed go before the wait for reports, which may be long, and after it.
    const auto reply = [&] {
        QStringList said;
        QString error;
        if (keeper && !session.sendReplies(*keeper, &said, &error))
            said << QStringLiteral("not recorded: %1").arg(error);
        host.say(said);
    };
    reply();
    waitForReports(keeper.get(), modems, o.waitReportsMs, host);
    reply();
    if (o.report && outcome.sent > 0)
        printErr(keepReportsForLater(modems));
    finishHooks(hooks);
    // Opted out during the run: skipped, each with its line, as those left out before it.
    runCounts.toSend -= outcome.optedOut;
    runCounts.skipped += outcome.optedOut;
    // The earlier run's numbers in flight were said as the run began, where a run that dies still says them.
    return summarizeRun(outcome, runCounts, ledger.failedPath(), host, host.optedOutNote(), session.alone());
}

} // namespace

namespace {

// The gateways' settings as the options give them; false (with the problem) when they cannot be.
bool gatewayConfig(const SendOptions &o, session::GatewayConfig *config, session::SessionProblem *problem)
{
    sms::GatewaySettings &settings = config->settings;
    settings.user = o.gatewayUser;
    settings.from = o.sender;
    settings.parallel = o.gatewayParallel;
    // Never an option's value, which anyone can read in the process list.
    settings.password = qEnvironmentVariable("BRENVIK_SMS_GATEWAY_PASSWORD");
    problem->kind = session::SessionProblem::Kind::Choices;
    if (o.askGatewayPassword && !readSecretLine(QStringLiteral("Gateway password: "), &settings.password)) {
        problem->text = QStringLiteral("--ask-gateway-password needs a terminal to ask on");
        return false;
    }
    // An empty one would only be refused by the gateway, number after number.
    if (settings.password.isEmpty()) {
        problem->text = QStringLiteral(
            "the gateway needs a password: set BRENVIK_SMS_GATEWAY_PASSWORD, or give "
            "--ask-gateway-password to be asked for it");
        return false;
    }
    if (!o.gatewayCaFile.isEmpty()
        && !sms::loadCaCertificates(o.gatewayCaFile, &settings.caCertificates, &problem->text))
        return false;
    sms::DlrServerSettings &where = config->reportsAt;
    if (!o.reportAddress.isEmpty()
        && !sms::parseListenAddress(o.reportAddress, &where.address, &where.port)) {
        problem->text = QStringLiteral(
            "--report-address takes HOST:PORT with a numeric address ([ADDRESS]:PORT for IPv6)");
        return false;
    }
    if (!o.reportUrl.isEmpty()) {
        where.callbackBase = QUrl(o.reportUrl, QUrl::StrictMode);
        const QString bad = sms::callbackBaseProblem(where.callbackBase);
        if (!bad.isEmpty()) {
            problem->text = QStringLiteral("--report-url: %1").arg(bad);
            return false;
        }
    }
    *problem = {};
    return true;
}

// The run's devices, limits and message as the session takes them.
session::SessionChoices sessionChoices(const SendOptions &o, const personal::MessagePlan &texts,
                                       hooks::HookRunner *hooks)
{
    session::SessionChoices c;
    c.hooks = hooks;
    c.poolFile = o.poolFile;
    if (o.poolFile.isEmpty())
        c.devices = o.devices.isEmpty() && o.gatewayUrls.isEmpty() ? QStringList {o.device} : o.devices;
    for (const QString &url : o.gatewayUrls)
        c.devices.append(QStringLiteral("kannel:") + url);
    c.logFile = o.logFile;
    c.speed = o.speed;
    c.pace = o.pace;
    c.dailyCap = o.dailyCap;
    c.gatewayPerSecond = o.gatewayPerSecond;
    c.window = o.window;
    c.waitAtCaps = o.waitAtCaps;
    c.timeoutMs = o.timeoutMs;
    c.dataDir = runDataDir(o);
    // The devices judge the longest text before the run (a gateway refuses what it cannot send); each
    // number's own comes with it.
    c.message = settingsFor(o, texts.hasColumns() ? texts.longest().text : texts.singleText());
    c.keepGoing = o.keepGoing;
    c.numberTries = o.numberTries;
    c.retryAfterMs = o.retryAfterMs;
    c.retryAttempts = o.retryAttempts;
    c.gatewayConfig = [&o](session::GatewayConfig *config, session::SessionProblem *problem) {
        return gatewayConfig(o, config, problem);
    };
    return c;
}

// What could not be got ready, in the command line's words; the exit status.
int refusedBeforeRun(const session::SendSession &session, const session::SessionProblem &problem)
{
    using Kind = session::SessionProblem::Kind;
    switch (problem.kind) {
    case Kind::Choices:
        return usageError(kSend, problem.text);
    case Kind::Locked:
        return refuseLocked(problem.text);
    case Kind::Settings:
    case Kind::Counts:
        // The data folder's configuration, as a damaged modems.ini is.
        printErr(QStringLiteral("brenvik-sms send: %1\nNothing was sent.\n").arg(problem.text));
        return ExitUsage;
    case Kind::ReportsEndpoint:
        printErr(QStringLiteral("brenvik-sms send: cannot take delivery reports: %1\nNothing was sent.\n")
                     .arg(problem.text));
        return ExitRunStopped;
    case Kind::TextRefused:
        printErr(QStringLiteral("brenvik-sms send: %1\nNothing was sent.\n").arg(problem.text));
        return ExitRunStopped;
    case Kind::NotStarted:
        printErr(QStringLiteral("brenvik-sms send: the SIM PIN was not accepted: %1\nNothing was sent.\n")
                     .arg(problem.text));
        return ExitRunStopped;
    case Kind::NoneReady:
    case Kind::None:
        break;
    }
    for (const sendrun::LaneLeftOut &why : session.leftOut())
        printErr(QStringLiteral("brenvik-sms: left out of the run: %1\n").arg(why.said()));
    printErr(QStringLiteral("brenvik-sms send: no modem of the pool is ready.\nNothing was sent.\n"));
    return ExitRunStopped;
}

// Said on standard error as the devices get ready; the PIN from the environment or the terminal.
class StartingHost : public session::SessionHost
{
public:
    explicit StartingHost(bool askPin) : m_askPin(askPin) {}

    bool pinFor(const QString &, QString *pin, QString *problem) override
    {
        // Never from an option value, which anyone can read in the process list.
        *pin = qEnvironmentVariable("BRENVIK_SMS_PIN");
        if (m_askPin && !readSecretLine(QStringLiteral("SIM PIN: "), pin)) {
            *problem = QStringLiteral("--ask-pin needs a terminal to ask on");
            return false;
        }
        return true;
    }
    void modemLogOff(const QString &path, const QString &reason) override
    {
        // The run goes on without its log; said once, not for each of many numbers.
        printErr(QStringLiteral("brenvik-sms: note: the modem log is off: %1: %2\n")
                     .arg(QDir::toNativeSeparators(path), reason));
    }

private:
    bool m_askPin;
};

} // namespace

int sendThroughDevices(ResumePlan &plan, const SendOptions &o, const personal::MessagePlan &texts,
                       const QString &sentPath, bool resume, ledger::RunLocks &locks)
{
    hooks::HookRunner hooks;
    int refused = ExitUsage;
    if (!openHooks(&hooks, runDataDir(o), kSend, &refused))
        return refused;
    StartingHost starting(o.askPin);
    session::SendSession session(sessionChoices(o, texts, &hooks), starting);
    session::SessionProblem problem;
    if (!session.check(locks, &problem) || !session.start(&problem))
        return refusedBeforeRun(session, problem);
    for (const sendrun::LaneLeftOut &why : session.leftOut())
        printErr(QStringLiteral("brenvik-sms: left out of the run: %1\n").arg(why.said()));
    return runFlights(plan, session, texts, sentPath, resume, o, hooks);
}

} // namespace detail

} // namespace cli
