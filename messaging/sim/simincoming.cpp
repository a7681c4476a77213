// The incoming messages a test or modem-sim describes (JSON), and the PDUs the simulated modem makes
// of them.
#include "messaging/sim/simmodem.h"
#include "messaging/sim/simmodem_p.h"

#include "messaging/pdu/smsdeliver.h"
#include "messaging/pdu/smspdu.h"
#include "messaging/modem/smserrors.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace sms {

using namespace simdetail;

namespace {

// User data that fits one message beside a header of `headerOctets` (TS 23.040 9.2.3.16): septets,
// octets or UCS2 characters.
int unitsPerMessage(pdu::UserDataCoding coding, int headerOctets)
{
    // A Gsm7 message without a header holds 160 septets. A 6-octet header takes (48 + 6) / 7 = 7
    // septets and leaves 153, a 7-octet one takes 8 and leaves 152. For UCS2 the same headers
    // leave 134 / 2 = 67 and 133 / 2 = 66 characters, the odd octet going unused.
    const int octets = 140 - headerOctets;
    switch (coding) {
    case pdu::UserDataCoding::Gsm7:
        return 160 - (headerOctets * 8 + 6) / 7; // the header is padded to a septet boundary
    case pdu::UserDataCoding::Data8:
        return octets;
    case pdu::UserDataCoding::Ucs2:
        break;
    }
    return octets / 2;
}

const char *unitName(pdu::UserDataCoding coding)
{
    return coding == pdu::UserDataCoding::Gsm7    ? "septets"
           : coding == pdu::UserDataCoding::Data8 ? "octets"
                                                  : "UCS2 characters";
}

// One character as a message counts it: a surrogate pair is one, and so is an escaped GSM character.
struct TextToken
{
    // `start` and `length` count UTF-16 units of the text, for cutting it; `units` counts what the
    // token takes up in the message. They differ for "€" in Gsm7, which has length 1 but 2 units.
    int start;
    int length;
    int units;
};

// Tokens cover the text in order without gaps, so any run of them is one substring. `total` is the
// sum of their units. A surrogate without its partner becomes a token of its own.
std::vector<TextToken> tokensOf(const QString &text, pdu::UserDataCoding coding, int *total)
{
    std::vector<TextToken> tokens;
    *total = 0;
    for (int i = 0; i < text.size();) {
        const int length = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()
                               ? 2
                               : 1;
        // A character outside the alphabet counts one here; the encoder refuses it with its name.
        const int units = coding == pdu::UserDataCoding::Gsm7
                              ? qMax(1, pdu::analyseText(text.mid(i, length)).units)
                              : length;
        tokens.push_back({i, length, units});
        *total += units;
        i += length;
    }
    return tokens;
}

// The text of tokens [first, end).
QString pieceOf(const QString &text, const std::vector<TextToken> &tokens, size_t first, size_t end)
{
    return first == end ? QString()
                        : text.mid(tokens[first].start,
                                   tokens[end - 1].start + tokens[end - 1].length - tokens[first].start);
}

// As many parts as the text needs, each filled before the next begins.
void fillInTurn(const QString &text, const std::vector<TextToken> &tokens, int perPart, QStringList *pieces)
{
    // `first` is the token that opens the current part and `units` what that part holds so far.
    size_t first = 0;
    int units = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        // The part is closed before the token that would overflow it, so a two-septet character
        // after 152 septets moves whole to the next part and leaves one septet of the 153 unused.
        if (units + tokens[i].units > perPart) {
            pieces->append(pieceOf(text, tokens, first, i));
            first = i;
            units = 0;
        }
        units += tokens[i].units;
    }
    // The last part is never closed inside the loop. 161 plain septets give a part of 153 there
    // and one of 8 here.
    pieces->append(pieceOf(text, tokens, first, tokens.size()));
}

