#include "recipients/reception/inbox.h"

#include <QFileInfo>

namespace reception {

namespace {

bool parseRow(const QStringList &fields, InboxMessage *message)
{
    // The header of a file started before the kind column.
    static const QStringList kThreeColumns = {QStringLiteral("received at"), QStringLiteral("from"),
                                              QStringLiteral("text")};
    if (fields.size() < 3 || fields == kThreeColumns)
        return false;
    message->receivedAt = csv::parseTime(fields.at(0));
    message->from = fields.at(1);
    message->text = fields.at(2);
    message->kind = fields.value(3);
    return true;
}

} // namespace

Inbox::Inbox(const QString &path, const NumberPlanSettings &plan) : m_file(path, header()), m_plan(plan)
{}

QStringList Inbox::header()
{
    return {QStringLiteral("received at"), QStringLiteral("from"), QStringLiteral("text"),
            QStringLiteral("kind")};
}

QString Inbox::keyOf(const QDateTime &receivedAt, const QString &from, const QString &text) const
{
    // The file keeps the time to the second; the sender's length keeps sender and text apart.
    const QString sender = normalizeNumber(from, m_plan);
    const QString when = receivedAt.isValid() ? QString::number(receivedAt.toSecsSinceEpoch()) : QString();
    // The text as the file gives it back (a lone surrogate does not survive UTF-8).
    return when + QLatin1Char('|') + QString::number(sender.size()) + QLatin1Char('|') + sender
           + QString::fromUtf8(text.toUtf8());
}

bool Inbox::open(QString *error)
{
    QSet<QString> keys;
    const bool ok = m_file.open(
        [&](const QStringList &fields) {
            InboxMessage message;
            if (parseRow(fields, &message))
                keys.insert(keyOf(message.receivedAt, message.from, message.text));
        },
        error);
    if (ok)
        m_keys = std::move(keys);
    return ok;
}

bool Inbox::add(const QDateTime &receivedAt, const QString &from, const QString &text, QString *error,
                bool *added)
{
    return add(receivedAt, from, text, QString(), error, added);
}

bool Inbox::holds(const QDateTime &receivedAt, const QString &from, const QString &text, bool *held,
                  QString *error)
{
    *held = false;
    if (!m_file.isOpen() && !open(error))
        return false;
    *held = m_keys.contains(keyOf(receivedAt, from, text));
    return true;
}

bool Inbox::add(const QDateTime &receivedAt, const QString &from, const QString &text, const QString &kind,
                QString *error, bool *added)
{
    if (added)
        *added = false;
    if (!m_file.isOpen() && !open(error))
        return false;
    const QString key = keyOf(receivedAt, from, text);
    if (m_keys.contains(key))
        return true;
    QStringList row {csv::formatTime(receivedAt), from, text};
    if (!kind.isEmpty())
        row << kind;
    if (!m_file.append(row, error))
        return false;
    m_keys.insert(key);
    if (added)
        *added = true;
    return true;
}

bool Inbox::read(const QString &path, QList<InboxMessage> *out, QString *error, bool *tornTail)
{
    qint64 committed = 0;
    const bool ok = csv::readFile(
        path, header(),
        [out](const QStringList &fields) {
            InboxMessage message;
            if (parseRow(fields, &message))
                out->append(message);
        },
        &committed, error);
    if (ok && tornTail)
        *tornTail = QFileInfo(path).size() > committed;
    return ok;
}

} // namespace reception
