// What a device hands back about a message it sent: one record for every kind of device (a modem's
// status report, an SMS gateway's report), so that the delivery record keeps all of them by the same
// rules. Qt Core only: the device layer makes these, the reception records take them.
#pragma once

#include <QDateTime>
#include <QString>

namespace reception {

// What a report says of a message or of one of its parts. The caller maps TP-ST (3GPP TS 23.040
// 9.2.3.15: 0x00-0x1F completed, 0x20-0x3F still trying, the rest failed) or a gateway's report
// type to it.
enum class DeliveryStatus { Delivered, Pending, Failed };

// The references a device gives its messages. A modem's SMS centre gives a one-byte TP-MR
// (TS 23.040 9.2.3.6), which comes round after 256 messages and is known once the send is answered.
// A device that names its messages itself (the SMS gateway) gives identifiers of its own, wide and not
// reused within a run; its report may come before the answer that names the message, and the same
// report may come again.
enum class ReferenceKind { MessageReference, OwnIdentifier };

// The largest reference of a kind: 255, or INT_MAX.
int maxReferenceOf(ReferenceKind kind);
inline bool isReferenceOf(ReferenceKind kind, int reference)
{
    return reference >= 0 && reference <= maxReferenceOf(kind);
}

struct DeliveryReport
{
    QString device; // the record name of the device it came through
    ReferenceKind referenceKind = ReferenceKind::MessageReference;
    int reference = -1; // of the message, or of the one part reported on
    QString recipient; // as the device wrote it
    DeliveryStatus status = DeliveryStatus::Pending;
    QDateTime centreTime; // the SMS centre's, when the device gives it; invalid otherwise
    QDateTime arrivedAt; // the local time it reached the program
    QString words; // what the device said of it

    // The time the delivery record shows: the SMS centre's when known, else the arrival.
    QDateTime reportedAt() const { return centreTime.isValid() ? centreTime : arrivedAt; }
};

} // namespace reception
