// SMS-SUBMIT decoding (TS 23.040 9.2.2.2), for the modem simulator and diagnostics. Every field is
// read through FieldReader, so every failure names the field in its text.
#include "messaging/pdu/smspdu.h"

#include "messaging/pdu/gsm7alphabet.h"
#include "messaging/pdu/pdulimits.h"

namespace pdu {

namespace {

using detail::kGsmEscape;
using detail::kMaxAddressDigits;
using detail::kMaxSeptets;
using detail::kMaxUserDataOctets;

enum class Alphabet { Default7, Data8, Ucs2 };

bool fail(QString *error, const char *field, const QString &detail)
{
    *error = QLatin1String(field) + QStringLiteral(": ") + detail;
    return false;
}

// A cursor whose every read names the field it reads, so that the bounds check and the error
// text are one line: a read past the end fails with "<field>: [<what> ]beyond <end>".
// Readers made with over() share the error, so a field inside the user data reports alike.
class FieldReader
{
public:
    FieldReader(const QByteArray &data, const char *end, QString *error)
        : m_data(data), m_end(end), m_error(error)
    {}

    FieldReader over(const QByteArray &data, const char *end) const
    {
        return FieldReader(data, end, m_error);
    }
    int remaining() const { return m_data.size() - m_pos; }
    bool atEnd() const { return remaining() <= 0; }

