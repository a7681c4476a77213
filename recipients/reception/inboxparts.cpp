#include "recipients/reception/inboxparts.h"

#include "recipients/durableio.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace reception {

namespace {

constexpr int kColumns = 10; // the 11th, the sender's kind, may be missing

// A text goes as it is unless it holds half a surrogate pair (a pair split between two UCS2 parts),
// which UTF-8 cannot carry: then its UTF-16 units go in hex.
QString codingOf(const StoredPart &p, QString *data)
{
    if (p.binary) {
        *data = QString::fromLatin1(p.text.toLatin1().toHex().toUpper());
        return QStringLiteral("binary");
    }
    if (QString::fromUtf8(p.text.toUtf8()) == p.text) {
        *data = p.text;
        return QStringLiteral("text");
    }
    QByteArray units;
    for (const QChar c : p.text) {
        units.append(char(c.unicode() >> 8));
        units.append(char(c.unicode() & 0xFF));
    }
    *data = QString::fromLatin1(units.toHex().toUpper());
    return QStringLiteral("utf16");
}

bool dataOf(const QString &coding, const QString &data, StoredPart *p)
{
    if (coding == QLatin1String("text")) {
        p->text = data;
        return true;
    }
    const QByteArray bytes = QByteArray::fromHex(data.toLatin1());
    if (coding == QLatin1String("binary")) {
        p->binary = true;
        p->text = QString::fromLatin1(bytes);
        return true;
    }
    if (coding != QLatin1String("utf16") || bytes.size() % 2)
        return false;
    p->text.clear();
    for (int i = 0; i < bytes.size(); i += 2)
        p->text.append(QChar(char16_t((quint8(bytes[i]) << 8) | quint8(bytes[i + 1]))));
    return true;
}

QStringList rowOf(const StoredPart &p)
{
    QString data;
    const QString coding = codingOf(p, &data);
    return {csv::formatTime(p.keptAt),
            csv::formatTime(p.receivedAt),
            p.from,
            QString::number(p.reference),
            p.sixteenBit ? QStringLiteral("16") : QStringLiteral("8"),
            QString::number(p.total),
            QString::number(p.sequence),
            coding,
            p.port >= 0 ? QString::number(p.port) : QString(),
            data,
            p.named ? QStringLiteral("name") : QString()};
}

bool parseRow(const QStringList &f, StoredPart *p)
{
    if (f.size() < kColumns)
        return false;
    bool ok[4] = {};
    p->keptAt = csv::parseTime(f.at(0));
    p->receivedAt = csv::parseTime(f.at(1));
    p->from = f.at(2);
    p->named = f.size() > kColumns && f.at(kColumns) == QLatin1String("name");
    p->reference = f.at(3).toInt(&ok[0]);
    p->sixteenBit = f.at(4) == QLatin1String("16");
    p->total = f.at(5).toInt(&ok[1]);
    p->sequence = f.at(6).toInt(&ok[2]);
    p->port = f.at(8).isEmpty() ? -1 : f.at(8).toInt(&ok[3]);
    if (f.at(8).isEmpty())
        ok[3] = true;
    // A row that cannot be a part (edited by hand) is no part.
    return ok[0] && ok[1] && ok[2] && ok[3] && p->total >= 1 && p->sequence >= 1 && p->sequence <= p->total
           && p->keptAt.isValid() && dataOf(f.at(7), f.at(9), p);
}

QString partNumbers(const QList<StoredPart> &parts)
{
    QStringList numbers;
    for (const StoredPart &p : parts)
        numbers << QString::number(p.sequence);
    return numbers.join(QStringLiteral(", "));
}

} // namespace

