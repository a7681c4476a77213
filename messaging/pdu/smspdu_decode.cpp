// SMS-SUBMIT decoding (TS 23.040 9.2.2.2), for the modem simulator and diagnostics. Every field is
// read through FieldReader (fieldreader.h, shared with the receiving codec), so every failure names the
// field in its text.
#include "messaging/pdu/smspdu.h"

#include "messaging/pdu/fieldreader.h"

namespace pdu {

namespace {

using detail::FieldReader;
using detail::hexOctets;
using detail::readAddress;
using detail::readServiceCentre;

// TS 23.040 9.2.2.2: the fields of an SMS-SUBMIT before its data coding scheme.
bool readHead(FieldReader &in, DecodedSubmit &s)
{
    int first = 0;
    if (!in.octet("TP-MTI", &first, QStringLiteral("first octet")))
        return false;
    if ((first & 0x03) != 0x01)
        return in.fail("TP-MTI", QStringLiteral("message type %1 is not SMS-SUBMIT").arg(first & 0x03));
    s.validityPeriodFormat = (first >> 3) & 0x03;
    s.statusReport = first & 0x20;
    s.hasUdh = first & 0x40;
    return in.octet("TP-MR", &s.messageReference)
           && readAddress(in, "TP-DA", &s.destination, &s.typeOfAddress) && in.octet("TP-PID", &s.protocolId);
}

// TS 23.038 4: the alphabet and message class a data coding scheme announces.
bool readDataCoding(FieldReader &in, DecodedSubmit &s, UserDataCoding *coding)
{
    int messageClass = -1;
    if (!detail::readDataCoding(in, &s.dataCoding, coding, &messageClass))
        return false;
    s.messageClass = messageClass;
    s.coding = *coding == UserDataCoding::Ucs2 ? Coding::Ucs2 : Coding::Gsm7;
    s.eightBitData = *coding == UserDataCoding::Data8;
    return true;
}

// TS 23.040 9.2.3.12: the validity period is absent, one octet (relative) or seven.
int validityPeriodOctets(int format)
{
    return format == 0 ? 0 : format == 2 ? 1 : 7;
}

// TS 23.040 9.2.3.24.1 and 9.2.3.24.8. A concatenation element is checked as it is read, before the
// elements after it; of several usable ones the last counts.
bool readConcatenation(const FieldReader &in, const HeaderElement &element, DecodedSubmit &s)
{
    if (element.id != detail::kIeiConcat8 && element.id != detail::kIeiConcat16)
        return true;
    Concatenation concat;
    if (!detail::readConcatenation(in, element, &concat))
        return false;
    if (concat.total > 0) {
        s.concatenated = true;
        s.concatReference = concat.reference;
        s.concatTotal = concat.total;
        s.concatPart = concat.sequence;
    }
    return true;
}

// TS 23.040 9.2.3.16: the user data ends the PDU; of its header only concatenation matters here.
bool readUserData(FieldReader &in, UserDataCoding coding, DecodedSubmit &s)
{
    QVector<HeaderElement> elements;
    return detail::readUserData(in, coding, s.hasUdh, &s.text, &elements,
                                [&s](const FieldReader &reader, const HeaderElement &element) {
                                    return readConcatenation(reader, element, s);
                                });
}

bool decodeInto(const QByteArray &hex, DecodeResult &r)
{
    QByteArray data;
    if (!hexOctets(hex, &data, &r.error))
        return false;
    FieldReader in(data, "end of PDU", &r.error);
    DecodedSubmit &s = r.submit;
    if (!readServiceCentre(in, &s.smsc))
        return false;
    s.tpduLength = in.remaining();
    UserDataCoding coding = UserDataCoding::Gsm7;
    QByteArray validityPeriod;
    r.ok = readHead(in, s) && readDataCoding(in, s, &coding)
           && in.octets("TP-VP", validityPeriodOctets(s.validityPeriodFormat), &validityPeriod)
           && readUserData(in, coding, s);
    return r.ok;
}

} // namespace

DecodeResult decodeSubmit(const QByteArray &hex)
{
    DecodeResult r;
    decodeInto(hex, r);
    return r;
}

} // namespace pdu
