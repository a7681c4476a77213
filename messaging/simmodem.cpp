/*
 * Plays a GSM modem and the network behind it over a byte stream of AT commands. Bytes given to
 * feed() are held while the modem is busy, then take() turns them into command lines for
 * commandLine() and execute(), or into a message body for submit(). Answers and indications share
 * one queue ordered by due time, which the caller drains with takeDueChunk() or takeDueOutput().
 * Incoming messages and status reports go through arrive(), which stores them or passes them to
 * indicate() and route() as the AT+CNMI settings say. Timed work waits in m_events until advance()
 * runs it, so the caller has to keep polling.
 */
#include "messaging/simmodem.h"

#include "messaging/pdu/smsdeliver.h"
#include "messaging/pdu/smspdu.h"
#include "messaging/smserrors.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace sms {

namespace {
// Noise that enqueueAnswer() puts before answers, in turn, when m_opt.urc is set. Nothing stands
// behind these codes: no message is stored for the +CMTI line. The empty entry goes out as a blank
// line.
const char *const kUrcs[] = {"RING", "+CMTI: \"SM\",3", "+CREG: 1", "+CSQ: 17,99", "+CDS: 25",
                             "",     "+CUSD: 0"};

// Input held while the modem sends, at most: like a modem's own buffer, it drops what overflows.
constexpr int kHeldInputMax = 65536;

// Lets "+92300" and "92300" match when destinations are looked up. One leading plus is all that
// goes; spaces and dashes stay and count as a difference.
QString digitsOnly(const QString &number)
{
    return number.startsWith(QLatin1Char('+')) ? number.mid(1) : number;
}

const char kServiceCentre[] = "+923000000092"; // what AT+CSCA? answers
// Also the offset of ME in the combined MT numbering: SM has indexes 1 to 30 there and ME 31 to
// 130.
constexpr int kSmCapacity = 30;
constexpr int kMeCapacity = 100;
// TS 24.011 10: the mobile has TR2M (12 to 20 s) to acknowledge a message to the network; a host that
// has not acknowledged by then gets nothing more routed to it (TS 27.005 3.4.4).
constexpr qint64 kAckTimeoutMs = 15000;
// Codes kept for a host that takes none (AT+CNMI mode 0); past this the oldest go (TS 27.005 3.4.1).
constexpr size_t kTaBufferMax = 32;
constexpr int kMaxParts = 255; // TS 23.040 9.2.3.24.1: the count is one octet

// User data that fits one message beside a header of `headerOctets` (TS 23.040 9.2.3.16): septets,
// octets or UCS2 characters.
int unitsPerMessage(pdu::UserDataCoding coding, int headerOctets)
{
    const int octets = 140 - headerOctets;
    switch (coding) {
    case pdu::UserDataCoding::Gsm7:
        // Rounds the header up to whole septets: 6 octets are 48 bits, (48 + 6) / 7 = 7 septets,
        // leaving 153. With 7 octets it is 8 septets and 152, and without a header the full 160.
        return 160 - (headerOctets * 8 + 6) / 7; // the header is padded to a septet boundary
    case pdu::UserDataCoding::Data8:
        return octets;
    case pdu::UserDataCoding::Ucs2:
        break;
    }
    // Rounds down, so half a character is not counted: 134 octets hold 67 characters, and 133
    // octets hold 66.
    return octets / 2;
}

const char *unitName(pdu::UserDataCoding coding)
{
    return coding == pdu::UserDataCoding::Gsm7    ? "septets"
           : coding == pdu::UserDataCoding::Data8 ? "octets"
                                                  : "UCS2 characters";
}

// The text in `wanted` parts (0: as many as it needs, filled in turn; else as even as they come). A
// character of the extension table takes two septets and a surrogate pair two UCS2 characters; neither
// is cut in two.
bool splitText(const QString &text, pdu::UserDataCoding coding, int wanted, bool ref16, QStringList *pieces,
               QString *error)
{
    // One character that must stay whole: start and length are places in the QString, units is
    // what it costs in the coding used. Splitting works on tokens, so no cut can fall inside a
    // character.
    struct Token
    {
        int start;
        int length;
        int units;
    };
    std::vector<Token> tokens;
    int total = 0;
    for (int i = 0; i < text.size();) {
        // A surrogate without its partner counts as a character of length 1, so the loop moves on
        // even through malformed text.
        const int length = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()
                               ? 2
                               : 1;
        // A character outside the alphabet counts one here; the encoder refuses it with its name.
        const int units = coding == pdu::UserDataCoding::Gsm7
                              ? qMax(1, pdu::analyseText(text.mid(i, length)).units)
                              : length;
        tokens.push_back({i, length, units});
        total += units;
        i += length;
    }
    const int single = unitsPerMessage(coding, 0);
    // TS 23.040 9.2.3.24.1 and .8: the concatenation element with its length octets.
    const int perPart = unitsPerMessage(coding, ref16 ? 7 : 6);
    // Maps the tokens from first up to, but not including, end back to a stretch of the text. The
    // empty range has to be caught, since tokens[end - 1] would lie outside it.
    const auto pieceOf = [&](size_t first, size_t end) {
        return first == end ? QString()
                            : text.mid(tokens[first].start,
                                       tokens[end - 1].start + tokens[end - 1].length - tokens[first].start);
    };
    pieces->clear();
    // One message carries no concatenation header, so the larger limit holds. An empty text also
    // ends here, as one empty piece, so the result has at least one piece.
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
    // Fills parts in turn: 161 plain septets become 153 and 8. A two-septet character that meets a
    // part with 152 septets moves whole to the next one, and that part stays one short.
    if (wanted == 0) {
        size_t first = 0;
        int units = 0;
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (units + tokens[i].units > perPart) {
                pieces->append(pieceOf(first, i));
                first = i;
                units = 0;
            }
            units += tokens[i].units;
        }
        pieces->append(pieceOf(first, tokens.size()));
    } else {
        // Shares out what is left anew for each part, rounding up. Ten units in three parts: (10 +
        // 2) / 3 = 4, then (6 + 1) / 2 = 3, then 3. The last part has all that remains as its
        // budget, so no text is left over.
        size_t next = 0;
        int remaining = total;
        for (int k = 0; k < wanted; ++k) {
            const int left = wanted - k;
            const int budget = (remaining + left - 1) / left;
            const size_t first = next;
            int units = 0;
            // Each later part keeps at least one character.
            while (next < tokens.size() && tokens.size() - next >= size_t(left)
                   && (units == 0 || units + tokens[next].units <= budget)) {
                units += tokens[next].units;
                ++next;
            }
            // Happens when there are fewer characters than parts: for two characters in three
            // parts the loop above takes nothing in the first round.
            if (units == 0) {
                *error = QStringLiteral("a text of %1 characters cannot fill %2 parts")
                             .arg(tokens.size())
                             .arg(wanted);
                return false;
            }
            // The even share ignores what a message can hold, so it is checked here: 400 septets
            // in two parts give a budget of 200, more than the 153 that fit.
            if (units > perPart) {
                *error = QStringLiteral("a text of %1 %2 does not fit %3 parts of %4")
                             .arg(total)
                             .arg(QLatin1String(unitName(coding)))
                             .arg(wanted)
                             .arg(perPart);
                return false;
            }
            pieces->append(pieceOf(first, next));
            remaining -= units;
        }
    }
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

// The SMS-DELIVER PDUs of `m`, in the order they arrive, parts of a long one with `reference`.
bool incomingPdus(const SimIncoming &m, int reference, const QDateTime &now, QList<QByteArray> *pdus,
                  QString *error)
{
    pdu::UserDataCoding coding = pdu::UserDataCoding::Gsm7;
    int dcs = 0x00; // TS 23.038 4: general data coding, no class
    // Without a coding the text decides: what the 7-bit alphabet cannot hold goes as UCS2. An
    // explicit "gsm7" keeps the defaults above and leaves an unsuitable character to be refused by
    // the encoder.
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
    // Zero passes because splitText() reads it as "as many as needed"; readIncoming() accepts 1 to
    // 255 from JSON.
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
    // Checks for a permutation on a sorted copy, as the given order is still needed. For three
    // parts {2, 0, 1} sorts to 0, 1, 2 and passes; {0, 0, 1} fails at the second place, where 1 is
    // expected.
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
    pdus->clear();
    for (const int i : order) {
        pdu::DeliverMessage d;
        d.smsc = QString::fromLatin1(kServiceCentre);
        d.sender = m.from;
        // All parts of one message share this time stamp, whatever order they arrive in.
        d.timestamp = m.scts.isValid() ? m.scts : now;
        d.dataCoding = dcs;
        d.text = pieces[i];
        // The condition matches splitText(), which reserves room for the header whenever it makes
        // more than one piece.
        if (pieces.size() > 1) {
            // An 8-bit reference is the low octet: 0x1234 goes out as 0x34.
            d.concat.reference = reference & (m.ref16 ? 0xFFFF : 0xFF);
            d.concat.total = int(pieces.size());
            // The place in the text, counted from 1, not the place in the arrival order: an order
            // of {1, 0} sends part 2 first.
            d.concat.sequence = i + 1;
            d.concat.sixteenBit = m.ref16;
        }
        QByteArray hex;
        QString why;
        // When a later part fails, the list already holds the earlier ones, so callers may use it
        // only after a true result.
        if (!pdu::encodeDeliver(d, &hex, &why)) {
            *error = pieces.size() > 1 ? QStringLiteral("part %1: %2").arg(i + 1).arg(why) : why;
            return false;
        }
        pdus->append(hex);
    }
    return true;
}

// Takes 3 and 3.0 but not 3.5 or "3", since JSON has a single number type. The range is checked on
// the double before the cast, so a value too large for an int is not converted. On false, *out is
// unchanged.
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

// Fills a fresh SimIncoming from one JSON object; "from" and "text" are required, and an absent
// optional field leaves its default. Rules that need the text split, such as a complete "order",
// are left to incomingPdus().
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
    if (!coding.isUndefined() && !coding.isString())
        return wrong("coding", "gsm7, ucs2 or 8bit");
    // An absent field gives an empty string here, which incomingPdus() takes as "choose by the
    // text".
    m->coding = coding.toString();
    const QJsonValue parts = o.value(QStringLiteral("parts"));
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
        for (const QJsonValue &v : order.toArray()) {
            int part = 0;
            // Only the range of each number can be judged here, as the count of parts may not be
            // known before the text is split.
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
    // JSON cannot give a negative index; that value is left to mean "any modem" in takeIncoming().
    if (!modem.isUndefined() && !wholeNumber(modem, 0, std::numeric_limits<int>::max(), &m->modem))
        return wrong("modem", "a modem index from 0");
    return true;
}

} // namespace

