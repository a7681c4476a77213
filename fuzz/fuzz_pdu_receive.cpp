// Fuzzes the receiving side: the SMS-DELIVER and SMS-STATUS-REPORT decoders, the reassembler and the
// line parsers for +CMTI, +CDSI, +CDS, +CMT, +CMGL, +CMGR and +CPMS, with whatever a modem could send.
//
// Input: lines (split at '\n'), as a modem hands them over. Each line is tried as the hex text of a PDU,
// as the octets of one (their hex) and as an answer line. The decoders must never crash; a refusal
// must name the field it stopped at; a message or report they read must encode again and decode to
// the same thing. Read leniently (as stored PDUs are, by their own structure), a PDU the strict
// decoders read must give the same with nothing left over, and one with octets left over must read
// strictly, to the same thing, once those octets are cut off. The messages read go to one reassembler,
// whose waiting groups must stay consistent. A line the parsers accept must give values in their ranges.
//
// Longer by hand, from build-fuzz:  bin/fuzz_pdu_receive -max_total_time=600 -jobs=2 fuzz/corpus-pdu_receive ../fuzz/corpus/pdu_receive
#include "messaging/modem/atparser.h"
#include "messaging/pdu/smsdeliver.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *what, const QByteArray &input, const QString &detail)
{
    std::fprintf(stderr, "%s\ninput: %s\n%s\n", what, input.constData(), qPrintable(detail));
    std::abort();
}

void checkRefusal(const QByteArray &hex, const QString &error)
{
    // Whoever reads the error must learn where the PDU went wrong.
    static const QRegularExpression field(QStringLiteral("^(PDU|SMSC|TP-[A-Z]+): \\S"));
    if (!field.match(error).hasMatch())
        broken("a refusal that names no field", hex, error);
}

// `hex` without its last `octets` octets; empty when it is no hex.
QByteArray cutOff(const QByteArray &hex, int octets)
{
    const QByteArray data = QByteArray::fromHex(hex.trimmed());
    return data.left(data.size() - octets).toHex();
}

// The lenient reading against the strict one (`strictOk`, `strict`), for either decoder.
template<typename Message, typename Decode, typename DecodeLeniently>
void checkLenient(const QByteArray &hex, bool strictOk, const Message &strict, Decode decode,
                  DecodeLeniently decodeLeniently)
{
    Message lenient;
    QString error;
    int trailing = -1;
    if (!decodeLeniently(hex, &lenient, &error, &trailing)) {
        checkRefusal(hex, error);
        if (strictOk)
            broken("read strictly, refused leniently", hex, error);
        return;
    }
    if (strictOk) {
        if (trailing != 0 || lenient != strict)
            broken("read strictly, read otherwise leniently", hex, QString::number(trailing));
        return;
    }
    Message back;
    if (trailing <= 0 || !decode(cutOff(hex, trailing), &back, &error) || back != lenient)
        broken("a lenient reading that is no strict one of what it read", hex, error);
}

void checkDeliver(const QByteArray &hex, pdu::Reassembler &reassembler, int *added)
{
    pdu::DeliverMessage m;
    QString error;
    const bool read = pdu::decodeDeliver(hex, &m, &error);
    checkLenient(
        hex, read, m,
        [](QByteArrayView h, pdu::DeliverMessage *out, QString *e) { return pdu::decodeDeliver(h, out, e); },
        [](QByteArrayView h, pdu::DeliverMessage *out, QString *e, int *t) {
            return pdu::decodeDeliver(h, out, e, t);
        });
    if (!read) {
        checkRefusal(hex, error);
        return;
    }
    if (pdu::tpduLength(hex) < 0)
        broken("a decoded PDU without a TPDU length", hex, QString());
    QByteArray again;
    if (!pdu::encodeDeliver(m, &again, &error))
        broken("a decoded message that cannot be encoded again", hex, error);
    pdu::DeliverMessage back;
    if (!pdu::decodeDeliver(again, &back, &error))
        broken("a re-encoded message that does not decode", again, error);
    if (back != m)
        broken("the message changed on the way back", hex, QString::fromLatin1(again));
    pdu::DeliverMessage whole;
    reassembler.add(m, &whole);
    ++*added;
}