    bool octets(const char *field, int n, QByteArray *out, const QString &what = {})
    {
        if (n < 0 || remaining() < n)
            return fail(field, (what.isEmpty() ? QString() : what + QLatin1Char(' '))
                                   + QStringLiteral("beyond ") + QLatin1String(m_end));
        *out = m_data.mid(m_pos, n);
        m_pos += n;
        return true;
    }
    bool octet(const char *field, int *out, const QString &what = {})
    {
        QByteArray one;
        if (!octets(field, 1, &one, what))
            return false;
        *out = static_cast<quint8>(one[0]);
        return true;
    }
    // For `return in.fail(...)` when a value read is out of range.
    bool fail(const char *field, const QString &detail) const { return pdu::fail(m_error, field, detail); }

private:
    QByteArray m_data;
    const char *m_end;
    QString *m_error;
    int m_pos = 0;
};

QString hexOctet(int v)
{
    return QStringLiteral("0x") + QString::number(v, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// Unpacks `count` septets that start `bitOffset` bits into `data` (TS 23.038 6.1.2.1.1).
QVector<quint8> unpackSeptets(const QByteArray &data, int bitOffset, int count)
{
    QVector<quint8> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int bit = bitOffset + i * 7;
        const int byte = bit / 8;
        const int shift = bit % 8;
        unsigned v = static_cast<quint8>(data[byte]) >> shift;
        if (shift > 1 && byte + 1 < data.size())
            v |= static_cast<unsigned>(static_cast<quint8>(data[byte + 1])) << (8 - shift);
        out.append(static_cast<quint8>(v & 0x7F));
    }
    return out;
}

// TS 23.038 6.2.1.1: an escape followed by a code the extension table lacks shows the
// default-alphabet character; an escape with nothing after it shows a space.
QString gsmText(const QVector<quint8> &septets)
{
    QString out;
    out.reserve(septets.size());
    for (int i = 0; i < septets.size(); ++i) {
        const quint8 s = septets[i];
        if (s != kGsmEscape) {
            out.append(QChar(detail::gsmBasicChar(s)));
            continue;
        }
        if (i + 1 >= septets.size()) {
            out.append(u' ');
            break;
        }
        const quint8 next = septets[++i];
        const char16_t ext = detail::gsmExtensionChar(next);
        out.append(QChar(ext ? ext : detail::gsmBasicChar(next)));
    }
    return out;
}

// TS 23.040 9.1.2.3 semi-octet digits; 0xF pads the last octet.
bool semiOctetDigits(const QByteArray &value, int digits, QString *out)
{
    static const char kDigit[] = "0123456789*#abc";
    for (int i = 0; i < digits; ++i) {
        const quint8 o = static_cast<quint8>(value[i / 2]);
        const int nibble = (i % 2) ? (o >> 4) : (o & 0x0F);
        if (nibble == 0xF)
            return false;
        out->append(QLatin1Char(kDigit[nibble]));
    }
    return true;
}

// Address value as text: alphanumeric (TON 101) in packed septets, else digits; '+' in front
// of an international number.
bool addressText(int toa, const QByteArray &value, int digits, QString *out)
{
    if (((toa >> 4) & 0x07) == 0x05) {
        *out = gsmText(unpackSeptets(value, 0, digits * 4 / 7));
        return true;
    }
    if (((toa >> 4) & 0x07) == 0x01)
        out->append(u'+');
    return semiOctetDigits(value, digits, out);
}

// TS 27.005 3.3.1: the SMSC part, length in octets (0: the SIM's); address per TS 24.011 8.2.5.1.
bool readServiceCentre(FieldReader &in, DecodedSubmit &s)
{
    int length = 0;
    if (!in.octet("SMSC", &length, QStringLiteral("address length")))
        return false;
    if (length == 0)
        return true;
    if (length > 11)
        return in.fail("SMSC", QStringLiteral("address length %1 exceeds 11 octets").arg(length));
    QByteArray address;
    if (!in.octets("SMSC", length, &address, QStringLiteral("address length")))
        return false;
    const int toa = static_cast<quint8>(address[0]);
    const QByteArray value = address.mid(1);
    int digits = value.size() * 2;
    if (digits > 0 && (static_cast<quint8>(value.back()) >> 4) == 0xF)
        --digits;
    if (((toa >> 4) & 0x07) == 0x01)
        s.smsc.append(u'+');
    if (!semiOctetDigits(value, digits, &s.smsc))
        return in.fail("SMSC", QStringLiteral("filler digit inside the address"));
    return true;
}

// TS 23.040 9.1.2.5: TP-DA, its length in digits.
bool readDestination(FieldReader &in, DecodedSubmit &s)
{
    QByteArray header;
    if (!in.octets("TP-DA", 2, &header, QStringLiteral("address header")))
        return false;
    const int digits = static_cast<quint8>(header[0]);
    s.typeOfAddress = static_cast<quint8>(header[1]);
    if (digits > kMaxAddressDigits)
        return in.fail("TP-DA", QStringLiteral("address length %1 exceeds 20 digits").arg(digits));
    QByteArray value;
    if (!in.octets("TP-DA", (digits + 1) / 2, &value, QStringLiteral("address length")))
        return false;
    if (!addressText(s.typeOfAddress, value, digits, &s.destination))
        return in.fail("TP-DA", QStringLiteral("filler digit inside the address"));
    return true;
}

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
    return in.octet("TP-MR", &s.messageReference) && readDestination(in, s)
           && in.octet("TP-PID", &s.protocolId);
}

// TS 23.038 4: the alphabet and message class a data coding scheme announces.
bool readDataCoding(FieldReader &in, DecodedSubmit &s, Alphabet *alphabet)
{
    int dcs = 0;
    if (!in.octet("TP-DCS", &dcs))
        return false;
    s.dataCoding = dcs;
    *alphabet = Alphabet::Default7;
    const int group = dcs >> 4;
    if (group <= 0x07) { // general data coding, or automatic deletion (01xx)
        if (dcs & 0x20)
            return in.fail("TP-DCS",
                           QStringLiteral("compressed user data is not supported (%1)").arg(hexOctet(dcs)));
        const int bits = (dcs >> 2) & 0x03;
        // 11 is reserved: default alphabet
        *alphabet = bits == 1 ? Alphabet::Data8 : bits == 2 ? Alphabet::Ucs2 : Alphabet::Default7;
        if (dcs & 0x10)
            s.messageClass = dcs & 0x03;
    } else if (group == 0x0E) { // message waiting, UCS2
        *alphabet = Alphabet::Ucs2;
    } else if (group == 0x0F) { // data coding / message class
        *alphabet = (dcs & 0x04) ? Alphabet::Data8 : Alphabet::Default7;
        s.messageClass = dcs & 0x03;
    } // 1000..1011 reserved and 1100/1101 message waiting: default alphabet
    s.coding = *alphabet == Alphabet::Ucs2 ? Coding::Ucs2 : Coding::Gsm7;
    s.eightBitData = *alphabet == Alphabet::Data8;
    return true;
}

// TS 23.040 9.2.3.12: the validity period is absent, one octet (relative) or seven.
int validityPeriodOctets(int format)
{
    return format == 0 ? 0 : format == 2 ? 1 : 7;
}

// TS 23.040 9.2.3.24.1 (8-bit reference) and 9.2.3.24.8 (16-bit reference).
bool readConcatenation(const FieldReader &in, int iei, const QByteArray &ie, DecodedSubmit &s)
{
    const int expected = iei == 0x00 ? 3 : 4;
    if (ie.size() != expected)
        return in.fail("TP-UDH", QStringLiteral("concatenation element %1 has length %2, expected %3")
                                     .arg(hexOctet(iei))
                                     .arg(ie.size())
                                     .arg(expected));
    const auto at = [&ie](int k) { return static_cast<int>(static_cast<quint8>(ie[k])); };
    const int ref = iei == 0x00 ? at(0) : (at(0) << 8) | at(1);
    const int total = at(expected - 2);
    const int part = at(expected - 1);
    // A zero count, or a part number of zero or beyond the count, makes the receiver ignore
    // the element.
    if (total > 0 && part > 0 && part <= total) {
        s.concatenated = true;
        s.concatReference = ref;
        s.concatTotal = total;
        s.concatPart = part;
    }
    return true;
}

// TS 23.040 9.2.3.24: the user data header, a sequence of information elements of which only
// concatenation matters here. `ud` reads the user data from its start.
bool readUserDataHeader(FieldReader &ud, DecodedSubmit &s, int *headerOctets)
{
    int udhl = 0;
    QByteArray elements;
    if (!ud.octet("TP-UDHL", &udhl, QStringLiteral("header length"))
        || !ud.octets("TP-UDHL", udhl, &elements, QStringLiteral("header length")))
        return false;
    *headerOctets = udhl + 1;
    FieldReader in = ud.over(elements, "header length");
    while (!in.atEnd()) {
        QByteArray idAndLength;
        if (!in.octets("TP-UDH", 2, &idAndLength, QStringLiteral("information element")))
            return false;
        const int iei = static_cast<quint8>(idAndLength[0]);
        QByteArray ie;
        if (!in.octets("TP-UDH", static_cast<quint8>(idAndLength[1]), &ie,
                       QStringLiteral("information element ") + hexOctet(iei)))
            return false;
        if ((iei == 0x00 || iei == 0x08) && !readConcatenation(in, iei, ie, s))
            return false;
    }
    return true;
}

// The text after the header: septets from the next septet boundary, octets, or UCS2 pairs.
bool readText(const FieldReader &in, Alphabet alphabet, const QByteArray &ud, int udl, int headerOctets,
              DecodedSubmit &s)
{
    if (alphabet == Alphabet::Default7) {
        const int headerSeptets = (headerOctets * 8 + 6) / 7;
        if (headerSeptets > udl)
            return in.fail("TP-UD", QStringLiteral("header longer than the user data length"));
        s.text = gsmText(unpackSeptets(ud, headerSeptets * 7, udl - headerSeptets));
        return true;
    }
    const QByteArray body = ud.mid(headerOctets);
    if (alphabet == Alphabet::Data8) {
        s.text = QString::fromLatin1(body);
        return true;
    }
    if (body.size() % 2)
        return in.fail("TP-UD", QStringLiteral("odd number of UCS2 octets"));
    s.text.reserve(body.size() / 2);
    for (int k = 0; k < body.size(); k += 2)
        s.text.append(QChar(
            static_cast<char16_t>((static_cast<quint8>(body[k]) << 8) | static_cast<quint8>(body[k + 1]))));
    return true;
}

// TS 23.040 9.2.3.16: user data length in septets for the default alphabet, else in octets;
// the user data ends the PDU.
bool readUserData(FieldReader &in, Alphabet alphabet, DecodedSubmit &s)
{
    const bool septets = alphabet == Alphabet::Default7;
    int udl = 0;
    if (!in.octet("TP-UDL", &udl))
        return false;
    if (septets && udl > kMaxSeptets)
        return in.fail("TP-UDL", QStringLiteral("%1 septets exceed 160").arg(udl));
    if (!septets && udl > kMaxUserDataOctets)
        return in.fail("TP-UDL", QStringLiteral("%1 octets exceed 140").arg(udl));
    QByteArray ud;
    if (!in.octets("TP-UD", septets ? (udl * 7 + 7) / 8 : udl, &ud, QStringLiteral("user data length")))
        return false;
    if (in.remaining() > 0)
        return in.fail("TP-UD", QStringLiteral("%1 octets after the user data").arg(in.remaining()));
    int headerOctets = 0;
    FieldReader udReader = in.over(ud, "user data");
    if (s.hasUdh && !readUserDataHeader(udReader, s, &headerOctets))
        return false;
    return readText(in, alphabet, ud, udl, headerOctets, s);
}

bool hexOctets(const QByteArray &hex, QByteArray *out, QString *error)
{
    const QByteArray trimmed = hex.trimmed();
    if (trimmed.isEmpty())
        return fail(error, "PDU", QStringLiteral("empty"));
    if (trimmed.size() % 2)
        return fail(error, "PDU", QStringLiteral("odd number of hex digits"));
    for (const char c : trimmed) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return fail(error, "PDU", QStringLiteral("not a hexadecimal string"));
    }
    *out = QByteArray::fromHex(trimmed);
    return true;
}

bool decodeInto(const QByteArray &hex, DecodeResult &r)
{
    QByteArray data;
    if (!hexOctets(hex, &data, &r.error))
        return false;
    FieldReader in(data, "end of PDU", &r.error);
    DecodedSubmit &s = r.submit;
    if (!readServiceCentre(in, s))
        return false;
    s.tpduLength = in.remaining();
    Alphabet alphabet = Alphabet::Default7;
    QByteArray validityPeriod;
    r.ok = readHead(in, s) && readDataCoding(in, s, &alphabet)
           && in.octets("TP-VP", validityPeriodOctets(s.validityPeriodFormat), &validityPeriod)
           && readUserData(in, alphabet, s);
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
