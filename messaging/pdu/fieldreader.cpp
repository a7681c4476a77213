#include "messaging/pdu/fieldreader.h"

#include "messaging/pdu/gsm7alphabet.h"
#include "messaging/pdu/pdulimits.h"

namespace pdu::detail {

namespace {

// TS 23.040 9.2.3.24: the user data header, a sequence of information elements. `ud` reads the user
// data from its start.
bool readUserDataHeader(FieldReader &ud, QVector<HeaderElement> *elements, int *headerOctets,
                        const ElementCheck &check)
{
    int udhl = 0;
    QByteArray body;
    if (!ud.octet("TP-UDHL", &udhl, QStringLiteral("header length"))
        || !ud.octets("TP-UDHL", udhl, &body, QStringLiteral("header length")))
        return false;
    *headerOctets = udhl + 1;
    FieldReader in = ud.over(body, "header length");
    while (!in.atEnd()) {
        QByteArray idAndLength;
        if (!in.octets("TP-UDH", 2, &idAndLength, QStringLiteral("information element")))
            return false;
        HeaderElement e;
        e.id = static_cast<quint8>(idAndLength[0]);
        if (!in.octets("TP-UDH", static_cast<quint8>(idAndLength[1]), &e.data,
                       QStringLiteral("information element ") + hexOctet(e.id)))
            return false;
        if (check && !check(in, e))
            return false;
        elements->append(e);
    }
    return true;
}

// The text after the header: septets from the next septet boundary (the fill bits of TS 23.040
// 9.2.3.24 skipped), octets, or UTF-16 units. Surrogate halves stay as they came: a pair may be split
// between two parts and is whole again once the parts are joined.
bool readText(const FieldReader &in, UserDataCoding coding, const QByteArray &ud, int udl, int headerOctets,
              QString *text)
{
    if (coding == UserDataCoding::Gsm7) {
        const int headerSeptets = (headerOctets * 8 + 6) / 7;
        if (headerSeptets > udl)
            return in.fail("TP-UD", QStringLiteral("header longer than the user data length"));
        *text = gsmText(unpackSeptets(ud, headerSeptets * 7, udl - headerSeptets));
        return true;
    }
    const QByteArray body = ud.mid(headerOctets);
    if (coding == UserDataCoding::Data8) {
        *text = QString::fromLatin1(body);
        return true;
    }
    if (body.size() % 2)
        return in.fail("TP-UD", QStringLiteral("odd number of UCS2 octets"));
    text->clear();
    text->reserve(body.size() / 2);
    for (int k = 0; k < body.size(); k += 2)
        text->append(QChar(
            static_cast<char16_t>((static_cast<quint8>(body[k]) << 8) | static_cast<quint8>(body[k + 1]))));
    return true;
}

} // namespace

bool fail(QString *error, const char *field, const QString &detail)
{
    if (error)
        *error = QLatin1String(field) + QStringLiteral(": ") + detail;
    return false;
}

QString hexOctet(int v)
{
    return QStringLiteral("0x") + QString::number(v, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

int typeOfNumber(int typeOfAddress)
{
    return (typeOfAddress >> 4) & 0x07;
}

bool FieldReader::octets(const char *field, int n, QByteArray *out, const QString &what)
{
    if (n < 0 || remaining() < n)
        return fail(field, (what.isEmpty() ? QString() : what + QLatin1Char(' ')) + QStringLiteral("beyond ")
                               + QLatin1String(m_end));
    *out = m_data.mid(m_pos, n);
    m_pos += n;
    return true;
}

bool FieldReader::octet(const char *field, int *out, const QString &what)
{
    QByteArray one;
    if (!octets(field, 1, &one, what))
        return false;
    *out = static_cast<quint8>(one[0]);
    return true;
}

QVector<quint8> unpackSeptets(const QByteArray &data, int bitOffset, int count)
{
    QVector<quint8> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int bit = bitOffset + i * 7;
        const int byte = bit / 8;
        const int shift = bit % 8;
        if (byte >= data.size())
            break;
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
            out.append(QChar(gsmBasicChar(s)));
            continue;
        }
        if (i + 1 >= septets.size()) {
            out.append(u' ');
            break;
        }
        const quint8 next = septets[++i];
        const char16_t ext = gsmExtensionChar(next);
        out.append(QChar(ext ? ext : gsmBasicChar(next)));
    }
    return out;
}

bool semiOctetDigits(const QByteArray &value, int digits, QString *out)
{
    for (int i = 0; i < digits; ++i) {
        const quint8 o = static_cast<quint8>(value[i / 2]);
        const int nibble = (i % 2) ? (o >> 4) : (o & 0x0F);
        if (nibble == 0xF)
            return false;
        out->append(QLatin1Char(kSemiOctetDigits[nibble]));
    }
    return true;
}

bool hexOctets(QByteArrayView hex, QByteArray *out, QString *error)
{
    const QByteArrayView trimmed = hex.trimmed();
    if (trimmed.isEmpty())
        return fail(error, "PDU", QStringLiteral("empty"));
    if (trimmed.size() % 2)
        return fail(error, "PDU", QStringLiteral("odd number of hex digits"));
    for (const char c : trimmed) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return fail(error, "PDU", QStringLiteral("not a hexadecimal string"));
    }
    *out = QByteArray::fromHex(trimmed.toByteArray());
    return true;
}

