// How fast one device may send: at most N messages in any window of a given length (a minute unless
// told otherwise).
#pragma once

#include <QList>
#include <QtGlobal>

#include <deque>

namespace pool {

class RateLimiter
{
public:
    static constexpr qint64 kMinuteMs = 60 * 1000;

    // perWindow <= 0: unlimited.
    explicit RateLimiter(int perWindow, qint64 windowMs = kMinuteMs);

    // How long to wait from nowMs before the next send keeps every window at N sends or fewer; 0 when
    // it may go now. Times come from one clock, in ms.
    qint64 msUntilAllowed(qint64 nowMs) const;
    // A message was handed to the device at nowMs.
    void noteSend(qint64 nowMs);
    // Sends from before this limiter existed (an earlier run's), each so many ms before nowMs,
    // oldest first.
    void noteEarlierSends(const QList<qint64> &agesMs, qint64 nowMs);

private:
    int m_perWindow;
    qint64 m_windowMs;
    std::deque<qint64> m_sends; // the last N send times, oldest first
};

} // namespace pool
