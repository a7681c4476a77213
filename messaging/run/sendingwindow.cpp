#include "messaging/run/sendingwindow.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace sendrun {
namespace {

constexpr int kDaySeconds = 24 * 60 * 60;
constexpr int kLookAheadDays = 8; // every day of the week once, and the one a range runs into

// "HH:MM" or "HH:MM:SS" to seconds of the day; "24:00" only where `endOfDay` allows it.
bool readTime(const QString &text, bool endOfDay, int *second)
{
    static const QRegularExpression clock(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?")));
    const QRegularExpressionMatch m = clock.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    const int h = m.captured(1).toInt();
    const int min = m.captured(2).toInt();
    const int s = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    if (endOfDay && h == 24 && min == 0 && s == 0) {
        *second = kDaySeconds;
        return true;
    }
    if (h > 23 || min > 59 || s > 59)
        return false;
    *second = h * 3600 + min * 60 + s;
    return true;
}

int dayNumber(const QString &name)
{
    static const char *const names[] = {"monday", "tuesday",  "wednesday", "thursday",
                                        "friday", "saturday", "sunday"};
    const QString n = name.trimmed().toLower();
    for (int d = 0; d < 7; ++d) {
        const QString full = QString::fromLatin1(names[d]);
        if (n == full || n == full.left(3))
            return d + 1;
    }
    return 0;
}

QString timeText(int second)
{
    const QString hm = QStringLiteral("%1:%2")
                           .arg(second / 3600, 2, 10, QLatin1Char('0'))
                           .arg(second / 60 % 60, 2, 10, QLatin1Char('0'));
    return second % 60 ? hm + QStringLiteral(":%1").arg(second % 60, 2, 10, QLatin1Char('0')) : hm;
}

} // namespace

bool SendingWindow::parseRanges(const QString &text, QList<TimeRange> *out, QString *error)
{
    QList<TimeRange> ranges;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QStringList ends = part.split(QLatin1Char('-'));
        TimeRange r;
        if (ends.size() != 2 || !readTime(ends[0], false, &r.startSecond)
            || !readTime(ends[1], true, &r.endSecond)) {
            *error = QStringLiteral("\"%1\" is not a range of hours such as 08:00-21:00").arg(part.trimmed());
            return false;
        }
        if (r.startSecond == r.endSecond % kDaySeconds && r.endSecond != kDaySeconds) {
            *error = QStringLiteral("\"%1\" is an empty range: it never opens").arg(part.trimmed());
            return false;
        }
        ranges.append(r);
    }
    *out = ranges;
    return true;
}

bool SendingWindow::parseDays(const QString &text, int *days, QString *error)
{
    int bits = 0;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList ends = part.split(QLatin1Char('-'));
        const int first = ends.size() <= 2 ? dayNumber(ends.first()) : 0;
        const int last = ends.size() == 2 ? dayNumber(ends.last()) : first;
        if (first == 0 || last == 0) {
            *error =
                QStringLiteral("\"%1\" is not a day or a span of days such as Mon-Fri").arg(part.trimmed());
            return false;
        }
        for (int d = first;; d = d % 7 + 1) {
            bits |= 1 << (d - 1);
            if (d == last)
                break;
        }
    }
    if (bits == 0) {
        *error = QStringLiteral("no day is given: the run would never send");
        return false;
    }
    *days = bits;
    return true;
}

bool SendingWindow::parseStartAt(const QString &text, QString *error)
{
    const QString t = text.trimmed();
    QDateTime read = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm"));
    if (!read.isValid())
        read = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!read.isValid()) {
        *error = QStringLiteral("\"%1\" is not a time such as \"2027-01-31 08:00\"").arg(t);
        return false;
    }
    m_startAt = momentOf(read.date(), read.time().msecsSinceStartOfDay() / 1000);
    return true;
}

QString SendingWindow::neverOpens() const
{
    if ((m_days & kAllDays) == 0)
        return QStringLiteral("no day is given: the run would never send");
    for (const TimeRange &r : m_ranges) {
        if (r.startSecond == r.endSecond % kDaySeconds && r.endSecond != kDaySeconds)
            return QStringLiteral("the range %1-%2 is empty: it never opens")
                .arg(timeText(r.startSecond), timeText(r.endSecond));
    }
    return {};
}

QList<TimeRange> SendingWindow::effectiveRanges() const
{
    return m_ranges.isEmpty() ? QList<TimeRange> {TimeRange {}} : m_ranges;
}

QDateTime SendingWindow::inZone(const QDateTime &at) const
{
    return at.toTimeZone(m_zone);
}

bool SendingWindow::allows(const QDateTime &at) const
{
    if (m_startAt.isValid() && at < m_startAt)
        return false;
    const QDateTime local = inZone(at);
    const QDate d = local.date();
    const int t = local.time().msecsSinceStartOfDay() / 1000;
    for (const TimeRange &r : effectiveRanges()) {
        if (!r.crossesMidnight()) {
            if (dayOn(d) && t >= r.startSecond && t < r.endSecond)
                return true;
        } else if ((dayOn(d) && t >= r.startSecond) || (dayOn(d.addDays(-1)) && t < r.endSecond)) {
            return true;
        }
    }
    return false;
}

QDateTime SendingWindow::momentOf(const QDate &date, int second) const
{
    const QTime wanted = QTime(0, 0).addSecs(second);
    const QDateTime moment(date, wanted, m_zone);
    if (moment.isValid() && moment.toTimeZone(m_zone).time() == wanted)
        return moment;
    // The hour the clock skips: what begins in it begins when the clock moves on.
    const QTimeZone::OffsetData next = m_zone.nextTransition(
        QDateTime(date, QTime(0, 0), m_zone).addSecs(-1));
    return next.atUtc.isValid() ? next.atUtc : moment;
}

QDateTime SendingWindow::nextOpening(const QDateTime &at) const
{
    if (!neverOpens().isEmpty())
        return {};
    const QDateTime from = m_startAt.isValid() && at < m_startAt ? m_startAt : at;
    if (allows(from))
        return from;
    const QDate today = inZone(from).date();
    QDateTime best;
    for (int offset = 0; offset <= kLookAheadDays; ++offset) {
        const QDate d = today.addDays(offset);
        if (!dayOn(d))
            continue;
        for (const TimeRange &r : effectiveRanges()) {
            const QDateTime start = momentOf(d, r.startSecond);
            if (start > from && allows(start) && (!best.isValid() || start < best))
                best = start;
        }
        if (best.isValid())
            break;
    }
    return best;
}

QString SendingWindow::describe(const QDateTime &when, const QDateTime &now) const
{
    const QDateTime local = inZone(when);
    QString format = local.time().second() ? QStringLiteral("ddd HH:mm:ss") : QStringLiteral("ddd HH:mm");
    if (now.isValid() && now.daysTo(when) >= 6)
        format.replace(QStringLiteral("ddd "), QStringLiteral("ddd yyyy-MM-dd "));
    return QLocale::c().toString(local, format);
}

QString SendingWindow::rangesText(const QList<TimeRange> &ranges)
{
    QStringList parts;
    for (const TimeRange &r : ranges)
        parts.append(timeText(r.startSecond) + QLatin1Char('-') + timeText(r.endSecond));
    return parts.join(QLatin1Char(','));
}

QString SendingWindow::daysText(int days)
{
    static const char *const names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    QStringList parts;
    for (int d = 0; d < 7; ++d) {
        if (days & (1 << d))
            parts.append(QString::fromLatin1(names[d]));
    }
    return parts.join(QLatin1Char(','));
}

} // namespace sendrun
