// Fuzzes the SMS-SUBMIT encoder against its decoder: whatever text and options go in, every part
// must decode, and the parts together must give back the recipient and the text, numbered and
// counted as analyseText promised.
//
// Input: one flags byte (bits 0-1 the kind: text, flash, multipart; bit 2 a status report; bits 3-4
// how the text is read: Latin-1, UTF-8, UTF-16LE, or default-alphabet septets with bytes from 0x80
// standing for the extension characters), the concatenation reference, the validity period, the
// recipient up to a NUL byte, then the text.
//
// Longer by hand, from build-fuzz:  bin/fuzz_pdu_roundtrip -max_total_time=600 -jobs=2 fuzz/corpus-pdu_roundtrip ../fuzz/corpus/pdu_roundtrip
#include "messaging/pdu/gsm7alphabet.h"
#include "messaging/pdu/smspdu.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *what, const pdu::SubmitRequest &r, const QString &detail)
{
    std::fprintf(stderr, "%s\nrecipient: %s\ntext: %s\n%s\n", what, qPrintable(r.destination),
                 qPrintable(r.text), qPrintable(detail));
    std::abort();
}

QString septetText(const QByteArray &bytes)
{
    static const char16_t kExtension[] = u"\f^{}\\[~]|\u20AC";
    QString out;
    for (const char b : bytes) {
        const auto v = static_cast<quint8>(b);
        out += v < 0x80 ? QChar(pdu::detail::gsmBasicChar(v)) : QChar(kExtension[v % 10]);
    }
    return out;
}

QString textFrom(const QByteArray &bytes, int how)
{
    switch (how) {
    case 0:
        return QString::fromLatin1(bytes);
    case 1:
        return QString::fromUtf8(bytes);
    case 2:
        return QString(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
    default:
        return septetText(bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const quint8 flags = data[0];
    pdu::SubmitRequest req;
    const int kind = flags & 0x03;
    req.kind = kind == 1   ? pdu::MessageKind::Flash
               : kind == 2 ? pdu::MessageKind::Multipart
                           : pdu::MessageKind::Text;
    req.statusReport = flags & 0x04;
    req.concatReference = data[1];
    req.validityPeriod = data[2];
    const QByteArray rest = input.mid(3);
    const qsizetype nul = rest.indexOf('\0');
    req.destination = QString::fromLatin1(nul < 0 ? rest : rest.left(nul));
    req.text = nul < 0 ? QString() : textFrom(rest.mid(nul + 1), (flags >> 3) & 0x03);

    const pdu::EncodeResult e = pdu::encodeSubmit(req);
    const pdu::TextInfo info = pdu::analyseText(req.text);
    if (req.destination.isEmpty()) {
        if (e.status != pdu::EncodeStatus::NoRecipient)
            broken("an empty recipient was not refused", req, QString());
        return 0;
    }
    if (!pdu::isValidRecipient(req.destination)) {
        if (e.status != pdu::EncodeStatus::InvalidRecipient)
            broken("an invalid recipient was not refused", req, QString());
        return 0;
    }
    if (req.kind == pdu::MessageKind::Text && info.units > info.singleCapacity) {
        if (e.status != pdu::EncodeStatus::TextTooLong)
            broken("a text too long for one SMS was not refused", req, QString());
        return 0;
    }
    if (info.parts > 255) {
        if (e.status != pdu::EncodeStatus::TooManyParts)
            broken("a text of more than 255 parts was not refused", req, QString());
        return 0;
    }
    if (e.status != pdu::EncodeStatus::Ok)
        broken("a valid request was refused", req, QString::number(int(e.status)));
    if (e.parts.size() != info.parts || e.coding != info.coding)
        broken("parts or coding differ from analyseText", req,
               QStringLiteral("%1 parts, analyseText said %2").arg(e.parts.size()).arg(info.parts));

    const bool split = e.parts.size() > 1;
    QString text;
    for (qsizetype i = 0; i < e.parts.size(); ++i) {
        const pdu::SubmitPart &part = e.parts[i];
        if (!part.hex.startsWith("00") || part.hex.size() != 2 + 2 * part.tpduLength)
            broken("a part's length does not match its PDU", req, QString::fromLatin1(part.hex));
        const pdu::DecodeResult d = pdu::decodeSubmit(part.hex);
        if (!d.ok)
            broken("an encoded part does not decode", req,
                   d.error + QStringLiteral(" in ") + QString::fromLatin1(part.hex));
        const pdu::DecodedSubmit &s = d.submit;
        if (s.destination != req.destination)
            broken("the recipient changed", req, s.destination);
        if (s.tpduLength != part.tpduLength || s.statusReport != req.statusReport || s.coding != e.coding
            || s.validityPeriodFormat != 2)
            broken("a header field changed", req, QString::fromLatin1(part.hex));
        if ((s.messageClass == 0) != (req.kind == pdu::MessageKind::Flash))
            broken("the flash class changed", req, QString::fromLatin1(part.hex));
        if (s.concatenated != split || s.hasUdh != split)
            broken("a part is concatenated when the message is not, or the reverse", req,
                   QString::fromLatin1(part.hex));
        if (split
            && (s.concatTotal != e.parts.size() || s.concatPart != i + 1
                || s.concatReference != req.concatReference))
            broken("a part is numbered wrongly", req, QString::fromLatin1(part.hex));
        text += s.text;
    }
    if (text != req.text)
        broken("the text changed", req, text);
    return 0;
}
