// One send session for both faces: from the operator's choices (devices as named, a pool file, the
// message, the limits) to the run's outcome. It resolves each device's kind, makes the devices,
// locks their ports and the per-SIM counts, opens the modems at once, serves the gateways' report
// endpoints, and runs the one engine. The face supplies what it shows and the records it keeps.
#pragma once

#include "messaging/gateway/dlrserver.h"
#include "messaging/gateway/kannelrequest.h"
#include "messaging/run/flightrun.h"
#include "messaging/run/modemlane.h"
#include "messaging/run/sendsettings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class GsmOut;

namespace hooks {
class HookRunner;
}

namespace ledger {
class RunLocks;
}

namespace pool {
class DailyCounts;
}

namespace sendrun {
class GatewayLane;
class ReceptionKeeper;
} // namespace sendrun

namespace session {

struct SessionProblem;

// A gateway's settings but its address, and where its delivery reports come.
struct GatewayConfig
{
    sms::GatewaySettings settings;
    sms::DlrServerSettings reportsAt; // the first gateway's report endpoint; the others' on any port
};

struct SessionChoices
{
    QStringList devices; // as the operator named them: ports, "demo", "kannel:http://HOST:PORT"
    QString poolFile; // a pool file, whose entries (modems, or gateways by a "kannel:" port) join them
    QString logFile; // the modem log; each device of several keeps one of its own beside it
    int speed = 0;
    pool::PaceLimits pace; // each named modem's; a pool file's modems have their own
    int dailyCap = 0;
    int gatewayPerSecond = 0; // each named gateway's messages a second; 0: as fast as it takes them
    sendrun::SendingWindow window; // when the run may hand messages out
    bool waitAtCaps = false; // every modem at its cap: wait for the first to be back instead of ending
    sendrun::RunClock *clock = nullptr; // the run's time; null: the system's
    int timeoutMs = 0; // any answer's; 0: the device's own
    // Asked once, when a gateway is among the devices (its password may have to be asked for);
    // false with *problem set when there is none to be had.
    std::function<bool(GatewayConfig *config, SessionProblem *problem)> gatewayConfig;
    QString dataDir; // where the per-SIM counts are kept; empty: nothing counted
    sendrun::SendSettings message;
    bool keepGoing = false; // with one device; several always go on past a refused number or a failing device
    int numberTries = 2;
    // A modem taken out for a fault that may mend: the rest before it is tried again and the attempts in a
    // row (0: never), where its pool entry does not set them; -1: the defaults.
    qint64 retryAfterMs = -1;
    int retryAttempts = -1;
    QString stableRoot; // where the ports' stable names are looked for; empty: the system's
    // One modem alone sends through this device object, which outlives the session (the window's own).
    GsmOut *ownModem = nullptr;
    // Told of the run's end (hooks.ini's on-run-end) once its records are written; outlives the session.
    hooks::HookRunner *hooks = nullptr;
};

struct SessionProblem
{
    enum class Kind {
        None,
        Choices, // what the operator chose does not hold together (a gateway's address or user)
        Settings, // a file of the operator's (the pool file): mended by them
        Counts, // the per-SIM counts cannot be read
        Locked, // another run holds a port or the counts
        ReportsEndpoint, // the delivery reports' endpoint cannot listen
        TextRefused, // a device refuses the text before any number: `text` is its result line
        NotStarted, // the one modem did not start (its PIN, its SIM): `text` is its result line
        NoneReady, // of several devices none started: leftOut() says why
    };
    Kind kind = Kind::None;
    QString text;
};

// What the session tells its face while it gets the devices ready.
class SessionHost
{
public:
    virtual ~SessionHost() = default;
    // Modems are being opened, which may take seconds.
    virtual void modemsStarting() {}
    virtual void modemsStarted() {}
    // The SIM PIN for the modems named directly (a pool file's are in its file), asked once, when
    // such a modem is in the run; empty: none. False, with *problem, when it cannot be had.
    virtual bool pinFor(const QString &device, QString *pin, QString *problem)
    {
        Q_UNUSED(device);
        Q_UNUSED(pin);
        Q_UNUSED(problem);
        return true;
    }
    // A modem's log cannot be written; the run goes on without it.
    virtual void modemLogOff(const QString &path, const QString &reason)
    {
        Q_UNUSED(path);
        Q_UNUSED(reason);
    }
};

class SendSession
{
public:
    SendSession(SessionChoices choices, SessionHost &host);
    ~SendSession();
    SendSession(const SendSession &) = delete;
    SendSession &operator=(const SendSession &) = delete;

