// How fast one modem may send: at most N messages in any 60 seconds.
#pragma once

#include <QList>
#include <QtGlobal>

#include <deque>

namespace pool {

class RateLimiter
{
public:
    // perMinute <= 0: unlimited.
    explicit RateLimiter(int perMinute);

    // How long to wait from nowMs before the next send keeps every 60-second window at N sends or
    // fewer; 0 when it may go now. Times come from one monotonic clock (QElapsedTimer), in ms.
    qint64 msUntilAllowed(qint64 nowMs) const;
    // A message was handed to the modem at nowMs.
    void noteSend(qint64 nowMs);
    // Sends from before this limiter existed (an earlier run's), each so many ms before nowMs,
    // oldest first.
    void noteEarlierSends(const QList<qint64> &agesMs, qint64 nowMs);

    int perMinute() const { return m_perMinute; }

private:
    int m_perMinute;
    std::deque<qint64> m_sends; // the last N send times, oldest first
};

} // namespace pool