bool codingOf(int dcs, UserDataCoding *coding, int *messageClass)
{
    *coding = UserDataCoding::Gsm7;
    *messageClass = -1;
    const int group = dcs >> 4;
    if (group <= 0x07) { // general data coding, or automatic deletion (01xx)
        const int bits = (dcs >> 2) & 0x03;
        // 11 is reserved: default alphabet
        *coding = bits == 1 ? UserDataCoding::Data8 : bits == 2 ? UserDataCoding::Ucs2 : UserDataCoding::Gsm7;
        if (dcs & 0x10)
            *messageClass = dcs & 0x03;
        return !(dcs & 0x20);
    }
    if (group == 0x0E) { // message waiting, UCS2
        *coding = UserDataCoding::Ucs2;
    } else if (group == 0x0F) { // data coding / message class
        *coding = (dcs & 0x04) ? UserDataCoding::Data8 : UserDataCoding::Gsm7;
        *messageClass = dcs & 0x03;
    } // 1000..1011 reserved and 1100/1101 message waiting: default alphabet
    return true;
}

bool readServiceCentre(FieldReader &in, QString *smsc)
{
    int length = 0;
    if (!in.octet("SMSC", &length, QStringLiteral("address length")))
        return false;
    if (length == 0)
        return true;
    if (length > kMaxSmscOctets)
        return in.fail("SMSC", QStringLiteral("address length %1 exceeds 11 octets").arg(length));
    QByteArray address;
    if (!in.octets("SMSC", length, &address, QStringLiteral("address length")))
        return false;
    const int toa = static_cast<quint8>(address[0]);
    const QByteArray value = address.mid(1);
    int digits = value.size() * 2;
    if (digits > 0 && (static_cast<quint8>(value.back()) >> 4) == 0xF)
        --digits;
    if (typeOfNumber(toa) == kTonInternational)
        smsc->append(u'+');
    if (!semiOctetDigits(value, digits, smsc))
        return in.fail("SMSC", QStringLiteral("filler digit inside the address"));
    return true;
}

// Length in semi-octets, type of address, value. An alphanumeric value is packed septets; '+' goes in
// front of an international number.
bool readAddress(FieldReader &in, const char *field, QString *text, int *type)
{
    QByteArray header;
    if (!in.octets(field, 2, &header, QStringLiteral("address header")))
        return false;
    const int digits = static_cast<quint8>(header[0]);
    *type = static_cast<quint8>(header[1]);
    if (digits > kMaxAddressDigits)
        return in.fail(field, QStringLiteral("address length %1 exceeds 20 digits").arg(digits));
    QByteArray value;
    if (!in.octets(field, (digits + 1) / 2, &value, QStringLiteral("address length")))
        return false;
    text->clear();
    if (typeOfNumber(*type) == kTonAlphanumeric) {
        *text = gsmText(unpackSeptets(value, 0, digits * 4 / 7));
        return true;
    }
    if (typeOfNumber(*type) == kTonInternational)
        text->append(u'+');
    if (!semiOctetDigits(value, digits, text))
        return in.fail(field, QStringLiteral("filler digit inside the address"));
    return true;
}

bool readDataCoding(FieldReader &in, int *dcs, UserDataCoding *coding, int *messageClass)
{
    if (!in.octet("TP-DCS", dcs))
        return false;
    int ignoredClass = -1;
    if (!codingOf(*dcs, coding, messageClass ? messageClass : &ignoredClass))
        return in.fail("TP-DCS",
                       QStringLiteral("compressed user data is not supported (%1)").arg(hexOctet(*dcs)));
    return true;
}

bool readConcatenation(const FieldReader &in, const HeaderElement &element, Concatenation *out)
{
    const bool sixteen = element.id == kIeiConcat16;
    const int expected = sixteen ? 4 : 3;
    if (element.data.size() != expected)
        return in.fail("TP-UDH", QStringLiteral("concatenation element %1 has length %2, expected %3")
                                     .arg(hexOctet(element.id))
                                     .arg(element.data.size())
                                     .arg(expected));
    const auto at = [&element](int k) { return static_cast<int>(static_cast<quint8>(element.data[k])); };
    const int total = at(expected - 2);
    const int sequence = at(expected - 1);
    *out = Concatenation();
    if (total == 0 || sequence == 0 || sequence > total)
        return true;
    out->reference = sixteen ? (at(0) << 8) | at(1) : at(0);
    out->total = total;
    out->sequence = sequence;
    out->sixteenBit = sixteen;
    return true;
}

bool readUserData(FieldReader &in, UserDataCoding coding, bool hasHeader, QString *text,
                  QVector<HeaderElement> *elements, const ElementCheck &check, int *trailing)
{
    const bool septets = coding == UserDataCoding::Gsm7;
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
    if (trailing)
        *trailing = in.remaining();
    else if (in.remaining() > 0)
        return in.fail("TP-UD", QStringLiteral("%1 octets after the user data").arg(in.remaining()));
    int headerOctets = 0;
    FieldReader udReader = in.over(ud, "user data");
    if (hasHeader && !readUserDataHeader(udReader, elements, &headerOctets, check))
        return false;
    return readText(in, coding, ud, udl, headerOctets, text);
}

} // namespace pdu::detail
