/*
 * Turns file bytes into text entries and back, and prepares text for display. A byte-order mark
 * picks the decoder; without one, a UTF-8 check of the whole input decides between UTF-8 and
 * Windows-1252, and the text is then split at CR. parseBytesInto splits valid UTF-8 without
 * decoding it first, so its line rules and those of parseEntries have to stay in step. The display
 * functions share one quoted, escaped form, which shownText uses only when the plain text will not
 * do.
 */
#include "recipients/textformat.h"

#include <QStringDecoder>

#include <cstring>

namespace workfiles {

namespace {

// Windows-1252 bytes 0x80..0x9F; the five bytes the code page leaves undefined map to the
// C1 control of the same value, as Windows' own conversion does.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

enum class Bom { None, Utf8, Utf16LE, Utf16BE };

// *length is set on every path, 0 without a mark, so callers can skip the mark with no extra case.
// The size tests come before the indexing, so empty and one-byte input end as None.
Bom detectBom(const QByteArray &b, int *length)
{
    const auto u = [&](int i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) {
        *length = 3;
        return Bom::Utf8;
    }
    if (b.size() >= 2 && u(0) == 0xFF && u(1) == 0xFE) {
        *length = 2;
        return Bom::Utf16LE;
    }
    if (b.size() >= 2 && u(0) == 0xFE && u(1) == 0xFF) {
        *length = 2;
        return Bom::Utf16BE;
    }
    *length = 0;
    return Bom::None;
}

QString decodeWith(QStringConverter::Encoding enc, const char *data, qsizetype size)
{
    // Stateless, because the whole input comes in one call: a sequence cut off at the end is an
    // error now, not something to hold back for a next call.
    QStringDecoder dec(enc, QStringConverter::Flag::Stateless);
    return dec.decode(QByteArrayView(data, size));
}

} // namespace

QString decodeCp1252(const char *data, qsizetype size)
{
    QString out(size, Qt::Uninitialized);
    QChar *d = out.data();
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        d[i] = (c >= 0x80 && c <= 0x9F) ? QChar(kCp1252High[c - 0x80]) : QChar(c);
    }
    return out;
}

