// Which sent message a delivery report is about. A report names the device it came through, the
// reference of one part (for a modem the TP-MR, 3GPP TS 23.040 9.2.3.6: 0..255, so it comes round
// again after 256 messages; for a device of its own identifiers one of those) and the recipient
// (TP-RA); the most recent message still awaiting a report for that part matches.
#pragma once

#include "recipients/reception/deliveryrecord.h"
#include "recipients/reception/deliveryreport.h"
#include "recipients/reception/numbernorm.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace reception {

class ReportMatcher
{
public:
    explicit ReportMatcher(const NumberPlanSettings &plan = {});

    // A message that asked for a report has been sent: it awaits one per part from now on.
    // Returns its "Awaiting report" row, for the delivery record.
    // `kind`: the kind of references the device gave.
    DeliveryRow addSent(const QString &number, const QString &device, const QList<int> &references,
                        const QDateTime &sentAt, ReferenceKind kind = ReferenceKind::MessageReference);
    // A message of the delivery record whose latest row is pending; the parts its row names as
    // delivered (deliveredPartsOf) await nothing more.
    void addAwaiting(const DeliveryRow &row);
    // addAwaiting for each pending message of a readout; returns how many there were.
    int loadPending(const DeliveryReadout &readout);

    // Takes a report; its reference must be one of its kind. On a match, *row is the row to append:
    // the message's status after it (a multipart message is delivered once every part is, failed as
    // soon as one part failed, and pending until then) with the report's words and reportedAt(), and
    // for a multipart message the note of its parts (withPartsNote). A delivered or failed message
    // awaits nothing more. False when no message matches, with *reason saying why; nothing changes
    // then.
    bool match(const DeliveryReport &report, DeliveryRow *row, QString *reason);

    // Messages still awaiting a report.
    int awaitingCount() const { return int(m_messages.size()); }
    // Whether a message of `device` with a part of this reference awaits a report.
    bool awaits(const QString &device, int reference) const
    {
        return m_byPart.contains(PartKey {device, reference});
    }

private:
    struct Message
    {
        DeliveryRow row;
        QString recipient; // the number, normalised
        QList<bool> delivered; // per part
    };
    struct PartKey
    {
        QString device;
        int reference;
        bool operator==(const PartKey &o) const { return reference == o.reference && device == o.device; }
        friend size_t qHash(const PartKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.device, key.reference);
        }
    };

    void add(const DeliveryRow &row, const QList<int> &deliveredParts);
    void remove(quint64 id);

    NumberPlanSettings m_plan;
    quint64 m_nextId = 0;
    QHash<quint64, Message> m_messages;
    // The messages awaiting a report for each device and reference, oldest first.
    QHash<PartKey, QList<quint64>> m_byPart;
};

} // namespace reception
