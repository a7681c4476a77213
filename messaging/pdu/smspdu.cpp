// SMS-SUBMIT encoding; the decoder is in smspdu_decode.cpp.
#include "messaging/pdu/smspdu.h"

#include "messaging/pdu/gsm7alphabet.h"
#include "messaging/pdu/pdulimits.h"

namespace pdu {

namespace {

using detail::kGsmEscape;

// Capacities of one SMS (TS 23.040 9.2.3.16: 140 octets of user data).
constexpr int kGsmSingle = detail::kMaxSeptets;
constexpr int kUcs2Single = 70;
// With a 6-octet concatenation header: 153 septets after the fill bit, 134 octets = 67 UCS2 units.
constexpr int kGsmPart = 153;
constexpr int kUcs2Part = 67;
constexpr int kMaxParts = 255;
using detail::kMaxAddressDigits;

// The text as it travels: septets (escape pairs included) or UTF-16 code units.
struct Units
{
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
    QVector<int> starts {0};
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

int singleCapacity(Coding c)
{
    return c == Coding::Gsm7 ? kGsmSingle : kUcs2Single;
}
int partCapacity(Coding c)
{
    return c == Coding::Gsm7 ? kGsmPart : kUcs2Part;
}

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
    info.parts = info.units <= info.singleCapacity ? 1 : splitPoints(u, partCapacity(u.coding)).size();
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

    QVector<int> starts {0};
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
        const QByteArray header = split ? concatHeader(request.concatReference, total, p + 1) : QByteArray();
        const QByteArray tpdu = head + userData(u, from, to, header);
        SubmitPart part;
        part.hex = "00" + tpdu.toHex().toUpper();
        part.tpduLength = tpdu.size();
        result.parts.append(part);
    }
    return result;
}

} // namespace pdu
