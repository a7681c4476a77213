// Sends with many numbers in flight: a modem pool, or an SMS gateway.
#include "app/cli/commands.h"
#include "app/cli/runhost.h"
#include "app/cli/sendsupport.h"
#include "app/cli/terminal.h"
#include "app/cli/terminalhost.h"

#include "messaging/gateway/gatewayconfig.h"
#include "messaging/pool/dailycounts.h"
#include "messaging/pool/poolconfig.h"
#include "messaging/resultline.h"
#include "messaging/run/flightrun.h"
#include "messaging/run/gatewaylane.h"
#include "messaging/run/ledgerflightqueue.h"
#include "messaging/run/modemlane.h"
#include "messaging/run/receptionkeeper.h"
#include "messaging/smsdevice.h"
#include "messaging/smserrors.h"
#include "recipients/runlock.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace cli {

namespace detail {

namespace {

// The pool's modems from its file, or from the devices named with -d and the run's own options.
bool poolLanes(const SendOptions &o, const QString &pin, QList<sendrun::LaneToStart> *lanes, QString *problem)
{
    if (!o.poolFile.isEmpty()) {
        QList<pool::PoolModem> modems;
        if (!pool::loadPool(o.poolFile, &modems, problem))
            return false;
        for (const pool::PoolModem &m : std::as_const(modems)) {
            sendrun::LaneToStart lane;
            lane.settings = {m.name,          m.port,     m.speed,    sendrun::laneLogFile(o.logFile, m.name),
                             m.ratePerMinute, m.dailyCap, o.timeoutMs};
            lane.pin = m.pin;
            lanes->append(lane);
        }
        return true;
    }
    const bool single = o.devices.size() == 1;
    for (const QString &d : o.devices) {
        sendrun::LaneToStart lane;
        lane.settings = {d,
                         d,
                         o.speed,
                         single ? o.logFile : sendrun::laneLogFile(o.logFile, QFileInfo(d).fileName()),
                         o.ratePerMinute,
                         o.dailyCap,
                         o.timeoutMs};
        lane.pin = pin;
        lanes->append(lane);
    }
    return true;
}

int summarizePool(const sendrun::FlightOutcome &outcome, RunCounts counts, const QString &failedPath,
                  const CommandHost &host, const QString &inFlightNote)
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
    for (const sendrun::DeviceOut &d : outcome.devicesOut)
        summary += QStringLiteral("\nbrenvik-sms: out of the run: %1: %2").arg(d.device, d.reason);
    for (qsizetype i = 0; i < outcome.inFlight.size(); ++i)
        summary += QStringLiteral(
                       "\nbrenvik-sms: in flight: %1 (%2) may have gone out; a run with --skip-sent "
                       "will not send it again.")
                       .arg(shown(outcome.inFlight.at(i).trimmed()), outcome.inFlightHolders.value(i));
    summary += QLatin1Char('\n');
    summary += inFlightNote;
    printErr(summary);
    return status;
}

// The run with many numbers in flight, from the ledger's opening to the summary.
int runFlights(ResumePlan &plan, const QList<sendrun::FlightDevice *> &devices, const QString &sentPath,
               bool resume, const sendrun::FlightPolicy &policy, const SendOptions &o,
               const QList<GsmOut *> &modems, sendrun::GatewayLane *gateway = nullptr)
{
    CommandHost host(stdout, stderr, stderrIsTerminal(), &interruptRequested());
    std::unique_ptr<sendrun::ReceptionKeeper> keeper;
    // A gateway hands over no replies: it needs a keeper only for its reports.
    int refused = ExitRunStopped;
    if ((o.report || !gateway) && !openKeeper(&keeper, o.report, runDataDir(o), sentPath, &refused))
        return refused;
    host.setKeeper(keeper.get(), o.report);
    if (gateway && keeper) {
        sendrun::ReceptionKeeper *k = keeper.get();
        QObject::connect(gateway, &sendrun::GatewayLane::gatewayReport, gateway,
                         [k, &host](int reference, const QString &to, reception::DeliveryStatus status,
                                    const QString &words) {
                             QStringList said;
                             QString error;
                             if (!k->handleGatewayReport(reference, to, status, words, &said, &error))
                                 said << QStringLiteral("not recorded: %1").arg(error);
                             host.say(said);
                         });
    }
    PreparedRun prepared;
    if (!prepareRun(plan, sentPath, resume, host, &prepared))
        return ExitRunStopped;
    RunCounts &runCounts = prepared.counts;
    ledger::SendLedger &ledger = *prepared.ledger;
    const QString &note = prepared.note;

    sendrun::FlightOutcome outcome;
    if (runCounts.toSend > 0) {
        installInterruptHandler();
        sendrun::LedgerFlightQueue queue(ledger);
        sendrun::FlightRun run(devices, queue, host, policy);
        outcome = run.run();
    }
    host.finish();
    waitForReports(keeper.get(), modems, o.waitReportsMs, host);
    if (o.report && outcome.sent > 0)
        printErr(keepReportsForLater(modems));
    runCounts.toSend -= outcome.optedOut;
    return summarizePool(outcome, runCounts, ledger.failedPath(), host, note + host.optedOutNote());
}

} // namespace

