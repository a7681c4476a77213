#include "messaging/pool/dailycounts.h"

#include "recipients/durableio.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>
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
    auto refuse = [&](const QString &message) {
        m_loaded = false;
        m_loadError = message;
        m_counts.clear();
        if (error)
            *error = message;
        return false;
    };
    const QDate now = today();
    // Counts that could be read but never written would let every SIM past its cap unseen.
    QString refusal;
    if (!durable::mayWrite(m_path, &refusal))
        return refuse(refusal);
    const QFileInfo info(m_path);
    if (!info.exists()) {
        m_loaded = true;
        m_date = now;
        m_counts.clear();
        m_recent.clear();
        return true;
    }
    if (!info.isFile())
        return refuse(
            durable::describe(QStringLiteral("Cannot read"), m_path, QStringLiteral("not a regular file")));
    if (info.size() > kMaxFileBytes)
        return refuse(damaged(m_path, QStringLiteral("larger than 1 MiB")));
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(durable::describe(QStringLiteral("Cannot read"), m_path, file.errorString()));
    CountsFile read;
    const QString wrong = readCountsFile(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')), &read);
    if (!wrong.isEmpty())
        return refuse(damaged(m_path, wrong));
    if (read.date > now)
        return refuse(damaged(m_path, QStringLiteral("dated %1, after today (%2): is the clock right?")
                                          .arg(read.date.toString(Qt::ISODate), now.toString(Qt::ISODate))));
    m_loaded = true;
    m_loadError.clear();
    m_date = now;
    // An earlier day's counts no longer limit anything; the last minute's sends do, whatever the day.
    m_counts = read.date == now ? read.counts : QHash<QString, int>();
    m_recent = read.recent;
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
    ++m_counts[sim];
    QList<qint64> &recent = m_recent[sim];
    recent.append(nowMs());
    if (recent.size() > kMaxRecentPerSim)
        recent.remove(0, recent.size() - kMaxRecentPerSim);
    return durable::writeFileAtomically(m_path, serialized(), error);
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
