#include "messaging/run/receptionkeeper.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace sendrun {

QString deliveryRecordBeside(const QString &sentPath)
{
    return QFileInfo(sentPath).absoluteDir().filePath(QStringLiteral("DeliveryReports.csv"));
}

QString inboxBeside(const QString &sentPath)
{
    return QFileInfo(sentPath).absoluteDir().filePath(QStringLiteral("Inbox.csv"));
}

QString inboxPartsBeside(const QString &sentPath)
{
    return QFileInfo(sentPath).absoluteDir().filePath(QString::fromLatin1(reception::kInboxPartsFile));
}

ReceptionKeeper::ReceptionKeeper(const QString &dataDir, const QString &sentPath)
    : m_inboxPath(inboxBeside(sentPath)),
      m_delivery(deliveryRecordBeside(sentPath)),
      m_optOut(QDir(dataDir).filePath(QString::fromLatin1(reception::kOptOutFile))),
      m_dataDir(dataDir),
      m_parts(inboxPartsBeside(sentPath))
{}

bool ReceptionKeeper::open(QString *error)
{
    reception::NumberPlanSettings plan;
    if (!reception::loadNumberPlanSettings(m_dataDir, &plan, error))
        return false;
    m_optOut = reception::OptOutList(m_optOut.path(), plan);
    m_inbox = std::make_unique<reception::Inbox>(m_inboxPath, plan);
    m_parts = reception::InboxParts(m_parts.path(), plan);
    m_matcher = reception::ReportMatcher(plan);
    if (!reception::loadStopWords(m_dataDir, &m_stopWords, error) || !m_optOut.load(error)
        || !m_inbox->open(error) || !m_parts.open(error))
        return false;
    reception::DeliveryReadout readout;
    if (!reception::DeliveryRecord::read(m_delivery.path(), &readout, error, 0))
        return false;
    m_matcher.loadPending(readout);
    return true;
}

bool ReceptionKeeper::noteSent(const QString &number, const QString &device, const QList<int> &references,
                               QString *error)
{
    QList<int> known;
    for (int r : references) {
        if (r >= 0)
            known.append(r);
    }
    // A modem that gave no reference cannot have its reports matched.
    if (known.isEmpty())
        return true;
    const reception::DeliveryRow row =
        m_matcher.addSent(number.trimmed(), device, known, QDateTime::currentDateTime());
    if (!m_delivery.append(row, error))
        return false;
    // A gateway may report before its acceptance was recorded here: such reports waited.
    if (device == QLatin1String(reception::kGatewayDevice) && !m_early.isEmpty()) {
        const QList<EarlyReport> early = std::exchange(m_early, {});
        QStringList said;
        for (const EarlyReport &r : early) {
            // Those of messages not recorded yet wait on.
            if (!m_matcher.awaits(device, r.reference))
                m_early.append(r);
            else if (!report(device, r.reference, r.recipient, r.status, r.words, r.at, &said, error))
                return false;
        }
    }
    return true;
}

bool ReceptionKeeper::report(const QString &device, int reference, const QString &recipient,
                             reception::DeliveryStatus status, const QString &words, const QDateTime &at,
                             QStringList *said, QString *error)
{
    reception::DeliveryRow row;
    QString why;
    if (!m_matcher.match(device, reference, recipient, status, words, at, &row, &why)) {
        said->append(QStringLiteral("report\t%1\tunmatched\t%2").arg(recipient, why));
        return true;
    }
    if (!m_delivery.append(row, error))
        return false;
    said->append(QStringLiteral("report\t%1\t%2\t%3").arg(row.number, reception::statusName(row.status), row.statusWords));
    return true;
}

namespace {
reception::DeliveryStatus classOf(pdu::DeliveryStatus s)
{
    switch (s) {
    case pdu::DeliveryStatus::Delivered:
        return reception::DeliveryStatus::Delivered;
    case pdu::DeliveryStatus::Failed:
        return reception::DeliveryStatus::Failed;
    case pdu::DeliveryStatus::Pending:
        break;
    }
    return reception::DeliveryStatus::Pending;
}
} // namespace

namespace {
// TS 23.040 9.2.3.24.3 and 9.2.3.24.4: the destination port of application port addressing (WAP push,
// MMS notices, ringtones), -1 without one.
int destinationPort(const pdu::DeliverMessage &m)
{
    int port = -1;
    for (const pdu::HeaderElement &e : m.headerElements) {
        if (e.id == 0x04 && e.data.size() == 2)
            port = quint8(e.data[0]);
        else if (e.id == 0x05 && e.data.size() == 4)
            port = (quint8(e.data[0]) << 8) | quint8(e.data[1]);
    }
    return port;
}

reception::StoredPart partOf(const pdu::DeliverMessage &m, const QDateTime &now)
{
    reception::StoredPart p;
    p.keptAt = now;
    p.receivedAt = m.timestamp;
    p.from = m.sender;
    p.binary = m.coding() == pdu::UserDataCoding::Data8;
    p.port = destinationPort(m);
    p.text = m.text;
    if (m.isConcatenated()) {
        p.reference = m.concat.reference;
        p.total = m.concat.total;
        p.sequence = m.concat.sequence;
        p.sixteenBit = m.concat.sixteenBit;
    }
    return p;
}
} // namespace

