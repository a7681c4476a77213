// What a reply that is a keyword of keywords.ini does: a stop puts its sender on the opt-out list, a
// start takes the sender off it, each change logged with the reply's text and device; and the reply
// the keyword has, when it has one, is owed to the sender (sent by replysender).
#include "messaging/run/receptionkeeper.h"

#include "recipients/textformat.h"

namespace sendrun {

namespace {

bool isFullNumber(const QString &normalised)
{
    return normalised.startsWith(QLatin1Char('+'));
}

bool isShortCode(const QString &normalised)
{
    if (normalised.isEmpty())
        return false;
    for (const QChar c : normalised) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace

bool ReceptionKeeper::actOnKeyword(const QString &device, const reception::JoinedReply &reply,
                                   const QDateTime &receivedAt, const hooks::Fields &fields,
                                   QStringList *said, QString *error)
{
    // A name (alphanumeric sender), binary data or a part of something larger says no keyword.
    if (reply.named || !reply.kind.isEmpty())
        return true;
    const reception::Keyword keyword = reception::keywordOf(reply.text, m_keywords);
    if (keyword == reception::Keyword::None)
        return true;
    const QString from = workfiles::shownText(reply.from);
    const reception::OptOutNote note {reply.text, device, m_clock()};
    const QString sender = reception::normalizeNumber(reply.from, m_plan);
    const QDateTime lastStop = m_lastStop.value(sender);
    QStringList changed;
    switch (keyword) {
    case reception::Keyword::Stop:
        if (!m_optOut.optOut({reply.from}, note, &changed, error))
            return false;
        if (receivedAt.isValid() && !(lastStop.isValid() && lastStop > receivedAt))
            m_lastStop.insert(sender, receivedAt);
        if (!changed.isEmpty()) {
            m_optOutNews = true;
            fire(hooks::Event::OptOut, fields);
        }
        said->append(QStringLiteral("opt-out\t%1").arg(from));
        break;
    case reception::Keyword::Start:
        // A SIM reuses the places freed by deleting: its list is no order of time. Wrong this way, a
        // number is sent to that asked to stop; the other way only left out until it asks again.
        if (lastStop.isValid() && receivedAt.isValid() && receivedAt < lastStop) {
            said->append(
                QStringLiteral("no change\t%1\tthe start came before a stop read already").arg(from));
            return true;
        }
        if (!m_optOut.optIn({reply.from}, note, &changed, error))
            return false;
        if (!changed.isEmpty())
            fire(hooks::Event::OptIn, fields);
        said->append(QStringLiteral("opt-in\t%1").arg(from));
        break;
    case reception::Keyword::Help:
        said->append(QStringLiteral("help\t%1").arg(from));
        break;
    case reception::Keyword::None:
        break;
    }
    const QString text = m_keywords.group(keyword).reply;
    if (text.isEmpty())
        return true;
    const DueReply due {device, reply.from.trimmed(), reception::keywordName(keyword), text,
                        reception::messageIdentity(receivedAt, reply.from, reply.text, m_plan)};
    return oweReply(due, said, error);
}

bool ReceptionKeeper::oweReply(const DueReply &due, QStringList *said, QString *error)
{
    if (!m_replies || m_replies->answered(due.message))
        return true;
    for (const DueReply &d : std::as_const(m_due)) {
        if (d.message == due.message)
            return true;
    }
    const QDateTime now = m_clock();
    const QString normalised = reception::normalizeNumber(due.to, m_plan);
    QString why;
    if (due.device.isEmpty())
        why = QStringLiteral("the device it came through is not known");
    else if (!isFullNumber(normalised) && !(m_keywords.replyToShortCodes && isShortCode(normalised)))
        why = QStringLiteral("a short code (keywords.ini: [replies] to-short-codes)");
    else if (m_replies->repliedOn(due.to, due.keyword, now.date()))
        why = QStringLiteral("the %1 reply went to this number today already").arg(due.keyword);
    for (const DueReply &d : std::as_const(m_due)) {
        if (why.isEmpty() && d.keyword == due.keyword
            && reception::normalizeNumber(d.to, m_plan) == normalised)
            why = QStringLiteral("the %1 reply is on its way to this number already").arg(due.keyword);
    }
    if (why.isEmpty()) {
        m_due.append(due);
        return true;
    }
    said->append(QStringLiteral("no reply\t%1\t%2").arg(workfiles::shownText(due.to), why));
    return m_replies->append(
        {now, due.to, due.keyword, due.text, due.device, due.message, QStringLiteral("not sent"), why},
        error);
}

bool ReceptionKeeper::reloadOptOut(QString *error)
{
    if (!m_optOut.load(error))
        return false;
    m_optOutNews = true;
    return true;
}

QList<DueReply> ReceptionKeeper::takeDueReplies(const QString &device)
{
    QList<DueReply> taken;
    QList<DueReply> left;
    for (const DueReply &d : std::as_const(m_due))
        (d.device == device ? taken : left).append(d);
    m_due = left;
    return taken;
}

} // namespace sendrun