// `wanted` parts as even as the characters let them be.
bool spreadEvenly(const QString &text, const std::vector<TextToken> &tokens, int total, int wanted,
                  int perPart, pdu::UserDataCoding coding, QStringList *pieces, QString *error)
{
    size_t next = 0;
    int remaining = total;
    // The budget is worked out again for each part from what is left, rounded up, so the longer
    // parts come first: 10 units in 3 parts get budgets of 4, 3 and 3. The last part's budget is
    // all that remains, so no token is left over.
    for (int k = 0; k < wanted; ++k) {
        const int left = wanted - k;
        const int budget = (remaining + left - 1) / left;
        const size_t first = next;
        // The first token is taken even when it alone exceeds the budget, as a two-unit character
        // does with a budget of 1; otherwise the part would stay empty.
        int units = 0;
        // Each later part keeps at least one character.
        while (next < tokens.size() && tokens.size() - next >= size_t(left)
               && (units == 0 || units + tokens[next].units <= budget)) {
            units += tokens[next].units;
            ++next;
        }
        // This happens when there are fewer characters than parts, such as 2 characters for 3
        // parts. It shows at the first part, since each part leaves enough tokens for those after
        // it.
        if (units == 0) {
            *error =
                QStringLiteral("a text of %1 characters cannot fill %2 parts").arg(tokens.size()).arg(wanted);
            return false;
        }
        // The budget follows from the text alone and may exceed what a part holds: 400 septets in
        // 2 parts give 200 each, over the 153 that fit.
        if (units > perPart) {
            *error = QStringLiteral("a text of %1 %2 does not fit %3 parts of %4")
                         .arg(total)
                         .arg(QLatin1String(unitName(coding)))
                         .arg(wanted)
                         .arg(perPart);
            return false;
        }
        pieces->append(pieceOf(text, tokens, first, next));
        remaining -= units;
    }
    return true;
}

// The text in `wanted` parts (0: as many as it needs, filled in turn; else as even as they come). A
// character of the extension table takes two septets and a surrogate pair two UCS2 characters; neither
// is cut in two.
bool splitText(const QString &text, pdu::UserDataCoding coding, int wanted, bool ref16, QStringList *pieces,
               QString *error)
{
    int total = 0;
    const std::vector<TextToken> tokens = tokensOf(text, coding, &total);
    const int single = unitsPerMessage(coding, 0);
    // TS 23.040 9.2.3.24.1 and .8: the concatenation element with its length octets.
    const int perPart = unitsPerMessage(coding, ref16 ? 7 : 6);
    pieces->clear();
    // One message needs no concatenation header and so has the full size: 160 septets go in one,
    // 161 need two parts. An empty text with `wanted` 0 also ends here, as one empty piece, so
    // success always gives at least one piece. Asking for 2 parts splits even a text that would
    // fit one.
    if ((wanted == 0 && total <= single) || wanted == 1) {
        if (total > single) {
            *error = QStringLiteral("a text of %1 %2 does not fit one message (%3)")
                         .arg(total)
                         .arg(QLatin1String(unitName(coding)))
                         .arg(single);
            return false;
        }
        *pieces = QStringList {text};
        return true;
    }
    if (wanted == 0)
        fillInTurn(text, tokens, perPart, pieces);
    else if (!spreadEvenly(text, tokens, total, wanted, perPart, coding, pieces, error))
        return false;
    // The concatenation element has one octet for the number of parts. Filling in turn has no
    // limit of its own, so the count is checked once the pieces are known.
    if (pieces->size() > kMaxParts) {
        *error = QStringLiteral("a text of %1 %2 needs %3 parts, more than %4")
                     .arg(total)
                     .arg(QLatin1String(unitName(coding)))
                     .arg(pieces->size())
                     .arg(kMaxParts);
        return false;
    }
    return true;
}

// JSON numbers arrive as doubles, so 2.0 passes and 2.5 does not. The range is checked before the
// cast because converting a double outside int's range is undefined. `out` is left alone on
// failure.
bool wholeNumber(const QJsonValue &v, int min, int max, int *out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (d != std::floor(d) || d < min || d > max)
        return false;
    *out = int(d);
    return true;
}

