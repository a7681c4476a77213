#include "messaging/run/replysender.h"

#include "messaging/device/resultline.h"
#include "messaging/device/smsdevice.h"
#include "messaging/modem/smserrors.h"
#include "messaging/pdu/smspdu.h"
#include "messaging/pool/dailycounts.h"
#include "recipients/textformat.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

namespace sendrun {

namespace {

reception::ReplyRow rowOf(const DueReply &due, const QDateTime &at, const QString &status,
                          const QString &detail)
{
    return {at, due.to, due.keyword, due.text, due.device, due.message, status, detail};
}

// Why the SIM may not send the reply now; empty when it may (and it is counted then).
// `held`: messages the SIM must still have room for (the number that waits for the reply).
QString countAgainstDay(pool::DailyCounts *counts, const QString &sim, int dailyCap, int held = 0)
{
    if (!counts)
        return QString();
    if (dailyCap > 0 && counts->count(sim) + held >= dailyCap)
        return QStringLiteral("the SIM is at its daily cap of %1").arg(dailyCap);
    QString error;
    if (!counts->add(sim, &error))
        return QStringLiteral("the SIM's daily count could not be written: %1").arg(error);
    return QString();
}

} // namespace

bool sendReplies(ReceptionKeeper &keeper, const ReplyChannel &channel, QStringList *said, QString *error)
{
    QList<DueReply> due = keeper.takeDueReplies(channel.device);
    reception::ReplyRecord &record = keeper.replies();
    for (qsizetype i = 0; i < due.size(); ++i) {
        const DueReply &d = due.at(i);
        const QString to = workfiles::shownText(d.to);
        const QString refused = countAgainstDay(channel.counts, channel.sim, channel.dailyCap);
        if (!refused.isEmpty()) {
            said->append(QStringLiteral("no reply\t%1\t%2").arg(to, refused));
            if (!record.append(rowOf(d, keeper.now(), QStringLiteral("not sent"), refused), error))
                return false;
            continue;
        }
        // On the disk before it goes: a stop in between leaves a reply that may have gone, never sent again.
        if (!record.append(rowOf(d, keeper.now(), QStringLiteral("sending"), QString()), error))
            return false;
        const ReplyOutcome outcome = channel.send(d.to, d.text);
        const QString status = outcome.sent ? QStringLiteral("sent") : QStringLiteral("failed");
        if (!record.append(rowOf(d, keeper.now(), status, outcome.line), error))
            return false;
        said->append(outcome.sent
                         ? QStringLiteral("replied\t%1\t%2").arg(to, d.keyword)
                         : QStringLiteral("no reply\t%1\t%2").arg(to, workfiles::shownText(outcome.line)));
    }
    return true;
}

LaneReplies::LaneReplies(ReceptionKeeper &keeper, const QString &device, pool::DailyCounts *counts,
                         int dailyCap)
    : m_keeper(keeper), m_device(device), m_counts(counts), m_dailyCap(dailyCap)
{}

bool LaneReplies::next(const QString &sim, DueReply *due)
{
    m_queue += m_keeper.takeDueReplies(m_device);
    reception::ReplyRecord &record = m_keeper.replies();
    while (!m_queue.isEmpty()) {
        const DueReply d = m_queue.takeFirst();
        // The number the reply goes before has its place under the cap already.
        const QString refused = countAgainstDay(m_counts, sim, m_dailyCap, 1);
        const QString status = refused.isEmpty() ? QStringLiteral("sending") : QStringLiteral("not sent");
        QString error;
        if (!record.append(rowOf(d, m_keeper.now(), status, refused), &error)) {
            // Unrecorded, it must not go: it could go again.
            m_problem = error;
            continue;
        }
        if (refused.isEmpty()) {
            *due = d;
            return true;
        }
    }
    return false;
}

void LaneReplies::done(const DueReply &due, bool sent, const QString &line)
{
    QString error;
    if (!m_keeper.replies().append(
            rowOf(due, m_keeper.now(), sent ? QStringLiteral("sent") : QStringLiteral("failed"), line),
            &error))
        m_problem = error;
}

bool recordUnsentReplies(ReceptionKeeper &keeper, const QString &why, QStringList *said, QString *error)
{
    for (const DueReply &d : keeper.takeDueReplies()) {
        said->append(QStringLiteral("no reply\t%1\t%2").arg(workfiles::shownText(d.to), why));
        if (!keeper.replies().append(rowOf(d, keeper.now(), QStringLiteral("not sent"), why), error))
            return false;
    }
    return true;
}

ReplySend modemReplySend(GsmOut &out)
{
    return [&out](const QString &to, const QString &text) {
        GsmIn in;
        out.SetRecipient(to);
        out.SetMessageText(text);
        out.SetMessageType(pdu::analyseText(text).parts > 1 ? SmsConstants::kMultipart : SmsConstants::kText);
        out.SetDeliveryReport(0);
        out.Send();
        int code = 0;
        ReplyOutcome outcome;
        outcome.line = GetResult(out, in, ResultFrom::Out, ResultOf::Send, &code);
        outcome.sent = sms::isSuccess(code);
        return outcome;
    };
}

} // namespace sendrun

namespace sendrun {

pool::PoolModem modemOnPort(const QString &port, const QString &dataDir)
{
    pool::PoolModem alone;
    alone.name = port;
    alone.port = port;
    QList<pool::PoolModem> modems;
    if (!pool::loadPool(QDir(dataDir).filePath(pool::poolFileName()), &modems, nullptr))
        return alone;
    const auto canonical = [](const QString &p) {
        const QString c = QFileInfo(p).canonicalFilePath();
        return c.isEmpty() ? p : c;
    };
    for (const pool::PoolModem &m : std::as_const(modems)) {
        if (canonical(m.port) == canonical(port))
            return m;
    }
    return alone;
}

bool replyThroughModem(ReceptionKeeper &keeper, GsmOut &out, const QString &device,
                       const pool::PoolModem &modem, const QString &dataDir, QStringList *said,
                       QString *error)
{
    if (!keeper.hasDueReplies())
        return true;
    QEventLoop wait;
    QObject::connect(&out, &GsmOut::operationFinished, &wait, &QEventLoop::quit);
    out.BeginQuerySimIdentity();
    if (out.isBusy())
        wait.exec();
    pool::DailyCounts counts(QDir(dataDir).filePath(pool::dailyCountsFileName()));
    QString countsError;
    // A count that cannot be kept must not let a SIM past its cap unseen: no reply goes then.
    if (!counts.load(&countsError))
        return recordUnsentReplies(keeper, countsError, said, error);
    ReplyChannel channel;
    channel.device = device;
    channel.send = modemReplySend(out);
    channel.counts = &counts;
    channel.sim = pool::simIdentity(out.lastSimIdentity(), modem.port);
    channel.dailyCap = modem.dailyCap;
    return sendReplies(keeper, channel, said, error);
}

} // namespace sendrun
