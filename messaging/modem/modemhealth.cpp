/*
 * Turns the modem's +CSQ, +CREG, +COPS and +CUSD lines into checked values and display words, and
 * USSD text into the string and scheme a command carries. Each line parser first cuts its line
 * with splitFields, passes the numeric fields through readNumber or readHex for form and range,
 * and copies a local result to the caller only once everything has passed, so a refused line
 * leaves the caller's value as it was. USSD text takes a further step: ussdAlphabet picks the
 * alphabet from the coding scheme, then decodeUssdText unpacks or converts. Nothing here talks to
 * a device or keeps results between calls.
 */
#include "messaging/modem/modemhealth.h"

#include "messaging/modem/smserrors.h"
#include "messaging/pdu/fieldreader.h"
#include "messaging/pdu/gsm7alphabet.h"

#include <QList>
#include <QRegularExpression>
#include <QStringDecoder>

namespace sms {

namespace {

// One place between commas. Whether it was quoted is kept beside the text because
// parseRegistration tells the two +CREG shapes apart by it.
struct Field
{
    QByteArray text; // without its quotes and surrounding blanks
    bool quoted = false;
};

// Gives false back so that a caller can report and leave in one statement; a null `error` drops
// the message.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// The fields after `prefix` (which the line may lack), split at commas outside quotes.
bool splitFields(const QByteArray &line, const char *prefix, QList<Field> *fields, QString *error)
{
    QByteArray rest = line.trimmed();
    const QByteArray name(prefix);
    // Only the line is raised to capitals for the comparison, so a modem may answer in lower case
    // but `prefix` has to be passed in capitals.
    if (rest.size() >= name.size() && rest.left(name.size()).toUpper() == name)
        rest = rest.mid(name.size()).trimmed();
    fields->clear();
    Field current;
    bool inQuotes = false;
    bool closed = false; // the field's quotes are behind us: only blanks may follow
    for (const char c : std::as_const(rest)) {
        if (inQuotes) {
            if (c == '"') {
                inQuotes = false;
                closed = true;
            } else {
                current.text.append(c);
            }
        } else if (c == ',') {
            if (!current.quoted)
                current.text = current.text.trimmed();
            fields->append(current);
            current = Field();
            // A quote opens a field only when nothing but blanks came before it; further on in
            // unquoted text it is an ordinary character.
            closed = false;
        } else if (c == '"' && current.text.trimmed().isEmpty() && !closed) {
            inQuotes = true;
            current.quoted = true;
            current.text.clear();
        } else if (!closed || (c != ' ' && c != '\t')) {
            // Blanks after a closing quote have been passed over by the condition above; anything
            // else there, a second quote included, makes the line malformed.
            if (closed)
                return fail(error,
                            QStringLiteral("field %1: text after its closing quote").arg(fields->size() + 1));
            current.text.append(c);
        }
    }
    if (inQuotes)
        return fail(error, QStringLiteral("field %1: a quote that is never closed").arg(fields->size() + 1));
    if (!current.quoted)
        current.text = current.text.trimmed();
    // The last field has no comma behind it and is added here. An empty rest therefore still gives
    // one empty field, and "1," gives two.
    fields->append(current);
    return true;
}

// A whole number of field `name` within [min, max], or exactly `extra` when that is >= 0.
bool readNumber(const Field &f, const char *name, int min, int max, int extra, int *out, QString *error)
{
    // Nine digits at most keep toInt() within an int; a sign, a blank or an empty field does not
    // match.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,9}")));
    const QString text = QString::fromLatin1(f.text);
    if (!digits.match(text).hasMatch())
        return fail(error, QStringLiteral("%1: \"%2\" is not a number").arg(QLatin1String(name), text));
    const int v = text.toInt();
    // `extra` lets in one value outside the range, such as 99 beside 0..31 for <rssi>. Passing -1
    // turns it off, since the pattern admits no negative number.
    if ((v < min || v > max) && v != extra)
        return fail(error, QStringLiteral("%1: %2 is beyond %3..%4%5")
                               .arg(QLatin1String(name))
                               .arg(v)
                               .arg(min)
                               .arg(max)
                               .arg(extra >= 0 ? QStringLiteral(" or %1").arg(extra) : QString()));
    *out = v;
    return true;
}

// A hexadecimal field of at most `digits` digits ("00C3"); sloppy modems leave out the quotes.
bool readHex(const Field &f, const char *name, int digits, qint64 *out, QString *error)
{
    // Callers ask for 4 or 8 digits. Eight can reach FFFFFFFF, 4294967295, which an int cannot
    // hold, hence the qint64 result. "00C3" gives 195.
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]+")));
    const QString text = QString::fromLatin1(f.text);
    if (!hex.match(text).hasMatch() || text.size() > digits)
        return fail(error, QStringLiteral("%1: \"%2\" is not a hexadecimal number of at most %3 digits")
                               .arg(QLatin1String(name), text)
                               .arg(digits));
    *out = text.toLongLong(nullptr, 16);
    return true;
}

bool isPrintableAscii(QChar c)
{
    return (c.unicode() >= 0x20 && c.unicode() < 0x7F) || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// Reads as text a person wrote: no control characters, and at least nine in ten plain ASCII when
// `mostlyAscii` (a 7-bit text read another way than it was written gives mostly Greek and accents).
bool readsAsText(const QString &text, bool mostlyAscii)
{
    if (text.isEmpty())
        return false;
    int ascii = 0;
    for (const QChar c : text) {
        // One such character rejects the whole text. Surrogates count too, so a reading that
        // contains a character beyond U+FFFF is refused.
        if ((c.unicode() < 0x20 && c != QLatin1Char('\r') && c != QLatin1Char('\n')) || c.unicode() == 0x7F
            || c.isNonCharacter() || c.isSurrogate() || c == QChar::ReplacementCharacter)
            return false;
        ascii += isPrintableAscii(c) ? 1 : 0;
    }
    // In whole numbers: 9 ASCII characters of 10 pass (90 >= 90), 8 of 9 do not (80 < 81).
    return !mostlyAscii || ascii * 10 >= int(text.size()) * 9;
}

// Packed septets (TS 23.038 6.1.2.3.1): 7 spare bits at the end hold a CR (or, from sloppy senders, 0).
// A text of 8n characters whose last is a real '@' loses it: sloppy padding is the more common.
QString unpackedText(const QByteArray &octets)
{
    // Rounds down to whole septets: 5 octets hold 5, while 7 octets hold exactly 8, the last of
    // which may be mere padding.
    const int count = int(octets.size()) * 8 / 7;
    QVector<quint8> septets = pdu::detail::unpackSeptets(octets, 0, count);
    if ((octets.size() * 8) % 7 == 0 && !septets.isEmpty() && (septets.last() == 0x0D || septets.last() == 0))
        septets.removeLast();
    return pdu::detail::gsmText(septets);
}

// Both callers make sure of an even number of octets first, so no half character is left at the
// end.
QString ucs2Text(const QByteArray &octets)
{
    auto decoder = QStringDecoder(QStringDecoder::Utf16BE);
    return decoder.decode(octets);
}

// The language a data coding scheme names in its group 0000 or 0010 (TS 23.038 5); empty for none.
QString languageOf(int dcs)
{
    // Indexed by the low four bits, so 1 gives "en"; the empty last entry makes 15 name no
    // language.
    static const char *const group0[] = {"de", "en", "it", "fr", "es", "nl", "sv", "da",
                                         "pt", "fi", "no", "el", "tr", "hu", "pl", ""};
    static const char *const group2[] = {"cs", "he", "ar", "ru", "is"};
    if ((dcs & 0xF0) == 0x00)
        return QString::fromLatin1(group0[dcs & 0x0F]);
    if ((dcs & 0xF0) == 0x20 && (dcs & 0x0F) < 5)
        return QString::fromLatin1(group2[dcs & 0x0F]);
    return QString();
}

// The digits are checked here because QByteArray::fromHex() skips characters that are not
// hexadecimal instead of refusing them. `out` is not touched on false.
bool hexOctets(const QByteArray &str, QByteArray *out)
{
    if (str.isEmpty() || str.size() % 2 != 0)
        return false;
    for (const char c : str) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    *out = QByteArray::fromHex(str);
    return true;
}

// Bytes that are not valid UTF-8 decode to the replacement character; Latin-1 is then used, which
// has a character for every byte.
QString asWritten(const QByteArray &str)
{
    QString text = QString::fromUtf8(str);
    return text.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(str) : text;
}

// Modems differ in how they write 7-bit text, so the readings are tried in turn and the first that
// looks like text wins: packed septets, UCS2, single bytes, then the string as it stands.
// "C8329BFD06" unpacks to "Hello"; "00480069" fails as septets, which give too few ASCII
// characters, and reads as "Hi" in UCS2. The order matters, as one hex string may pass more than
// one test.
QString sevenBitText(const QByteArray &str)
{
    QByteArray octets;
    if (hexOctets(str, &octets)) {
        const QString packed = unpackedText(octets);
        if (readsAsText(packed, true))
            return packed;
        if (octets.size() % 2 == 0) {
            const QString wide = ucs2Text(octets);
            if (readsAsText(wide, true))
                return wide;
        }
        const QString bytes = QString::fromLatin1(octets);
        if (readsAsText(bytes, true))
            return bytes;
    }
    return asWritten(str);
}

} // namespace

bool parseSignalQuality(const QByteArray &line, SignalQuality *out, QString *error)
{
    QList<Field> f;
    if (!splitFields(line, "+CSQ:", &f, error))
        return false;
    if (f.size() != 2)
        return fail(error, QStringLiteral("+CSQ: %1 fields where <rssi>,<ber> are two").arg(f.size()));
    // "+CSQ: 17,99" gives rssi 17 and ber 99; 99 is the standard's value for not known.
    SignalQuality q;
    if (!readNumber(f[0], "<rssi>", 0, 31, 99, &q.rssi, error)
        || !readNumber(f[1], "<ber>", 0, 7, 99, &q.ber, error))
        return false;
    *out = q;
    return true;
}

// Steps of 2 dBm from -113 to -51, so 17 gives -79. The 0 returned outside 0..31 lies beyond that
// range and cannot be mistaken for a reading.
int signalDbm(int rssi)
{
    return rssi >= 0 && rssi <= 31 ? -113 + 2 * rssi : 0;
}

int signalBars(int rssi)
{
    // -1 stands for no reading, apart from 0, a reading too weak for a bar. The division steps up
    // at 2, 7, 12, 17 and 22; 31 would give 6, hence the cap at 5.
    if (rssi < 0 || rssi > 31)
        return -1;
    // -111 dBm or less: none; -109..-101: 1; -99..-91: 2; -89..-81: 3; -79..-71: 4; -69 and up: 5.
    return rssi <= 1 ? 0 : qMin(5, (rssi + 3) / 5);
}

bool parseRegistration(const QByteArray &line, RegistrationForm form, Registration *out, QString *error)
{
    QList<Field> f;
    if (!splitFields(line, "+CREG:", &f, error))
        return false;
    if (f.isEmpty() || f.size() > 5)
        return fail(error, QStringLiteral("+CREG: %1 fields").arg(f.size()));
    if (form == RegistrationForm::Either) {
        // <n>,<stat> has two plain numbers first; <stat>,<lac>,<ci> a quoted code second.
        const bool unsolicited = f.size() == 1 || (f.size() >= 2 && f[1].quoted) || f.size() == 3;
        form = unsolicited ? RegistrationForm::Unsolicited : RegistrationForm::Query;
    }
    Registration r;
    int at = 0;
    if (form == RegistrationForm::Query) {
        if (f.size() < 2)
            return fail(error, QStringLiteral("<stat>: missing after <n>"));
        if (!readNumber(f[0], "<n>", 0, 3, -1, &r.n, error))
            return false;
        // From here on `at` is the place of <stat>, and the rest is read relative to it, so both
        // forms share the code below.
        at = 1;
    }
    if (!readNumber(f[at], "<stat>", 0, 10, -1, &r.stat, error))
        return false;
    const qsizetype rest = f.size() - at - 1;
    if (rest == 1)
        return fail(error, QStringLiteral("<ci>: missing after <lac>"));
    // Five fields pass the first check for the query's sake; with no <n> in front they leave four
    // after <stat>, one too many.
    if (rest > 3)
        return fail(error, QStringLiteral("+CREG: %1 fields after <stat>").arg(rest));
    if (rest >= 2) {
        qint64 lac = 0;
        // An empty place: the modem knows no cell yet.
        if (!f[at + 1].text.isEmpty() && !readHex(f[at + 1], "<lac>", 4, &lac, error))
            return false;
        if (!f[at + 2].text.isEmpty() && !readHex(f[at + 2], "<ci>", 8, &r.ci, error))
            return false;
        // The area code goes through a local because readHex writes a qint64; four digits fit an
        // int. An empty <lac> becomes -1, and an empty <ci> keeps the default.
        r.lac = f[at + 1].text.isEmpty() ? -1 : int(lac);
        if (rest == 3 && !f[at + 3].text.isEmpty()
            && !readNumber(f[at + 3], "<AcT>", 0, 15, -1, &r.act, error))
            return false;
    }
    *out = r;
    return true;
}

QString registrationText(int stat)
{
    switch (stat) {
    case 0:
        return QStringLiteral("not registered");
    case 1:
        return QStringLiteral("registered (home)");
    case 2:
        return QStringLiteral("searching");
    case 3:
        return QStringLiteral("registration denied");
    case 4:
        return QStringLiteral("unknown");
    case 5:
        return QStringLiteral("registered (roaming)");
    case 6:
        return QStringLiteral("registered for SMS only (home)");
    case 7:
        return QStringLiteral("registered for SMS only (roaming)");
    case 8:
        return QStringLiteral("emergency services only");
    case 9:
    // The same words as for 1 and 5, so these two do not show apart from an ordinary registration.
    case 10:
        return QStringLiteral("registered (%1)")
            .arg(stat == 9 ? QStringLiteral("home") : QStringLiteral("roaming"));
    default:
        break;
    }
    return QStringLiteral("unknown");
}

bool parseOperator(const QByteArray &line, NetworkOperator *out, QString *error)
{
    QList<Field> f;
    if (!splitFields(line, "+COPS:", &f, error))
        return false;
    // <format> and <oper> come as a pair, so two fields mean one of them is missing. <mode> alone
    // is valid and leaves the name empty.
    if (f.size() == 2 || f.size() > 4)
        return fail(error,
                    QStringLiteral("+COPS: %1 fields where <mode>[,<format>,<oper>[,<AcT>]] are 1, 3 or 4")
                        .arg(f.size()));
    NetworkOperator o;
    if (!readNumber(f[0], "<mode>", 0, 4, -1, &o.mode, error))
        return false;
    if (f.size() >= 3) {
        if (!readNumber(f[1], "<format>", 0, 2, -1, &o.format, error))
            return false;
        o.name = QString::fromUtf8(f[2].text);
        // Same fallback as asWritten: Latin-1 when the bytes are not UTF-8.
        if (o.name.contains(QChar::ReplacementCharacter))
            o.name = QString::fromLatin1(f[2].text);
        if (o.name.isEmpty())
            return fail(error, QStringLiteral("<oper>: empty"));
    }
    if (f.size() == 4 && !readNumber(f[3], "<AcT>", 0, 15, -1, &o.act, error))
        return false;
    *out = o;
    return true;
}

// The high four bits of `dcs` choose the coding group and the low four the details. Both outputs
// are set to the 7-bit default before any check, so they are written even on failure.
bool ussdAlphabet(int dcs, UssdAlphabet *alphabet, bool *languageFirst, QString *error)
{
    *languageFirst = false;
    *alphabet = UssdAlphabet::Gsm7;
    if (dcs < 0 || dcs > 255)
        return fail(error, QStringLiteral("<dcs>: %1 is beyond 0..255").arg(dcs));
    const int group = dcs >> 4;
    // Group 1 puts a language code in front of the text: 0x10 in the 7-bit alphabet, 0x11 in UCS2.
    if (group == 0x1) {
        *languageFirst = (dcs & 0x0F) <= 1;
        *alphabet = (dcs & 0x0F) == 1 ? UssdAlphabet::Ucs2 : UssdAlphabet::Gsm7;
    } else if ((group & 0xC) == 0x4 || group == 0x9) {
        if (dcs & 0x20)
            return fail(error, QStringLiteral("<dcs>: %1 announces compressed text").arg(dcs));
        if (group == 0x9)
            return fail(error, QStringLiteral("<dcs>: %1 announces a user data header").arg(dcs));
        // Bits 2 and 3 name the alphabet: 0x44 gives 1, 8-bit data; 0x48 gives 2, UCS2; 0 and 3
        // fall to the 7-bit alphabet.
        const int bits = (dcs >> 2) & 0x3;
        *alphabet = bits == 1 ? UssdAlphabet::EightBit : bits == 2 ? UssdAlphabet::Ucs2 : UssdAlphabet::Gsm7;
    } else if (group == 0xF) {
        *alphabet = (dcs & 0x04) ? UssdAlphabet::EightBit : UssdAlphabet::Gsm7;
    }
    // Every other coding, reserved ones included, is the 7-bit default alphabet.
    return true;
}

bool decodeUssdText(const QByteArray &str, int dcs, QString *text, QString *language, QString *error)
{
    UssdAlphabet alphabet = UssdAlphabet::Gsm7;
    bool languageFirst = false;
    // A negative `dcs` means the answer carried none; it is read as 15, the 7-bit default, with no
    // language named.
    if (!ussdAlphabet(dcs < 0 ? 15 : dcs, &alphabet, &languageFirst, error))
        return false;
    QString decoded;
    QString lang = dcs >= 0 ? languageOf(dcs) : QString();
    QByteArray octets;
    switch (alphabet) {
    case UssdAlphabet::Gsm7:
        decoded = sevenBitText(str);
        if (languageFirst) {
            // "en\r" and then the text.
            lang = decoded.left(2);
            // The CR is dropped along with the two letters when it is there; without it only the
            // letters go.
            decoded = decoded.mid(decoded.size() >= 3 && decoded.at(2) == QLatin1Char('\r') ? 3 : 2);
        }
        break;
    case UssdAlphabet::EightBit:
        decoded = hexOctets(str, &octets) ? asWritten(octets) : asWritten(str);
        break;
    case UssdAlphabet::Ucs2:
        if (!hexOctets(str, &octets)) {
            decoded = asWritten(str); // the modem converted it already
            break;
        }
        if (languageFirst) {
            if (octets.size() < 2)
                return fail(error, QStringLiteral("<str>: no room for the language before the text"));
            // The two letters are packed septets even before UCS2 text: 14 of the 16 bits in two
            // octets. The text starts at the third octet.
            lang = unpackedText(octets.left(2)).left(2);
            octets = octets.mid(2);
        }
        // Tested after the language is cut off, so the count is that of the text alone.
        if (octets.size() % 2 != 0)
            return fail(error, QStringLiteral("<str>: %1 octets of UCS2, not a whole number of characters")
                                   .arg(octets.size()));
        decoded = ucs2Text(octets);
        break;
    }
    *text = decoded;
    if (language)
        *language = lang;
    return true;
}

bool parseUssd(const QByteArray &line, UssdAnswer *out, QString *error)
{
    QList<Field> f;
    if (!splitFields(line, "+CUSD:", &f, error))
        return false;
    // A text with commas that came unquoted: its last field is the scheme.
    if (f.size() > 3) {
        Field joined;
        // Puts back the commas splitFields cut at, leaving out the first and last field: 0,Balance
        // 5,20 EUR,15 becomes 0, "Balance 5,20 EUR" and 15.
        for (qsizetype i = 1; i + 1 < f.size(); ++i)
            joined.text += (i > 1 ? "," : "") + f[i].text;
        f = {f.first(), joined, f.last()};
    }
    UssdAnswer a;
    if (!readNumber(f[0], "<m>", 0, 5, -1, &a.status, error))
        return false;
    // Read before the text, which cannot be decoded without it; an empty place leaves the default.
    if (f.size() >= 3 && !f[2].text.isEmpty() && !readNumber(f[2], "<dcs>", 0, 255, -1, &a.dcs, error))
        return false;
    if (f.size() >= 2) {
        // Set for an empty string too: the flag says that the field was there, not that it held
        // anything.
        a.hasText = true;
        QString why;
        if (!decodeUssdText(f[1].text, a.dcs, &a.text, &a.language, &why))
            return fail(error, why);
    }
    *out = a;
    return true;
}

QString ussdStatusText(int status)
{
    // Indexed by <m>, whose range 0..5 parseUssd enforces; the check below keeps other values from
    // reading past the table.
    static const char *const texts[] = {
        "done",          "more input asked", "ended by the network", "answered by another client",
        "not supported", "network timeout"};
    return status >= 0 && status <= 5 ? QString::fromLatin1(texts[status]) : QStringLiteral("unknown");
}

// `str` and `dcs` are written only on success, so a character outside the alphabet leaves both as
// they were.
bool encodeUssdText(const QString &text, UssdWriting writing, QByteArray *str, int *dcs, QString *error)
{
    if (writing == UssdWriting::Ucs2Hex) {
        QByteArray octets;
        // High byte first, one UTF-16 unit at a time; a character beyond U+FFFF goes out as its
        // two surrogates.
        for (const QChar c : text) {
            octets.append(char(c.unicode() >> 8));
            octets.append(char(c.unicode() & 0xFF));
        }
        *str = octets.toHex().toUpper();
        *dcs = 0x48;
        return true;
    }
    QVector<quint8> septets;
    for (const QChar c : text) {
        const int basic = pdu::detail::gsmBasicCode(c.unicode());
        // The extension table is asked only when the basic one lacks the character. Such a
        // character costs two septets, the escape and its code, as the euro sign does.
        const int ext = basic >= 0 ? -1 : pdu::detail::gsmExtensionCode(c.unicode());
        if (basic < 0 && ext < 0)
            return fail(error, QStringLiteral("<str>: U+%1 is not in the GSM 7-bit alphabet")
                                   .arg(c.unicode(), 4, 16, QLatin1Char('0')));
        if (basic >= 0) {
            septets.append(quint8(basic));
        } else {
            septets.append(pdu::detail::kGsmEscape);
            septets.append(quint8(ext));
        }
    }
    *dcs = 0x0F;
    // The septets go unused for plain text, but building them has already refused what the
    // alphabet cannot express.
    if (writing == UssdWriting::PlainText) {
        *str = text.toUtf8();
        return true;
    }
    // TS 23.038 6.1.2.3.1: seven spare bits at the end carry a CR, which a reader drops.
    if (septets.size() % 8 == 7)
        septets.append(0x0D);
    // Rounded up to whole octets: "*100#" has 5 septets, 35 bits, and fills 5 octets as
    // AA180C3602.
    QByteArray packed((septets.size() * 7 + 7) / 8, '\0');
    int bit = 0;
    for (const quint8 s : std::as_const(septets)) {
        const int byte = bit / 8;
        const int shift = bit % 8;
        packed[byte] = char(quint8(packed[byte]) | quint8(s << shift));
        // At shift 0 or 1 the septet fits its octet whole. The test also guards the end: the
        // eighth of 8 septets starts at bit 49, octet 6 shift 1, and there is no octet 7 to write
        // to.
        if (shift > 1)
            packed[byte + 1] = char(quint8(packed[byte + 1]) | quint8(s >> (8 - shift)));
        bit += 7;
    }
    *str = packed.toHex().toUpper();
    return true;
}

// The first match wins, so the order ranks the causes: a SIM problem is named before the general
// "out", and both before anything about the cap or the network.
QString healthState(const ModemHealth &h)
{
    // TS 27.007 9.2.1: 11 SIM PIN, 12 SIM PUK, 17 SIM PIN2, 18 SIM PUK2; 10 not inserted, 13 failure,
    // 14 busy, 15 wrong.
    if (h.code == cmeCode(11) || h.code == cmeCode(12) || h.code == cmeCode(17) || h.code == cmeCode(18)
        || h.code == SimPinRequired || h.code == SimPukRequired || h.code == PinRefused
        || h.code == InvalidPinFormat)
        return QStringLiteral("SIM locked");
    if (h.code == cmeCode(10) || h.code == cmeCode(13) || h.code == cmeCode(15) || h.code == SimNotReady)
        return QStringLiteral("no SIM");
    if (!isSuccess(h.code))
        return QStringLiteral("out");
    // Comes before the registration, so a modem with nothing left of its cap reads "resting" even
    // when it has no network. Only exactly 0 counts.
    if (h.capLeft() == 0)
        return QStringLiteral("resting");
    return h.registration.registered() ? QStringLiteral("ready") : QStringLiteral("no network");
}

bool isUssdCode(const QString &code)
{
    // The whole code must match. A quote, a comma or a line end is refused, so a code that passes
    // cannot end the quoted string of AT+CUSD early.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9*#+]{1,160}")));
    return pattern.match(code).hasMatch();
}

} // namespace sms
