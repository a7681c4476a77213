// Messages sent today per SIM, kept across restarts, so that a SIM stays under its operator's daily
// limit. The day is the local date; the counts start again at local midnight. The times of each SIM's
// sends in the last hour are kept beside them, so that a restart keeps to the pace limits too.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

class QSystemSemaphore;

namespace pool {

// The usual name of the counts file in the data folder.
inline QString dailyCountsFileName()
{
    return QStringLiteral("DailyCounts.txt");
}

// The key a SIM is counted under: its IMSI (AT+CIMI) when the modem gave a plausible one, else
// "port:<port>".
QString simIdentity(const QString &imsi, const QString &port);

class DailyCounts
{
public:
    using Clock = std::function<QDateTime()>; // the time now; local time unless it says otherwise

    // An empty clock reads the system's.
    explicit DailyCounts(const QString &path, Clock clock = {});
    // Folds the messages this run appended into the file's lines, when nobody else is writing it.
    ~DailyCounts();
    DailyCounts(const DailyCounts &) = delete;
    DailyCounts &operator=(const DailyCounts &) = delete;

    // Reads the file. A missing file is an empty day; a file of an earlier day is dropped. A damaged
    // file (or one dated after today: a clock set back) is refused with *error naming the file and
    // the line, and add() then refuses too, so that nobody's counts are lost by being written over.
    // So is a file that could be read but never written: a symbolic link, anything but a regular
    // file, a file of another user.
    bool load(QString *error);

    // Messages counted for the SIM today.
    int count(const QString &sim) const;

    // Counts one more message for the SIM, with its time, and writes the file (atomically, to the
    // disk) before it returns. The count goes up even when the write fails, erring on the safe side;
    // false then says the file is behind, and the message should not go. Also false, counting
    // nothing, before a successful load() or for a key that cannot be stored (empty, control
    // characters, a leading '#' or blank, "date", "sent-at:...").
    bool add(const QString &sim, QString *error);

    // How long ago, in ms and oldest first, the SIM's messages of the last `withinMs` (a minute unless
    // told, an hour at most) were counted.
    QList<qint64> recentSendAges(const QString &sim, qint64 withinMs = 60 * 1000) const;

    // The next local midnight, when the counts start again.
    QDateTime nextReset() const;

    QString path() const { return m_path; }

private:
    void take(const QDate &date, const QHash<QString, int> &counts, const QHash<QString, QList<qint64>> &recent);
    // In its writers' turn: the file folded into one line a SIM, with `message` counted too when given;
    // `freshDay`: the first message of a new day, when the day before's messages leave the counts.
    bool rewrite(const std::pair<QString, qint64> *message, bool freshDay, QString *error);
    QDate today() const;
    qint64 nowMs() const;

    QString m_path;
    Clock m_clock;
    bool m_loaded = false;
    QString m_loadError;
    QDate m_date; // the day m_counts belong to
    QHash<QString, int> m_counts;
    QHash<QString, QList<qint64>> m_recent; // ms since the epoch of each SIM's sends, oldest first
    bool m_appended = false; // lines appended since the file was last folded
    std::unique_ptr<QSystemSemaphore> m_writers;
    struct WriterTurn
    {
        explicit WriterTurn(DailyCounts &counts);
        ~WriterTurn();
        QSystemSemaphore *semaphore = nullptr;
        bool held = false;
    };
};

} // namespace pool
