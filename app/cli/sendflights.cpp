// Sends through modems (one, several, a pool) or an SMS gateway: one engine for all.
#include "app/cli/commands.h"
#include "app/cli/runhost.h"
#include "app/cli/sendsupport.h"
#include "app/cli/terminal.h"
#include "app/cli/terminalhost.h"

#include "messaging/gateway/gatewayconfig.h"
#include "messaging/pool/dailycounts.h"
#include "messaging/pool/poolconfig.h"
#include "messaging/device/resultline.h"
#include "messaging/run/flightrun.h"
#include "messaging/run/gatewaylane.h"
#include "messaging/run/ledgerflightqueue.h"
#include "messaging/run/modemlane.h"
#include "messaging/run/receptionkeeper.h"
#include "messaging/modem/serialports.h"
#include "messaging/device/smsdevice.h"
#include "messaging/modem/smserrors.h"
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
        *lanes = sendrun::lanesOfPool(modems, o.logFile, o.timeoutMs);
        return true;
    }
    const QStringList named = o.devices.isEmpty() && o.gatewayUrls.isEmpty() ? QStringList {o.device} : o.devices;
    const bool single = named.size() == 1;
    for (const QString &d : named) {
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

// `alone`: the run had one device, which need not be named.
int summarizeRun(const sendrun::FlightOutcome &outcome, RunCounts counts, const QString &failedPath,
                 const CommandHost &host, const QString &inFlightNote, bool alone)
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
                       "\nbrenvik-sms: in flight: %1%2 may have gone out; a run with --skip-sent "
                       "will not send it again.")
                       .arg(shown(outcome.inFlight.at(i).trimmed()),
                            alone ? QString() : QStringLiteral(" (%1)").arg(outcome.inFlightHolders.value(i)));
    summary += QLatin1Char('\n');
    summary += inFlightNote;
    printErr(summary);
    return status;
}

// The run, from the ledger's opening to the summary.
int runFlights(ResumePlan &plan, const QList<sendrun::FlightDevice *> &devices, const QString &sentPath,
               bool resume, const sendrun::FlightPolicy &policy, const SendOptions &o,
               const QList<GsmOut *> &modems, const QList<sendrun::GatewayLane *> &gateways)
{
    CommandHost host(stdout, stderr, stderrIsTerminal(), &interruptRequested());
    std::unique_ptr<sendrun::ReceptionKeeper> keeper;
    // A gateway hands over no replies: without modems, a keeper is needed only for its reports.
    int refused = ExitRunStopped;
    if ((o.report || !modems.isEmpty()) && !openKeeper(&keeper, o.report, runDataDir(o), sentPath, &refused))
        return refused;
    host.setKeeper(keeper.get(), o.report);
    if (keeper) {
        for (sendrun::GatewayLane *gateway : gateways)
            sendrun::keepReportsOf(*gateway, *keeper, [&host](const QStringList &said) { host.say(said); });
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
    return summarizeRun(outcome, runCounts, ledger.failedPath(), host, note + host.optedOutNote(),
                        devices.size() == 1);
}

} // namespace

namespace {

bool isDemoDevice(const QString &device)
{
    return device.compare(sms::demoDeviceName(), Qt::CaseInsensitive) == 0;
}

// The per-SIM counts of the data folder, locked for the run when it has several devices (one modem
// alone shares them with other runs write by write); none for the demo modem, whose SIM is no one's.
// False (said on standard error, the exit status in *status) when they cannot be used.
bool openCounts(const SendOptions &o, bool demo, bool alone, ledger::RunLocks &locks,
                std::unique_ptr<pool::DailyCounts> *counts, int *status)
{
    if (demo)
        return true;
    QString problem;
    const QString countsPath = QDir(runDataDir(o)).filePath(pool::dailyCountsFileName());
    if (!alone && !locks.lockFile(countsPath, QStringLiteral("the per-SIM counts"), &problem)) {
        *status = refuseLocked(problem);
        return false;
    }
    *counts = std::make_unique<pool::DailyCounts>(countsPath);
    if (!(*counts)->load(&problem)) {
        // The data folder's configuration, as a damaged modems.ini is.
        printErr(QStringLiteral("brenvik-sms send: %1\nNothing was sent.\n").arg(problem));
        *status = ExitUsage;
        return false;
    }
    return true;
}

} // namespace

