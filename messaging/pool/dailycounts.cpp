#include "messaging/pool/dailycounts.h"

#include "recipients/durableio.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace pool {
namespace {

const QString kDateKey = QStringLiteral("date");
// "sent-at:<SIM>=<ms since the epoch>,...": the SIM's sends of the last minute.
const QString kSentAtPrefix = QStringLiteral("sent-at:");
constexpr qint64 kMaxFileBytes = 1024 * 1024; // thousands of SIMs fit many times over
constexpr qint64 kMinuteMs = 60 * 1000;
constexpr int kMaxRecentPerSim = 1000; // far beyond what one modem sends in a minute
constexpr int kWriteLockWaitMs = 5000; // another run's write takes milliseconds

bool storableKey(const QString &sim)
{
    if (sim.isEmpty() || sim == kDateKey || sim.front().isSpace() || sim.front() == QLatin1Char('#')
        || sim.startsWith(kSentAtPrefix))
        return false;
    return std::none_of(sim.begin(), sim.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

bool parseCount(const QString &text, int *count)
{
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,9}")));
    if (!digits.match(text).hasMatch())
        return false;
    *count = text.toInt();
    return true;
}

bool parseTimes(const QString &text, QList<qint64> *times)
{
    static const QRegularExpression digits(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,15}")));
    if (text.isEmpty())
        return true;
    for (const QString &part : text.split(QLatin1Char(','))) {
        if (!digits.match(part).hasMatch())
            return false;
        times->append(part.toLongLong());
    }
    std::sort(times->begin(), times->end());
    return true;
}

QString damaged(const QString &path, const QString &reason)
{
    return durable::describe(QStringLiteral("Damaged daily counts file"), path,
                             reason
                                 + QStringLiteral("; correct it, or delete it to start every SIM's count of"
                                                  " today from zero"));
}

struct CountsFile
{
    QDate date;
    QHash<QString, int> counts;
    QHash<QString, QList<qint64>> recent;
};

// One line after the date's; the reason, without the file, when it is not one of the file's forms.
QString readCountLine(const QString &key, const QString &value, CountsFile *file)
{
    int n = 0;
    if (key.startsWith(kSentAtPrefix)) {
        const QString sim = key.mid(kSentAtPrefix.size());
        QList<qint64> times;
        if (!storableKey(sim))
            return QLatin1Char('"') + sim + QStringLiteral("\" is not a SIM");
        if (!parseTimes(value, &times))
            return QLatin1Char('"') + value + QStringLiteral("\" is not a list of send times");
        if (file->recent.contains(sim))
            return key + QStringLiteral(" is given twice");
        file->recent.insert(sim, times);
        return QString();
    }
    if (!storableKey(key))
        return QStringLiteral("\"") + key + QStringLiteral("\" is not a SIM");
    if (!parseCount(value, &n))
        return QLatin1Char('"') + value + QStringLiteral("\" is not a count");
    if (file->counts.contains(key))
        return key + QStringLiteral(" is counted twice");
    file->counts.insert(key, n);
    return QString();
}

// The file's lines; the reason, without the file, when they are damaged.
QString readCountsFile(const QStringList &lines, CountsFile *file)
{
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString at = QStringLiteral("line %1: ").arg(i + 1);
        const int eq = line.lastIndexOf(QLatin1Char('='));
        if (eq <= 0)
            return at + QStringLiteral("not <SIM>=<count>");
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (!file->date.isValid()) {
            if (key != kDateKey)
                return at + QStringLiteral("the first line must be date=YYYY-MM-DD");
            file->date = QDate::fromString(value, Qt::ISODate);
            if (value.size() != 10 || !file->date.isValid())
                return at + QLatin1Char('"') + value + QStringLiteral("\" is not a date");
            continue;
        }
        const QString wrong = readCountLine(key, value, file);
        if (!wrong.isEmpty())
            return at + wrong;
    }
    if (!file->date.isValid())
        return QStringLiteral("no date=YYYY-MM-DD line");
    return QString();
}

// The file as it is on the disk now, checked as load() checks it; *exists false when there is none.
// The reason, with the file, when it cannot be used.
QString readFile(const QString &path, const QDate &now, CountsFile *read, bool *exists)
{
    // Counts that could be read but never written would let every SIM past its cap unseen.
    QString refusal;
    if (!durable::mayWrite(path, &refusal))
        return refusal;
    const QFileInfo info(path);
    *exists = info.exists();
    if (!*exists)
        return QString();
    if (!info.isFile())
        return durable::describe(QStringLiteral("Cannot read"), path, QStringLiteral("not a regular file"));
    if (info.size() > kMaxFileBytes)
        return damaged(path, QStringLiteral("larger than 1 MiB"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return durable::describe(QStringLiteral("Cannot read"), path, file.errorString());
    const QString wrong = readCountsFile(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')), read);
    if (!wrong.isEmpty())
        return damaged(path, wrong);
    if (read->date > now)
        return damaged(path, QStringLiteral("dated %1, after today (%2): is the clock right?")
                                   .arg(read->date.toString(Qt::ISODate), now.toString(Qt::ISODate)));
    return QString();
}

} // namespace

QString simIdentity(const QString &imsi, const QString &port)
{
    static const QRegularExpression imsiFormat(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6,15}")));
    const QString trimmed = imsi.trimmed();
    if (imsiFormat.match(trimmed).hasMatch())
        return trimmed;
    return QStringLiteral("port:") + port;
}

DailyCounts::DailyCounts(const QString &path, Clock clock)
    : m_path(path), m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{}

QDate DailyCounts::today() const
{
    return m_clock().toLocalTime().date();
}

QDateTime DailyCounts::nextReset() const
{
    // startOfDay: a midnight that a clock change skips becomes the first moment of that day.
    return today().addDays(1).startOfDay();
}

int DailyCounts::count(const QString &sim) const
{
    if (m_date != today())
        return 0;
    return m_counts.value(sim);
}

bool DailyCounts::load(QString *error)
{
    CountsFile read;
    bool exists = false;
    const QString refusal = readFile(m_path, today(), &read, &exists);
    if (!refusal.isEmpty()) {
        m_loaded = false;
        m_loadError = refusal;
        m_counts.clear();
        if (error)
            *error = refusal;
        return false;
    }
    const QDate now = today();
    m_loaded = true;
    m_loadError.clear();
    m_date = now;
    m_mine.clear();
    // An earlier day's counts no longer limit anything; the last minute's sends do, whatever the day.
    m_counts = exists && read.date == now ? read.counts : QHash<QString, int>();
    m_recent = exists ? read.recent : QHash<QString, QList<qint64>>();
    return true;
}

bool DailyCounts::takeOthersFromFile(QString *error)
{
    CountsFile read;
    bool exists = false;
    const QString refusal = readFile(m_path, today(), &read, &exists);
    if (!refusal.isEmpty()) {
        if (error)
            *error = refusal;
        return false;
    }
    if (!exists)
        return true;
    const bool sameDay = read.date == m_date;
    for (auto it = read.recent.cbegin(); it != read.recent.cend(); ++it) {
        if (!m_mine.contains(it.key()))
            m_recent.insert(it.key(), it.value());
    }
    for (auto it = read.counts.cbegin(); sameDay && it != read.counts.cend(); ++it) {
        if (!m_mine.contains(it.key()))
            m_counts.insert(it.key(), it.value());
    }
    return true;
}

bool DailyCounts::add(const QString &sim, QString *error)
{
    if (!m_loaded) {
        if (error)
            *error = m_loadError.isEmpty() ? durable::describe(QStringLiteral("Daily counts not read from"),
                                                               m_path, QStringLiteral("load() comes first"))
                                           : m_loadError;
        return false;
    }
    if (!storableKey(sim)) {
        if (error)
            *error = QStringLiteral(
                         "Cannot count messages for the SIM \"%1\": not a name the counts file can hold")
                         .arg(sim);
        return false;
    }
    const QDate now = today();
    if (m_date != now) {
        // The running lanes keep the minute across midnight themselves; the file starts clean.
        m_date = now;
        m_counts.clear();
        m_recent.clear();
    }
    // Another run on this data folder, with modems of its own, may have written since: the file is read
    // again under a lock held for the write alone, and what it says of the other SIMs is kept, so that
    // neither run writes over the other's counts. A SIM's own count is this run's, its modem being
    // this run's alone.
    QLockFile guard(m_path + QStringLiteral(".write.lock"));
    guard.setStaleLockTime(0); // a writer that died is known by its process; a live one is never old
    const bool locked = guard.tryLock(kWriteLockWaitMs);
    ++m_counts[sim];
    m_mine.insert(sim);
    QList<qint64> &recent = m_recent[sim];
    recent.append(nowMs());
    if (recent.size() > kMaxRecentPerSim)
        recent.remove(0, recent.size() - kMaxRecentPerSim);
    if (!locked) {
        if (error)
            *error = durable::describe(QStringLiteral("Cannot lock"), m_path,
                                       QStringLiteral("another run keeps it locked for writing"));
        return false;
    }
    return takeOthersFromFile(error) && durable::writeFileAtomically(m_path, serialized(), error);
}

qint64 DailyCounts::nowMs() const
{
    return m_clock().toMSecsSinceEpoch();
}

QList<qint64> DailyCounts::recentSendAges(const QString &sim) const
{
    const qint64 now = nowMs();
    QList<qint64> ages;
    for (const qint64 t : m_recent.value(sim)) {
        // A send dated after now (a clock set back) is taken as just now.
        if (t > now - kMinuteMs)
            ages.append(std::max<qint64>(now - t, 0));
    }
    return ages;
}

QByteArray DailyCounts::serialized() const
{
    QStringList sims = m_counts.keys();
    sims.sort();
    QByteArray bytes("# Messages sent per SIM (IMSI, or port:<port>) on the local date below; the counts"
                     " start again at midnight.\n");
    bytes += "date=" + m_date.toString(Qt::ISODate).toUtf8() + '\n';
    for (const QString &sim : sims)
        bytes += sim.toUtf8() + '=' + QByteArray::number(m_counts.value(sim)) + '\n';
    QStringList recentSims = m_recent.keys();
    recentSims.sort();
    const qint64 since = nowMs() - kMinuteMs;
    for (const QString &sim : recentSims) {
        QByteArrayList times;
        for (const qint64 t : m_recent.value(sim)) {
            if (t > since)
                times.append(QByteArray::number(t));
        }
        if (!times.isEmpty())
            bytes += kSentAtPrefix.toUtf8() + sim.toUtf8() + '=' + times.join(',') + '\n';
    }
    return bytes;
}

} // namespace pool
