// SMS-DELIVER and SMS-STATUS-REPORT decoding, and the reassembler (the encoders are in
// smsdeliver_encode.cpp). Every field is read through FieldReader, so that every failure names the
// field. The reader and the address, septet and user data readers are shared with the SMS-SUBMIT
// decoder (fieldreader.h).
#include "messaging/pdu/smsdeliver.h"

#include "messaging/pdu/fieldreader.h"
#include "messaging/pdu/gsm7alphabet.h"
#include "messaging/pdu/pdulimits.h"

#include <iterator>

namespace pdu {

namespace {

using detail::codingOf;
using detail::fail;
using detail::FieldReader;
using detail::hexOctets;
using detail::kIeiConcat16;
using detail::kIeiConcat8;
using detail::kMaxZoneQuarters;
using detail::kTimeStampOctets;
using detail::readAddress;
using detail::readDataCoding;
using detail::readServiceCentre;
using detail::readUserData;

// ---- decoding -------------------------------------------------------------------------------------

// TS 23.040 9.2.3.11: year, month, day, hour, minute, second in swapped semi-octets, then the zone in
// quarter hours whose first semi-octet carries the sign in bit 3. A stamp that is no valid time reads
// as null: the message is still worth its text.
QDateTime timeStamp(const QByteArray &v)
{
    int f[6];
    for (int i = 0; i < 6; ++i) {
        const int o = static_cast<quint8>(v[i]);
        const int lo = o & 0x0F;
        const int hi = o >> 4;
        if (lo > 9 || hi > 9)
            return {};
        f[i] = lo * 10 + hi;
    }
    const int zone = static_cast<quint8>(v[6]);
    const int units = zone >> 4;
    const int quarters = (zone & 0x07) * 10 + units;
    if (units > 9 || quarters > kMaxZoneQuarters)
        return {};
    const QDate date(2000 + f[0], f[1], f[2]); // two digits; no service centre dates last century
    const QTime time(f[3], f[4], f[5]);
    if (!date.isValid() || !time.isValid())
        return {};
    const int sign = (zone & 0x08) ? -1 : 1;
    return QDateTime(date, time, Qt::OffsetFromUTC, sign * quarters * 15 * 60);
}

bool readTimeStamp(FieldReader &in, const char *field, QDateTime *out)
{
    QByteArray v;
    if (!in.octets(field, kTimeStampOctets, &v))
        return false;
    *out = timeStamp(v);
    return true;
}

// TS 23.040 9.2.3.24.1 and 9.2.3.24.8. An element with a zero count, or a sequence number of zero or
// beyond the count, is ignored; of several, the last counts (9.2.3.24: a repeated element that is not
// repeatable). The one used leaves `elements`; the rest stay there.
bool takeConcatenation(const FieldReader &in, QVector<HeaderElement> *elements, Concatenation *concat)
{
    int used = -1;
    for (int i = 0; i < elements->size(); ++i) {
        const HeaderElement &e = elements->at(i);
        if (e.id != kIeiConcat8 && e.id != kIeiConcat16)
            continue;
        Concatenation found;
        if (!detail::readConcatenation(in, e, &found))
            return false;
        if (found.total == 0)
            continue;
        *concat = found;
        used = i;
    }
    if (used >= 0)
        elements->remove(used);
    return true;
}

// With `trailing`, octets after the user data are counted there instead of refused.
bool decodeDeliverInto(QByteArrayView hex, DeliverMessage &m, QString *error, int *trailing)
{
    QByteArray data;
    if (!hexOctets(hex, &data, error))
        return false;
    FieldReader in(data, "end of PDU", error);
    if (!readServiceCentre(in, &m.smsc))
        return false;
    // TS 23.040 9.2.2.1: SMS-DELIVER is message type 00; TP-MMS bit 2, TP-SRI bit 5, TP-UDHI bit 6,
    // TP-RP bit 7.
    int first = 0;
    if (!in.octet("TP-MTI", &first, QStringLiteral("first octet")))
        return false;
    if ((first & 0x03) != 0x00)
        return in.fail("TP-MTI", QStringLiteral("message type %1 is not SMS-DELIVER").arg(first & 0x03));
    m.moreMessages = !(first & 0x04);
    m.statusReportIndication = first & 0x20;
    m.replyPath = first & 0x80;
    UserDataCoding coding = UserDataCoding::Gsm7;
    if (!readAddress(in, "TP-OA", &m.sender, &m.senderType) || !in.octet("TP-PID", &m.protocolId)
        || !readDataCoding(in, &m.dataCoding, &coding) || !readTimeStamp(in, "TP-SCTS", &m.timestamp)
        || !readUserData(in, coding, first & 0x40, &m.text, &m.headerElements, {}, trailing))
        return false;
    return takeConcatenation(in, &m.headerElements, &m.concat);
}

// TS 23.040 9.2.3.27: TP-PI announces TP-PID (bit 0), TP-DCS (bit 1) and TP-UDL (bit 2); bit 7 says
// another indicator octet follows, of which nothing is defined yet.
bool readReportParameters(FieldReader &in, int first, StatusReport &r, int *trailing)
{
    if (!in.octet("TP-PI", &r.parameterIndicator))
        return false;
    for (int more = r.parameterIndicator; more & 0x80;) {
        if (!in.octet("TP-PI", &more, QStringLiteral("extension octet")))
            return false;
    }
    const int pi = r.parameterIndicator;
    if ((pi & 0x01) && !in.octet("TP-PID", &r.protocolId))
        return false;
    UserDataCoding coding = UserDataCoding::Gsm7;
    if ((pi & 0x02) && !readDataCoding(in, &r.dataCoding, &coding))
        return false;
    if (pi & 0x04)
        return readUserData(in, coding, first & 0x40, &r.text, &r.headerElements, {}, trailing);
    if (trailing)
        *trailing = in.remaining();
    else if (!in.atEnd())
        return in.fail("TP-PI",
                       QStringLiteral("%1 octets after the fields it announces").arg(in.remaining()));
    return true;
}

bool decodeStatusReportInto(QByteArrayView hex, StatusReport &r, QString *error, int *trailing)
{
    QByteArray data;
    if (!hexOctets(hex, &data, error))
        return false;
    FieldReader in(data, "end of PDU", error);
    if (!readServiceCentre(in, &r.smsc))
        return false;
    // TS 23.040 9.2.2.3: SMS-STATUS-REPORT is message type 10; TP-MMS bit 2, TP-SRQ bit 5, TP-UDHI
    // bit 6.
    int first = 0;
    if (!in.octet("TP-MTI", &first, QStringLiteral("first octet")))
        return false;
    if ((first & 0x03) != 0x02)
        return in.fail("TP-MTI",
                       QStringLiteral("message type %1 is not SMS-STATUS-REPORT").arg(first & 0x03));
    r.moreMessages = !(first & 0x04);
    r.commandResult = first & 0x20;
    if (!in.octet("TP-MR", &r.messageReference) || !readAddress(in, "TP-RA", &r.recipient, &r.recipientType)
        || !readTimeStamp(in, "TP-SCTS", &r.serviceCentreTime)
        || !readTimeStamp(in, "TP-DT", &r.dischargeTime) || !in.octet("TP-ST", &r.status))
        return false;
    if (in.atEnd())
        return true;
    if (!trailing)
        return readReportParameters(in, first, r, nullptr);
    // Read leniently, the report stands on its fields up to TP-ST: what follows and does not parse
    // as the optional fields is left over, as peers leave it.
    StatusReport withParameters = r;
    const int rest = in.remaining();
    if (readReportParameters(in, first, withParameters, trailing)) {
        r = withParameters;
        return true;
    }
    *trailing = rest;
    return true;
}

bool sameTime(const QDateTime &a, const QDateTime &b)
{
    if (a.isValid() != b.isValid())
        return false;
    return !a.isValid() || (a == b && a.offsetFromUtc() == b.offsetFromUtc());
}

} // namespace

bool operator==(const HeaderElement &a, const HeaderElement &b)
{
    return a.id == b.id && a.data == b.data;
}

bool operator==(const Concatenation &a, const Concatenation &b)
{
    return a.reference == b.reference && a.total == b.total && a.sequence == b.sequence
           && a.sixteenBit == b.sixteenBit;
}

UserDataCoding DeliverMessage::coding() const
{
    UserDataCoding c = UserDataCoding::Gsm7;
    int messageClass = -1;
    codingOf(dataCoding, &c, &messageClass);
    return c;
}

int DeliverMessage::messageClass() const
{
    UserDataCoding c = UserDataCoding::Gsm7;
    int messageClass = -1;
    codingOf(dataCoding, &c, &messageClass);
    return messageClass;
}

bool operator==(const DeliverMessage &a, const DeliverMessage &b)
{
    return a.smsc == b.smsc && a.sender == b.sender && a.senderType == b.senderType
           && sameTime(a.timestamp, b.timestamp) && a.protocolId == b.protocolId
           && a.dataCoding == b.dataCoding && a.moreMessages == b.moreMessages
           && a.statusReportIndication == b.statusReportIndication && a.replyPath == b.replyPath
           && a.text == b.text && a.headerElements == b.headerElements && a.concat == b.concat;
}

bool operator!=(const DeliverMessage &a, const DeliverMessage &b)
{
    return !(a == b);
}

bool operator==(const StatusReport &a, const StatusReport &b)
{
    return a.smsc == b.smsc && a.messageReference == b.messageReference && a.recipient == b.recipient
           && a.recipientType == b.recipientType && sameTime(a.serviceCentreTime, b.serviceCentreTime)
           && sameTime(a.dischargeTime, b.dischargeTime) && a.status == b.status
           && a.commandResult == b.commandResult && a.moreMessages == b.moreMessages
           && a.parameterIndicator == b.parameterIndicator && a.protocolId == b.protocolId
           && a.dataCoding == b.dataCoding && a.text == b.text && a.headerElements == b.headerElements;
}

bool operator!=(const StatusReport &a, const StatusReport &b)
{
    return !(a == b);
}

bool decodeDeliver(QByteArrayView pduWithSmsc, DeliverMessage *out, QString *error)
{
    DeliverMessage m;
    if (!decodeDeliverInto(pduWithSmsc, m, error, nullptr))
        return false;
    *out = m;
    return true;
}

bool decodeDeliver(QByteArrayView pduWithSmsc, DeliverMessage *out, QString *error, int *trailing)
{
    DeliverMessage m;
    int left = 0;
    if (!decodeDeliverInto(pduWithSmsc, m, error, &left))
        return false;
    *out = m;
    if (trailing)
        *trailing = left;
    return true;
}

bool decodeStatusReport(QByteArrayView pduWithSmsc, StatusReport *out, QString *error)
{
    StatusReport r;
    if (!decodeStatusReportInto(pduWithSmsc, r, error, nullptr))
        return false;
    *out = r;
    return true;
}

bool decodeStatusReport(QByteArrayView pduWithSmsc, StatusReport *out, QString *error, int *trailing)
{
    StatusReport r;
    int left = 0;
    if (!decodeStatusReportInto(pduWithSmsc, r, error, &left))
        return false;
    *out = r;
    if (trailing)
        *trailing = left;
    return true;
}

DeliveryStatus statusClass(int st)
{
    // TS 23.040 9.2.3.15: bits 6-5 give the group. Reserved and SC-specific values belong to the
    // group they lie in; with bit 7 set (reserved) nothing says the message arrived and no later
    // report is promised, so it counts as failed.
    if (st < 0 || st > 0x7F)
        return DeliveryStatus::Failed;
    if (st < 0x20)
        return DeliveryStatus::Delivered;
    if (st < 0x40)
        return DeliveryStatus::Pending;
    return DeliveryStatus::Failed;
}

QString statusText(int st)
{
    // TS 23.040 9.2.3.15.
    static const char *const kCompleted[] = {
        "Short message received by the SME",
        "Short message forwarded by the SC to the SME but the SC is unable to confirm delivery",
        "Short message replaced by the SC",
    };
    static const char *const kTemporary[] = {
        "Congestion",
        "SME busy",
        "No response from SME",
        "Service rejected",
        "Quality of service not available",
        "Error in SME",
    };
    static const char *const kPermanent[] = {
        "Remote procedure error",           "Incompatible destination",
        "Connection rejected by SME",       "Not obtainable",
        "Quality of service not available", "No interworking available",
        "SM Validity Period Expired",       "SM Deleted by originating SME",
        "SM Deleted by SC Administration",  "SM does not exist",
    };
    static const char *const kGroup[] = {
        "transaction completed",
        "temporary error, SC still trying",
        "permanent error, SC not trying any more",
        "temporary error, SC not trying any more",
    };
    if (st < 0 || st > 0x7F)
        return QStringLiteral("Reserved value");
    const int group = st >> 5;
    const int n = st & 0x1F;
    if (group == 0 && n < int(std::size(kCompleted)))
        return QLatin1String(kCompleted[n]);
    if (group == 2 && n < int(std::size(kPermanent)))
        return QLatin1String(kPermanent[n]);
    if ((group == 1 || group == 3) && n < int(std::size(kTemporary)))
        return QLatin1String(kTemporary[n]);
    // Each group ends with 16 values the service centre defines; the gap before them is reserved.
    return (n >= 0x10 ? QStringLiteral("Value specific to the SC (") : QStringLiteral("Reserved value ("))
           + QLatin1String(kGroup[group]) + QLatin1Char(')');
}

int tpduLength(QByteArrayView pduWithSmsc)
{
    QByteArray data;
    if (!hexOctets(pduWithSmsc, &data, nullptr))
        return -1;
    const int smscOctets = 1 + static_cast<quint8>(data[0]);
    return smscOctets <= data.size() ? data.size() - smscOctets : -1;
}

bool Reassembler::add(const DeliverMessage &message, DeliverMessage *complete)
{
    const Concatenation &c = message.concat;
    // A single message, or one whose numbers could not place it in a group (the decoder never
    // gives those), comes back as it is.
    if (!message.isConcatenated() || c.sequence < 1 || c.sequence > c.total) {
        *complete = message;
        return true;
    }
    const Key key {message.sender, c.reference, c.total, c.sixteenBit};
    std::map<int, DeliverMessage> &parts = m_groups[key];
    if (!parts.emplace(c.sequence, message).second)
        return false; // a part already held: the service centre or the modem repeated it
    if (static_cast<int>(parts.size()) < c.total)
        return false;
    DeliverMessage whole = parts.begin()->second;
    whole.text.clear();
    for (const auto &entry : parts) {
        const DeliverMessage &part = entry.second;
        whole.text += part.text;
        if (part.timestamp.isValid() && (!whole.timestamp.isValid() || part.timestamp < whole.timestamp))
            whole.timestamp = part.timestamp;
    }
    whole.concat.sequence = 0;
    m_groups.erase(key);
    *complete = whole;
    return true;
}

QVector<IncompleteGroup> Reassembler::incomplete() const
{
    QVector<IncompleteGroup> out;
    for (const auto &group : m_groups) {
        IncompleteGroup g;
        std::tie(g.sender, g.reference, g.total, g.sixteenBit) = group.first;
        for (const auto &part : group.second)
            g.parts.append(part.second);
        out.append(g);
    }
    return out;
}

void Reassembler::discard(const IncompleteGroup &group)
{
    m_groups.erase(Key {group.sender, group.reference, group.total, group.sixteenBit});
}

} // namespace pdu