namespace {

// The modems named: a pool file's, the -d devices' that are not gateways, or the demo modem.
bool hasModems(const SendOptions &o)
{
    return !o.poolFile.isEmpty() || !o.devices.isEmpty() || o.gatewayUrls.isEmpty();
}

// One lane for each gateway's smsbox, ready to send the text, each with its report endpoint when
// reports are asked for. False (said on standard error, the exit status in *status) when one cannot be.
bool makeGateways(const SendOptions &o, const QString &text,
                  std::vector<std::unique_ptr<sendrun::GatewayLane>> *gateways, int *status)
{
    sms::GatewaySettings settings;
    settings.user = o.gatewayUser;
    settings.from = o.sender;
    settings.parallel = o.gatewayParallel;
    if (o.timeoutMs > 0)
        settings.timeoutMs = o.timeoutMs;
    // Never an option's value, which anyone can read in the process list.
    settings.password = qEnvironmentVariable("BRENVIK_SMS_GATEWAY_PASSWORD");
    if (o.askGatewayPassword && !readSecretLine(QStringLiteral("Gateway password: "), &settings.password)) {
        *status = usageError(kSend, QStringLiteral("--ask-gateway-password needs a terminal to ask on"));
        return false;
    }
    QString problem;
    for (const QString &url : o.gatewayUrls) {
        settings.base = QUrl(url, QUrl::StrictMode);
        if (problem.isEmpty())
            problem = sms::settingsProblem(settings);
    }
    if (problem.isEmpty() && !o.gatewayCaFile.isEmpty())
        sms::loadCaCertificates(o.gatewayCaFile, &settings.caCertificates, &problem);
    sms::DlrServerSettings where;
    if (problem.isEmpty() && !o.reportAddress.isEmpty()
        && !sms::parseListenAddress(o.reportAddress, &where.address, &where.port))
        problem = QStringLiteral("--report-address takes HOST:PORT with a numeric address ([ADDRESS]:PORT for IPv6)");
    if (problem.isEmpty() && !o.reportUrl.isEmpty()) {
        where.callbackBase = QUrl(o.reportUrl, QUrl::StrictMode);
        const QString bad = sms::callbackBaseProblem(where.callbackBase);
        if (!bad.isEmpty())
            problem = QStringLiteral("--report-url: %1").arg(bad);
    }
    for (qsizetype i = 0; problem.isEmpty() && i < o.gatewayUrls.size(); ++i) {
        settings.base = QUrl(o.gatewayUrls.at(i), QUrl::StrictMode);
        gateways->push_back(std::make_unique<sendrun::GatewayLane>(settings, o.logFile));
        // One run's references never meet, whichever smsbox its messages went through.
        gateways->back()->setReferenceBase(gateways->front()->referenceBase());
    }
    settings.password.fill(QLatin1Char('\0'));
    if (!problem.isEmpty()) {
        *status = usageError(kSend, problem);
        return false;
    }
    for (const auto &gateway : std::as_const(*gateways)) {
        QString error;
        // Another endpoint for each smsbox: a fixed --report-address port serves the first only.
        if (o.report && !gateway->serveReports(where, &error)) {
            printErr(QStringLiteral("brenvik-sms send: cannot take delivery reports: %1\nNothing was sent.\n")
                         .arg(error));
            *status = ExitRunStopped;
            return false;
        }
        where.port = 0;
        const int code = gateway->prepare(settingsFor(o, text));
        if (code != sms::Success) {
            printErr(QStringLiteral("brenvik-sms send: %1\nNothing was sent.\n")
                         .arg(sendrun::gatewayResultLine(code, QString())));
            *status = ExitRunStopped;
            return false;
        }
    }
    return true;
}

// The modems of the run started, their ports and the per-SIM counts locked; false (said, the exit
// status in *status) when none can send. `alone`: the run has this one device only.
bool startModems(const SendOptions &o, const QString &text, QString *pin, ledger::RunLocks &locks, bool alone,
                 std::unique_ptr<pool::DailyCounts> *counts,
                 std::vector<std::unique_ptr<sendrun::ModemLane>> *started, int *status)
{
    QString problem;
    QList<sendrun::LaneToStart> lanes;
    const bool ok = poolLanes(o, *pin, &lanes, &problem);
    pin->fill(QLatin1Char('\0'));
    if (!ok) {
        printErr(QStringLiteral("brenvik-sms send: %1\nNothing was sent.\n").arg(problem));
        *status = ExitUsage;
        return false;
    }
    const bool demo = alone && isDemoDevice(lanes.first().settings.port);
    if (!openCounts(o, demo, alone, locks, counts, status))
        return false;
    for (const sendrun::LaneToStart &lane : std::as_const(lanes)) {
        if (!demo && !locks.lockPort(lane.settings.port, &problem)) {
            *status = refuseLocked(problem);
            return false;
        }
    }
    if (alone)
        lanes.first().settings.identityOptional = true;
    QList<sendrun::LaneLeftOut> leftOut;
    *started = sendrun::startLanes(lanes, counts->get(), settingsFor(o, text), &leftOut, [](sendrun::ModemLane &modem) {
        // The run goes on without its log; said once, not for each of many numbers.
        QObject::connect(&modem.out(), &GsmOut::logFileOff, [](const QString &path, const QString &reason) {
            printErr(QStringLiteral("brenvik-sms: note: the modem log is off: %1: %2\n")
                         .arg(QDir::toNativeSeparators(path), reason));
        });
    });
    for (sendrun::LaneToStart &lane : lanes)
        lane.pin.fill(QLatin1Char('\0'));
    *status = ExitRunStopped;
    if (alone && !leftOut.isEmpty()) {
        printErr(QStringLiteral("brenvik-sms send: the SIM PIN was not accepted: %1\nNothing was sent.\n")
                     .arg(leftOut.first().line));
        return false;
    }
    for (const sendrun::LaneLeftOut &why : std::as_const(leftOut))
        printErr(QStringLiteral("brenvik-sms: left out of the run: %1\n").arg(why.said()));
    return true;
}

} // namespace

