#include "messaging/run/receptionkeeper.h"

#include "messaging/modem/deliveryreports.h"
#include "recipients/textformat.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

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

QString repliesBeside(const QString &sentPath)
{
    return QFileInfo(sentPath).absoluteDir().filePath(QString::fromLatin1(reception::kRepliesFile));
}

ReceptionKeeper::ReceptionKeeper(const QString &dataDir, const QString &sentPath)
    : m_inboxPath(inboxBeside(sentPath)),
      m_delivery(deliveryRecordBeside(sentPath)),
      m_optOut(QDir(dataDir).filePath(QString::fromLatin1(reception::kOptOutFile))),
      m_dataDir(dataDir),
      m_repliesPath(repliesBeside(sentPath)),
      m_parts(inboxPartsBeside(sentPath))
{}

bool ReceptionKeeper::open(QString *error, OpenFailure *failure)
{
    OpenFailure ignored = OpenFailure::None;
    OpenFailure &why = failure ? *failure : ignored;
    why = OpenFailure::Settings;
    reception::NumberPlanSettings plan;
    if (!reception::loadNumberPlanSettings(m_dataDir, &plan, error)
        || !reception::loadKeywords(m_dataDir, &m_keywords, error))
        return false;
    why = OpenFailure::Records;
    m_plan = plan;
    m_optOut = reception::OptOutList(m_optOut.path(), plan);
    m_inbox = std::make_unique<reception::Inbox>(m_inboxPath, plan);
    m_parts = reception::InboxParts(m_parts.path(), plan);
    m_replies = std::make_unique<reception::ReplyRecord>(m_repliesPath, plan);
    m_matcher = reception::ReportMatcher(plan);
    if (!m_optOut.load(error) || !m_inbox->open(error) || !m_parts.open(error) || !m_replies->open(error))
        return false;
    reception::DeliveryReadout readout;
    if (!reception::DeliveryRecord::read(m_delivery.path(), &readout, error, 0))
        return false;
    m_matcher.loadPending(readout);
    why = OpenFailure::None;
    return true;
}

bool ReceptionKeeper::noteSent(const QString &number, const QString &device, const QList<int> &references,
                               QString *error)
{
    return noteSent(number, device, m_kinds.value(device, reception::ReferenceKind::MessageReference),
                    references, error);
}

bool ReceptionKeeper::noteSent(const QString &number, const QString &device, reception::ReferenceKind kind,
                               const QList<int> &references, QString *error)
{
    QList<int> known;
    for (int r : references) {
        if (r >= 0)
            known.append(r);
    }
    // A modem that gave no reference cannot have its reports matched.
    if (known.isEmpty())
        return true;
    const reception::DeliveryRow row = m_matcher.addSent(number.trimmed(), device, known,
                                                         QDateTime::currentDateTime(), kind);
    if (!m_delivery.append(row, error))
        return false;
    // Reports of a device's own identifiers may have come before its answer was recorded: they waited.
    if (m_earlyCount > 0) {
        QStringList said;
        for (int r : std::as_const(known)) {
            if (!takeEarly({device, r}, &said, error))
                return false;
        }
    }
    return true;
}

namespace {
constexpr int kMaxEarlyReports = 10000;
// Kannel reports a message a few times (accepted, buffered, delivered; once per part).
constexpr int kMaxEarlyPerReference = 16;

bool isFinal(reception::DeliveryStatus status)
{
    return status != reception::DeliveryStatus::Pending;
}

// Whether the report's message may be reported on before it is recorded, or again after its end: a
// device's own identifiers are not reused, while a TP-MR comes round and names a newer message then.
bool hasOwnIdentifier(const reception::DeliveryReport &report)
{
    return report.referenceKind == reception::ReferenceKind::OwnIdentifier
           && reception::isReferenceOf(report.referenceKind, report.reference);
}
} // namespace

void ReceptionKeeper::keepEarly(const reception::DeliveryReport &early)
{
    const MessageRef ref {early.device, early.reference};
    auto it = m_early.find(ref);
    if (it != m_early.end()) {
        // A final report already waiting makes a repeat of it worth nothing.
        const bool finalWaits = std::any_of(
            it->cbegin(), it->cend(), [](const reception::DeliveryReport &r) { return isFinal(r.status); });
        if ((finalWaits && isFinal(early.status)) || it->size() >= kMaxEarlyPerReference)
            return;
        it->append(early);
        ++m_earlyCount;
        return;
    }
    while (m_earlyCount >= kMaxEarlyReports && !m_earlyOrder.isEmpty())
        m_earlyCount -= int(m_early.take(m_earlyOrder.dequeue()).size());
    // The places of references taken since are left behind; drop them before they pile up.
    if (m_earlyOrder.size() > 2 * kMaxEarlyReports) {
        QQueue<MessageRef> kept;
        QSet<MessageRef> seen;
        for (const MessageRef &p : std::as_const(m_earlyOrder)) {
            if (m_early.contains(p) && !seen.contains(p)) {
                seen.insert(p);
                kept.enqueue(p);
            }
        }
        m_earlyOrder = kept;
    }
    m_early.insert(ref, {early});
    m_earlyOrder.enqueue(ref);
    ++m_earlyCount;
}

bool ReceptionKeeper::takeEarly(const MessageRef &ref, QStringList *said, QString *error)
{
    const auto it = m_early.find(ref);
    if (it == m_early.end())
        return true;
    const QList<reception::DeliveryReport> early = *it;
    m_early.erase(it);
    m_earlyCount -= int(early.size());
    // Its place in the order stays until it comes up; a reference taken is skipped then.
    for (const reception::DeliveryReport &r : early) {
        if (!record(r, said, error))
            return false;
    }
    return true;
}