int sendThroughPool(ResumePlan &plan, const SendOptions &o, const QString &text, const QString &sentPath,
                    bool resume, QString *pin, ledger::RunLocks &locks)
{
    QString problem;
    QList<sendrun::LaneToStart> lanes;
    const bool ok = poolLanes(o, *pin, &lanes, &problem);
    pin->fill(QLatin1Char('\0'));
    if (!ok) {
        printErr(QStringLiteral("brenvik-sms send: %1\nNothing was sent.\n").arg(problem));
        return ExitUsage;
    }
    const QString dataDir = runDataDir(o);
    const QString countsPath = QDir(dataDir).filePath(pool::dailyCountsFileName());
    if (!locks.lockFile(countsPath, QStringLiteral("the per-SIM counts"), &problem))
        return refuseLocked(problem);
    for (const sendrun::LaneToStart &lane : std::as_const(lanes)) {
        if (!locks.lockPort(lane.settings.port, &problem))
            return refuseLocked(problem);
    }
    pool::DailyCounts counts(countsPath);
    if (!counts.load(&problem)) {
        // The data folder's configuration, as a damaged modems.ini is.
        printErr(QStringLiteral("brenvik-sms send: %1\nNothing was sent.\n").arg(problem));
        return ExitUsage;
    }

    sendrun::SendSettings settings = settingsFor(o, text);
    QStringList leftOut;
    const std::vector<std::unique_ptr<sendrun::ModemLane>> owned = sendrun::startLanes(
        lanes, &counts, settings, &leftOut, [](sendrun::ModemLane &modem) {
            QObject::connect(&modem.out(), &GsmOut::logFileOff,
                             [](const QString &path, const QString &reason) {
                                 printErr(QStringLiteral("brenvik-sms: note: the modem log is off: %1: %2\n")
                                              .arg(QDir::toNativeSeparators(path), reason));
                             });
        });
    for (sendrun::LaneToStart &lane : lanes)
        lane.pin.fill(QLatin1Char('\0'));
    for (const QString &why : std::as_const(leftOut))
        printErr(QStringLiteral("brenvik-sms: left out of the run: %1\n").arg(why));
    QList<sendrun::FlightDevice *> devices;
    for (const auto &m : owned)
        devices.append(m.get());
    if (devices.isEmpty()) {
        printErr(QStringLiteral("brenvik-sms send: no modem of the pool is ready.\nNothing was sent.\n"));
        return ExitRunStopped;
    }

    QList<GsmOut *> outs;
    for (const auto &m : owned)
        outs.append(&m->out());
    sendrun::FlightPolicy policy;
    policy.numberTries = o.numberTries;
    return runFlights(plan, devices, sentPath, resume, policy, o, outs);
}

int sendThroughGateway(ResumePlan &plan, const SendOptions &o, const QString &text, const QString &sentPath,
                       bool resume)
{
    sms::GatewaySettings settings;
    settings.base = QUrl(o.gatewayUrl, QUrl::StrictMode);
    settings.user = o.gatewayUser;
    settings.from = o.sender;
    settings.parallel = o.gatewayParallel;
    if (o.timeoutMs > 0)
        settings.timeoutMs = o.timeoutMs;
    // Never an option's value, which anyone can read in the process list.
    settings.password = qEnvironmentVariable("BRENVIK_SMS_GATEWAY_PASSWORD");
    if (o.askGatewayPassword && !readSecretLine(QStringLiteral("Gateway password: "), &settings.password))
        return usageError(kSend, QStringLiteral("--ask-gateway-password needs a terminal to ask on"));
    QString problem = sms::settingsProblem(settings);
    if (problem.isEmpty() && !o.gatewayCaFile.isEmpty())
        sms::loadCaCertificates(o.gatewayCaFile, &settings.caCertificates, &problem);
    if (!problem.isEmpty())
        return usageError(kSend, problem);

    sendrun::GatewayLane gateway(settings, o.logFile);
    settings.password.fill(QLatin1Char('\0'));
    if (o.report) {
        sms::DlrServerSettings where;
        if (!o.reportAddress.isEmpty()
            && !sms::parseListenAddress(o.reportAddress, &where.address, &where.port))
            return usageError(kSend, QStringLiteral("--report-address takes HOST:PORT with a numeric address "
                                                    "([ADDRESS]:PORT for IPv6)"));
        if (!o.reportUrl.isEmpty()) {
            where.callbackBase = QUrl(o.reportUrl, QUrl::StrictMode);
            const QString bad = sms::callbackBaseProblem(where.callbackBase);
            if (!bad.isEmpty())
                return usageError(kSend, QStringLiteral("--report-url: %1").arg(bad));
        }
        QString error;
        if (!gateway.serveReports(where, &error)) {
            printErr(QStringLiteral("brenvik-sms send: cannot take delivery reports: %1\nNothing was sent.\n")
                         .arg(error));
            return ExitRunStopped;
        }
    }
    const int code = gateway.prepare(settingsFor(o, text));
    if (code != sms::Success) {
        printErr(QStringLiteral("brenvik-sms send: %1\nNothing was sent.\n")
                     .arg(sendrun::gatewayResultLine(code, QString())));
        return ExitRunStopped;
    }
    sendrun::FlightPolicy policy;
    policy.keepGoing = o.keepGoing;
    policy.numberTries = o.numberTries;
    return runFlights(plan, {&gateway}, sentPath, resume, policy, o, {}, &gateway);
}

} // namespace detail

} // namespace cli