void checkStatusReport(const QByteArray &hex)
{
    pdu::StatusReport r;
    QString error;
    const bool read = pdu::decodeStatusReport(hex, &r, &error);
    checkLenient(
        hex, read, r,
        [](QByteArrayView h, pdu::StatusReport *out, QString *e) {
            return pdu::decodeStatusReport(h, out, e);
        },
        [](QByteArrayView h, pdu::StatusReport *out, QString *e, int *t) {
            return pdu::decodeStatusReport(h, out, e, t);
        });
    if (!read) {
        checkRefusal(hex, error);
        return;
    }
    QByteArray again;
    if (!pdu::encodeStatusReport(r, &again, &error))
        broken("a decoded report that cannot be encoded again", hex, error);
    pdu::StatusReport back;
    if (!pdu::decodeStatusReport(again, &back, &error))
        broken("a re-encoded report that does not decode", again, error);
    if (back != r)
        broken("the report changed on the way back", hex, QString::fromLatin1(again));
    if (pdu::statusText(r.status).isEmpty())
        broken("a status without words", hex, QString::number(r.status));
}

void checkLine(const QByteArray &line)
{
    QByteArray storage;
    QByteArray alpha;
    int index = -1;
    int stat = -1;
    int length = -1;
    const auto lengthOk = [&length] { return length >= 1 && length <= 255; };
    if ((at::parseNewMessageIndication(line, &storage, &index)
         || at::parseStatusReportIndication(line, &storage, &index))
        && (storage.isEmpty() || index < 0))
        broken("a stored-message indication without memory or index", line, QString());
    if (at::parseStatusReportHeader(line, &length) && !lengthOk())
        broken("a +CDS length out of range", line, QString::number(length));
    if (at::parseDeliverHeader(line, &alpha, &length) && !lengthOk())
        broken("a +CMT length out of range", line, QString::number(length));
    if (at::parseListHeader(line, &index, &stat, &alpha, &length)
        && (index < 0 || stat < 0 || stat > 3 || !lengthOk()))
        broken("a +CMGL header out of range", line, QString());
    if (at::parseReadHeader(line, &stat, &alpha, &length) && (stat < 0 || stat > 3 || !lengthOk()))
        broken("a +CMGR header out of range", line, QString());
    QList<at::StorageUse> uses;
    if (at::parseStorageUse(line, &uses)) {
        if (uses.isEmpty() || uses.size() > 3)
            broken("a +CPMS answer with no or too many memories", line, QString());
        for (const at::StorageUse &u : uses) {
            if (u.used < 0 || u.used > u.total)
                broken("a +CPMS memory with more used than room", line, QString());
        }
    }
}

void checkWaitingGroups(const pdu::Reassembler &reassembler, int added, const QByteArray &input)
{
    int held = 0;
    for (const pdu::IncompleteGroup &g : reassembler.incomplete()) {
        if (g.parts.isEmpty() || g.parts.size() >= g.total)
            broken("a waiting group that is empty or complete", input, QString::number(g.parts.size()));
        int previous = 0;
        for (const pdu::DeliverMessage &p : g.parts) {
            if (p.concat.sequence <= previous || p.concat.sequence > g.total || p.sender != g.sender
                || p.concat.reference != g.reference)
                broken("a waiting part out of order or in the wrong group", input, p.sender);
            previous = p.concat.sequence;
        }
        held += g.parts.size();
    }
    if (held > added)
        broken("more parts waiting than were added", input, QString::number(held));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    pdu::Reassembler reassembler;
    int added = 0;
    for (const QByteArray &line : input.split('\n')) {
        for (const QByteArray &hex : {line, line.toHex()}) {
            checkDeliver(hex, reassembler, &added);
            checkStatusReport(hex);
        }
        checkLine(line);
    }
    checkWaitingGroups(reassembler, added, input);
    return 0;
}
