#include "recipients/reception/deliveryrecord.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <utility>

namespace reception {

namespace {

bool validReferences(const QList<int> &references, int maxReference)
{
    if (references.isEmpty())
        return false;
    for (const int r : references) {
        if (r < 0 || r > maxReference)
            return false;
    }
    return true;
}

struct MessageKey
{
    QString number;
    QString device;
    QList<int> references;
    qint64 sentAt;

    bool operator==(const MessageKey &o) const
    {
        return sentAt == o.sentAt && number == o.number && device == o.device && references == o.references;
    }
};

size_t qHash(const MessageKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.number, key.device, key.references, key.sentAt);
}

MessageKey keyOf(const DeliveryRow &row)
{
    return {row.number, row.device, row.references, row.sentAt.toSecsSinceEpoch()};
}

const QRegularExpression &partsNotePattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\[part \\d+; delivered:((?: \\d+)*)\\]$"));
    return pattern;
}

} // namespace

QString referencesText(const QList<int> &references)
{
    QStringList parts;
    parts.reserve(references.size());
    for (const int r : references)
        parts.append(QString::number(r));
    return parts.join(u' ');
}

bool parseReferences(const QString &text, QList<int> *out, int maxReference)
{
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    for (const QString &part : parts) {
        bool ok = false;
        const int r = part.toInt(&ok);
        if (!ok || r < 0 || r > maxReference)
            return false;
        out->append(r);
    }
    return true;
}

ReferenceKind recordedReferenceKind(const QString &device)
{
    return device == QLatin1String(kOwnIdentifiersDevice) ? ReferenceKind::OwnIdentifier
                                                          : ReferenceKind::MessageReference;
}

QStringList deliveryHeader(int version)
{
    if (version != 1)
        return {};
    return {QStringLiteral("number"),     QStringLiteral("device"), QStringLiteral("references"),
            QStringLiteral("sent at"),    QStringLiteral("status"), QStringLiteral("status in words"),
            QStringLiteral("reported at")};
}

int deliveryHeaderVersion(const QStringList &fields)
{
    for (int version = kDeliveryRecordVersion; version >= 1; --version) {
        if (fields == deliveryHeader(version))
            return version;
    }
    return 0;
}

QStringList deliveryFields(const DeliveryRow &row)
{
    return {row.number, row.device, referencesText(row.references), csv::formatTime(row.sentAt),
            statusName(row.status), row.statusWords, csv::formatTime(row.reportedAt)};
}

bool deliveryRowFromFields(const QStringList &fields, DeliveryRow *row)
{
    // Columns a later version adds at the end are no reason to drop the row.
    if (fields.size() < 7)
        return false;
    row->number = fields.at(0);
    row->device = fields.at(1);
    row->references.clear();
    row->sentAt = csv::parseTime(fields.at(3));
    row->statusWords = fields.at(5);
    row->reportedAt = csv::parseTime(fields.at(6));
    row->referenceKind = recordedReferenceKind(row->device);
    return !row->number.isEmpty() && !row->device.isEmpty()
           && parseReferences(fields.at(2), &row->references, maxReferenceOf(row->referenceKind))
           && row->sentAt.isValid() && statusFromName(fields.at(4), &row->status);
}

QString statusName(DeliveryStatus status)
{
    switch (status) {
    case DeliveryStatus::Delivered:
        return QStringLiteral("delivered");
    case DeliveryStatus::Failed:
        return QStringLiteral("failed");
    case DeliveryStatus::Pending:
        break;
    }
    return QStringLiteral("pending");
}

bool statusFromName(const QString &name, DeliveryStatus *status)
{
    for (const DeliveryStatus s :
         {DeliveryStatus::Delivered, DeliveryStatus::Pending, DeliveryStatus::Failed}) {
        if (name == statusName(s)) {
            *status = s;
            return true;
        }
    }
    return false;
}

bool sameMessage(const DeliveryRow &a, const DeliveryRow &b)
{
    return keyOf(a) == keyOf(b);
}

