#include "messaging/run/receptionkeeper.h"

#include "recipients/textformat.h"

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

ReceptionKeeper::ReceptionKeeper(const QString &dataDir, const QString &sentPath)
    : m_inboxPath(inboxBeside(sentPath)),
      m_delivery(deliveryRecordBeside(sentPath)),
      m_optOut(QDir(dataDir).filePath(QString::fromLatin1(reception::kOptOutFile))),
      m_dataDir(dataDir)
{}

bool ReceptionKeeper::open(QString *error, OpenFailure *failure)
{
    OpenFailure ignored = OpenFailure::None;
    OpenFailure &why = failure ? *failure : ignored;
    why = OpenFailure::Settings;
    reception::NumberPlanSettings plan;
    if (!reception::loadNumberPlanSettings(m_dataDir, &plan, error)
        || !reception::loadStopWords(m_dataDir, &m_stopWords, error))
        return false;
    why = OpenFailure::Records;
    m_optOut = reception::OptOutList(m_optOut.path(), plan);
    m_inbox = std::make_unique<reception::Inbox>(m_inboxPath, plan);
    m_matcher = reception::ReportMatcher(plan);
    if (!m_optOut.load(error) || !m_inbox->open(error))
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
        said->append(QStringLiteral("report\t%1\tunmatched\t%2").arg(workfiles::shownText(recipient), why));
        return true;
    }
    if (!m_delivery.append(row, error))
        return false;
    // What the device or the gateway said goes out escaped: one line a report, no terminal controls.
    said->append(QStringLiteral("report\t%1\t%2\t%3")
                     .arg(workfiles::shownText(row.number), reception::statusName(row.status),
                          workfiles::shownText(row.statusWords)));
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

bool ReceptionKeeper::handle(const QString &device, const sms::Incoming &in, QStringList *said, QString *error)
{
    switch (in.kind) {
    case sms::Incoming::Kind::StatusReport: {
        const pdu::StatusReport &r = in.report;
        const QDateTime at = r.dischargeTime.isValid() ? r.dischargeTime : QDateTime::currentDateTime();
        return report(device, r.messageReference, r.recipient, classOf(pdu::statusClass(r.status)),
                      pdu::statusText(r.status), at, said, error);
    }
    case sms::Incoming::Kind::Message: {
        pdu::DeliverMessage whole;
        if (!m_parts.add(in.message, &whole))
            return true; // a part; the rest is still to come
        const QDateTime at = whole.timestamp.isValid() ? whole.timestamp : QDateTime::currentDateTime();
        bool added = false;
        if (!m_inbox || !m_inbox->add(at, whole.sender, whole.text, error, &added))
            return false;
        if (!added)
            return true; // read before
        said->append(QStringLiteral("reply\t%1\t%2")
                         .arg(workfiles::shownText(whole.sender), workfiles::shownText(whole.text)));
        // A name (alphanumeric address, TS 23.040 9.1.2.5) is no number that can be sent to, though
        // it may be all digits: it must never put a subscriber's number on the list.
        const bool named = whole.senderType >= 0 && ((whole.senderType >> 4) & 0x07) == 0x05;
        if (!named && reception::isStopReply(whole.text, m_stopWords)) {
            if (!m_optOut.add(whole.sender, error))
                return false;
            said->append(QStringLiteral("opt-out\t%1").arg(workfiles::shownText(whole.sender)));
        }
        return true;
    }
    case sms::Incoming::Kind::Unreadable:
        said->append(QStringLiteral("unreadable\t%1").arg(workfiles::shownText(in.error)));
        return true;
    case sms::Incoming::Kind::MessageNotice:
    case sms::Incoming::Kind::ReportNotice:
        break;
    }
    return true;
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