// Times are compared as instants, so 10:30+05:00 equals 05:30 UTC.
bool operator==(const SimIncoming &a, const SimIncoming &b)
{
    return a.from == b.from && a.text == b.text && a.coding == b.coding && a.parts == b.parts
           && a.ref16 == b.ref16 && a.order == b.order && a.scts == b.scts && a.modem == b.modem;
}

// Takes a JSON array or one object per line. It is all or nothing: *out is set after the last
// message has passed, and one bad message leaves it as it was. Empty input succeeds with an empty
// list.
bool parseSimIncoming(const QByteArray &json, QList<SimIncoming> *out, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QList<QJsonValue> values;
    const QByteArray trimmed = json.trimmed();
    // The first character chooses the form. Outside an array each line is parsed by itself, so an
    // object spread over several lines is refused.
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
    for (int i = 0; i < values.size(); ++i) {
        SimIncoming m;
        QString why;
        QList<QByteArray> pdus;
        if (!values[i].isObject())
            why = QStringLiteral("no JSON object");
        else if (readIncoming(values[i].toObject(), &m, &why))
            incomingPdus(m, 0, sample, &pdus, &why);
        // The text of the error decides, not the return values above, so any new refusal in
        // readIncoming() or incomingPdus() has to set it or the message would be accepted.
        if (!why.isEmpty())
            return fail(QStringLiteral("message %1: %2").arg(i + 1).arg(why));
        messages.append(m);
    }
    *out = messages;
    return true;
}

