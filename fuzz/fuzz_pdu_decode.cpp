// Fuzzes the SMS-SUBMIT decoder with whatever a modem line or a recorded file could hand it.
//
// Input: the bytes are tried twice, as the hex text AT+CMGS would carry and as the octets of a PDU
// (their hex). The decoder must never crash; a refusal must name the field it stopped at; a PDU it
// reads, once encoded again from what it read, must read back to the same recipient and text.
//
// Longer by hand, from build-fuzz:  bin/fuzz_pdu_decode -max_total_time=600 -jobs=2 fuzz/corpus-pdu_decode ../fuzz/corpus/pdu_decode
#include "messaging/pdu/smspdu.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *what, const QByteArray &hex, const QString &detail)
{
    std::fprintf(stderr, "%s\nPDU: %s\n%s\n", what, hex.constData(), qPrintable(detail));
    std::abort();
}

void check(const QByteArray &hex)
{
    const pdu::DecodeResult r = pdu::decodeSubmit(hex);
    if (!r.ok) {
        // Whoever reads the error must learn where the PDU went wrong.
        static const QRegularExpression field(QStringLiteral("^(PDU|SMSC|TP-[A-Z]+): \\S"));
        if (!field.match(r.error).hasMatch())
            broken("a refusal that names no field", hex, r.error);
        return;
    }
    const pdu::DecodedSubmit &s = r.submit;
    // The encoder writes only digit recipients of type 0x91 or 0x81; other addresses cannot go back.
    if (!pdu::isValidRecipient(s.destination) || (s.typeOfAddress != 0x91 && s.typeOfAddress != 0x81))
        return;

    pdu::SubmitRequest again;
    again.destination = s.destination;
    again.text = s.text;
    again.kind = pdu::MessageKind::Multipart; // 140 octets of Latin-1 may need several UCS2 parts
    again.statusReport = s.statusReport;
    const pdu::EncodeResult e = pdu::encodeSubmit(again);
    if (e.status != pdu::EncodeStatus::Ok || e.parts.isEmpty())
        broken("a decoded message that cannot be encoded again", hex, s.text);
    QString text;
    for (const pdu::SubmitPart &part : e.parts) {
        const pdu::DecodeResult back = pdu::decodeSubmit(part.hex);
        if (!back.ok)
            broken("a re-encoded part that does not decode", part.hex, back.error);
        if (back.submit.destination != s.destination)
            broken("the recipient changed on the way back", hex, back.submit.destination);
        if (back.submit.statusReport != s.statusReport)
            broken("the status report request changed on the way back", hex, QString());
        text += back.submit.text;
    }
    if (text != s.text)
        broken("the text changed on the way back", hex, s.text + QStringLiteral(" -> ") + text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    check(input);
    check(input.toHex());
    return 0;
}
