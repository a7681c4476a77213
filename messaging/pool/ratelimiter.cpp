#include "messaging/pool/ratelimiter.h"

#include <algorithm>

namespace pool {
namespace {
constexpr qint64 kWindowMs = 60 * 1000;
}

RateLimiter::RateLimiter(int perMinute) : m_perMinute(std::max(perMinute, 0))
{}

qint64 RateLimiter::msUntilAllowed(qint64 nowMs) const
{
    if (m_perMinute == 0 || int(m_sends.size()) < m_perMinute)
        return 0;
    // The window [t, t + 60 s) holding the oldest of the last N sends must close first. A clock that
    // went back never asks for more than one window.
    return std::clamp(m_sends.front() + kWindowMs - nowMs, qint64(0), kWindowMs);
}

void RateLimiter::noteSend(qint64 nowMs)
{
    if (m_perMinute == 0)
        return;
    m_sends.push_back(nowMs);
    if (int(m_sends.size()) > m_perMinute)
        m_sends.pop_front();
}

void RateLimiter::noteEarlierSends(const QList<qint64> &agesMs, qint64 nowMs)
{
    for (const qint64 age : agesMs)
        noteSend(nowMs - std::max<qint64>(age, 0));
}

} // namespace pool