JoinedReply joinParts(QList<StoredPart> parts)
{
    JoinedReply r;
    if (parts.isEmpty())
        return r;
    std::stable_sort(parts.begin(), parts.end(),
                     [](const StoredPart &a, const StoredPart &b) { return a.sequence < b.sequence; });
    r.from = parts.first().from;
    r.named = parts.first().named;
    bool binary = false;
    int port = -1;
    for (const StoredPart &p : std::as_const(parts)) {
        binary = binary || p.binary;
        if (port < 0)
            port = p.port;
        if (p.receivedAt.isValid() && (!r.receivedAt.isValid() || p.receivedAt < r.receivedAt))
            r.receivedAt = p.receivedAt;
    }
    QStringList kind;
    if (binary) {
        // Data is kept in hex: as text it would be nothing or garbage, and no terminal should see it raw.
        QByteArray octets;
        for (const StoredPart &p : std::as_const(parts))
            octets += p.binary ? p.text.toLatin1() : p.text.toUtf8();
        r.text = QString::fromLatin1(octets.toHex().toUpper());
        kind << QStringLiteral("binary, %1 octets").arg(octets.size());
    } else {
        for (const StoredPart &p : std::as_const(parts))
            r.text += p.text;
    }
    if (port >= 0)
        kind << QStringLiteral("port %1").arg(port);
    const int total = parts.first().total;
    if (parts.size() < total)
        kind << QStringLiteral("incomplete, parts %1 of %2").arg(partNumbers(parts)).arg(total);
    r.kind = kind.join(QStringLiteral("; "));
    return r;
}

InboxParts::InboxParts(const QString &path, const NumberPlanSettings &plan) : m_path(path), m_plan(plan)
{}

QStringList InboxParts::header()
{
    return {QStringLiteral("kept at"),   QStringLiteral("received at"),    QStringLiteral("from"),
            QStringLiteral("reference"), QStringLiteral("reference bits"), QStringLiteral("parts"),
            QStringLiteral("part"),      QStringLiteral("coding"),         QStringLiteral("port"),
            QStringLiteral("data"),      QStringLiteral("sender kind")};
}

QString InboxParts::groupKey(const StoredPart &p) const
{
    return QStringLiteral("%1|%2|%3|%4")
        .arg(normalizeNumber(p.from, m_plan))
        .arg(p.reference)
        .arg(p.total)
        .arg(p.sixteenBit);
}

QString InboxParts::partKey(const StoredPart &p) const
{
    const QString when = p.receivedAt.isValid() ? QString::number(p.receivedAt.toSecsSinceEpoch())
                                                : QString();
    return groupKey(p) + QLatin1Char('|') + QString::number(p.sequence) + QLatin1Char('|') + when;
}

bool InboxParts::open(QString *error)
{
    QList<StoredPart> parts;
    const bool ok = csv::readFile(
        m_path, header(),
        [&parts](const QStringList &fields) {
            StoredPart p;
            if (parseRow(fields, &p))
                parts.append(p);
        },
        nullptr, error);
    if (ok)
        m_parts = std::move(parts);
    return ok;
}

bool InboxParts::add(const StoredPart &part, QString *error)
{
    const QString key = partKey(part);
    for (const StoredPart &held : std::as_const(m_parts)) {
        if (partKey(held) == key)
            return true;
    }
    if (!m_file)
        m_file = std::make_unique<csv::AppendFile>(m_path, header());
    if (!m_file->append(rowOf(part), error))
        return false;
    m_parts.append(part);
    return true;
}

QList<StoredPart> InboxParts::group(const StoredPart &part) const
{
    const QString key = groupKey(part);
    QList<StoredPart> out;
    QSet<int> numbers;
    // A part number sent twice with different time stamps counts once: the first kept.
    for (const StoredPart &p : m_parts) {
        if (groupKey(p) == key && !numbers.contains(p.sequence)) {
            numbers.insert(p.sequence);
            out.append(p);
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const StoredPart &a, const StoredPart &b) { return a.sequence < b.sequence; });
    return out;
}

QList<QList<StoredPart>> InboxParts::groups() const
{
    QList<QList<StoredPart>> out;
    QSet<QString> seen;
    for (const StoredPart &p : m_parts) {
        if (seen.contains(groupKey(p)))
            continue;
        seen.insert(groupKey(p));
        out.append(group(p));
    }
    return out;
}

bool InboxParts::remove(const StoredPart &part, QString *error)
{
    const QString key = groupKey(part);
    QList<StoredPart> rest;
    QByteArray bytes = QByteArray(csv::kUtf8Bom) + csv::encodeRow(header());
    for (const StoredPart &p : std::as_const(m_parts)) {
        if (groupKey(p) == key)
            continue;
        rest.append(p);
        bytes += csv::encodeRow(rowOf(p));
    }
    if (rest.size() == m_parts.size())
        return true;
    // The append handle would go on writing to the file replaced.
    m_file.reset();
    if (!durable::writeFileAtomically(m_path, bytes, error))
        return false;
    m_parts = std::move(rest);
    return true;
}

} // namespace reception