// Checks each field's type and range; whether the fields suit one another and the text is left to
// incomingPdus(). On failure `m` may be partly filled, so the caller must drop it.
bool readIncoming(const QJsonObject &o, SimIncoming *m, QString *error)
{
    static const QSet<QString> known {
        QStringLiteral("from"),  QStringLiteral("text"),  QStringLiteral("coding"), QStringLiteral("parts"),
        QStringLiteral("ref16"), QStringLiteral("order"), QStringLiteral("scts"),   QStringLiteral("modem")};
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!known.contains(it.key())) {
            // A misspelt field would otherwise be a default taken silently.
            *error = QStringLiteral("unknown field \"%1\"").arg(it.key());
            return false;
        }
    }
    // Sets the error and returns false in one, so that each check can return it directly.
    const auto wrong = [error](const char *field, const char *want) {
        *error = QStringLiteral("\"%1\" wants %2").arg(QLatin1String(field), QLatin1String(want));
        return false;
    };
    if (!o.value(QStringLiteral("from")).isString())
        return wrong("from", "a string");
    if (!o.value(QStringLiteral("text")).isString())
        return wrong("text", "a string");
    m->from = o.value(QStringLiteral("from")).toString();
    m->text = o.value(QStringLiteral("text")).toString();
    const QJsonValue coding = o.value(QStringLiteral("coding"));
    // A missing field is undefined and passes, but an explicit null is not undefined and is
    // refused. The same holds for the other optional fields. A missing coding becomes an empty
    // string, which lets incomingPdus() choose by the text.
    if (!coding.isUndefined() && !coding.isString())
        return wrong("coding", "gsm7, ucs2 or 8bit");
    m->coding = coding.toString();
    const QJsonValue parts = o.value(QStringLiteral("parts"));
    // An explicit 0 is refused, although incomingPdus() takes 0 to mean as many parts as the text
    // needs; a file says that by leaving the field out.
    if (!parts.isUndefined() && !wholeNumber(parts, 1, kMaxParts, &m->parts))
        return wrong("parts", "a whole number from 1 to 255");
    const QJsonValue ref16 = o.value(QStringLiteral("ref16"));
    if (!ref16.isUndefined() && !ref16.isBool())
        return wrong("ref16", "true or false");
    m->ref16 = ref16.toBool();
    const QJsonValue order = o.value(QStringLiteral("order"));
    if (!order.isUndefined()) {
        if (!order.isArray())
            return wrong("order", "an array of part numbers from 0");
        // Only each number's range is checked here, since the number of parts is not known until
        // the text is split. Duplicates and gaps are found in incomingPdus(). An empty array means
        // the natural order.
        for (const QJsonValue &v : order.toArray()) {
            int part = 0;
            if (!wholeNumber(v, 0, kMaxParts - 1, &part))
                return wrong("order", "an array of part numbers from 0");
            m->order.append(part);
        }
    }
    const QJsonValue scts = o.value(QStringLiteral("scts"));
    if (!scts.isUndefined()) {
        const QDateTime t = QDateTime::fromString(scts.toString(), Qt::ISODate);
        if (!scts.isString() || !t.isValid())
            return wrong("scts", "an ISO 8601 time such as 2024-05-01T10:30:00+05:00");
        // A time without an offset is taken as UTC, not as whatever zone the simulator runs in.
        m->scts = t.timeSpec() == Qt::LocalTime ? QDateTime(t.date(), t.time(), Qt::UTC) : t;
    }
    const QJsonValue modem = o.value(QStringLiteral("modem"));
    if (!modem.isUndefined() && !wholeNumber(modem, 0, std::numeric_limits<int>::max(), &m->modem))
        return wrong("modem", "a modem index from 0");
    return true;
}

} // namespace

namespace simdetail {

// The SMS-DELIVER PDUs of `m`, in the order they arrive, parts of a long one with `reference`.
bool incomingPdus(const SimIncoming &m, int reference, const QDateTime &now, QList<QByteArray> *pdus,
                  QString *error)
{
    // `coding` decides how the text is measured and split, and `dcs` tells the encoder the same
    // choice; they must change together, or pieces would be cut to the wrong size.
    pdu::UserDataCoding coding = pdu::UserDataCoding::Gsm7;
    int dcs = 0x00; // TS 23.038 4: general data coding, no class
    // With no coding named, a text that does not fit the GSM alphabet goes as UCS2. 8-bit data is
    // used only when asked for.
    if (m.coding == QLatin1String("ucs2")
        || (m.coding.isEmpty() && pdu::analyseText(m.text).coding != pdu::Coding::Gsm7)) {
        coding = pdu::UserDataCoding::Ucs2;
        dcs = 0x08;
    } else if (m.coding == QLatin1String("8bit")) {
        coding = pdu::UserDataCoding::Data8;
        dcs = 0x04;
    } else if (!m.coding.isEmpty() && m.coding != QLatin1String("gsm7")) {
        *error = QStringLiteral("\"coding\" wants gsm7, ucs2 or 8bit, got ") + m.coding;
        return false;
    }
    if (m.from.isEmpty()) {
        *error = QStringLiteral("\"from\" is empty");
        return false;
    }
    // Checked again because a SimIncoming need not come from readIncoming(). 0 is let through for
    // splitText().
    if (m.parts < 0 || m.parts > kMaxParts) {
        *error = QStringLiteral("\"parts\" wants a number from 1 to %1, got %2").arg(kMaxParts).arg(m.parts);
        return false;
    }
    QStringList pieces;
    if (!splitText(m.text, coding, m.parts, m.ref16, &pieces, error))
        return false;
    QList<int> order = m.order;
    if (order.isEmpty()) {
        for (int i = 0; i < pieces.size(); ++i)
            order.append(i);
    }
    // A sorted copy must read 0, 1, 2 and so on, which catches duplicates and gaps at once: 1, 0,
    // 1 for three parts sorts to 0, 1, 1 and fails at the last place. A wrong count fails on the
    // first pass; `order` is never empty here, so that pass always happens.
    QList<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < sorted.size(); ++i) {
        if (sorted.size() != pieces.size() || sorted[i] != i) {
            *error = QStringLiteral("\"order\" must name each of the %1 parts (0 to %2) once")
                         .arg(pieces.size())
                         .arg(pieces.size() - 1);
            return false;
        }
    }
    // Refusals up to here leave `pdus` untouched; one by the encoder below leaves the parts
    // encoded before it.
    pdus->clear();
    for (const int i : order) {
        pdu::DeliverMessage d;
        d.smsc = QString::fromLatin1(kServiceCentre);
        d.sender = m.from;
        d.timestamp = m.scts.isValid() ? m.scts : now;
        d.dataCoding = dcs;
        d.text = pieces[i];
        // `order` changes only when a part arrives, not its number: with 1, 0 the first PDU
        // carries sequence 2 and the second sequence 1, both of total 2. A single message gets no
        // concatenation data, so `reference` goes unused.
        if (pieces.size() > 1) {
            // The caller's number is cut to the width of the element: 0x1234 stays whole with
            // ref16 and becomes 0x34 without it. All parts of one message share it.
            d.concat.reference = reference & (m.ref16 ? 0xFFFF : 0xFF);
            d.concat.total = int(pieces.size());
            d.concat.sequence = i + 1;
            d.concat.sixteenBit = m.ref16;
        }
        QByteArray hex;
        QString why;
        if (!pdu::encodeDeliver(d, &hex, &why)) {
            *error = pieces.size() > 1 ? QStringLiteral("part %1: %2").arg(i + 1).arg(why) : why;
            return false;
        }
        pdus->append(hex);
    }
    return true;
}

} // namespace simdetail

