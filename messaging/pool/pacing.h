// The pace one device keeps: limits over rolling windows (a second, a minute, 15 minutes, an hour) and a
// random gap between two of its messages, so that a SIM neither sends more than its operator allows
// in any window nor at a rhythm too even to be a person's.
#pragma once

#include "messaging/pool/ratelimiter.h"

#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <vector>

namespace pool {

struct PaceLimits
{
    int perSecond = 0; // 0: unlimited, as every limit here
    int perMinute = 0;
    int per15Minutes = 0;
    int perHour = 0;
    int gapMinMs = 0; // between the starts of two messages, drawn uniformly from [min, max]
    int gapMaxMs = 0;

    bool any() const { return perSecond || perMinute || per15Minutes || perHour || gapMaxMs; }
    // The longest window a limit looks back over, in ms; 0 when there is none.
    qint64 memoryMs() const;
    bool operator==(const PaceLimits &o) const
    {
        return perSecond == o.perSecond && perMinute == o.perMinute && per15Minutes == o.per15Minutes
               && perHour == o.perHour && gapMinMs == o.gapMinMs && gapMaxMs == o.gapMaxMs;
    }
};

// Why a set of limits cannot hold ("gap-min is over gap-max"); empty when it can. `min`/`max` name the
// gap's keys or options as the operator wrote them.
QString paceProblem(const PaceLimits &limits, const QString &min, const QString &max);

// Seconds as the operator writes a gap ("2", "0.5", "1.25") to whole ms; false for anything else,
// negative or over a day included.
bool parseGapSeconds(const QString &text, int *ms);

class Pacer
{
public:
    explicit Pacer(const PaceLimits &limits, quint32 seed = QRandomGenerator::global()->generate());

    // 0 when a message may go at nowMs (ms since the epoch), else how long to wait.
    qint64 msUntilAllowed(qint64 nowMs) const;
    void noteSend(qint64 nowMs);
    // An earlier run's sends of this SIM, in ms since the epoch, oldest first.
    void noteEarlierSends(const QList<qint64> &timesMs);

    const PaceLimits &limits() const { return m_limits; }

private:
    PaceLimits m_limits;
    std::vector<RateLimiter> m_windows;
    QRandomGenerator m_random;
    qint64 m_lastSend = -1;
    qint64 m_gapMs = 0; // drawn for the message after the last one
};

} // namespace pool