DeliveryRow awaitingRow(const QString &number, const QString &device, const QList<int> &references,
                        const QDateTime &sentAt, ReferenceKind kind)
{
    DeliveryRow row;
    row.number = number;
    row.device = device;
    row.referenceKind = kind;
    row.references = references;
    row.sentAt = sentAt;
    row.status = DeliveryStatus::Pending;
    row.statusWords = QString::fromLatin1(kAwaitingWords);
    return row;
}

QString deliveryRecordPath(const QString &sentPath)
{
    return QFileInfo(sentPath).dir().filePath(QString::fromLatin1(kDeliveryRecordFile));
}

QString withPartsNote(const QString &words, int reference, const QList<int> &delivered)
{
    QString note = QStringLiteral("[part %1; delivered:").arg(reference);
    for (const int r : delivered)
        note += QLatin1Char(' ') + QString::number(r);
    note += QLatin1Char(']');
    return words.isEmpty() ? note : words + QLatin1Char(' ') + note;
}

QList<int> deliveredPartsOf(const DeliveryRow &row)
{
    QList<int> delivered;
    if (row.references.size() < 2)
        return delivered;
    const QRegularExpressionMatch m = partsNotePattern().match(row.statusWords);
    if (!m.hasMatch())
        return delivered;
    const QStringList parts = m.captured(1).split(u' ', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const int r = part.toInt();
        if (row.references.contains(r) && !delivered.contains(r))
            delivered.append(r);
    }
    return delivered;
}

DeliveryRecord::DeliveryRecord(const QString &path) : m_file(path, header())
{}

bool DeliveryRecord::append(const DeliveryRow &row, QString *error)
{
    QString missing;
    if (row.number.trimmed().isEmpty())
        missing = QStringLiteral("no number");
    else if (row.device.trimmed().isEmpty())
        missing = QStringLiteral("no device");
    else if (!validReferences(row.references, maxReferenceOf(row.referenceKind)))
        missing = QStringLiteral("no message references 0 to %1").arg(maxReferenceOf(row.referenceKind));
    else if (!row.sentAt.isValid())
        missing = QStringLiteral("no sending time");
    if (!missing.isEmpty()) {
        if (error)
            *error = QStringLiteral("A delivery row was not recorded: it has %1").arg(missing);
        return false;
    }
    return m_file.append(deliveryFields(row), error);
}

bool DeliveryRecord::read(const QString &path, DeliveryReadout *out, QString *error, int recentRows)
{
    *out = DeliveryReadout();
    QHash<MessageKey, qsizetype> index;
    bool first = true;
    const auto onRow = [&](const csv::RawRow &raw) {
        const QStringList fields = raw.texts();
        // A header of any version this program knows; a file begun by an older one reads on.
        if (std::exchange(first, false) && deliveryHeaderVersion(fields) != 0)
            return;
        DeliveryRow row;
        if (!deliveryRowFromFields(fields, &row)) {
            ++out->unreadable;
            return;
        }
        const MessageKey key = keyOf(row);
        const auto it = index.constFind(key);
        if (it == index.constEnd()) {
            index.insert(key, out->messages.size());
            out->messages.append(row);
        } else {
            out->messages[*it] = row;
        }
        if (recentRows > 0) {
            if (out->recent.size() == recentRows)
                out->recent.removeFirst();
            out->recent.append(row);
        }
    };
    qint64 committed = 0;
    if (!csv::readRawFile(path, onRow, &committed, error))
        return false;
    out->tornTail = QFileInfo(path).size() > committed;
    for (const DeliveryRow &m : std::as_const(out->messages)) {
        switch (m.status) {
        case DeliveryStatus::Delivered:
            ++out->delivered;
            break;
        case DeliveryStatus::Failed:
            ++out->failed;
            break;
        case DeliveryStatus::Pending:
            ++out->pending;
            break;
        }
    }
    return true;
}

} // namespace reception