// Times compare as moments, so 10:30 at +05:00 equals 05:30 UTC. A field added to SimIncoming has
// to be added here too, or messages differing only in it would count as equal.
bool operator==(const SimIncoming &a, const SimIncoming &b)
{
    return a.from == b.from && a.text == b.text && a.coding == b.coding && a.parts == b.parts
           && a.ref16 == b.ref16 && a.order == b.order && a.scts == b.scts && a.modem == b.modem;
}

// Takes either one JSON array or one object a line, gathers the values, then checks them all in
// the same way. `out` is replaced only when every message passes, and `error` may be null. Blank
// input succeeds with an empty list.
bool parseSimIncoming(const QByteArray &json, QList<SimIncoming> *out, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QList<QJsonValue> values;
    const QByteArray trimmed = json.trimmed();
    // The first character decides the form. Without a bracket each line is parsed alone, so an
    // object spread over several lines is refused at its first.
    if (trimmed.startsWith('[')) {
        QJsonParseError e;
        const QJsonDocument doc = QJsonDocument::fromJson(trimmed, &e);
        if (e.error != QJsonParseError::NoError)
            return fail(QStringLiteral("at offset %1: %2").arg(e.offset).arg(e.errorString()));
        for (const QJsonValue &v : doc.array())
            values.append(v);
    } else {
        int lineNumber = 0;
        for (const QByteArray &line : trimmed.split('\n')) {
            // Blank lines are skipped but counted. Those before the first object were trimmed off
            // and are not, so numbering starts at the first line with content.
            ++lineNumber;
            if (line.trimmed().isEmpty())
                continue;
            QJsonParseError e;
            const QJsonDocument doc = QJsonDocument::fromJson(line, &e);
            if (e.error != QJsonParseError::NoError)
                return fail(QStringLiteral("line %1: %2").arg(lineNumber).arg(e.errorString()));
            if (!doc.isObject())
                return fail(QStringLiteral("line %1: no JSON object").arg(lineNumber));
            values.append(doc.object());
        }
    }
    QList<SimIncoming> messages;
    // Encoded once here, so that a message no modem could take is refused before any modem takes it.
    const QDateTime sample(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    // The PDUs made here are thrown away and the message itself is kept, so reference 0 and the
    // fixed time serve only to let the encoder run.
    for (int i = 0; i < values.size(); ++i) {
        SimIncoming m;
        QString why;
        QList<QByteArray> pdus;
        if (!values[i].isObject())
            why = QStringLiteral("no JSON object");
        else if (readIncoming(values[i].toObject(), &m, &why))
            incomingPdus(m, 0, sample, &pdus, &why);
        // A non-empty `why` is the sole sign of failure here, as the result of incomingPdus() is
        // not looked at; each way it can fail must set the text. The number counts messages from
        // 1, not lines.
        if (!why.isEmpty())
            return fail(QStringLiteral("message %1: %2").arg(i + 1).arg(why));
        messages.append(m);
    }
    *out = messages;
    return true;
}

} // namespace sms
