// SMPP 3.4 PDUs as the test SMS centre (smppcentre.h) reads and writes them: pure functions from bytes to
// structs and back, every field read bounds-checked, so that a malformed PDU is refused in words that
// name its field instead of being read past its end.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace testsupport::smpp {

// Command ids; a response is its request's id with the top bit set.
constexpr quint32 kGenericNack = 0x80000000;
constexpr quint32 kBindReceiver = 0x00000001;
constexpr quint32 kBindTransmitter = 0x00000002;
constexpr quint32 kSubmitSm = 0x00000004;
constexpr quint32 kDeliverSm = 0x00000005;
constexpr quint32 kUnbind = 0x00000006;
constexpr quint32 kBindTransceiver = 0x00000009;
constexpr quint32 kEnquireLink = 0x00000015;
constexpr quint32 kResponse = 0x80000000;

// Command status values the centre answers with.
constexpr quint32 kOk = 0x00;
constexpr quint32 kInvalidLength = 0x02; // ESME_RINVCMDLEN
constexpr quint32 kInvalidCommand = 0x03; // ESME_RINVCMDID
constexpr quint32 kInvalidBindStatus = 0x04; // ESME_RINVBNDSTS
constexpr quint32 kAlreadyBound = 0x05; // ESME_RALYBND
constexpr quint32 kInvalidPassword = 0x0E; // ESME_RINVPASWD
constexpr quint32 kInvalidSystemId = 0x0F; // ESME_RINVSYSID

constexpr int kHeaderSize = 16;
// No PDU of a short message comes near this; a longer command_length is garbage or hostile, and the
// connection is closed rather than buffering it.
constexpr quint32 kMaxCommandLength = 64 * 1024;

// esm_class bit: the short message starts with a user data header.
constexpr int kEsmUdhi = 0x40;
// esm_class of a deliver_sm that is a delivery receipt.
constexpr int kEsmDeliveryReceipt = 0x04;

struct Header
{
    quint32 length = 0;
    quint32 id = 0;
    quint32 status = 0;
    quint32 sequence = 0;
};

struct Bind
{
    QByteArray systemId;
    QByteArray password;
    QByteArray systemType;
    int interfaceVersion = 0;
    int addrTon = 0;
    int addrNpi = 0;
    QByteArray addressRange;
};

// The mandatory part of a submit_sm (and of a deliver_sm, which has the same layout). Optional
// parameters after it are not read.
struct ShortMessage
{
    QByteArray serviceType;
    int sourceTon = 0;
    int sourceNpi = 0;
    QByteArray source;
    int destinationTon = 0;
    int destinationNpi = 0;
    QByteArray destination;
    int esmClass = 0;
    int protocolId = 0;
    int priority = 0;
    QByteArray scheduleDeliveryTime;
    QByteArray validityPeriod;
    int registeredDelivery = 0;
    int replaceIfPresent = 0;
    int dataCoding = 0;
    int defaultMessageId = 0;
    QByteArray shortMessage; // as sent, with the user data header when esm_class has kEsmUdhi
    QByteArray udh; // the header with its length octet; empty without kEsmUdhi
    QByteArray data; // shortMessage after the header
};

// The first 16 octets of `data`; false when fewer, or when command_length is below 16 or above
// kMaxCommandLength.
bool parseHeader(const QByteArray &data, Header *out, QString *error);
// The body of a bind_transmitter, bind_receiver or bind_transceiver (the PDU after its header).
bool parseBind(const QByteArray &body, Bind *out, QString *error);
// The body of a submit_sm or deliver_sm.
bool parseShortMessage(const QByteArray &body, ShortMessage *out, QString *error);

// A whole PDU: header with the right command_length, then `body`.
QByteArray pdu(quint32 id, quint32 status, quint32 sequence, const QByteArray &body = {});
// `value` and its terminating NUL.
QByteArray cString(const QByteArray &value);
// The body of a deliver_sm (or submit_sm) carrying `message`'s fields.
QByteArray shortMessageBody(const ShortMessage &message);

} // namespace testsupport::smpp
