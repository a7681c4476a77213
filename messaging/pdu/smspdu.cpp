#include "smspdu.h"

#include "gsm7alphabet.h"

namespace pdu {

namespace {

using detail::kGsmEscape;

// Capacities of one SMS (TS 23.040 9.2.3.16: 140 octets of user data).
constexpr int kGsmSingle = 160;
constexpr int kUcs2Single = 70;
// With a 6-octet concatenation header: 153 septets after the fill bit, 134 octets = 67 UCS2 units.
constexpr int kGsmPart = 153;
constexpr int kUcs2Part = 67;
constexpr int kMaxParts = 255;
constexpr int kMaxAddressDigits = 20;

// The text as it travels: septets (escape pairs included) or UTF-16 code units.
struct Units {
    Coding coding = Coding::Gsm7;
    QVector<quint16> units;
};

Units toUnits(const QString &text)
{
    Units out;
    out.units.reserve(text.size());
    for (const QChar c : text) {
        const char16_t ch = c.unicode();
        const int basic = detail::gsmBasicCode(ch);
        if (basic >= 0) {
            out.units.append(static_cast<quint16>(basic));
            continue;
        }
        const int ext = detail::gsmExtensionCode(ch);
        if (ext >= 0) {
            out.units.append(kGsmEscape);
            out.units.append(static_cast<quint16>(ext));
            continue;
        }
        // One character outside the default alphabet sends the whole text as UCS2.
        out.coding = Coding::Ucs2;
        out.units.clear();
        for (const QChar u : text)
            out.units.append(u.unicode());
        return out;
    }
    return out;
}

// Start offsets of the parts when `units` is cut into pieces of at most `capacity`, never
// between an escape and its extension septet nor between the halves of a surrogate pair.
QVector<int> splitPoints(const Units &u, int capacity)
{
    QVector<int> starts{0};
    const int n = u.units.size();
    int start = 0;
    while (n - start > capacity) {
        int end = start + capacity;
        const quint16 last = u.units[end - 1];
        if (u.coding == Coding::Gsm7) {
            // Only an escape is ever 0x1B in our septets: extension codes never are.
            if (last == kGsmEscape)
                --end;
        } else if (QChar::isHighSurrogate(last) && QChar::isLowSurrogate(u.units[end])) {
            --end;
        }
        start = end;
        starts.append(start);
    }
    return starts;
}

int singleCapacity(Coding c) { return c == Coding::Gsm7 ? kGsmSingle : kUcs2Single; }
int partCapacity(Coding c) { return c == Coding::Gsm7 ? kGsmPart : kUcs2Part; }

void appendSemiOctets(QByteArray &out, const QString &digits)
{
    for (int i = 0; i < digits.size(); i += 2) {
        const int lo = digits[i].unicode() - u'0';
        const int hi = i + 1 < digits.size() ? digits[i + 1].unicode() - u'0' : 0xF;
        out.append(static_cast<char>((hi << 4) | lo));
    }
}

// TS 23.040 9.1.2.5: address length in digits, type of address, swapped BCD digits.
void appendDestination(QByteArray &out, const QString &destination)
{
    const bool international = destination.startsWith(u'+');
    const QString digits = international ? destination.mid(1) : destination;
    out.append(static_cast<char>(digits.size()));
    out.append(static_cast<char>(international ? 0x91 : 0x81));
    appendSemiOctets(out, digits);
}

// TS 23.038 4: general data coding group, message class 0 when `flash`.
quint8 dataCodingScheme(Coding coding, bool flash)
{
    quint8 dcs = coding == Coding::Gsm7 ? 0x00 : 0x08;
    if (flash)
        dcs |= 0x10; // class meaning present, class 0
    return dcs;
}

// TS 23.040 9.2.3.24.1: concatenated short message, 8-bit reference.
QByteArray concatHeader(quint8 reference, int total, int part)
{
    QByteArray h;
    h.append(char(0x05)); // UDHL
    h.append(char(0x00)); // IEI
    h.append(char(0x03)); // IEDL
    h.append(static_cast<char>(reference));
    h.append(static_cast<char>(total));
    h.append(static_cast<char>(part));
    return h;
}

// User data with its length: UDL, [UDH], text. For GSM the septets are packed after the header
// starting on the next septet boundary (fill bits, TS 23.040 9.2.3.24).
QByteArray userData(const Units &u, int from, int to, const QByteArray &header)
{
    QByteArray out;
    if (u.coding == Coding::Gsm7) {
        const int headerSeptets = (header.size() * 8 + 6) / 7;
        const int udl = headerSeptets + (to - from);
        QByteArray ud((udl * 7 + 7) / 8, '\0');
        for (int i = 0; i < header.size(); ++i)
            ud[i] = header[i];
        // TS 23.038 6.1.2.1.1: septets packed least significant bit first.
        int bit = headerSeptets * 7;
        for (int i = from; i < to; ++i, bit += 7) {
            const unsigned septet = u.units[i] & 0x7F;
            const int byte = bit / 8;
            const int shift = bit % 8;
            ud[byte] = static_cast<char>(static_cast<quint8>(ud[byte]) | ((septet << shift) & 0xFF));
            if (shift > 1)
                ud[byte + 1] = static_cast<char>(static_cast<quint8>(ud[byte + 1]) | (septet >> (8 - shift)));
        }
        out.append(static_cast<char>(udl));
        out.append(ud);
    } else {
        const int udl = header.size() + 2 * (to - from);
        out.append(static_cast<char>(udl));
        out.append(header);
        for (int i = from; i < to; ++i) {
            out.append(static_cast<char>(u.units[i] >> 8));
            out.append(static_cast<char>(u.units[i] & 0xFF));
        }
    }
    return out;
}

} // namespace

bool isValidRecipient(const QString &destination)
{
    const int start = destination.startsWith(u'+') ? 1 : 0;
    const int digits = destination.size() - start;
    if (digits < 1 || digits > kMaxAddressDigits)
        return false;
    for (int i = start; i < destination.size(); ++i) {
        const char16_t c = destination[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

TextInfo analyseText(const QString &text)
{
    const Units u = toUnits(text);
    TextInfo info;
    info.coding = u.coding;
    info.units = u.units.size();
    info.singleCapacity = singleCapacity(u.coding);
    info.parts = info.units <= info.singleCapacity
        ? 1
        : splitPoints(u, partCapacity(u.coding)).size();
    return info;
}

EncodeResult encodeSubmit(const SubmitRequest &request)
{
    EncodeResult result;
    if (request.destination.isEmpty()) {
        result.status = EncodeStatus::NoRecipient;
        return result;
    }
    if (!isValidRecipient(request.destination)) {
        result.status = EncodeStatus::InvalidRecipient;
        return result;
    }

    const Units u = toUnits(request.text);
    result.coding = u.coding;

    QVector<int> starts{0};
    if (u.units.size() > singleCapacity(u.coding)) {
        if (request.kind == MessageKind::Text) {
            result.status = EncodeStatus::TextTooLong;
            return result;
        }
        starts = splitPoints(u, partCapacity(u.coding));
        if (starts.size() > kMaxParts) {
            result.status = EncodeStatus::TooManyParts;
            return result;
        }
    }

    const bool split = starts.size() > 1;
    const bool flash = request.kind == MessageKind::Flash;
    QByteArray head;
    // TS 23.040 9.2.2.2: SMS-SUBMIT (MTI 01), TP-VPF relative (bits 4-3 = 10), TP-SRR bit 5,
    // TP-UDHI bit 6. TP-MR stays 0: the modem assigns the reference.
    quint8 firstOctet = 0x01 | 0x10;
    if (request.statusReport)
        firstOctet |= 0x20;
    if (split)
        firstOctet |= 0x40;
    head.append(static_cast<char>(firstOctet));
    head.append(char(0x00)); // TP-MR
    appendDestination(head, request.destination);
    head.append(char(0x00)); // TP-PID: plain short message
    head.append(static_cast<char>(dataCodingScheme(u.coding, flash)));
    head.append(static_cast<char>(request.validityPeriod));

    const int total = starts.size();
    for (int p = 0; p < total; ++p) {
        const int from = starts[p];
        const int to = p + 1 < total ? starts[p + 1] : u.units.size();
        const QByteArray header = split ? concatHeader(request.concatReference, total, p + 1)
                                        : QByteArray();
        const QByteArray tpdu = head + userData(u, from, to, header);
        SubmitPart part;
        part.hex = "00" + tpdu.toHex().toUpper();
        part.tpduLength = tpdu.size();
        result.parts.append(part);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Decoding

namespace {

class Reader {
public:
    explicit Reader(const QByteArray &data) : m_data(data) {}

    int pos() const { return m_pos; }
    int remaining() const { return m_data.size() - m_pos; }
    bool has(int n) const { return n >= 0 && remaining() >= n; }
    quint8 octet() { return static_cast<quint8>(m_data[m_pos++]); }
    QByteArray take(int n)
    {
        const QByteArray out = m_data.mid(m_pos, n);
        m_pos += n;
        return out;
    }

private:
    const QByteArray &m_data;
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

bool fail(DecodeResult &r, const QString &message)
{
    r.ok = false;
    r.error = message;
    return false;
}

bool decodeInto(const QByteArray &hex, DecodeResult &r)
{
    DecodedSubmit &s = r.submit;
    const QByteArray trimmed = hex.trimmed();
    if (trimmed.isEmpty())
        return fail(r, QStringLiteral("PDU: empty"));
    if (trimmed.size() % 2)
        return fail(r, QStringLiteral("PDU: odd number of hex digits"));
    for (const char c : trimmed) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return fail(r, QStringLiteral("PDU: not a hexadecimal string"));
    }
    const QByteArray data = QByteArray::fromHex(trimmed);
    Reader in(data);

    // SMSC part (TS 27.005 3.3.1, address per TS 24.011 8.2.5.1): length in octets, 0 = the SIM's.
    const int smscLength = in.octet();
    if (smscLength > 0) {
        if (smscLength > 11)
            return fail(r, QStringLiteral("SMSC: address length %1 exceeds 11 octets").arg(smscLength));
        if (!in.has(smscLength))
            return fail(r, QStringLiteral("SMSC: address length beyond end of PDU"));
        const int toa = in.octet();
        const QByteArray value = in.take(smscLength - 1);
        int digits = value.size() * 2;
        if (digits > 0 && (static_cast<quint8>(value.back()) >> 4) == 0xF)
            --digits;
        if (((toa >> 4) & 0x07) == 0x01)
            s.smsc.append(u'+');
        if (!semiOctetDigits(value, digits, &s.smsc))
            return fail(r, QStringLiteral("SMSC: filler digit inside the address"));
    }
    s.tpduLength = in.remaining();

    // TS 23.040 9.2.2.2: first octet.
    if (!in.has(1))
        return fail(r, QStringLiteral("TP-MTI: first octet beyond end of PDU"));
    const quint8 first = in.octet();
    if ((first & 0x03) != 0x01)
        return fail(r, QStringLiteral("TP-MTI: message type %1 is not SMS-SUBMIT").arg(first & 0x03));
    s.validityPeriodFormat = (first >> 3) & 0x03;
    s.statusReport = first & 0x20;
    s.hasUdh = first & 0x40;

    if (!in.has(1))
        return fail(r, QStringLiteral("TP-MR: beyond end of PDU"));
    s.messageReference = in.octet();

    // TS 23.040 9.1.2.5: TP-DA, length in digits.
    if (!in.has(2))
        return fail(r, QStringLiteral("TP-DA: address header beyond end of PDU"));
    const int daDigits = in.octet();
    s.typeOfAddress = in.octet();
    if (daDigits > kMaxAddressDigits)
        return fail(r, QStringLiteral("TP-DA: address length %1 exceeds 20 digits").arg(daDigits));
    const int daOctets = (daDigits + 1) / 2;
    if (!in.has(daOctets))
        return fail(r, QStringLiteral("TP-DA: address length beyond end of PDU"));
    if (!addressText(s.typeOfAddress, in.take(daOctets), daDigits, &s.destination))
        return fail(r, QStringLiteral("TP-DA: filler digit inside the address"));

    if (!in.has(1))
        return fail(r, QStringLiteral("TP-PID: beyond end of PDU"));
    s.protocolId = in.octet();

    // TS 23.038 4: data coding scheme.
    if (!in.has(1))
        return fail(r, QStringLiteral("TP-DCS: beyond end of PDU"));
    const quint8 dcs = in.octet();
    s.dataCoding = dcs;
    enum { Default7, Data8, Ucs2 } alphabet = Default7;
    const int group = dcs >> 4;
    if (group <= 0x07) { // general data coding, or automatic deletion (01xx)
        if (dcs & 0x20)
            return fail(r, QStringLiteral("TP-DCS: compressed user data is not supported (%1)").arg(hexOctet(dcs)));
        const int bits = (dcs >> 2) & 0x03;
        alphabet = bits == 1 ? Data8 : bits == 2 ? Ucs2 : Default7; // 11 reserved: default alphabet
        if (dcs & 0x10)
            s.messageClass = dcs & 0x03;
    } else if (group == 0x0E) { // message waiting, UCS2
        alphabet = Ucs2;
    } else if (group == 0x0F) { // data coding / message class
        alphabet = (dcs & 0x04) ? Data8 : Default7;
        s.messageClass = dcs & 0x03;
    } // 1000..1011 reserved and 1100/1101 message waiting: default alphabet
    s.coding = alphabet == Ucs2 ? Coding::Ucs2 : Coding::Gsm7;
    s.eightBitData = alphabet == Data8;

    // TS 23.040 9.2.3.12: validity period, absent, one octet or seven.
    const int vpOctets = s.validityPeriodFormat == 0 ? 0 : s.validityPeriodFormat == 2 ? 1 : 7;
    if (!in.has(vpOctets))
        return fail(r, QStringLiteral("TP-VP: beyond end of PDU"));
    in.take(vpOctets);

    // TS 23.040 9.2.3.16: user data length, in septets for the default alphabet, else octets.
    if (!in.has(1))
        return fail(r, QStringLiteral("TP-UDL: beyond end of PDU"));
    const int udl = in.octet();
    if (alphabet == Default7 && udl > kGsmSingle)
        return fail(r, QStringLiteral("TP-UDL: %1 septets exceed 160").arg(udl));
    if (alphabet != Default7 && udl > 140)
        return fail(r, QStringLiteral("TP-UDL: %1 octets exceed 140").arg(udl));
    const int udOctets = alphabet == Default7 ? (udl * 7 + 7) / 8 : udl;
    if (!in.has(udOctets))
        return fail(r, QStringLiteral("TP-UD: user data length beyond end of PDU"));
    const QByteArray ud = in.take(udOctets);
    if (in.remaining() > 0)
        return fail(r, QStringLiteral("TP-UD: %1 octets after the user data").arg(in.remaining()));

    // TS 23.040 9.2.3.24: user data header, a sequence of information elements.
    int headerOctets = 0;
    if (s.hasUdh) {
        if (ud.isEmpty())
            return fail(r, QStringLiteral("TP-UDHL: header length beyond user data"));
        const int udhl = static_cast<quint8>(ud[0]);
        headerOctets = udhl + 1;
        if (headerOctets > ud.size())
            return fail(r, QStringLiteral("TP-UDHL: header length beyond user data"));
        int i = 1;
        while (i < headerOctets) {
            if (i + 2 > headerOctets)
                return fail(r, QStringLiteral("TP-UDH: information element beyond header length"));
            const int iei = static_cast<quint8>(ud[i]);
            const int iedl = static_cast<quint8>(ud[i + 1]);
            if (i + 2 + iedl > headerOctets)
                return fail(r, QStringLiteral("TP-UDH: information element %1 beyond header length").arg(hexOctet(iei)));
            const QByteArray ie = ud.mid(i + 2, iedl);
            // TS 23.040 9.2.3.24.1 (8-bit reference) and 9.2.3.24.8 (16-bit reference).
            if (iei == 0x00 || iei == 0x08) {
                const int expected = iei == 0x00 ? 3 : 4;
                if (iedl != expected)
                    return fail(r, QStringLiteral("TP-UDH: concatenation element %1 has length %2, expected %3")
                                       .arg(hexOctet(iei)).arg(iedl).arg(expected));
                const auto at = [&ie](int k) { return static_cast<int>(static_cast<quint8>(ie[k])); };
                const int ref = iei == 0x00 ? at(0) : (at(0) << 8) | at(1);
                const int total = at(expected - 2);
                const int part = at(expected - 1);
                // A zero count, or a part number of zero or beyond the count, makes the
                // receiver ignore the element.
                if (total > 0 && part > 0 && part <= total) {
                    s.concatenated = true;
                    s.concatReference = ref;
                    s.concatTotal = total;
                    s.concatPart = part;
                }
            }
            i += 2 + iedl;
        }
    }

    if (alphabet == Default7) {
        const int headerSeptets = (headerOctets * 8 + 6) / 7;
        if (headerSeptets > udl)
            return fail(r, QStringLiteral("TP-UD: header longer than the user data length"));
        s.text = gsmText(unpackSeptets(ud, headerSeptets * 7, udl - headerSeptets));
    } else {
        const QByteArray body = ud.mid(headerOctets);
        if (alphabet == Data8) {
            s.text = QString::fromLatin1(body);
        } else {
            if (body.size() % 2)
                return fail(r, QStringLiteral("TP-UD: odd number of UCS2 octets"));
            s.text.reserve(body.size() / 2);
            for (int k = 0; k < body.size(); k += 2)
                s.text.append(QChar(static_cast<char16_t>((static_cast<quint8>(body[k]) << 8)
                                                          | static_cast<quint8>(body[k + 1]))));
        }
    }
    r.ok = true;
    return true;
}

} // namespace

DecodeResult decodeSubmit(const QByteArray &hex)
{
    DecodeResult r;
    decodeInto(hex, r);
    return r;
}

} // namespace pdu
