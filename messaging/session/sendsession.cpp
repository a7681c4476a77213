#include "messaging/session/sendsession.h"

#include "messaging/device/smsdevice.h"
#include "messaging/hooks/hookrunner.h"
#include "messaging/modem/smserrors.h"
#include "messaging/pool/dailycounts.h"
#include "messaging/pool/poolconfig.h"
#include "messaging/run/gatewaylane.h"
#include "messaging/run/receptionkeeper.h"
#include "messaging/run/replysender.h"
#include "messaging/session/devicekinds.h"
#include "recipients/runlock.h"

#include <QDir>
#include <QFileInfo>

namespace session {

namespace {

// A pool file's gateway has no SIM: a limit or a PIN set for it would silently do nothing.
QString gatewayEntryProblem(const QString &poolFile, const pool::PoolModem &m)
{
    const pool::PaceLimits &p = m.pace;
    const char *key = !m.pin.isEmpty()     ? "pin"
                      : p.perMinute > 0    ? "rate"
                      : p.per15Minutes > 0 ? "rate-15min"
                      : p.perHour > 0      ? "rate-hour"
                      : p.gapMaxMs > 0     ? "gap-max"
                      : m.dailyCap > 0     ? "daily-cap"
                                           : nullptr;
    if (!key)
        return QString();
    return QStringLiteral("%1: [%2]: %3 is for a modem's SIM; a gateway (port %4) has none")
        .arg(QDir::toNativeSeparators(poolFile), m.name, QString::fromLatin1(key), m.port);
}

// A modem sends its messages one by one: a limit of a second would be a minute's in disguise.
QString modemEntryProblem(const QString &poolFile, const pool::PoolModem &m)
{
    if (m.pace.perSecond == 0)
        return QString();
    return QStringLiteral(
               "%1: [%2]: rate-second is for a gateway; a modem's limits are rate, rate-15min and rate-hour")
        .arg(QDir::toNativeSeparators(poolFile), m.name);
}

QString endName(sendrun::RunEnd end)
{
    switch (end) {
    case sendrun::RunEnd::EmptyList:
        return QStringLiteral("empty-list");
    case sendrun::RunEnd::Completed:
        return QStringLiteral("completed");
    case sendrun::RunEnd::Error:
        return QStringLiteral("error");
    case sendrun::RunEnd::Stopped:
        return QStringLiteral("stopped");
    case sendrun::RunEnd::RecordFailed:
        return QStringLiteral("record-failed");
    case sendrun::RunEnd::ListEmptied:
        return QStringLiteral("list-emptied");
    case sendrun::RunEnd::AllResting:
        return QStringLiteral("all-resting");
    case sendrun::RunEnd::DevicesOut:
        return QStringLiteral("devices-out");
    }
    return QString();
}

hooks::Fields runEndFields(const sendrun::FlightOutcome &o)
{
    QStringList out;
    for (const sendrun::DeviceOut &d : o.devicesOut)
        out.append(d.device);
    return {{QStringLiteral("END"), endName(o.end)},
            {QStringLiteral("TOTAL"), QString::number(o.total)},
            {QStringLiteral("SENT"), QString::number(o.sent)},
            {QStringLiteral("REFUSED"), QString::number(o.refused)},
            {QStringLiteral("OPTED_OUT"), QString::number(o.optedOut)},
            {QStringLiteral("IN_FLIGHT"), QString::number(o.inFlight.size())},
            {QStringLiteral("DEVICES_OUT"), out.join(QLatin1Char('\n'))},
            {QStringLiteral("LAST_LINE"), o.lastLine}};
}

} // namespace

SendSession::SendSession(SessionChoices choices, SessionHost &host)
    : m_choices(std::move(choices)), m_host(host)
{}

SendSession::~SendSession()
{
    m_gateway.settings.password.fill(QLatin1Char('\0'));
    for (sendrun::LaneToStart &lane : m_modemPlan)
        lane.pin.fill(QLatin1Char('\0'));
}

bool SendSession::alone() const
{
    return m_named && m_modemPlan.size() + m_gatewayPlan.size() == 1;
}

QList<GsmOut *> SendSession::modems() const
{
    QList<GsmOut *> outs;
    for (const auto &m : m_modems)
        outs.append(&m->out());
    return outs;
}

std::vector<std::unique_ptr<sendrun::GatewayLane>> SendSession::takeGateways()
{
    return std::move(m_gateways);
}

// Each entry of the pool file, then each device named, to a modem's lane or a gateway's address.
bool SendSession::planDevices(SessionProblem *problem)
{
    QList<pool::PoolModem> entries;
    if (!m_choices.poolFile.isEmpty()) {
        m_named = false;
        if (!pool::loadPool(m_choices.poolFile, &entries, &problem->text)) {
            problem->kind = SessionProblem::Kind::Settings;
            return false;
        }
    }
    const qsizetype fromPool = entries.size();
    for (const QString &named : std::as_const(m_choices.devices)) {
        pool::PoolModem m;
        m.name = QFileInfo(named).fileName();
        m.port = named;
        m.speed = m_choices.speed;
        m.pace = m_choices.pace;
        m.dailyCap = m_choices.dailyCap;
        entries.append(m);
    }
    qsizetype modems = 0;
    for (const pool::PoolModem &m : std::as_const(entries))
        modems += isGateway(m.port) ? 0 : 1;
    // Each of several modems keeps a log of its own beside the one named.
    const bool ownLogs = modems > 1 || !m_named;
    QString pin;
    bool pinAsked = false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const pool::PoolModem &m = entries.at(i);
        const NamedDevice device = resolveDevice(m.port);
        const QString ownLog = sendrun::laneLogFile(m_choices.logFile, m.name);
        if (device.kind == DeviceKind::KannelGateway) {
            const QString bad = i < fromPool ? gatewayEntryProblem(m_choices.poolFile, m) : QString();
            if (!bad.isEmpty()) {
                *problem = {SessionProblem::Kind::Settings, bad};
                return false;
            }
            // A gateway named directly logs to the log named; one of a pool file beside it.
            // A gateway named directly keeps to the run's messages a second; one of a pool file to its own.
            m_gatewayPlan.append({device.target, i < fromPool ? ownLog : m_choices.logFile,
                                  i < fromPool ? m.pace.perSecond : m_choices.gatewayPerSecond});
            continue;
        }
        const QString badModem = i < fromPool ? modemEntryProblem(m_choices.poolFile, m) : QString();
        if (!badModem.isEmpty()) {
            *problem = {SessionProblem::Kind::Settings, badModem};
            return false;
        }
        if (i >= fromPool && device.entry->hasSim && !pinAsked) {
            pinAsked = true;
            if (!m_host.pinFor(m.port, &pin, &problem->text)) {
                problem->kind = SessionProblem::Kind::Choices;
                return false;
            }
        }
        sendrun::LaneToStart lane;
        sendrun::LaneSettings &l = lane.settings;
        l.name = i < fromPool ? m.name : m.port;
        l.port = m.port;
        l.speed = m.speed;
        l.logFile = ownLogs ? ownLog : m_choices.logFile;
        l.pace = m.pace;
        l.dailyCap = m.dailyCap;
        l.timeoutMs = m_choices.timeoutMs;
        lane.settings.comeback = sendrun::comebackFor(m, m_choices.retryAfterMs, m_choices.retryAttempts);
        lane.settings.stableRoot = m_choices.stableRoot;
        // A modem back on another device: the run holds that one now, and lets the one it left go.
        lane.settings.portMoved = [this](const QString &from, const QString &to, QString *error) {
            if (!m_locks)
                return true;
            if (!m_locks->lockPort(to, error))
                return false;
            m_locks->releasePort(from);
            return true;
        };
        lane.pin = i < fromPool ? m.pin : pin;
        m_modemPlan.append(lane);
    }
    pin.fill(QLatin1Char('\0'));
    return true;
}

