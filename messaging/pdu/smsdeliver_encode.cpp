// SMS-DELIVER and SMS-STATUS-REPORT encoding, for the modem simulator and the tests: the reverse of
// smsdeliver.cpp, refusing what a receiver could not read back, with the field named.
#include "messaging/pdu/smsdeliver.h"

#include "messaging/pdu/fieldreader.h"
#include "messaging/pdu/gsm7alphabet.h"
#include "messaging/pdu/pdulimits.h"

namespace pdu {

namespace {

using detail::codingOf;
using detail::fail;
using detail::hexOctet;
using detail::kGsmEscape;
using detail::kIeiConcat16;
using detail::kIeiConcat8;
using detail::kMaxAddressDigits;
using detail::kMaxSeptets;
using detail::kMaxSmscOctets;
using detail::kMaxUserDataOctets;
using detail::kMaxZoneQuarters;
using detail::kSemiOctetDigits;
using detail::kTimeStampOctets;
using detail::kTonAlphanumeric;
using detail::kTonInternational;
using detail::readAddress;
using detail::typeOfNumber;

// TS 23.040 9.1.2.5: an alphanumeric address of 20 semi-octets holds 11 septets.
constexpr int kMaxAddressSeptets = kMaxAddressDigits * 4 / 7;
constexpr int kTypeInternational = 0x91;
constexpr int kTypeUnknown = 0x81;
constexpr int kTypeAlphanumeric = 0xD0;

bool octetValue(const char *field, int value, QString *error)
{
    if (value < 0 || value > 0xFF)
        return fail(error, field, QStringLiteral("%1 does not fit one octet").arg(value));
    return true;
}

QString codePoint(QChar c)
{
    return QStringLiteral("U+")
           + QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// TS 23.038 6.2.1, 6.2.1.1: default-alphabet septets, escape pairs for the extension table.
bool toSeptets(const char *field, const QString &text, QVector<quint8> *out, QString *error)
{
    out->reserve(text.size());
    for (const QChar c : text) {
        const int basic = detail::gsmBasicCode(c.unicode());
        if (basic >= 0) {
            out->append(static_cast<quint8>(basic));
            continue;
        }
        const int ext = detail::gsmExtensionCode(c.unicode());
        if (ext < 0)
            return fail(error, field, codePoint(c) + QStringLiteral(" is not in the GSM 7-bit alphabet"));
        out->append(kGsmEscape);
        out->append(static_cast<quint8>(ext));
    }
    return true;
}

// Packs septets least significant bit first from `bitOffset` bits into `out` (TS 23.038 6.1.2.1.1).
void packSeptets(const QVector<quint8> &septets, int bitOffset, QByteArray &out)
{
    int bit = bitOffset;
    for (const quint8 septet : septets) {
        const int byte = bit / 8;
        const int shift = bit % 8;
        out[byte] = static_cast<char>(static_cast<quint8>(out[byte]) | ((septet << shift) & 0xFF));
        if (shift > 1)
            out[byte + 1] = static_cast<char>(static_cast<quint8>(out[byte + 1]) | (septet >> (8 - shift)));
        bit += 7;
    }
}

// Semi-octet value of an address digit, or -1.
int digitValue(QChar c)
{
    for (int i = 0; i < 15; ++i) {
        if (c == QLatin1Char(kSemiOctetDigits[i]))
            return i;
    }
    return -1;
}

bool appendDigits(QByteArray &out, const char *field, const QString &digits, QString *error)
{
    for (int i = 0; i < digits.size(); i += 2) {
        int nibbles[2] = {0xF, 0xF};
        for (int k = 0; k < 2 && i + k < digits.size(); ++k) {
            nibbles[k] = digitValue(digits[i + k]);
            if (nibbles[k] < 0)
                return fail(error, field, QStringLiteral("'%1' is not an address digit").arg(digits[i + k]));
        }
        out.append(static_cast<char>((nibbles[1] << 4) | nibbles[0]));
    }
    return true;
}

// TS 27.005 3.1 / TS 24.011 8.2.5.1: the SMSC part, "00" when there is none.
bool appendServiceCentre(QByteArray &out, const QString &smsc, QString *error)
{
    if (smsc.isEmpty()) {
        out.append('\0');
        return true;
    }
    const bool international = smsc.startsWith(u'+');
    const QString digits = international ? smsc.mid(1) : smsc;
    if ((digits.size() + 1) / 2 + 1 > kMaxSmscOctets)
        return fail(error, "SMSC", QStringLiteral("%1 digits exceed 20").arg(digits.size()));
    QByteArray value;
    if (!appendDigits(value, "SMSC", digits, error))
        return false;
    out.append(static_cast<char>(value.size() + 1));
    out.append(static_cast<char>(international ? kTypeInternational : kTypeUnknown));
    out.append(value);
    return true;
}

bool isAddressDigits(const QString &s)
{
    for (const QChar c : s) {
        if (digitValue(c) < 0)
            return false;
    }
    return true;
}

// TS 23.040 9.1.2.5, as readAddress reads it back.
bool appendAddress(QByteArray &out, const char *field, const QString &text, int type, QString *error)
{
    if (type < 0) {
        if (text.startsWith(u'+') && text.size() > 1 && isAddressDigits(text.mid(1)))
            type = kTypeInternational;
        else if (isAddressDigits(text))
            type = kTypeUnknown;
        else
            type = kTypeAlphanumeric;
    }
    if (!octetValue(field, type, error))
        return false;
    if (typeOfNumber(type) == kTonAlphanumeric) {
        QVector<quint8> septets;
        if (!toSeptets(field, text, &septets, error))
            return false;
        if (septets.size() > kMaxAddressSeptets)
            return fail(error, field, QStringLiteral("%1 septets exceed 11").arg(septets.size()));
        const int digits = (septets.size() * 7 + 3) / 4;
        QByteArray value((digits + 1) / 2, '\0');
        packSeptets(septets, 0, value);
        out.append(static_cast<char>(digits));
        out.append(static_cast<char>(type));
        out.append(value);
        return true;
    }
    const QString digits = typeOfNumber(type) == kTonInternational && text.startsWith(u'+') ? text.mid(1)
                                                                                            : text;
    if (digits.size() > kMaxAddressDigits)
        return fail(error, field, QStringLiteral("%1 digits exceed 20").arg(digits.size()));
    out.append(static_cast<char>(digits.size()));
    out.append(static_cast<char>(type));
    return appendDigits(out, field, digits, error);
}

// TS 23.040 9.2.3.11, as timeStamp() reads it back; a null time is written as zeros, which read
// back as null.
bool appendTimeStamp(QByteArray &out, const char *field, const QDateTime &t, QString *error)
{
    if (!t.isValid()) {
        out.append(QByteArray(kTimeStampOctets, '\0'));
        return true;
    }
    const int offset = t.offsetFromUtc();
    const int quarters = (offset < 0 ? -offset : offset) / (15 * 60);
    if (offset % (15 * 60) != 0 || quarters > kMaxZoneQuarters)
        return fail(error, field,
                    QStringLiteral("offset of %1 seconds is no quarter hour within 14 hours").arg(offset));
    const QDate d = t.date();
    const QTime h = t.time();
    if (d.year() < 2000 || d.year() > 2099)
        return fail(error, field, QStringLiteral("year %1 outside 2000-2099").arg(d.year()));
    const auto swapped = [](int v) { return static_cast<char>(((v % 10) << 4) | (v / 10)); };
    for (const int v : {d.year() - 2000, d.month(), d.day(), h.hour(), h.minute(), h.second()})
        out.append(swapped(v));
    out.append(static_cast<char>(((quarters % 10) << 4) | (quarters / 10) | (offset < 0 ? 0x08 : 0)));
    return true;
}

bool headerBytes(const QVector<HeaderElement> &elements, const Concatenation &concat, QByteArray *out,
                 QString *error)
{
    QByteArray body;
    for (const HeaderElement &e : elements) {
        if (!octetValue("TP-UDH", e.id, error))
            return false;
        if (e.data.size() > 0xFF)
            return fail(error, "TP-UDH",
                        QStringLiteral("information element %1 longer than 255 octets").arg(hexOctet(e.id)));
        body.append(static_cast<char>(e.id));
        body.append(static_cast<char>(e.data.size()));
        body.append(e.data);
    }
    if (concat.total > 0) {
        const int maxReference = concat.sixteenBit ? 0xFFFF : 0xFF;
        if (concat.total > 0xFF || concat.sequence < 1 || concat.sequence > concat.total
            || concat.reference < 0 || concat.reference > maxReference)
            return fail(error, "TP-UDH",
                        QStringLiteral("concatenation reference %1, part %2 of %3 out of range")
                            .arg(concat.reference)
                            .arg(concat.sequence)
                            .arg(concat.total));
        body.append(static_cast<char>(concat.sixteenBit ? kIeiConcat16 : kIeiConcat8));
        body.append(static_cast<char>(concat.sixteenBit ? 4 : 3));
        if (concat.sixteenBit)
            body.append(static_cast<char>(concat.reference >> 8));
        body.append(static_cast<char>(concat.reference & 0xFF));
        body.append(static_cast<char>(concat.total));
        body.append(static_cast<char>(concat.sequence));
    }
    out->clear();
    if (body.isEmpty())
        return true;
    if (body.size() >= kMaxUserDataOctets)
        return fail(error, "TP-UDHL", QStringLiteral("header of %1 octets leaves no room").arg(body.size()));
    out->append(static_cast<char>(body.size()));
    out->append(body);
    return true;
}

// TP-UDL and TP-UD for `text` after `header` (UDHL included, or empty).
bool appendUserData(QByteArray &out, UserDataCoding coding, const QString &text, const QByteArray &header,
                    QString *error)
{
    if (coding == UserDataCoding::Gsm7) {
        QVector<quint8> septets;
        if (!toSeptets("TP-UD", text, &septets, error))
            return false;
        const int headerSeptets = (header.size() * 8 + 6) / 7;
        const int udl = headerSeptets + septets.size();
        if (udl > kMaxSeptets)
            return fail(error, "TP-UDL", QStringLiteral("%1 septets exceed 160").arg(udl));
        QByteArray ud((udl * 7 + 7) / 8, '\0');
        for (int i = 0; i < header.size(); ++i)
            ud[i] = header[i];
        packSeptets(septets, headerSeptets * 7, ud);
        out.append(static_cast<char>(udl));
        out.append(ud);
        return true;
    }
    QByteArray ud = header;
    for (const QChar c : text) {
        if (coding == UserDataCoding::Data8) {
            if (c.unicode() > 0xFF)
                return fail(error, "TP-UD", codePoint(c) + QStringLiteral(" is no octet of 8-bit data"));
            ud.append(static_cast<char>(c.unicode()));
        } else {
            ud.append(static_cast<char>(c.unicode() >> 8));
            ud.append(static_cast<char>(c.unicode() & 0xFF));
        }
    }
    if (ud.size() > kMaxUserDataOctets)
        return fail(error, "TP-UDL", QStringLiteral("%1 octets exceed 140").arg(ud.size()));
    out.append(static_cast<char>(ud.size()));
    out.append(ud);
    return true;
}

bool dataCodingFor(const char *field, int dcs, UserDataCoding *coding, QString *error)
{
    int messageClass = -1;
    if (!octetValue(field, dcs, error))
        return false;
    if (!codingOf(dcs, coding, &messageClass))
        return fail(error, field,
                    QStringLiteral("compressed user data is not supported (%1)").arg(hexOctet(dcs)));
    return true;
}

} // namespace

bool encodeDeliver(const DeliverMessage &m, QByteArray *hex, QString *error)
{
    QByteArray header;
    UserDataCoding coding = UserDataCoding::Gsm7;
    if (!headerBytes(m.headerElements, m.concat, &header, error) || !octetValue("TP-PID", m.protocolId, error)
        || !dataCodingFor("TP-DCS", m.dataCoding, &coding, error))
        return false;
    QByteArray out;
    if (!appendServiceCentre(out, m.smsc, error))
        return false;
    quint8 first = 0x00; // SMS-DELIVER
    if (!m.moreMessages)
        first |= 0x04;
    if (m.statusReportIndication)
        first |= 0x20;
    if (!header.isEmpty())
        first |= 0x40;
    if (m.replyPath)
        first |= 0x80;
    out.append(static_cast<char>(first));
    if (!appendAddress(out, "TP-OA", m.sender, m.senderType, error))
        return false;
    out.append(static_cast<char>(m.protocolId));
    out.append(static_cast<char>(m.dataCoding));
    if (!appendTimeStamp(out, "TP-SCTS", m.timestamp, error)
        || !appendUserData(out, coding, m.text, header, error))
        return false;
    *hex = out.toHex().toUpper();
    return true;
}

bool encodeStatusReport(const StatusReport &r, QByteArray *hex, QString *error)
{
    // TS 23.040 9.2.3.27: a field goes out only when TP-PI announces it, so one the report holds
    // but TP-PI leaves out would be lost.
    const int pi = r.parameterIndicator;
    const bool hasUserData = !r.text.isEmpty() || !r.headerElements.isEmpty();
    if (pi < 0 && (r.protocolId || r.dataCoding || hasUserData))
        return fail(error, "TP-PI",
                    QStringLiteral("absent, yet the report carries fields it would announce"));
    if (pi > 0xFF)
        return fail(error, "TP-PI", QStringLiteral("%1 does not fit one octet").arg(pi));
    if (pi >= 0
        && ((!(pi & 0x01) && r.protocolId) || (!(pi & 0x02) && r.dataCoding)
            || (!(pi & 0x04) && hasUserData)))
        return fail(error, "TP-PI",
                    hexOctet(pi) + QStringLiteral(" does not announce every field the report carries"));
    QByteArray header;
    UserDataCoding coding = UserDataCoding::Gsm7;
    if (!octetValue("TP-MR", r.messageReference, error) || !octetValue("TP-ST", r.status, error)
        || !octetValue("TP-PID", r.protocolId, error)
        || !dataCodingFor("TP-DCS", r.dataCoding, &coding, error)
        || !headerBytes(r.headerElements, Concatenation(), &header, error))
        return false;
    QByteArray out;
    if (!appendServiceCentre(out, r.smsc, error))
        return false;
    quint8 first = 0x02; // SMS-STATUS-REPORT
    if (!r.moreMessages)
        first |= 0x04;
    if (r.commandResult)
        first |= 0x20;
    if (!header.isEmpty())
        first |= 0x40;
    out.append(static_cast<char>(first));
    out.append(static_cast<char>(r.messageReference));
    if (!appendAddress(out, "TP-RA", r.recipient, r.recipientType, error)
        || !appendTimeStamp(out, "TP-SCTS", r.serviceCentreTime, error)
        || !appendTimeStamp(out, "TP-DT", r.dischargeTime, error))
        return false;
    out.append(static_cast<char>(r.status));
    if (pi >= 0) {
        out.append(static_cast<char>(pi));
        if (pi & 0x80)
            out.append('\0'); // an extension octet with nothing announced
        if (pi & 0x01)
            out.append(static_cast<char>(r.protocolId));
        if (pi & 0x02)
            out.append(static_cast<char>(r.dataCoding));
        if ((pi & 0x04) && !appendUserData(out, coding, r.text, header, error))
            return false;
    }
    *hex = out.toHex().toUpper();
    return true;
}

} // namespace pdu