bool isValidUtf8(const char *data, qsizetype size)
{
    const auto *s = reinterpret_cast<const unsigned char *>(data);
    qsizetype i = 0;
    while (i < size) {
        // Fast skip over ASCII, eight bytes at a time.
        while (i + 8 <= size) {
            uint64_t w;
            // memcpy, because s + i need not be aligned for a uint64_t. The mask tests the top bit
            // of all eight bytes at once, so byte order does not matter.
            std::memcpy(&w, s + i, 8);
            if (w & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int n;
        uint32_t cp;
        // 0xC0 and 0xC1 could only start overlong forms of values below 0x80. Leaving them out
        // here is why the range check below has no case for n == 1.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + n is the index of the sequence's last byte, so a sequence cut off by the end is
        // refused before s[i + k] is read.
        if (i + n >= size)
            return false;
        for (int k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The bit patterns alone let these through: E0 80 80 gives 0, below 0x800; ED A0 80 gives
        // 0xD800, a surrogate; F4 90 80 80 gives 0x110000.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

QString decodeText(const QByteArray &bytes)
{
    int bomLen = 0;
    const Bom bom = detectBom(bytes, &bomLen);
    const char *d = bytes.constData() + bomLen;
    const qsizetype n = bytes.size() - bomLen;
    switch (bom) {
    case Bom::Utf8:
        return decodeWith(QStringConverter::Utf8, d, n);
    case Bom::Utf16LE:
        return decodeWith(QStringConverter::Utf16LE, d, n);
    case Bom::Utf16BE:
        return decodeWith(QStringConverter::Utf16BE, d, n);
    case Bom::None:
        break;
    }
    // One malformed sequence sends the whole text to Windows-1252: 63 61 66 E9 fails because E9
    // needs two more bytes, and it becomes "café".
    if (isValidUtf8(d, n))
        return QString::fromUtf8(d, n);
    return decodeCp1252(d, n);
}

QStringList parseEntries(const QString &text)
{
    QStringList out;
    const qsizetype n = text.size();
    const QChar *d = text.constData();
    qsizetype pos = 0;
    // "A\r\n\rB" gives "A" with pos moving to 3, then an empty entry with pos moving to 4, then
    // "B", where r reaches n and the loop ends.
    while (pos < n) {
        qsizetype r = pos;
        while (r < n && d[r] != QLatin1Char('\r'))
            ++r;
        out.append(QString(d + pos, r - pos));
        if (r >= n)
            break;
        pos = r + 1;
        if (pos < n && d[pos] == QLatin1Char('\n'))
            ++pos;
    }
    return out;
}

QByteArray serializeEntries(const QStringList &entries)
{
    QByteArray out;
    for (const QString &e : entries) {
        out += e.toUtf8();
        out += "\r\n";
    }
    return out;
}

void parseBytesInto(const QByteArray &bytes, EntryBlock *out)
{
    int bomLen = 0;
    const Bom bom = detectBom(bytes, &bomLen);
    const char *d = bytes.constData() + bomLen;
    const qsizetype n = bytes.size() - bomLen;
    if ((bom == Bom::None || bom == Bom::Utf8) && isValidUtf8(d, n)) {
        // UTF-8 as stored: CR and LF bytes never occur inside a multi-byte sequence.
        qsizetype lines = 0;
        for (qsizetype i = 0; i < n; ++i)
            lines += d[i] == '\r';
        // One more than the CR count leaves room for an unterminated last line: "a\rb" has one CR
        // but two entries.
        out->reserve(out->size() + size_t(lines) + 1);
        qsizetype pos = 0;
        while (pos < n) {
            const void *hit = std::memchr(d + pos, '\r', size_t(n - pos));
            const qsizetype r = hit ? static_cast<const char *>(hit) - d : n;
            out->emplace_back(d + pos, int(r - pos));
            if (r >= n)
                break;
            pos = r + 1;
            if (pos < n && d[pos] == '\n')
                ++pos;
        }
        return;
    }
    // Reached by UTF-16, Windows-1252 and malformed UTF-8 behind a mark. It passes bytes, not d,
    // because decodeText has to find the mark again to choose the same encoding.
    const QStringList entries = parseEntries(decodeText(bytes));
    out->reserve(out->size() + size_t(entries.size()));
    for (const QString &e : entries)
        out->emplace_back(e);
}

namespace {

// What the quoted form writes as an escape: controls (C0, DEL, C1), invisible formatting and
// direction-changing characters, line and paragraph separators, and lone surrogates.
bool isHidden(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    const QChar::Category cat = QChar::category(c);
    return cat == QChar::Other_Format || cat == QChar::Other_Surrogate || cat == QChar::Separator_Line
           || cat == QChar::Separator_Paragraph;
}

// The quoted form; maxChars < 0: the whole text.
QString quoted(const QString &text, qsizetype maxChars)
{
    QString out;
    const qsizetype n = text.size();
    out.reserve((maxChars < 0 ? n : qMin(n, maxChars)) + 8);
    out += QLatin1Char('"');
    qsizetype i = 0;
    // shown counts characters of the source: an escape or a surrogate pair counts as one, so the
    // result can be longer than maxChars.
    for (qsizetype shown = 0; i < n && (maxChars < 0 || shown < maxChars); ++shown) {
        char32_t c = text.at(i).unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        // Advanced before the switch, whose cases leave through continue. From here on the
        // character lies behind i, which is why a pair is copied from i - 2 and i - 1.
        i += width;
        switch (c) {
        case '\\':
            out += QLatin1String("\\\\");
            continue;
        case '"':
            out += QLatin1String("\\\"");
            continue;
        case '\r':
            out += QLatin1String("\\r");
            continue;
        case '\n':
            out += QLatin1String("\\n");
            continue;
        case '\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        } else if (isHidden(c)) {
            // Invisible or direction-changing characters could disguise what the text holds.
            if (c > 0xFFFF)
                out += QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'));
            else
                out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        } else if (width == 2) {
            out += text.at(i - 2);
            out += text.at(i - 1);
        } else {
            out += QChar(char16_t(c));
        }
    }
    if (i < n)
        out += QChar(0x2026);
    out += QLatin1Char('"');
    return out;
}

} // namespace

QString quoteEntry(const QString &text, int maxChars)
{
    // quoted() takes a negative limit as no limit, hence the clamp; at 0 a non-empty text shows as
    // just the ellipsis in quotes.
    return quoted(text, qMax(0, maxChars));
}

QString quoteText(const QString &text)
{
    return quoted(text, -1);
}

QString shownText(const QString &text)
{
    // Quoting these too means that a result starting with a double quote is always the escaped
    // form.
    if (text.startsWith(QLatin1Char('"')))
        return quoteText(text);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text.at(i).unicode();
        // Pairs are joined first: isHidden() would take each half for a lone surrogate, and any
        // emoji would force the quoted form.
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (isHidden(c))
            return quoteText(text);
    }
    return text;
}

} // namespace workfiles
