#include "messaging/pool/dailycounts.h"

#include "recipients/durableio.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace pool {
namespace {

const QString kDateKey = QStringLiteral("date");
constexpr qint64 kMaxFileBytes = 1024 * 1024; // thousands of SIMs fit many times over

bool storableKey(const QString &sim)
{
    if (sim.isEmpty() || sim == kDateKey || sim.front().isSpace() || sim.front() == QLatin1Char('#'))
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

QString damaged(const QString &path, const QString &reason)
{
    return durable::describe(QStringLiteral("Damaged daily counts file"), path,
                             reason
                                 + QStringLiteral("; correct it, or delete it to start every SIM's count of"
                                                  " today from zero"));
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
    const QFileInfo info(m_path);
    if (!info.exists()) {
        m_loaded = true;
        m_date = now;
        m_counts.clear();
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
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));

    QDate date;
    QHash<QString, int> counts;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString at = QStringLiteral("line %1: ").arg(i + 1);
        const int eq = line.lastIndexOf(QLatin1Char('='));
        if (eq <= 0)
            return refuse(damaged(m_path, at + QStringLiteral("not <SIM>=<count>")));
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (!date.isValid()) {
            if (key != kDateKey)
                return refuse(damaged(m_path, at + QStringLiteral("the first line must be date=YYYY-MM-DD")));
            date = QDate::fromString(value, Qt::ISODate);
            if (value.size() != 10 || !date.isValid())
                return refuse(
                    damaged(m_path, at + QLatin1Char('"') + value + QStringLiteral("\" is not a date")));
            continue;
        }
        int n = 0;
        if (!storableKey(key))
            return refuse(
                damaged(m_path, at + QStringLiteral("\"") + key + QStringLiteral("\" is not a SIM")));
        if (!parseCount(value, &n))
            return refuse(
                damaged(m_path, at + QLatin1Char('"') + value + QStringLiteral("\" is not a count")));
        if (counts.contains(key))
            return refuse(damaged(m_path, at + key + QStringLiteral(" is counted twice")));
        counts.insert(key, n);
    }
    if (!date.isValid())
        return refuse(damaged(m_path, QStringLiteral("no date=YYYY-MM-DD line")));
    if (date > now)
        return refuse(damaged(m_path, QStringLiteral("dated %1, after today (%2): is the clock right?")
                                          .arg(date.toString(Qt::ISODate), now.toString(Qt::ISODate))));
    m_loaded = true;
    m_loadError.clear();
    m_date = now;
    // An earlier day's counts no longer limit anything.
    m_counts = date == now ? counts : QHash<QString, int>();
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
        m_date = now;
        m_counts.clear();
    }
    ++m_counts[sim];
    return durable::writeFileAtomically(m_path, serialized(), error);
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
    return bytes;
}

} // namespace pool
