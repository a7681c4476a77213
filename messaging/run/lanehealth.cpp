// A modem lane's health readings: at the run's start and every minute of its clock, between messages.
#include "messaging/run/modemlane.h"

#include "messaging/device/resultline.h"
#include "messaging/device/smsdevice.h"
#include "messaging/modem/smserrors.h"

#include <QEventLoop>

#include <utility>

namespace sendrun {

namespace {
// How often an idle modem looks at the run's clock when the run's own alarm is quiet.
constexpr int kIdleLookMs = 5000;
} // namespace

void ModemLane::watchHealth(RunClock *clock)
{
    if (m_healthClock)
        disconnect(m_healthClock, nullptr, this, nullptr);
    m_healthTimer.stop();
    disconnect(&m_healthTimer, nullptr, this, nullptr);
    m_healthClock = clock;
    m_lastHealthMs = -1;
    if (!clock) {
        // A reading under way finishes here: its answer must not reach whoever uses the modem next.
        if (m_phase == Phase::Health) {
            QEventLoop loop;
            connect(this, &ModemLane::health, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        return;
    }
    // A modem resting or paused has no messages to read it between: the clock's wakes and a slow look of
    // its own find it idle.
    connect(clock, &RunClock::woke, this, [this] { readHealthIfDue(); });
    connect(&m_healthTimer, &QTimer::timeout, this, [this] { readHealthIfDue(); });
    m_healthTimer.start(kIdleLookMs);
    QTimer::singleShot(0, this, [this] { readHealthIfDue(); });
}

bool ModemLane::readHealthIfDue()
{
    if (!m_healthClock || m_quiet || m_phase != Phase::Idle || m_out->isBusy())
        return false;
    const qint64 now = m_healthClock->nowMs();
    if (m_lastHealthMs >= 0 && now - m_lastHealthMs < kHealthEveryMs)
        return false;
    m_lastHealthMs = now;
    m_phase = Phase::Health;
    m_out->BeginReadHealth();
    return true;
}

void ModemLane::onHealthRead(int code)
{
    m_phase = Phase::Idle;
    sms::ModemHealth h = m_out->lastHealth();
    h.code = code;
    h.device = m_settings.name;
    h.port = m_settings.port;
    h.readAt = m_healthClock ? m_healthClock->now() : QDateTime::currentDateTime();
    h.dailyCap = m_settings.dailyCap;
    // A modem that asks who its SIM is with its first message is read before it has: the reading's IMSI
    // names the SIM its count is kept under until then.
    if (m_counts)
        h.sentToday = m_counts->count(
            m_started || h.imsi.isEmpty() ? m_sim : pool::simIdentity(h.imsi, m_settings.port));
    if (!sms::isSuccess(code)) {
        GsmIn in;
        h.problem = GetResult(*m_out, in, ResultFrom::Out, ResultOf::Other);
    }
    emit health(h);
    if (std::exchange(m_sendAfterHealth, false))
        sendNow(m_ticket);
}

} // namespace sendrun
