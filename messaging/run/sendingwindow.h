// When a run may hand messages out: hours of the day (ranges of wall-clock time, one may cross
// midnight), days of the week and a time to start at, all in one time zone (the system's local one
// unless told). Outside it the run pauses and goes on by itself when it opens.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

namespace sendrun {

// Seconds of the day; an end at or before the start runs into the next day, which is how a range
// crosses midnight. "00:00-24:00" is the whole day.
struct TimeRange
{
    int startSecond = 0; // 0 .. 86399
    int endSecond = 86400; // 1 .. 86400
    bool crossesMidnight() const { return endSecond <= startSecond; }
    bool operator==(const TimeRange &o) const
    {
        return startSecond == o.startSecond && endSecond == o.endSecond;
    }
};

class SendingWindow
{
public:
    static constexpr int kAllDays = 0x7F; // bit d-1 for Qt's day d (1 Monday .. 7 Sunday)

    // "08:00-21:00,22:30-02:00" (seconds may follow: "08:00:30"); false with *error naming what is wrong.
    static bool parseRanges(const QString &text, QList<TimeRange> *out, QString *error);
    // "Mon-Fri,Sun", English names of three letters or whole, any case; a span may wrap ("Fri-Mon").
    static bool parseDays(const QString &text, int *days, QString *error);
    // "YYYY-MM-DD HH:MM" (or with ":SS") in the window's zone.
    bool parseStartAt(const QString &text, QString *error);

    // The whole day on every day, no start time: always open.
    bool isSet() const { return !m_ranges.isEmpty() || m_days != kAllDays || m_startAt.isValid(); }
    void setRanges(const QList<TimeRange> &ranges) { m_ranges = ranges; }
    void setDays(int days) { m_days = days & kAllDays; }
    void setStartAt(const QDateTime &at) { m_startAt = at; }
    void setZone(const QTimeZone &zone) { m_zone = zone; }

    // Why it never opens (no day, an empty range), empty when it does.
    QString neverOpens() const;
    bool allows(const QDateTime &at) const;
    // The first moment from `at` on when it allows: `at` itself when it does now; invalid when never.
    QDateTime nextOpening(const QDateTime &at) const;
    // "Tue 08:00" in the window's zone; the date too when it is a week or more away.
    QString describe(const QDateTime &when, const QDateTime &now) const;

    // Back to text as the options take it: "08:00-21:00,22:00-02:00" and "Mon,Tue,...".
    static QString rangesText(const QList<TimeRange> &ranges);
    static QString daysText(int days);

private:
    QList<TimeRange> effectiveRanges() const;
    QDateTime inZone(const QDateTime &at) const;
    bool dayOn(const QDate &date) const { return m_days & (1 << (date.dayOfWeek() - 1)); }
    // The moment `date` `second` begins: across a clock moved forward, the moment it moves.
    QDateTime momentOf(const QDate &date, int second) const;

    QList<TimeRange> m_ranges; // empty: the whole day
    int m_days = kAllDays;
    QDateTime m_startAt;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
};

} // namespace sendrun