bool SendSession::checkGateways(SessionProblem *problem)
{
    if (m_gatewayPlan.isEmpty())
        return true;
    if (!m_choices.gatewayConfig) {
        *problem = {SessionProblem::Kind::Choices, QStringLiteral("no gateway settings are given")};
        return false;
    }
    if (!m_choices.gatewayConfig(&m_gateway, problem))
        return false;
    sms::GatewaySettings &settings = m_gateway.settings;
    if (m_choices.timeoutMs > 0)
        settings.timeoutMs = m_choices.timeoutMs;
    for (const PlannedGateway &gateway : std::as_const(m_gatewayPlan)) {
        settings.base = QUrl(gateway.address, QUrl::StrictMode);
        const QString bad = sms::settingsProblem(settings);
        if (!bad.isEmpty()) {
            *problem = {SessionProblem::Kind::Choices, bad};
            return false;
        }
    }
    return true;
}

bool SendSession::openCounts(ledger::RunLocks &locks, SessionProblem *problem)
{
    bool counted = false;
    for (const sendrun::LaneToStart &lane : std::as_const(m_modemPlan)) {
        const NamedDevice device = resolveDevice(lane.settings.port);
        counted = counted || device.entry->countsAgainstDay;
        // The demo modem lives in this process: no other run can reach it.
        if (device.kind != DeviceKind::DemoModem && !locks.lockPort(lane.settings.port, &problem->text)) {
            problem->kind = SessionProblem::Kind::Locked;
            return false;
        }
    }
    if (!counted || m_choices.dataDir.isEmpty())
        return true;
    const QString path = QDir(m_choices.dataDir).filePath(pool::dailyCountsFileName());
    // One modem alone shares the counts with other runs write by write; several hold them for the run.
    if (!alone() && !locks.lockFile(path, QStringLiteral("the per-SIM counts"), &problem->text)) {
        problem->kind = SessionProblem::Kind::Locked;
        return false;
    }
    m_counts = std::make_unique<pool::DailyCounts>(path);
    if (!m_counts->load(&problem->text)) {
        problem->kind = SessionProblem::Kind::Counts;
        return false;
    }
    return true;
}

