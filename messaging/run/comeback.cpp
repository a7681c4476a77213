#include "messaging/run/comeback.h"

#include "messaging/pool/outcomes.h"

#include <QMap>

#include <algorithm>
#include <utility>

namespace sendrun {

Comebacks::Comebacks(const QList<FlightDevice *> &devices, SendHost &host, RunClock &clock,
                     FlightOutcome *outcome, std::function<void(FlightDevice *)> rejoin,
                     std::function<void()> settled)
    : m_devices(devices),
      m_host(host),
      m_clock(clock),
      m_outcome(outcome),
      m_rejoin(std::move(rejoin)),
      m_settled(std::move(settled))
{
    for (FlightDevice *d : std::as_const(m_devices)) {
        QObject::connect(d, &FlightDevice::cameBack, d,
                         [this, d](bool ok, const QString &line) { onCameBack(d, ok, line); });
    }
}

Comebacks::~Comebacks()
{
    for (FlightDevice *d : std::as_const(m_devices))
        QObject::disconnect(d, &FlightDevice::cameBack, d, nullptr);
}

QString Comebacks::when(qint64 ms) const
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
}

void Comebacks::wentOut(FlightDevice *device, int code, const QString &reason)
{
    const ComebackPolicy policy = device->comebackPolicy();
    Plan &plan = m_plans[device];
    if (m_stopped || policy.attempts <= 0 || !pool::mayComeBack(code)) {
        m_host.deviceState(device->name(), DeviceState::Out, reason);
        return;
    }
    if (plan.made >= policy.attempts) {
        m_host.deviceState(
            device->name(), DeviceState::Out,
            QStringLiteral("out for good after %1 attempts to come back: %2").arg(plan.made).arg(reason));
        return;
    }
    plan.dueMs = m_clock.nowMs() + std::max<qint64>(policy.afterMs, 0);
    m_host.deviceState(device->name(), DeviceState::Out,
                       QStringLiteral("%1; tries to come back at %2 (attempt %3 of %4)")
                           .arg(reason, when(plan.dueMs))
                           .arg(plan.made + 1)
                           .arg(policy.attempts));
}

void Comebacks::sent(FlightDevice *device)
{
    const auto it = m_plans.find(device);
    if (it != m_plans.end() && !it->trying && it->dueMs < 0)
        it->made = 0;
}

void Comebacks::startDue()
{
    if (m_stopped)
        return;
    const qint64 now = m_clock.nowMs();
    for (FlightDevice *d : std::as_const(m_devices)) {
        Plan &plan = m_plans[d];
        if (plan.trying || plan.dueMs < 0 || plan.dueMs > now)
            continue;
        plan.dueMs = -1;
        plan.trying = true;
        ++plan.made;
        m_host.deviceState(
            d->name(), DeviceState::ComingBack,
            QStringLiteral("attempt %1 of %2 to come back").arg(plan.made).arg(d->comebackPolicy().attempts));
        d->beginComeBack();
    }
}

void Comebacks::alarm(qint64 ms)
{
    const qint64 now = m_clock.nowMs();
    for (const Plan &plan : std::as_const(m_plans)) {
        if (!m_stopped && plan.dueMs >= 0)
            ms = std::min(ms, std::max<qint64>(plan.dueMs - now, 0));
    }
    m_armedAt = now + ms;
    m_clock.wakeIn(ms);
}

void Comebacks::armNext()
{
    if (m_stopped)
        return;
    qint64 next = -1;
    for (const Plan &plan : std::as_const(m_plans)) {
        if (plan.dueMs >= 0 && (next < 0 || plan.dueMs < next))
            next = plan.dueMs;
    }
    if (next < 0 || (m_armedAt >= 0 && m_armedAt <= next))
        return;
    const qint64 now = m_clock.nowMs();
    m_armedAt = std::max(next, now);
    m_clock.wakeIn(m_armedAt - now);
}

bool Comebacks::waiting() const
{
    if (m_stopped)
        return false;
    return std::any_of(m_plans.cbegin(), m_plans.cend(),
                       [](const Plan &p) { return p.trying || p.dueMs >= 0; });
}

bool Comebacks::stop()
{
    bool inProgress = false;
    for (auto it = m_plans.begin(); it != m_plans.end(); ++it) {
        it->dueMs = -1;
        if (it->trying) {
            inProgress = true;
            if (!m_stopped)
                it.key()->cancelComeBack();
        }
    }
    m_stopped = true;
    return inProgress;
}

void Comebacks::onCameBack(FlightDevice *device, bool ok, const QString &line)
{
    Plan &plan = m_plans[device];
    if (!plan.trying)
        return;
    plan.trying = false;
    const int of = device->comebackPolicy().attempts;
    ok = ok && !m_stopped;
    m_outcome->comebacks.append({device->name(), plan.made, of, ok, line});
    const QString said = QStringLiteral("attempt %1 of %2").arg(plan.made).arg(of);
    if (ok) {
        m_host.deviceState(device->name(), DeviceState::Sending,
                           QStringLiteral("back in the run after ") + said);
        QList<DeviceOut> &out = m_outcome->devicesOut;
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&](const DeviceOut &d) { return d.device == device->name(); }),
                  out.end());
        m_rejoin(device);
    } else if (m_stopped) {
        m_host.deviceState(device->name(), DeviceState::Out,
                           QStringLiteral("%1 ended with the run").arg(said));
    } else if (plan.made >= of) {
        m_host.deviceState(device->name(), DeviceState::Out,
                           QStringLiteral("out for good: %1 failed: %2").arg(said, line));
    } else {
        plan.dueMs = m_clock.nowMs() + std::max<qint64>(device->comebackPolicy().afterMs, 0);
        m_host.deviceState(
            device->name(), DeviceState::Out,
            QStringLiteral("%1 failed: %2; tries again at %3").arg(said, line, when(plan.dueMs)));
    }
    m_settled();
}

QString comebackSummary(const QList<ComebackAttempt> &attempts)
{
    struct Tally
    {
        int attempts = 0;
        int back = 0;
        bool lastOk = false;
        int of = 0;
    };
    QMap<QString, Tally> byDevice;
    QStringList order;
    for (const ComebackAttempt &a : attempts) {
        if (!byDevice.contains(a.device))
            order.append(a.device);
        Tally &t = byDevice[a.device];
        ++t.attempts;
        t.back += a.ok ? 1 : 0;
        t.lastOk = a.ok;
        t.of = a.of;
    }
    QStringList parts;
    for (const QString &device : std::as_const(order)) {
        const Tally &t = byDevice.value(device);
        const QString tries = t.attempts == 1 ? QStringLiteral("1 attempt")
                                              : QStringLiteral("%1 attempts").arg(t.attempts);
        if (t.back > 0)
            parts << (t.back == 1
                          ? QStringLiteral("%1 came back (%2)").arg(device, tries)
                          : QStringLiteral("%1 came back %2 times (%3)").arg(device).arg(t.back).arg(tries));
        else
            parts << QStringLiteral("%1 did not come back (%2)").arg(device, tries);
        if (t.back > 0 && !t.lastOk)
            parts.last() += QStringLiteral(", then stayed out");
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace sendrun
