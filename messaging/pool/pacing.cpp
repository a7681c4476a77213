#include "messaging/pool/pacing.h"

#include <QRegularExpression>

#include <algorithm>

namespace pool {
namespace {
constexpr qint64 kSecondMs = 1000;
constexpr qint64 kQuarterMs = 15 * 60 * 1000;
constexpr qint64 kHourMs = 60 * 60 * 1000;
constexpr int kLongestGapMs = 24 * 60 * 60 * 1000;
} // namespace

qint64 PaceLimits::memoryMs() const
{
    if (perHour)
        return kHourMs;
    if (per15Minutes)
        return kQuarterMs;
    if (perMinute)
        return RateLimiter::kMinuteMs;
    return perSecond ? kSecondMs : 0;
}

QString paceProblem(const PaceLimits &limits, const QString &min, const QString &max)
{
    if (limits.gapMinMs < 0 || limits.gapMaxMs < 0)
        return QStringLiteral("a gap cannot be negative");
    if (limits.gapMinMs > limits.gapMaxMs)
        return QStringLiteral("%1 is over %2").arg(min, max);
    return {};
}

bool parseGapSeconds(const QString &text, int *ms)
{
    static const QRegularExpression seconds(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,5})(?:\\.([0-9]{1,3}))?")));
    const QRegularExpressionMatch m = seconds.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    const qint64 whole = m.captured(1).toLongLong() * 1000;
    const QString fraction = (m.captured(2) + QStringLiteral("00")).left(3);
    const qint64 value = whole + fraction.toLongLong();
    if (value > kLongestGapMs)
        return false;
    *ms = int(value);
    return true;
}

Pacer::Pacer(const PaceLimits &limits, quint32 seed) : m_limits(limits), m_random(seed)
{
    const struct
    {
        int max;
        qint64 windowMs;
    } windows[] = {{limits.perSecond, kSecondMs},
                   {limits.perMinute, RateLimiter::kMinuteMs},
                   {limits.per15Minutes, kQuarterMs},
                   {limits.perHour, kHourMs}};
    for (const auto &w : windows) {
        if (w.max > 0)
            m_windows.emplace_back(w.max, w.windowMs);
    }
}

qint64 Pacer::msUntilAllowed(qint64 nowMs) const
{
    qint64 wait = 0;
    for (const RateLimiter &w : m_windows)
        wait = std::max(wait, w.msUntilAllowed(nowMs));
    // A clock that went back waits no longer than one gap.
    if (m_lastSend >= 0 && m_gapMs > 0)
        wait = std::max(wait, std::clamp(m_lastSend + m_gapMs - nowMs, qint64(0), m_gapMs));
    return wait;
}

void Pacer::noteSend(qint64 nowMs)
{
    for (RateLimiter &w : m_windows)
        w.noteSend(nowMs);
    m_lastSend = nowMs;
    const int span = m_limits.gapMaxMs - m_limits.gapMinMs;
    m_gapMs = m_limits.gapMinMs + (span > 0 ? qint64(m_random.bounded(span + 1)) : 0);
}

void Pacer::noteEarlierSends(const QList<qint64> &timesMs)
{
    for (const qint64 t : timesMs)
        noteSend(t);
}

} // namespace pool
