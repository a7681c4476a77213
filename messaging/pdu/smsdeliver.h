// The receiving side of the SMS codec: SMS-DELIVER and SMS-STATUS-REPORT as a modem hands them over in
// PDU mode (3GPP TS 23.040 9.2.2.1, 9.2.2.3; TS 27.005 3.1: the SMSC address first), the joining of
// concatenated messages, and encoders for both, for the modem simulator and the tests. Pure functions,
// no I/O.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QVector>

#include <map>
#include <tuple>

namespace pdu {

// What the user data holds (TS 23.038 4).
enum class UserDataCoding { Gsm7, Data8, Ucs2 };

// One information element of a user data header (TS 23.040 9.2.3.24).
struct HeaderElement
{
    int id = 0; // IEI
    QByteArray data;
};
bool operator==(const HeaderElement &a, const HeaderElement &b);

// TS 23.040 9.2.3.24.1 (8-bit reference, IEI 0x00) and 9.2.3.24.8 (16-bit reference, IEI 0x08).
struct Concatenation
{
    int reference = 0;
    int total = 0; // 0: not part of a concatenated message
    int sequence = 0; // 1..total
    bool sixteenBit = false;
};
bool operator==(const Concatenation &a, const Concatenation &b);

struct DeliverMessage
{
    QString smsc; // empty when the PDU carries none
    // TP-OA: "+4917..." for an international number, digits otherwise, the decoded name of an
    // alphanumeric sender ("FONIC").
    QString sender;
    // Type of address as received. For encoding, a negative value chooses from `sender`: 0x91 with '+',
    // 0x81 for digits, 0xD0 (alphanumeric) for anything else.
    int senderType = -1;
    QDateTime timestamp; // TP-SCTS with its offset; null when the service centre sent no valid time
    int protocolId = 0; // TP-PID
    int dataCoding = 0; // TP-DCS as sent; coding() and messageClass() read it
    bool moreMessages = false; // TP-MMS clear: the service centre holds more messages
    bool statusReportIndication = false; // TP-SRI
    bool replyPath = false; // TP-RP
    // The text. With 8-bit data each octet is one character (Latin-1), as decodeSubmit gives it.
    QString text;
    // The header elements other than the concatenation element that `concat` describes, in order.
    QVector<HeaderElement> headerElements;
    Concatenation concat;

    UserDataCoding coding() const;
    int messageClass() const; // -1: none, else 0..3
    bool isConcatenated() const { return concat.total > 0; }
};
bool operator==(const DeliverMessage &a, const DeliverMessage &b); // time stamps must agree in offset too
bool operator!=(const DeliverMessage &a, const DeliverMessage &b);

// `pduWithSmsc` is the hex line that follows +CMT, +CMGR or +CMGL (surrounding blanks allowed). On
// failure `error` names the field: "TP-OA: address length beyond end of PDU".
bool decodeDeliver(QByteArrayView pduWithSmsc, DeliverMessage *out, QString *error);
// The same, read as a modem's stored PDU is read: by its own structure, octets after it left over and
// counted in *trailing (may be null) instead of refused. Real phones store PDUs with such a tail.
bool decodeDeliver(QByteArrayView pduWithSmsc, DeliverMessage *out, QString *error, int *trailing);
// Upper-case hex with the SMSC part ("00" for none). The concatenation element, when `concat` is set,
// goes after the other header elements: the last one counts for a receiver.
bool encodeDeliver(const DeliverMessage &message, QByteArray *hex, QString *error);

struct StatusReport
{
    QString smsc;
    int messageReference = 0; // TP-MR of the SMS-SUBMIT it reports on
    QString recipient; // TP-RA, written like DeliverMessage::sender
    int recipientType = -1; // as DeliverMessage::senderType
    QDateTime serviceCentreTime; // TP-SCTS: when the service centre took the message
    QDateTime dischargeTime; // TP-DT: when it was delivered, or the last attempt
    int status = 0; // TP-ST
    bool commandResult = false; // TP-SRQ: reports on an SMS-COMMAND, not an SMS-SUBMIT
    bool moreMessages = false; // TP-MMS clear
    int parameterIndicator = -1; // TP-PI, -1 when absent; bits 0-2 announce TP-PID, TP-DCS, TP-UDL
    int protocolId = 0;
    int dataCoding = 0;
    QString text;
    QVector<HeaderElement> headerElements; // all of them, in order
};
bool operator==(const StatusReport &a, const StatusReport &b);
bool operator!=(const StatusReport &a, const StatusReport &b);

bool decodeStatusReport(QByteArrayView pduWithSmsc, StatusReport *out, QString *error);
// Leniently, as decodeDeliver with `trailing`: the report stands on its fields up to TP-ST, and what
// follows that does not parse as the optional fields TP-PI announces is left over.
bool decodeStatusReport(QByteArrayView pduWithSmsc, StatusReport *out, QString *error, int *trailing);
bool encodeStatusReport(const StatusReport &report, QByteArray *hex, QString *error);

// TS 23.040 9.2.3.15: what TP-ST means for the message.
enum class DeliveryStatus {
    Delivered, // transaction completed
    Pending, // temporary error, the service centre is still trying: another report follows
    Failed, // permanent error, or a temporary one the service centre gave up on
};
DeliveryStatus statusClass(int st);
// "Short message received by the SME", "Congestion", ...; reserved and SC-specific values say so and
// the group they belong to.
QString statusText(int st);

// Octets after the SMSC part, what +CMT / +CMGR / +CMGL / +CDS announce; -1 when `pduWithSmsc` is no
// hex PDU or its SMSC part overruns it.
int tpduLength(QByteArrayView pduWithSmsc);

// Parts of a concatenated message that have arrived and wait for the rest.
struct IncompleteGroup
{
    QString sender;
    int reference = 0;
    int total = 0;
    bool sixteenBit = false;
    QVector<DeliverMessage> parts; // in sequence order
};

// Joins concatenated parts that arrive in any order. Parts belong together when sender, reference,
// count and reference size agree. No clock: a caller that wants to give up on a group takes it from
// incomplete() and calls discard().
class Reassembler
{
public:
    // Takes one decoded message. A single message comes back at once; the last missing part of a
    // group gives the whole message: the texts in sequence order, the earliest time stamp, the other
    // fields of part 1, `concat` with sequence 0. Returns false while parts are missing and for a
    // part already held.
    bool add(const DeliverMessage &message, DeliverMessage *complete);
    QVector<IncompleteGroup> incomplete() const;
    // Forgets the group `group` names (its sender, reference, total and reference size).
    void discard(const IncompleteGroup &group);
    bool isEmpty() const { return m_groups.empty(); }

private:
    using Key = std::tuple<QString, int, int, bool>;
    std::map<Key, std::map<int, DeliverMessage>> m_groups;
};

} // namespace pdu