// The line goes into the same file as the lines of SimRecord; the "event" key, which those lack,
// tells a reader the two apart. Compact output keeps it on one line.
QByteArray SimDeletion::toJsonLine() const
{
    QJsonObject o;
    o[QStringLiteral("event")] = QStringLiteral("deleted");
    o[QStringLiteral("storage")] = storage;
    o[QStringLiteral("index")] = index;
    o[QStringLiteral("stat")] = stat;
    o[QStringLiteral("pdu")] = QString::fromLatin1(pdu);
    o[QStringLiteral("modem")] = modem;
    o[QStringLiteral("at")] = at;
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Written for refused messages as well as accepted ones; submit() sets cmsError for the first and
// a reference for the second, unless noReference is on.
QByteArray SimRecord::toJsonLine() const
{
    QJsonObject o;
    o[QStringLiteral("mode")] = mode;
    o[QStringLiteral("destination")] = destination;
    o[QStringLiteral("text")] = text;
    o[QStringLiteral("coding")] = coding;
    o[QStringLiteral("class")] = messageClass;
    o[QStringLiteral("statusReport")] = statusReport;
    o[QStringLiteral("concatenated")] = concatenated;
    o[QStringLiteral("concatReference")] = concatReference;
    o[QStringLiteral("concatPart")] = concatPart;
    o[QStringLiteral("concatTotal")] = concatTotal;
    o[QStringLiteral("reference")] = reference;
    o[QStringLiteral("cmsError")] = cmsError;
    o[QStringLiteral("pdu")] = QString::fromLatin1(pdu);
    o[QStringLiteral("modem")] = modem;
    o[QStringLiteral("at")] = at;
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

SimModem::SimModem(SimModemOptions options, Clock clock)
    : m_opt(std::move(options)), m_clock(std::move(clock))
{
    // A caller may supply its own clock and so control time. The timer is shared because
    // std::function needs a copyable callable; it lives as long as some copy of the clock does.
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
    m_pin = m_opt.pin;
    m_pinState = m_pin.isEmpty() ? PinState::Ready : PinState::Pin;
    // With silentAfter at 0 the modem is dead from the start; a negative value switches this off,
    // as submit() checks.
    m_silent = m_opt.silentAfter == 0;
    // The difference between wall time and the modem's clock, taken once. It has to be set before
    // the inbox is loaded, because those messages get their time stamps through wallTime().
    m_epochOffset = QDateTime::currentMSecsSinceEpoch() - m_clock();
    // Inbox messages are stored without an indication, as if they had come before the host
    // connected. What does not fit the memory waits in m_waiting.
    for (const SimIncoming &m : m_opt.inbox)
        takeIncoming(m, false, nullptr);
}

void SimModem::enqueue(const QByteArray &data, int delayMs)
{
    if (data.isEmpty())
        return;
    // No output is due before what was queued earlier, so m_out stays sorted and looking at its
    // front is enough. If an answer is due at 500, an indication queued at 200 without delay also
    // gets 500 and follows it.
    const qint64 due = qMax(m_clock() + delayMs, m_lastDue);
    if (!m_opt.split) {
        m_out.push_back({due, data});
        m_lastDue = due;
        return;
    }
    // Cuts the data to mimic a slow serial line: 10 bytes with a size of 4 and a gap of 20 ms go
    // out as 4, 4 and 2 bytes at 0, 20 and 40 ms after the due time. The minimum of 1 keeps the
    // loop moving.
    const int size = qMax(1, m_opt.splitSize);
    qint64 at = due;
    for (int i = 0; i < data.size(); i += size) {
        m_out.push_back({at, data.mid(i, size)});
        m_lastDue = at;
        at += m_opt.splitGapMs;
    }
}

void SimModem::enqueueAnswer(const QByteArray &data, int delayMs)
{
    if (m_opt.urc) {
        const QByteArray urc = kUrcs[m_urcIndex++ % int(sizeof(kUrcs) / sizeof(kUrcs[0]))];
        enqueue("\r\n" + urc + "\r\n", delayMs);
        // The code before the answer has used up the delay; enqueue() keeps the order, so the
        // answer follows directly.
        delayMs = 0;
    }
    enqueue(data, delayMs);
}

// For answers that depend on the network. The modem is busy until the moment the answer is due, so
// input that arrives meanwhile is held and not read.
void SimModem::answerMessage(const QByteArray &data)
{
    m_busyUntil = m_clock() + m_opt.delayMs;
    enqueueAnswer(data, m_opt.delayMs);
}

// True also when held input can be read or timed work is due, though that may yield no bytes. An
// empty chunk after a true result is therefore normal.
bool SimModem::hasDueOutput() const
{
    return (!m_out.empty() && m_out.front().due <= m_clock()) || (!m_held.isEmpty() && !m_silent && !isBusy())
           || workDue();
}

// Returns at most one chunk, empty if none is due. Work is advanced before the held input, so
// older network events come out first, and again after it, since commands can schedule work or
// free the link.
QByteArray SimModem::takeDueChunk()
{
    advance();
    readHeldInput();
    advance();
    if (m_out.empty() || m_out.front().due > m_clock())
        return {};
    QByteArray data = m_out.front().data;
    m_out.pop_front();
    return data;
}

// Ends because each round uses up due output, input or work. The joined chunks lose the splitting,
// so a caller that wants to see the cuts uses takeDueChunk().
QByteArray SimModem::takeDueOutput()
{
    QByteArray all;
    while (hasDueOutput())
        all += takeDueChunk();
    return all;
}

// The time a caller may sleep: 0 means there is something to do now, -1 that nothing is pending.
// It takes the earliest of queued output, the end of the busy time when input is held, and
// scheduled work.
qint64 SimModem::msUntilNextOutput() const
{
    qint64 next = m_out.empty() ? -1 : qMax<qint64>(0, m_out.front().due - m_clock());
    if (!m_held.isEmpty() && !m_silent) {
        const qint64 held = qMax<qint64>(0, m_busyUntil - m_clock());
        next = next < 0 ? held : qMin(next, held);
    }
    if (!m_silent) {
        qint64 work = -1;
        if (!m_events.empty())
            work = qMax<qint64>(0, m_events.front().due - m_clock());
        if (!m_linkHeld.empty() && m_input == Input::Command) { // else held until the host ends its input
            const qint64 free = qMax<qint64>(0, m_busyUntil - m_clock());
            work = work < 0 ? free : qMin(work, free);
        }
        if (work >= 0)
            next = next < 0 ? work : qMin(next, work);
    }
    return next;
}

void SimModem::feed(const QByteArray &bytes)
{
    if (m_silent)
        return;
    // What is past the limit is cut from the end of the new bytes; input already held stays
    // intact.
    m_held += bytes.left(qMax(0, kHeldInputMax - int(m_held.size())));
    advance(); // what came from the network before this input goes out before its answer
    readHeldInput();
    advance();
}

// The busy state is tested before each byte, because a Ctrl-Z in the middle of the buffer can
// start a send. The bytes behind it then stay held until the answer is due.
void SimModem::readHeldInput()
{
    int i = 0;
    while (i < m_held.size() && !m_silent && !isBusy())
        take(m_held.at(i++));
    m_held.remove(0, i);
    if (m_silent)
        m_held.clear();
}

void SimModem::take(char c)
{
    if (m_input == Input::Command) {
        if (c == '\x1b')
            return; // nothing to abandon
        // Echo is queued before the character is acted on, so it precedes the answer, and ATE0
        // itself is still echoed.
        if (m_echo)
            enqueue(QByteArray(1, c));
        if (c == '\r') {
            const QByteArray line = m_line;
            m_line.clear();
            commandLine(line);
        } else if (c == '\n') {
            // line feeds after the carriage return are ignored
        } else if (c == '\b') {
            // Does nothing on an empty line, so a backspace cannot reach back into an earlier
            // command.
            m_line.chop(1);
        } else if (m_line.size() < 4096) {
            // Characters past the limit are dropped without a word; the carriage return still ends
            // the line.
            m_line.append(c);
        }
        return;
    }
    // Message input after the prompt.
    if (c == '\x1a') {
        // Neither Ctrl-Z nor Esc is echoed or kept in the payload.
        submit();
    } else if (c == '\x1b') {
        // Esc drops the message without a record and without counting it, and the host gets a
        // plain OK.
        m_input = Input::Command;
        m_payload.clear();
        enqueueAnswer("\r\nOK\r\n");
    } else {
        if (m_echo)
            enqueue(QByteArray(1, c));
        if (m_payload.size() < 4096)
            m_payload.append(c);
    }
}

// Words a failure as AT+CMEE asks: 0 gives ERROR, 1 the number, 2 the text, or the number if there
// is no text. A CMS code wins over a CME code, and an answer with neither gives ERROR in all
// modes. With mode 1, cms 310 becomes "+CMS ERROR: 310".
QByteArray SimModem::finalError(const Answer &a) const
{
    if (m_cmee == 0 || (a.cme < 0 && a.cms < 0))
        return "\r\nERROR\r\n";
    if (a.cms >= 0) {
        QString text = cmsErrorText(a.cms);
        if (text.startsWith(QLatin1String("(U)")))
            text.remove(0, 3); // as most modems word it: "SIM PIN required"
        return "\r\n+CMS ERROR: "
               + (m_cmee == 2 && !text.isEmpty() ? text.toLatin1() : QByteArray::number(a.cms)) + "\r\n";
    }
    const QString text = cmeErrorText(a.cme);
    return "\r\n+CME ERROR: " + (m_cmee == 2 && !text.isEmpty() ? text.toLatin1() : QByteArray::number(a.cme))
           + "\r\n";
}

// Shared by ATZ and AT&F. The PIN state, message routing, memory choice and stored messages are
// not touched.
void SimModem::reset()
{
    m_echo = true;
    m_cmee = 0;
    m_cmgf = 0;
    m_creg = 0;
    m_cmms = 0;
    m_cscs = "GSM";
}

void SimModem::commandLine(const QByteArray &rawLine)
{
    const QByteArray line = rawLine.trimmed();
    if (line.size() < 2 || line.left(2).toUpper() != "AT")
        return; // noise without AT gets no answer
    QByteArray rest = line.mid(2);
    QByteArray out;
    // Runs the commands of one line in turn: "ATE0V1+CMEE=1;+CSQ" gives E0, V1, +CMEE=1 and +CSQ.
    // A basic command ends after its digits, an extended one at the semicolon. The whole line gets
    // one final result, and a bare AT skips the loop and gets OK.
    while (!rest.isEmpty()) {
        QByteArray command;
        if (rest[0] == '+' || rest[0] == '^' || rest[0] == '$') {
            const int semi = rest.indexOf(';');
            command = semi < 0 ? rest : rest.left(semi);
            rest = semi < 0 ? QByteArray() : rest.mid(semi + 1);
        } else {
            int n = (rest[0] == '&' && rest.size() > 1) ? 2 : 1;
            if (rest[0] == 'S' || rest[0] == 's') { // S-register: S<n>=<v> or S<n>?
                while (n < rest.size() && (QChar(rest[n]).isDigit() || rest[n] == '=' || rest[n] == '?'))
                    ++n;
            }
            while (n < rest.size() && QChar(rest[n]).isDigit())
                ++n;
            command = rest.left(n);
            rest = rest.mid(n);
            while (rest.startsWith(';') || rest.startsWith(' '))
                rest.remove(0, 1);
        }
        const Answer a = execute(command.trimmed());
        // The first failure ends the line: lines gathered so far go out before the error, the
        // commands already run keep their effect, and the rest is not run.
        if (a.error) {
            enqueueAnswer(out + finalError(a));
            return;
        }
        for (const QByteArray &l : a.lines)
            out += "\r\n" + l + "\r\n";
        // A prompt replaces the final result, and whatever follows on the line is dropped. The
        // result comes later, from submit() or after Esc.
        if (a.prompt) {
            enqueueAnswer(out + (m_opt.barePrompt ? "\r\n>" : "\r\n> "));
            return;
        }
    }
    enqueueAnswer(out + "\r\nOK\r\n");
}

SimModem::Answer SimModem::execute(const QByteArray &command)
{
    Answer a;
    // A space between commands, as in "AT E0", ends up here as an empty command and counts as
    // done.
    if (command.isEmpty())
        return a;
    const QByteArray upper = command.toUpper();
    if (upper[0] == '+' || upper[0] == '^' || upper[0] == '$') {
        int i = 1;
        while (i < upper.size() && (QChar(upper[i]).isLetterOrNumber()))
            ++i;
        const QByteArray name = upper.left(i);
        // What follows the name: 0 for nothing, 't' for the test form "=?", '?' for a read, '='
        // for a set. The test form has to be tried before the plain equals sign, or "=?" would be
        // a set with "?" as its value.
        char op = 0;
        QByteArray arg;
        if (i < command.size()) {
            if (command.mid(i, 2) == "=?") {
                op = 't';
            } else if (command[i] == '?') {
                op = '?';
            } else if (command[i] == '=') {
                op = '=';
                // Taken from the command as typed, not from the upper-case copy, so the case of
                // values is kept.
                arg = command.mid(i + 1);
            } else {
                a.error = true;
                return a;
            }
        }
        return extended(name, op, arg);
    }
    const char letter = upper[0];
    const QByteArray value = upper.mid(1);
    switch (letter) {
    case 'E':
        // ATE without a number switches echo on, as does any value but 0.
        m_echo = value != "0";
        return a;
    // Accepted without effect, so that the usual set-up strings of a host get OK.
    case 'V':
    case 'Q':
    case 'X':
    case 'L':
    case 'M':
    case 'H':
    case 'S':
        return a;
    case 'Z':
        reset();
        return a;
    case '&':
        if (upper.startsWith("&F"))
            reset();
        return a;
    case 'I':
        if (value.isEmpty() || value == "0")
            a.lines << "Brenvik Modem Simulator";
        else if (value == "3")
            a.lines << "BMS-1 1.0";
        else
            a.lines << "Brenvik";
        return a;
    default:
        a.error = true;
        return a;
    }
}

// Decides the fate of one message. The order of the checks matters: silence, then a malformed PDU,
// the missing SIM, the cap, the failures set per destination, and last acceptance. Silence and a
// malformed PDU leave no record; later refusals do.
void SimModem::submit()
{
    const Input input = m_input;
    // Back to command input before any of the returns below; otherwise the host's next command
    // would be taken as message text.
    m_input = Input::Command;
    const QByteArray payload = m_payload;
    m_payload.clear();
    // With silentAfter at 3, three messages are accepted and the fourth gets no answer at all, nor
    // does anything after it.
    if (m_opt.silentAfter >= 0 && m_accepted >= m_opt.silentAfter) {
        m_silent = true;
        return;
    }
    SimRecord r;
    Answer failure;
    failure.error = true;
    if (input == Input::Pdu) {
        r.mode = QStringLiteral("pdu");
        QByteArray hex;
        for (char c : payload)
            if (c != '\r' && c != '\n' && c != ' ')
                hex.append(c);
        r.pdu = hex.toUpper();
        // Checked separately because QByteArray::fromHex() skips characters that are not hex
        // digits instead of failing.
        bool hexOk = hex.size() % 2 == 0 && !hex.isEmpty();
        for (char c : hex)
            hexOk = hexOk && QChar(c).isLetterOrNumber() && QByteArray("0123456789abcdefABCDEF").contains(c);
        const QByteArray bytes = QByteArray::fromHex(hex);
        const int smscLength = bytes.isEmpty() ? 0 : quint8(bytes[0]);
        // The first octet gives the length of the service centre address, which m_pduLength leaves
        // out. With a first octet of 00 and a length of 20, the PDU must have 1 + 0 + 20 = 21
        // octets. Anything else gets 304, invalid PDU mode parameter.
        if (!hexOk || bytes.size() != 1 + smscLength + m_pduLength) {
            failure.cms = 304;
            enqueueAnswer(finalError(failure));
            return;
        }
        const pdu::DecodeResult d = pdu::decodeSubmit(hex);
        if (!d.ok) {
            failure.cms = 304;
            enqueueAnswer(finalError(failure));
            return;
        }
        r.destination = d.submit.destination;
        r.text = d.submit.text;
        r.coding = d.submit.coding == pdu::Coding::Ucs2 ? QStringLiteral("ucs2") : QStringLiteral("gsm7");
        r.messageClass = d.submit.messageClass;
        r.statusReport = d.submit.statusReport;
        r.concatenated = d.submit.concatenated;
        r.concatReference = d.submit.concatReference;
        r.concatPart = d.submit.concatPart;
        r.concatTotal = d.submit.concatTotal;
    } else {
        r.mode = QStringLiteral("text");
        r.destination = m_textDestination;
        r.text = QString::fromLatin1(payload);
        r.coding = QStringLiteral("gsm7");
    }
    // A refusal the network gives takes the send pace; one the modem gives itself comes at once.
    const auto refuse = [&](int cms, bool fromNetwork) {
        r.cmsError = cms;
        record(r);
        failure.cms = cms;
        if (fromNetwork)
            answerMessage(finalError(failure));
        else
            enqueueAnswer(finalError(failure));
    };
    // The SIM goes with the first message past its limit, and stays gone: TS 27.005 3.2.5, 310 SIM not
    // inserted.
    if (m_opt.simFailsAfter >= 0 && m_accepted >= m_opt.simFailsAfter)
        m_simGone = true;
    if (m_simGone) {
        refuse(310, false);
        return;
    }
    // A network bars a SIM past its cap: TS 24.011 8.2.5.4, cause 8 operator determined barring.
    if (m_opt.dailyCap >= 0 && m_accepted >= m_opt.dailyCap) {
        refuse(8, true);
        return;
    }
    // Matches with or without a leading plus. The checks above come first, so a missing SIM or a
    // reached cap hides the error set for this destination.
    for (auto it = m_opt.failures.constBegin(); it != m_opt.failures.constEnd(); ++it) {
        if (digitsOnly(it.key()) == digitsOnly(r.destination)) {
            refuse(it.value(), true);
            return;
        }
    }
    // Raised before replyAfterAccepted(), which compares against the new count: a reply set for 1
    // comes after the first accepted message.
    ++m_accepted;
    // Without a reference a status report could not be matched to its message, so this path
    // schedules none even if the host asked for one.
    if (m_opt.noReference) {
        record(r);
        answerMessage("\r\nOK\r\n");
        replyAfterAccepted();
        return;
    }
    r.reference = m_nextReference;
    // The reference is one octet in the PDU, so 255 is followed by 0.
    m_nextReference = (m_nextReference + 1) % 256;
    record(r);
    answerMessage("\r\n+CMGS: " + QByteArray::number(r.reference) + "\r\n\r\nOK\r\n");
    // Called after the answer is queued, so an indication for the reply cannot come out ahead of
    // +CMGS.
    replyAfterAccepted();
    if (r.statusReport) { // TP-SRR
        Event e;
        e.kind = Event::Report;
        // The network takes the message when the answer is due, not when it was typed; the
        // report's delay counts from there.
        e.acceptedAt = m_clock() + m_opt.delayMs;
        e.due = e.acceptedAt + m_opt.reportDelayMs;
        e.reference = r.reference;
        e.destination = r.destination;
        schedule(e);
    }
}

// Takes a copy because it fills in the modem index and the wall time. Keeping records in memory
// and writing them to the file are independent of each other.
void SimModem::record(SimRecord r)
{
    r.modem = m_opt.index;
    r.at = m_epochOffset + m_clock();
    if (m_opt.keepRecords)
        m_records.append(r);
    writeRecordLine(r.toJsonLine());
}

// A file that cannot be opened costs the line but does not disturb the modem.
void SimModem::writeRecordLine(const QByteArray &line)
{
    if (m_opt.recordPath.isEmpty())
        return;
    // One unbuffered write per line: several modems, even in other processes, may append to one file.
    QFile f(m_opt.recordPath);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        f.write(line);
}

// ---- receiving ----------------------------------------------------------------------------------------

bool SimModem::receive(const SimIncoming &message, QString *error)
{
    // Overdue work goes first, so the new message does not overtake reports or indications from
    // before it.
    advance();
    return takeIncoming(message, true, error);
}

// Delivers one message, part by part. All parts are encoded before the first is delivered, so a
// refused message leaves nothing half arrived.
bool SimModem::takeIncoming(const SimIncoming &message, bool announce, QString *error)
{
    // Not an error: a caller can offer the same message to several modems, and those it is not
    // meant for pass it over. A negative index fits any modem.
    if (message.modem >= 0 && message.modem != m_opt.index)
        return true;
    QList<QByteArray> pdus;
    QString why;
    if (!incomingPdus(message, m_nextConcatReference, wallTime(m_clock()), &pdus, &why)) {
        if (error)
            *error = why;
        return false;
    }
    // Moves on for messages of several parts alone, so that two long ones in a row do not share a
    // reference. It wraps at 16 bits; in 8-bit headers the visible value repeats after 256.
    if (pdus.size() > 1)
        m_nextConcatReference = (m_nextConcatReference + 1) % 0x10000;
    for (const QByteArray &pdu : pdus) {
        if (announce)
            arrive(pdu, false);
        else
            storeQuietly(pdu);
    }
    return true;
}

// Takes a time of the modem's clock, not an epoch time; the integer division cuts 12345 ms to
// 12000.
QDateTime SimModem::wallTime(qint64 clockMs) const
{
    // Whole seconds: what a time stamp holds (TS 23.040 9.2.3.11).
    return QDateTime::fromMSecsSinceEpoch((m_epochOffset + clockMs) / 1000 * 1000, Qt::UTC);
}

void SimModem::schedule(Event e)
{
    // The upper bound places an event behind others due at the same time, so they run in the order
    // they were scheduled.
    const auto at = std::upper_bound(m_events.begin(), m_events.end(), e.due,
                                     [](qint64 due, const Event &x) { return due < x.due; });
    m_events.insert(at, std::move(e));
}

// The event runs in the next advance(), not inside this call. A command that uses this has its
// answer queued first, since advance() follows the reading of input.
void SimModem::scheduleNow(Event::Kind kind)
{
    Event e;
    e.kind = kind;
    e.due = m_clock();
    schedule(e);
}

// Has to name the same conditions as advance(). If it were true where advance() does nothing,
// takeDueOutput() would loop without end; if it were false too early, work would be left lying.
bool SimModem::workDue() const
{
    if (m_silent)
        return false;
    return (!m_events.empty() && m_events.front().due <= m_clock())
           || (!m_linkHeld.empty() && !linkReserved());
}

void SimModem::advance()
{
    // A silent modem loses its pending work for good, so nothing keeps the caller waiting.
    if (m_silent) {
        m_events.clear();
        m_linkHeld.clear();
        return;
    }
    // Loops because running an event can schedule another that is already due. Held indications go
    // first, as they are older than what the events bring.
    for (;;) {
        if (!m_linkHeld.empty() && !linkReserved()) {
            const std::deque<Indication> held = std::move(m_linkHeld);
            // A moved-from deque has no guaranteed content, so it is cleared explicitly.
            m_linkHeld.clear();
            for (const Indication &i : held)
                route(i);
        }
        if (m_events.empty() || m_events.front().due > m_clock())
            return;
        // Copied and removed before it runs: runEvent() may insert new events, which would
        // invalidate a reference into the vector-like list.
        const Event e = m_events.front();
        m_events.erase(m_events.begin());
        runEvent(e);
    }
}

void SimModem::runEvent(const Event &e)
{
    switch (e.kind) {
    case Event::Report: {
        pdu::StatusReport r;
        r.smsc = QString::fromLatin1(kServiceCentre);
        r.messageReference = e.reference;
        r.recipient = e.destination;
        r.serviceCentreTime = wallTime(e.acceptedAt);
        r.dischargeTime = wallTime(e.due);
        // A destination without an entry keeps the default status of the report.
        for (auto it = m_opt.reportStatus.constBegin(); it != m_opt.reportStatus.constEnd(); ++it) {
            if (digitsOnly(it.key()) == digitsOnly(e.destination))
                r.status = it.value();
        }
        QByteArray hex;
        if (pdu::encodeStatusReport(r, &hex, nullptr)) // else a destination no report can name: none comes
            arrive(hex, true);
        return;
    }
    case Event::AckTimeout:
        // An old timeout can still be scheduled when a newer message waits. The generation, raised
        // in route() for each wait, keeps it from ending that newer wait early.
        if (!m_ackPending || e.generation != m_ackGeneration)
            return;
        // TS 27.005 3.4.4: the network had no acknowledgement in time, so routing to the host stops.
        // Messages it never took come again and are stored now; reports are gone.
        m_ackPending = false;
        m_cnmi[1] = 0;
        m_cnmi[3] = 0;
        // The PDU is empty for a status report, which is how reports are told apart and dropped
        // here.
        if (!m_unacked.pdu.isEmpty())
            storeQuietly(m_unacked.pdu);
        for (const Indication &i : m_ackQueue) {
            if (!i.pdu.isEmpty())
                storeQuietly(i.pdu);
        }
        m_ackQueue.clear();
        return;
    case Event::Release:
        // Sends one queued code; route() then starts a new wait, so the rest stay queued until the
        // next release.
        if (!m_ackPending && !m_ackQueue.empty()) {
            const Indication next = m_ackQueue.front();
            m_ackQueue.pop_front();
            route(next);
        }
        return;
    case Event::Flush:
        // In mode 0 indicate() would put the codes straight back, so they stay buffered. Otherwise
        // they go through indicate() again and follow the rules of the new mode.
        if (m_cnmi[0] != 0) {
            const std::deque<Indication> buffered = std::move(m_taBuffer);
            m_taBuffer.clear();
            for (const Indication &i : buffered)
                indicate(i);
        }
        return;
    case Event::Retry:
        retryWaiting();
        return;
    }
}

// TS 27.005 3.4.1: <mt> routes messages, <ds> status reports; what is not routed is stored.
void SimModem::arrive(const QByteArray &pdu, bool report)
{
    const QByteArray length = QByteArray::number(pdu::tpduLength(pdu));
    // The third memory of AT+CPMS, the one for received messages.
    const Memory memory = m_memory[2];
    int index = 0;
    if (report) {
        const int ds = m_cnmi[3];
        if (ds == 1) {
            // No PDU is kept with the code, so a report that has to be dropped later is lost and
            // not stored as a message.
            indicate({"+CDS: " + length + "\r\n" + pdu, {}, true});
        } else if (ds == 2) {
            if (store(memory, pdu, &index))
                indicate({"+CDSI: \"" + memoryName(memory) + "\"," + QByteArray::number(index), {}, false});
            else
                m_waiting.emplace_back(pdu, true);
        } // ds 0: neither routed nor kept
        return;
    }
    const int mt = m_cnmi[1];
    if (mt == 2) {
        // The message is not stored; the indication carries the PDU so that it can be stored if
        // the host does not get or acknowledge it.
        indicate({"+CMT: ," + length + "\r\n" + pdu, pdu, true});
        return;
    }
    // Stored before it is announced, so the index in +CMTI is valid when the host reads it. With
    // <mt> 0 the message is stored and nothing is said.
    if (!store(memory, pdu, &index)) {
        m_waiting.emplace_back(pdu, false);
        return;
    }
    if (mt == 1 || mt == 3) // 3 routes class 3 directly; these messages have no class
        indicate({"+CMTI: \"" + memoryName(memory) + "\"," + QByteArray::number(index), {}, false});
}

void SimModem::replyAfterAccepted()
{
    for (const auto &reply : std::as_const(m_opt.repliesAfter)) {
        // Compares for equality, so each reply comes once; several replies set for the same count
        // all come, in their order.
        if (reply.first == m_accepted)
            takeIncoming(reply.second, true, nullptr); // checked when the options were read
    }
}

// Keeps a message without telling the host, which finds it when it lists the memory. With no room
// left it waits like any other.
void SimModem::storeQuietly(const QByteArray &pdu)
{
    int index = 0;
    if (!store(m_memory[2], pdu, &index))
        m_waiting.emplace_back(pdu, false);
}

// A memory full of messages makes the network keep the rest until the mobile has room again
// (TS 24.011 8.2.5.4, memory capacity exceeded; TS 23.040 10.3, memory available).
void SimModem::retryWaiting()
{
    // Checks for room before taking a message out. Without that, arrive() would put it back at the
    // end of the queue and the loop would not finish.
    while (!m_waiting.empty() && used(m_memory[2]) < capacity(m_memory[2])) {
        const std::pair<QByteArray, bool> next = m_waiting.front();
        m_waiting.pop_front();
        arrive(next.first, next.second);
    }
}

// TS 27.005 3.4.1 <mode>: 0 keeps codes in the modem, 1 drops them while the host is busy with the
// modem (message input, a message going out), 2 holds them until it is done, 3 sends them at once.
void SimModem::indicate(const Indication &indication)
{
    const auto drop = [this](const Indication &i) {
        // Codes for messages already stored carry no PDU, so losing a +CMTI does not lose or
        // double its message.
        if (!i.pdu.isEmpty())
            storeQuietly(i.pdu); // the network has it still and delivers it again
    };
    if (m_silent) {
        drop(indication);
        return;
    }
    switch (m_cnmi[0]) {
    case 0:
        m_taBuffer.push_back(indication);
        // The 33rd code pushes out the oldest; if that was a +CMT, its message moves to the
        // memory.
        if (m_taBuffer.size() > kTaBufferMax) {
            drop(m_taBuffer.front());
            m_taBuffer.pop_front();
        }
        return;
    case 1:
        if (linkReserved()) {
            drop(indication);
            return;
        }
        break;
    case 2:
        // While older codes are held a new one joins them even if the link is free, so it cannot
        // overtake them.
        if (linkReserved() || !m_linkHeld.empty()) {
            m_linkHeld.push_back(indication);
            return;
        }
        break;
    default:
        break;
    }
    route(indication);
}

// TS 27.005 3.4.1, 3.4.4: under AT+CSMS=1 each +CMT and +CDS waits for AT+CNMA, and the next one waits
// for that.
void SimModem::route(const Indication &indication)
{
    // Codes that need no acknowledgement, such as +CMTI, skip this and go out even while another
    // code waits for AT+CNMA.
    if (indication.needsAck && m_csms == 1) {
        if (m_ackPending) {
            m_ackQueue.push_back(indication);
            return;
        }
        m_ackPending = true;
        // Kept so that the timeout can store the message if the host does not acknowledge it.
        m_unacked = indication;
        Event timeout;
        timeout.kind = Event::AckTimeout;
        timeout.due = m_clock() + kAckTimeoutMs;
        timeout.generation = ++m_ackGeneration;
        schedule(timeout);
    }
    enqueue("\r\n" + indication.text + "\r\n");
}

QByteArray SimModem::memoryName(Memory m)
{
    return m == Memory::Sm ? "SM" : m == Memory::Me ? "ME" : "MT";
}

int SimModem::capacity(Memory m) const
{
    return m == Memory::Sm ? kSmCapacity : m == Memory::Me ? kMeCapacity : kSmCapacity + kMeCapacity;
}

int SimModem::used(Memory m) const
{
    const int sm = int(m_sm.size());
    const int me = int(m_me.size());
    return m == Memory::Sm ? sm : m == Memory::Me ? me : sm + me;
}

// Uses the lowest free index, so a gap left by a deletion is filled before the end grows. Returns
// false when the memory is full, and *index is then unchanged.
bool SimModem::store(Memory memory, const QByteArray &pdu, int *index)
{
    const auto put = [&](std::map<int, Stored> &box, int size, int offset) {
        for (int i = 1; i <= size; ++i) {
            if (box.find(i) == box.end()) {
                // Status 0 is "received unread" in TS 27.005.
                box[i] = Stored {pdu, 0};
                *index = offset + i;
                return true;
            }
        }
        return false;
    };
    switch (memory) {
    case Memory::Sm:
        return put(m_sm, kSmCapacity, 0);
    case Memory::Me:
        return put(m_me, kMeCapacity, 0);
    case Memory::Mt:
        break;
    }
    // MT fills SM first and turns to ME when SM is full: the first message in ME gets index 30 + 1
    // = 31.
    return put(m_sm, kSmCapacity, 0) || put(m_me, kMeCapacity, kSmCapacity);
}

// Lists messages in rising index order, since the maps are sorted and SM comes before ME. The
// pointers lead to the stored entries themselves, so changes through them last; each is valid
// until its entry is erased.
std::vector<std::pair<int, SimModem::Stored *>> SimModem::view(Memory m)
{
    std::vector<std::pair<int, Stored *>> out;
    if (m != Memory::Me) {
        for (auto &e : m_sm)
            out.emplace_back(e.first, &e.second);
    }
    if (m != Memory::Sm) {
        const int offset = m == Memory::Mt ? kSmCapacity : 0;
        for (auto &e : m_me)
            out.emplace_back(offset + e.first, &e.second);
    }
    return out;
}

// Turns an index of the chosen memory into a place in one box: in MT, 30 is SM 30 and 35 is ME 5.
// Returns null for an empty or impossible index.
SimModem::Stored *SimModem::storedAt(Memory m, int index)
{
    std::map<int, Stored> &box = m == Memory::Me || (m == Memory::Mt && index > kSmCapacity) ? m_me : m_sm;
    const int own = m == Memory::Mt && index > kSmCapacity ? index - kSmCapacity : index;
    const auto it = box.find(own);
    return it == box.end() ? nullptr : &it->second;
}

// Deletes one message and logs it; an empty index returns false and leaves no log line. It does
// not itself bring in messages that wait for room; retryWaiting() does that.
bool SimModem::erase(Memory m, int index)
{
    const Stored *s = storedAt(m, index);
    if (!s)
        return false;
    SimDeletion d;
    // Logged under the memory and index the host used, so MT 35 is not rewritten as ME 5.
    d.storage = QString::fromLatin1(memoryName(m));
    d.index = index;
    d.stat = s->stat;
    d.pdu = s->pdu;
    d.modem = m_opt.index;
    d.at = m_epochOffset + m_clock();
    if (m_opt.keepRecords)
        m_deletions.append(d);
    writeRecordLine(d.toJsonLine());
    std::map<int, Stored> &box = m == Memory::Me || (m == Memory::Mt && index > kSmCapacity) ? m_me : m_sm;
    // Comes last, because s points into the box and its fields are copied above.
    box.erase(m == Memory::Mt && index > kSmCapacity ? index - kSmCapacity : index);
    return true;
}

} // namespace sms
