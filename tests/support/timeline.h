// Times for tests of runs in time: Berlin's zone (its clock changes fall on known days), a local time
// read from text, and the busiest window of a record of sends.
#pragma once

#include <QDateTime>
#include <QList>
#include <QTimeZone>

#include <algorithm>

namespace testsupport {

inline const QTimeZone &berlin()
{
    static const QTimeZone zone("Europe/Berlin");
    return zone;
}

// "yyyy-MM-dd HH:mm" or "yyyy-MM-dd HH:mm:ss" on Berlin's wall clock.
inline QDateTime berlinTime(const char *text)
{
    const QString t = QString::fromLatin1(text);
    QDateTime read = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!read.isValid())
        read = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm"));
    return QDateTime(read.date(), read.time(), berlin());
}

// The most sends any window [t, t + length) holds, t at a send.
inline int busiestWindow(QList<qint64> sends, qint64 length)
{
    std::sort(sends.begin(), sends.end());
    int most = 0;
    for (qsizetype i = 0, j = 0; i < sends.size(); ++i) {
        while (j < sends.size() && sends[j] < sends[i] + length)
            ++j;
        most = std::max(most, int(j - i));
    }
    return most;
}

} // namespace testsupport