int sendThroughDevices(ResumePlan &plan, const SendOptions &o, const QString &text, const QString &sentPath,
                       bool resume, QString *pin, ledger::RunLocks &locks)
{
    int status = ExitOk;
    // The gateways' settings are checked before any modem is touched.
    std::vector<std::unique_ptr<sendrun::GatewayLane>> gateways;
    if (!o.gatewayUrls.isEmpty() && !makeGateways(o, text, &gateways, &status))
        return status;
    const bool modemsNamed = hasModems(o);
    // One device is a run of one: it ends at its first error unless told to go on.
    const bool alone = gateways.empty() && o.poolFile.isEmpty() && o.devices.size() <= 1;
    std::unique_ptr<pool::DailyCounts> counts;
    std::vector<std::unique_ptr<sendrun::ModemLane>> modems;
    if (modemsNamed && !startModems(o, text, pin, locks, alone, &counts, &modems, &status))
        return status;
    pin->fill(QLatin1Char('\0'));

    QList<sendrun::FlightDevice *> devices;
    QList<GsmOut *> outs;
    QList<sendrun::GatewayLane *> gatewayLanes;
    for (const auto &g : gateways) {
        devices.append(g.get());
        gatewayLanes.append(g.get());
    }
    for (const auto &m : modems) {
        devices.append(m.get());
        outs.append(&m->out());
    }
    if (devices.isEmpty()) {
        printErr(QStringLiteral("brenvik-sms send: no modem of the pool is ready.\nNothing was sent.\n"));
        return ExitRunStopped;
    }
    sendrun::FlightPolicy policy;
    policy.keepGoing = goesOnPastErrors(o);
    policy.numberTries = o.numberTries;
    return runFlights(plan, devices, sentPath, resume, policy, o, outs, gatewayLanes);
}

} // namespace detail

} // namespace cli