bool ReceptionKeeper::handleReport(const reception::DeliveryReport &report, QStringList *said, QString *error)
{
    if (hasOwnIdentifier(report)) {
        const MessageRef ref {report.device, report.reference};
        // A message whose final report is recorded awaits nothing: a replay of any report costs nothing.
        if (m_finished.contains(ref))
            return true;
        if (!m_matcher.awaits(report.device, report.reference)) {
            // Its message's row comes once the device's answer is recorded (kept bounded: a report of
            // no message of ours waits no longer than the next many).
            keepEarly(report);
            return true;
        }
    }
    return record(report, said, error);
}

bool ReceptionKeeper::record(const reception::DeliveryReport &report, QStringList *said, QString *error)
{
    reception::DeliveryRow row;
    QString why;
    if (!m_matcher.match(report, &row, &why)) {
        said->append(
            QStringLiteral("report\t%1\tunmatched\t%2").arg(workfiles::shownText(report.recipient), why));
        return true;
    }
    if (!m_delivery.append(row, error))
        return false;
    if (hasOwnIdentifier(report) && isFinal(row.status))
        m_finished.insert({report.device, report.reference});
    fire(hooks::Event::Report, {{QStringLiteral("NUMBER"), row.number},
                                {QStringLiteral("DEVICE"), row.device},
                                {QStringLiteral("STATUS"), reception::statusName(row.status)},
                                {QStringLiteral("STATUS_TEXT"), row.statusWords},
                                {QStringLiteral("REFERENCE"), QString::number(report.reference)},
                                {QStringLiteral("SENT_AT"), hooks::timeField(row.sentAt)},
                                {QStringLiteral("REPORTED_AT"), hooks::timeField(row.reportedAt)}});
    // What the device said goes out escaped: one line a report, no terminal controls.
    said->append(QStringLiteral("report\t%1\t%2\t%3")
                     .arg(workfiles::shownText(row.number), reception::statusName(row.status),
                          workfiles::shownText(row.statusWords)));
    return true;
}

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
    // A name (alphanumeric address, TS 23.040 9.1.2.5) is no number that can be sent to, though it
    // may be all digits: it must never put a subscriber's number on the list.
    p.named = m.senderType >= 0 && ((m.senderType >> 4) & 0x07) == 0x05;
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

bool ReceptionKeeper::keepMessage(const QString &device, const pdu::DeliverMessage &message,
                                  QStringList *said, QString *error)
{
    const reception::StoredPart part = partOf(message, m_clock());
    if (!message.isConcatenated())
        return keepReply(device, reception::joinParts({part}), said, error);
    // On the disk before the modem may delete it, so that neither a stop nor a full memory loses it.
    if (!m_parts.add(part, error))
        return false;
    const QList<reception::StoredPart> group = m_parts.group(part);
    if (group.size() < part.total)
        return true;
    // Recorded before its parts go: a stop in between leaves the parts, which join to the same row.
    return keepReply(device, reception::joinParts(group), said, error) && m_parts.remove(part, error);
}

void ReceptionKeeper::fire(hooks::Event event, const hooks::Fields &fields) const
{
    if (m_hooks)
        m_hooks->fire(event, fields);
}

bool ReceptionKeeper::keepReply(const QString &device, const reception::JoinedReply &reply, QStringList *said,
                                QString *error)
{
    const QDateTime at = reply.receivedAt.isValid() ? reply.receivedAt : m_clock();
    bool held = false;
    if (!m_inbox || !m_inbox->holds(at, reply.from, reply.text, &held, error))
        return false;
    if (held)
        return true; // read before
    const hooks::Fields fields {{QStringLiteral("NUMBER"), reply.from},
                                {QStringLiteral("TEXT"), reply.text},
                                {QStringLiteral("KIND"), reply.kind},
                                {QStringLiteral("DEVICE"), device},
                                {QStringLiteral("RECEIVED_AT"), hooks::timeField(at)}};
    // A keyword's change before the inbox row: a row once written makes the message one read before,
    // so a stop whose change failed would never count. Done again, a change or reply is none twice.
    QStringList acted;
    const bool ok = actOnKeyword(device, reply, at, fields, &acted, error);
    if (!ok || !m_inbox->add(at, reply.from, reply.text, reply.kind, error)) {
        said->append(acted);
        return false;
    }
    QString line = QStringLiteral("reply\t%1\t%2")
                       .arg(workfiles::shownText(reply.from), workfiles::shownText(reply.text));
    if (!reply.kind.isEmpty())
        line += QLatin1Char('\t') + workfiles::shownText(reply.kind);
    said->append(line);
    said->append(acted);
    fire(hooks::Event::Receive, fields);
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
        // The device of parts kept over a restart is not known: a keyword among them owes no reply.
        if (!keepReply(QString(), reception::joinParts(group), said, error) || !m_parts.remove(first, error))
            return false;
    }
    return true;
}

bool ReceptionKeeper::handle(const QString &device, const sms::Incoming &in, QStringList *said,
                             QString *error)
{
    switch (in.kind) {
    case sms::Incoming::Kind::StatusReport:
        return handleReport(sms::deliveryReportOf(device, in.report, m_clock()), said, error);
    case sms::Incoming::Kind::Message:
        return keepMessage(device, in.message, said, error);
    case sms::Incoming::Kind::Unreadable:
        said->append(QStringLiteral("unreadable\t%1").arg(workfiles::shownText(in.error)));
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

} // namespace sendrun