bool SendSession::check(ledger::RunLocks &locks, SessionProblem *problem)
{
    *problem = {};
    m_locks = &locks;
    if (!planDevices(problem) || !checkGateways(problem))
        return false;
    if (m_modemPlan.isEmpty() && m_gatewayPlan.isEmpty()) {
        *problem = {SessionProblem::Kind::Choices, QStringLiteral("no device to send through")};
        return false;
    }
    return openCounts(locks, problem);
}

bool SendSession::startGateways(SessionProblem *problem)
{
    sms::GatewaySettings &settings = m_gateway.settings;
    sms::DlrServerSettings where = m_gateway.reportsAt;
    const bool reports = m_choices.message.options.report == sendrun::DeliveryReport::Requested;
    bool ok = true;
    for (qsizetype i = 0; ok && i < m_gatewayPlan.size(); ++i) {
        settings.base = QUrl(m_gatewayPlan.at(i).address, QUrl::StrictMode);
        m_gateways.push_back(std::make_unique<sendrun::GatewayLane>(settings, m_gatewayPlan.at(i).logFile));
        sendrun::GatewayLane &gateway = *m_gateways.back();
        gateway.setPerSecond(m_gatewayPlan.at(i).perSecond);
        // One run's references never meet, whichever smsbox its messages went through.
        gateway.setReferenceBase(m_gateways.front()->referenceBase());
        // Without an endpoint of this run's every message would stay pending for ever. A fixed port
        // serves the first gateway; the others listen on any.
        if (reports && !gateway.serveReports(where, &problem->text)) {
            problem->kind = SessionProblem::Kind::ReportsEndpoint;
            ok = false;
            break;
        }
        where.port = 0;
        const int code = gateway.prepare(m_choices.message);
        if (code != sms::Success) {
            *problem = {SessionProblem::Kind::TextRefused, sendrun::gatewayResultLine(code, QString())};
            ok = false;
        }
    }
    // The lanes hold their own copies.
    settings.password.fill(QLatin1Char('\0'));
    return ok;
}

