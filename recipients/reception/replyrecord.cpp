/*
 * Records replies in a CSV file and remembers which messages were answered and the last day each
 * number got a reply for a keyword. Both memories are filled by learn alone: open replays the file
 * through it, and append passes it each row once written, so a restart rebuilds the same state.
 */
#include "recipients/reception/replyrecord.h"

#include <QCryptographicHash>

namespace reception {

namespace {

bool rowOf(const QStringList &f, ReplyRow *row)
{
    // Only the eighth column, detail, may be absent.
    if (f.size() < 7)
        return false;
    *row = {csv::parseTime(f.at(0)), f.at(1), f.at(2), f.at(3), f.at(4), f.at(5), f.at(6), f.value(7)};
    return true;
}

bool wentOrMayHave(const QString &status)
{
    return status == QLatin1String("sending") || status == QLatin1String("sent");
}

} // namespace

QString messageIdentity(const QDateTime &receivedAt, const QString &from, const QString &text,
                        const NumberPlanSettings &plan)
{
    // Normalised, so one sender written nationally or internationally gives one identity.
    const QString sender = normalizeNumber(from, plan);
    const QString when = receivedAt.isValid() ? QString::number(receivedAt.toSecsSinceEpoch()) : QString();
    // The lengths keep the fields apart.
    const QByteArray key = when.toUtf8() + '|' + QByteArray::number(sender.size()) + '|' + sender.toUtf8()
                           + text.toUtf8();
    // The key hashed looks like "1700000000|13|+923001234567hello"; 32 hex digits keep 128 bits of
    // the digest.
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
}

ReplyRecord::ReplyRecord(const QString &path, const NumberPlanSettings &plan)
    : m_file(path, header()), m_plan(plan)
{}

QStringList ReplyRecord::header()
{
    return {QStringLiteral("time"),   QStringLiteral("to"),     QStringLiteral("keyword"),
            QStringLiteral("text"),   QStringLiteral("device"), QStringLiteral("message"),
            QStringLiteral("status"), QStringLiteral("detail")};
}

QString ReplyRecord::dayKey(const QString &number, const QString &keyword) const
{
    return keyword + QLatin1Char('|') + normalizeNumber(number, m_plan);
}

void ReplyRecord::learn(const ReplyRow &row)
{
    // A message counts as answered whatever the row's status, so this comes before the status
    // test.
    if (!row.message.isEmpty())
        m_answered.insert(row.message);
    if (!wentOrMayHave(row.status) || !row.at.isValid())
        return;
    const QString key = dayKey(row.to, row.keyword);
    const QDate day = row.at.toLocalTime().date();
    // An invalid date sorts before every valid one, so the first reply is stored, while an older
    // row cannot move the day back.
    if (m_lastReply.value(key) < day)
        m_lastReply.insert(key, day);
}

bool ReplyRecord::open(QString *error)
{
    m_answered.clear();
    m_lastReply.clear();
    return m_file.open(
        [this](const QStringList &fields) {
            ReplyRow row;
            if (rowOf(fields, &row))
                learn(row);
        },
        error);
}

bool ReplyRecord::repliedOn(const QString &number, const QString &keyword, const QDate &day) const
{
    // Only the latest day is kept, so asking about an earlier one gives false. The day must be
    // valid, since an unknown number yields an invalid date, which equals another.
    return m_lastReply.value(dayKey(number, keyword)) == day;
}

bool ReplyRecord::append(const ReplyRow &row, QString *error)
{
    // Opening first brings in the earlier rows.
    if (!m_file.isOpen() && !open(error))
        return false;
    if (!m_file.append({csv::formatTime(row.at), row.to, row.keyword, row.text, row.device, row.message,
                        row.status, row.detail},
                       error))
        return false;
    learn(row);
    return true;
}

// Adds to *out without clearing it.
bool ReplyRecord::read(const QString &path, QList<ReplyRow> *out, QString *error)
{
    qint64 committed = 0;
    return csv::readFile(
        path, header(),
        [out](const QStringList &fields) {
            ReplyRow row;
            if (rowOf(fields, &row))
                out->append(row);
        },
        &committed, error);
}

} // namespace reception