bool ReceptionKeeper::keepMessage(const pdu::DeliverMessage &message, QStringList *said, QString *error)
{
    const reception::StoredPart part = partOf(message, m_clock());
    if (!message.isConcatenated())
        return keepReply(reception::joinParts({part}), said, error);
    // On the disk before the modem may delete it, so that neither a stop nor a full memory loses it.
    if (!m_parts.add(part, error))
        return false;
    const QList<reception::StoredPart> group = m_parts.group(part);
    if (group.size() < part.total)
        return true;
    // Recorded before its parts go: a stop in between leaves the parts, which join to the same row.
    return keepReply(reception::joinParts(group), said, error) && m_parts.remove(part, error);
}

bool ReceptionKeeper::keepReply(const reception::JoinedReply &reply, QStringList *said, QString *error)
{
    const QDateTime at = reply.receivedAt.isValid() ? reply.receivedAt : m_clock();
    bool added = false;
    if (!m_inbox || !m_inbox->add(at, reply.from, reply.text, reply.kind, error, &added))
        return false;
    if (!added)
        return true; // read before
    QString line = QStringLiteral("reply\t%1\t%2").arg(reply.from, reply.text);
    if (!reply.kind.isEmpty())
        line += QLatin1Char('\t') + reply.kind;
    said->append(line);
    if (reply.kind.isEmpty() && reception::isStopReply(reply.text, m_stopWords)) {
        if (!m_optOut.add(reply.from, error))
            return false;
        said->append(QStringLiteral("opt-out\t%1").arg(reply.from));
    }
    return true;
}

bool ReceptionKeeper::settleParts(QStringList *said, QString *error)
{
    const QDateTime now = m_clock();
    for (const QList<reception::StoredPart> &group : m_parts.groups()) {
        const reception::StoredPart &first = group.first();
        QDateTime since = first.keptAt;
        for (const reception::StoredPart &p : group)
            since = qMin(since, p.keptAt);
        const bool whole = group.size() >= first.total;
        if (!whole && since.secsTo(now) < m_partsTimeoutSecs)
            continue;
        if (!keepReply(reception::joinParts(group), said, error) || !m_parts.remove(first, error))
            return false;
    }
    return true;
}

bool ReceptionKeeper::handle(const QString &device, const sms::Incoming &in, QStringList *said, QString *error)
{
    switch (in.kind) {
    case sms::Incoming::Kind::StatusReport: {
        const pdu::StatusReport &r = in.report;
        const QDateTime at = r.dischargeTime.isValid() ? r.dischargeTime : QDateTime::currentDateTime();
        return report(device, r.messageReference, r.recipient, classOf(pdu::statusClass(r.status)),
                      pdu::statusText(r.status), at, said, error);
    }
    case sms::Incoming::Kind::Message:
        return keepMessage(in.message, said, error);
    case sms::Incoming::Kind::Unreadable:
        said->append(QStringLiteral("unreadable\t%1").arg(in.error));
        return true;
    case sms::Incoming::Kind::OwnMessage: {
        QString line = QStringLiteral("left alone\ta message of the modem's own (SMS-SUBMIT)");
        if (in.index >= 0)
            line += QStringLiteral(" at %1 index %2").arg(QString::fromLatin1(in.storage)).arg(in.index);
        said->append(line);
        return true;
    }
    case sms::Incoming::Kind::MessageNotice:
    case sms::Incoming::Kind::ReportNotice:
        break;
    }
    return true;
}

sms::KeepStored recordingWith(ReceptionKeeper &keeper, const QString &device, QStringList *said,
                              QStringList *notRecorded)
{
    return [&keeper, device, said, notRecorded](const sms::Incoming &in) {
        QString why;
        if (keeper.handle(device, in, said, &why))
            return true;
        notRecorded->append(why);
        return false;
    };
}

bool ReceptionKeeper::handleGatewayReport(int reference, const QString &recipient, reception::DeliveryStatus status,
                                          const QString &words, QStringList *said, QString *error)
{
    if (!m_matcher.awaits(QString::fromLatin1(reception::kGatewayDevice), reference)) {
        // Kannel can report before its answer to the request reached us; the message's row comes
        // once the acceptance is recorded (kept bounded: a report of no message of ours waits no
        // longer than the next many).
        if (m_early.size() >= 10000)
            m_early.removeFirst();
        m_early.append({reference, recipient, status, words, QDateTime::currentDateTime()});
        return true;
    }
    return report(QString::fromLatin1(reception::kGatewayDevice), reference, recipient, status, words,
                  QDateTime::currentDateTime(), said, error);
}

} // namespace sendrun
