#include "messaging/pool/dailycounts.h"

#include "recipients/durableio.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QSystemSemaphore>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace pool {
namespace {

const QString kDateKey = QStringLiteral("date");
// "sent-at:<SIM>=<ms since the epoch>,...": the SIM's sends of the last hour.
const QString kSentAtPrefix = QStringLiteral("sent-at:");
// "+<SIM>=<ms since the epoch>": one message counted then, appended; a run's end or the next day folds
// them into the lines above.
const QString kAddedPrefix = QStringLiteral("+");
// Thousands of SIMs, and a million messages appended in a run, fit.
constexpr qint64 kMaxFileBytes = 256 * 1024 * 1024;
// The longest window a pace limit looks back over.
constexpr qint64 kRecentMs = 60 * 60 * 1000;
constexpr int kMaxRecentPerSim = 4000; // far beyond what one SIM may send in an hour

bool storableKey(const QString &sim)
{
    if (sim.isEmpty() || sim == kDateKey || sim.front().isSpace() || sim.front() == QLatin1Char('#')
        || sim.startsWith(kSentAtPrefix) || sim.startsWith(kAddedPrefix))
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
    QList<std::pair<QString, qint64>> added; // appended: a SIM and when
};

// One line after the date's; the reason, without the file, when it is not one of the file's forms.
QString readCountLine(const QString &key, const QString &value, CountsFile *file)
{
    int n = 0;
    if (key.startsWith(kAddedPrefix)) {
        const QString sim = key.mid(kAddedPrefix.size());
        QList<qint64> at;
        if (!storableKey(sim))
            return QLatin1Char('"') + sim + QStringLiteral("\" is not a SIM");
        if (!parseTimes(value, &at) || at.size() != 1)
            return QLatin1Char('"') + value + QStringLiteral("\" is not a send time");
        file->added.append({sim, at.first()});
        return QString();
    }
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
        // An append cut short by a crash: its message was never let go, as add() had not returned.
        if (i == lines.size() - 1 && line.startsWith(kAddedPrefix)) {
            CountsFile probe;
            probe.date = file->date;
            const int eq = line.lastIndexOf(QLatin1Char('='));
            if (eq <= 0 || !readCountLine(line.left(eq), line.mid(eq + 1), &probe).isEmpty())
                continue;
        }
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

// Today's counts and the last sends, from what the file holds: its lines of `today`, and every message
// appended on that day.
CountsFile foldedFor(const CountsFile &file, const QDate &today)
{
    CountsFile state;
    state.date = today;
    if (file.date == today)
        state.counts = file.counts;
    state.recent = file.recent;
    for (const auto &[sim, at] : file.added) {
        if (QDateTime::fromMSecsSinceEpoch(at).toLocalTime().date() == today)
            ++state.counts[sim];
        state.recent[sim].append(at);
    }
    for (QList<qint64> &times : state.recent) {
        std::sort(times.begin(), times.end());
        if (times.size() > kMaxRecentPerSim)
            times.remove(0, times.size() - kMaxRecentPerSim);
    }
    return state;
}

QByteArray serialize(const CountsFile &state, qint64 since)
{
    QStringList sims = state.counts.keys();
    sims.sort();
    QByteArray bytes("# Messages sent per SIM (IMSI, or port:<port>) on the local date below; the counts"
                     " start again at midnight.\n");
    bytes += "date=" + state.date.toString(Qt::ISODate).toUtf8() + '\n';
    for (const QString &sim : sims)
        bytes += sim.toUtf8() + '=' + QByteArray::number(state.counts.value(sim)) + '\n';
    QStringList recentSims = state.recent.keys();
    recentSims.sort();
    for (const QString &sim : recentSims) {
        QByteArrayList times;
        for (const qint64 t : state.recent.value(sim)) {
            if (t > since)
                times.append(QByteArray::number(t));
        }
        if (!times.isEmpty())
            bytes += kSentAtPrefix.toUtf8() + sim.toUtf8() + '=' + times.join(',') + '\n';
    }
    return bytes;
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
    m_loaded = true;
    m_loadError.clear();
    const CountsFile state = foldedFor(read, today());
    take(state.date, state.counts, state.recent);
    return true;
}

void DailyCounts::take(const QDate &date, const QHash<QString, int> &counts,
                       const QHash<QString, QList<qint64>> &recent)
{
    m_date = date;
    m_counts = counts;
    m_recent = recent;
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
    const bool newDay = m_date != now;
    if (newDay) {
        // The counts start again; the last hour's sends still count against the pace across midnight.
        m_date = now;
        m_counts.clear();
    }
    const qint64 at = nowMs();
    ++m_counts[sim];
    QList<qint64> &recent = m_recent[sim];
    recent.append(at);
    if (recent.size() > kMaxRecentPerSim)
        recent.remove(0, recent.size() - kMaxRecentPerSim);
    // Other runs on this data folder count their own modems' SIMs in the same file: each message is one
    // line appended in the writers' turn, so that none is written over; the file is folded into one
    // line a SIM at a new day and at the end of the run. A turn the system will not give (no semaphore
    // to be had) stops no message: an append is whole without it, and only another run's fold at the
    // same moment could miss a line.
    const WriterTurn turn(*this);
    if (newDay || !QFileInfo::exists(m_path)) {
        const std::pair<QString, qint64> message {sim, at};
        return rewrite(&message, newDay, error);
    }
    QString refusal;
    QFile file(m_path);
    if (!durable::mayWrite(m_path, &refusal) || !file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = refusal.isEmpty() ? durable::describe(QStringLiteral("Cannot write"), m_path, file.errorString())
                                       : refusal;
        return false;
    }
    const QByteArray line = kAddedPrefix.toUtf8() + sim.toUtf8() + '=' + QByteArray::number(at) + '\n';
    if (!durable::writeAll(file, line) || !durable::syncToDisk(file)) {
        if (error)
            *error = durable::describe(QStringLiteral("Cannot write"), m_path, file.errorString());
        return false;
    }
    m_appended = true;
    return true;
}

bool DailyCounts::rewrite(const std::pair<QString, qint64> *message, bool freshDay, QString *error)
{
    CountsFile read;
    bool exists = false;
    const QString refusal = readFile(m_path, today(), &read, &exists);
    if (!refusal.isEmpty()) {
        if (error)
            *error = refusal;
        return false;
    }
    const QDate now = today();
    if (freshDay) {
        // The day before's messages leave the counts but stay among the last sends, for the pace.
        for (const auto &[sim, at] : read.added) {
            if (QDateTime::fromMSecsSinceEpoch(at).toLocalTime().date() != now)
                read.recent[sim].append(at);
        }
        read.added.erase(std::remove_if(read.added.begin(), read.added.end(),
                                        [&now](const std::pair<QString, qint64> &a) {
                                            return QDateTime::fromMSecsSinceEpoch(a.second).toLocalTime().date() != now;
                                        }),
                         read.added.end());
    }
    if (message)
        read.added.append(*message);
    const CountsFile state = foldedFor(read, now);
    if (!durable::writeFileAtomically(m_path, serialize(state, nowMs() - kRecentMs), error))
        return false;
    take(state.date, state.counts, state.recent);
    m_appended = false;
    return true;
}

DailyCounts::~DailyCounts()
{
    if (!m_appended)
        return;
    // Left as they are when it cannot be done now: the lines appended are read as well.
    const WriterTurn turn(*this);
    if (turn.held)
        rewrite(nullptr, false, nullptr);
}

// The writers of one counts file, whichever run they are in, take turns. A semaphore rather than a lock
// file: it costs no write to the disk, and a run that dies holding it gives it back.
DailyCounts::WriterTurn::WriterTurn(DailyCounts &counts)
{
    if (!counts.m_writers) {
        const QByteArray where = QFileInfo(counts.m_path).absoluteFilePath().toUtf8();
        counts.m_writers = std::make_unique<QSystemSemaphore>(
            QStringLiteral("brenvik-sms-counts-")
                + QString::fromLatin1(QCryptographicHash::hash(where, QCryptographicHash::Sha1).toHex()),
            1, QSystemSemaphore::Open);
    }
    semaphore = counts.m_writers.get();
    held = semaphore->acquire();
}

DailyCounts::WriterTurn::~WriterTurn()
{
    if (held)
        semaphore->release();
}

qint64 DailyCounts::nowMs() const
{
    return m_clock().toMSecsSinceEpoch();
}

QList<qint64> DailyCounts::recentSendAges(const QString &sim, qint64 withinMs) const
{
    const qint64 now = nowMs();
    const qint64 within = std::min(withinMs, kRecentMs);
    QList<qint64> ages;
    for (const qint64 t : m_recent.value(sim)) {
        // A send dated after now (a clock set back) is taken as just now.
        if (t > now - within)
            ages.append(std::max<qint64>(now - t, 0));
    }
    return ages;
}

} // namespace pool