bool SendSession::startModems(SessionProblem *problem)
{
    if (m_modemPlan.isEmpty())
        return true;
    const bool one = alone();
    if (one) {
        // It still sends when it will not tell its SIM's identity; the send says what is wrong.
        m_modemPlan.first().settings.identityOptional = true;
        m_modemPlan.first().borrowed = m_choices.ownModem;
    }
    m_host.modemsStarting();
    m_modems = sendrun::startLanes(m_modemPlan, m_counts.get(), m_choices.message, &m_leftOut,
                                   [this](sendrun::ModemLane &modem) {
                                       QObject::connect(&modem.out(), &GsmOut::logFileOff, &modem,
                                                        [this](const QString &path, const QString &reason) {
                                                            m_host.modemLogOff(path, reason);
                                                        });
                                   });
    for (sendrun::LaneToStart &lane : m_modemPlan)
        lane.pin.fill(QLatin1Char('\0'));
    m_host.modemsStarted();
    if (one && !m_leftOut.isEmpty()) {
        *problem = {SessionProblem::Kind::NotStarted, m_leftOut.first().line};
        return false;
    }
    return true;
}

bool SendSession::start(SessionProblem *problem)
{
    *problem = {};
    // The gateways' endpoints and their judgement of the text come before any modem is touched.
    if (!startGateways(problem) || !startModems(problem))
        return false;
    if (m_gateways.empty() && m_modems.empty()) {
        problem->kind = SessionProblem::Kind::NoneReady;
        return false;
    }
    return true;
}

void SendSession::keepReportsWith(sendrun::ReceptionKeeper &keeper,
                                  const std::function<void(const QStringList &)> &say)
{
    for (const auto &gateway : m_gateways)
        sendrun::keepReportsOf(*gateway, keeper, say);
}

sendrun::FlightOutcome SendSession::run(sendrun::FlightQueue &queue, sendrun::SendHost &host)
{
    QList<sendrun::FlightDevice *> devices;
    for (const auto &g : m_gateways)
        devices.append(g.get());
    for (const auto &m : m_modems) {
        if (m_answering)
            m->setReplies(std::make_unique<sendrun::LaneReplies>(*m_answering, m->name(), m_counts.get(),
                                                                 m->dailyCap()));
        devices.append(m.get());
    }
    sendrun::FlightPolicy policy;
    // Several devices go on past a failing one: the others take over.
    policy.keepGoing = m_choices.keepGoing || !alone();
    policy.numberTries = m_choices.numberTries;
    policy.window = m_choices.window;
    policy.waitAtCaps = m_choices.waitAtCaps;
    // One clock for the run and its modems' health readings, so that a test's clock moves both.
    std::unique_ptr<sendrun::SystemClock> ownClock;
    sendrun::RunClock *clock = m_choices.clock;
    if (!clock) {
        ownClock = std::make_unique<sendrun::SystemClock>();
        clock = ownClock.get();
    }
    QObject readings;
    for (const auto &m : m_modems) {
        QObject::connect(m.get(), &sendrun::ModemLane::health, &readings,
                         [&host](const sms::ModemHealth &h) { host.deviceHealth(h.device, h); });
        m->watchHealth(clock);
    }
    sendrun::FlightRun run(devices, queue, host, policy, clock);
    const sendrun::FlightOutcome outcome = run.run();
    for (const auto &m : m_modems)
        m->watchHealth(nullptr);
    if (m_choices.hooks)
        m_choices.hooks->fire(hooks::Event::RunEnd, runEndFields(outcome));
    return outcome;
}

bool SendSession::sendReplies(sendrun::ReceptionKeeper &keeper, QStringList *said, QString *error)
{
    for (const auto &m : m_modems) {
        if (!keeper.hasDueReplies())
            break;
        sendrun::ReplyChannel channel;
        channel.device = m->name();
        channel.send = sendrun::modemReplySend(m->out());
        channel.counts = m_counts.get();
        channel.sim = m->simKey();
        channel.dailyCap = m->dailyCap();
        if (!sendrun::sendReplies(keeper, channel, said, error))
            return false;
        // What the modem handed over while it sent them is kept as the run's was; a keyword among it
        // is answered in one more round, the next reading answering the rest.
        for (const sms::Incoming &in : m->out().TakeIncoming()) {
            QString why;
            if (!keeper.handle(m->name(), in, said, &why))
                said->append(QStringLiteral("not recorded: %1").arg(why));
        }
        if (!sendrun::sendReplies(keeper, channel, said, error))
            return false;
    }
    return sendrun::recordUnsentReplies(keeper, QStringLiteral("no modem of the run took the message"), said,
                                        error);
}

} // namespace session
