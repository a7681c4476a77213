// The devices a run took out for a fault that may mend, tried again later: each rests for its policy's
// time on the run's clock, then makes one attempt (a modem: reopened, reset, started, registered). One
// that comes back rejoins the run; one that fails all its attempts in a row stays out. What the device
// held when it failed was settled by the run already: an attempt holds no number.
#pragma once

#include "messaging/run/flightrun.h"

#include <QHash>

#include <functional>

namespace sendrun {

class Comebacks
{
public:
    // `rejoin` lets a device that came back into the run; `settled` follows every attempt's end.
    // `outcome` records the attempts, and loses a device that came back from its devices out.
    Comebacks(const QList<FlightDevice *> &devices, SendHost &host, RunClock &clock, FlightOutcome *outcome,
              std::function<void(FlightDevice *)> rejoin, std::function<void()> settled);
    ~Comebacks();

    // `device` was taken out for `code` (its result line `reason`): an attempt is planned when the fault
    // may mend and the device has attempts left, and the host hears which.
    void wentOut(FlightDevice *device, int code, const QString &reason);
    // It confirmed a message: its attempts in a row start again from none.
    void sent(FlightDevice *device);
    // Starts each attempt whose rest is over.
    void startDue();
    // The run's one alarm, brought forward to the next attempt due.
    void alarm(qint64 ms);
    // After the run handed out what it could: the clock wakes for the next attempt due, if not sooner.
    void armNext();
    void woke() { m_armedAt = -1; }
    // Some device rests before an attempt or is trying: the rest of the list may yet find it back.
    bool waiting() const;
    // The run ends: nothing more is planned; attempts in progress are told to end. True while one is
    // still in progress (the run waits for its end, which frees its port).
    bool stop();

private:
    struct Plan
    {
        qint64 dueMs = -1; // when the next attempt starts; -1: none planned
        int made = 0; // attempts since its last message sent
        bool trying = false;
    };
    void onCameBack(FlightDevice *device, bool ok, const QString &line);
    QString when(qint64 ms) const;

    QList<FlightDevice *> m_devices;
    SendHost &m_host;
    RunClock &m_clock;
    FlightOutcome *m_outcome;
    std::function<void(FlightDevice *)> m_rejoin;
    std::function<void()> m_settled;
    QHash<FlightDevice *, Plan> m_plans;
    qint64 m_armedAt = -1; // when the clock's alarm goes, as far as this knows; -1: none
    bool m_stopped = false;
};

// "modem-2 came back (2 attempts), modem-3 stayed out after 3 attempts": the attempts of a run in a
// sentence for its summary; empty when there were none.
QString comebackSummary(const QList<ComebackAttempt> &attempts);

} // namespace sendrun