    // What needs no device: the gateways' settings, the pool file, the ports and the per-SIM counts,
    // which join `locks`. Nothing is sent or opened.
    bool check(ledger::RunLocks &locks, SessionProblem *problem);
    // The devices made ready: every report endpoint listening, every gateway's judgement of the text,
    // the modems opened at once. A modem of several that does not start is left out (leftOut()).
    bool start(SessionProblem *problem);
    // The gateways' delivery reports are recorded by `keeper` as they come; `say` hears its lines.
    // A modem's reports come with the run's incoming items, which the face's host keeps.
    void keepReportsWith(sendrun::ReceptionKeeper &keeper,
                         const std::function<void(const QStringList &)> &say);
    // The keyword replies `keeper` comes to owe during the run go out through their modems between its
    // numbers (each modem's, before its next number); call before run().
    void answerWith(sendrun::ReceptionKeeper &keeper) { m_answering = &keeper; }
    // The run through the one engine; its end goes to the hooks.
    sendrun::FlightOutcome run(sendrun::FlightQueue &queue, sendrun::SendHost &host);
    // After the run: the replies owed (keywords.ini) to what its modems handed over, each sent through
    // the modem its message came in on, counted against its SIM's day and cap as the run's messages;
    // those owed through no modem of the run are recorded "not sent". False with *error when Replies.csv
    // could not be written.
    bool sendReplies(sendrun::ReceptionKeeper &keeper, QStringList *said, QString *error);

    // One device only, named directly: it ends at its first error unless told to go on, it shares
    // the per-SIM counts with other runs write by write, and its lines need not name it.
    bool alone() const;
    // Whether the run has gateways (found by check(); still true once the face has taken them).
    bool hasGateways() const { return !m_gatewayPlan.isEmpty(); }
    const QList<sendrun::LaneLeftOut> &leftOut() const { return m_leftOut; }
    QList<GsmOut *> modems() const;
    // The gateways, kept by the face after the run so that late reports still reach their endpoints.
    std::vector<std::unique_ptr<sendrun::GatewayLane>> takeGateways();

private:
    bool planDevices(SessionProblem *problem);
    bool checkGateways(SessionProblem *problem);
    bool openCounts(ledger::RunLocks &locks, SessionProblem *problem);
    bool startGateways(SessionProblem *problem);
    bool startModems(SessionProblem *problem);

    SessionChoices m_choices;
    GatewayConfig m_gateway;
    SessionHost &m_host;
    QList<sendrun::LaneToStart> m_modemPlan;
    struct PlannedGateway
    {
        QString address;
        QString logFile;
        int perSecond = 0;
    };
    QList<PlannedGateway> m_gatewayPlan;
    bool m_named = true; // the devices were named, not read from a pool file
    std::unique_ptr<pool::DailyCounts> m_counts;
    sendrun::ReceptionKeeper *m_answering = nullptr;
    std::vector<std::unique_ptr<sendrun::GatewayLane>> m_gateways;
    std::vector<std::unique_ptr<sendrun::ModemLane>> m_modems;
    QList<sendrun::LaneLeftOut> m_leftOut;
    ledger::RunLocks *m_locks = nullptr; // check()'s, which outlive the run
};

} // namespace session
