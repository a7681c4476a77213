// Reading a list file into entries: encodings told by their byte-order mark, UTF-8 read on
// the hope that it is, Windows-1252 otherwise, in chunks so that a million numbers never sit
// in memory as one text.
#include "recipients/workingfiles.h"

#include "recipients/durableio.h"

#include <QFile>

namespace workfiles {

namespace {

using durable::describe;

bool isAscii(const char *d, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(d[i]) >= 0x80)
            return false;
    }
    return true;
}

// Splits a byte stream whose CR and LF bytes are always line ends (UTF-8 and Windows-1252)
// into entries; chunks may end anywhere, a CR LF pair or a multi-byte sequence included.
class ByteListParser
{
public:
    enum class Mode {
        Utf8, // no byte-order mark: the first invalid line sends the caller back to 1252
        Utf8Marked, // after a UTF-8 mark: invalid bytes become U+FFFD, as decodeText does
        Cp1252,
    };
    enum class Result { Ok, NotUtf8, LineTooLong };

    ByteListParser(Mode mode, EntryBlock *out) : m_mode(mode), m_out(out) {}

    Result feed(const char *d, qsizetype n)
    {
        qsizetype pos = 0;
        if (m_afterCR && n > 0) {
            m_afterCR = false;
            if (d[0] == '\n')
                pos = 1;
        }
        while (pos < n) {
            qsizetype r = pos;
            while (r < n && d[r] != '\r' && d[r] != '\n')
                ++r;
            if (m_pending.size() + (r - pos) > kListLineLimit)
                return Result::LineTooLong;
            if (r >= n) {
                m_pending.append(d + pos, r - pos);
                break;
            }
            Result res;
            if (m_pending.isEmpty()) {
                res = takeLine(d + pos, r - pos);
            } else {
                m_pending.append(d + pos, r - pos);
                res = takeLine(m_pending.constData(), m_pending.size());
                m_pending.resize(0); // keeps its capacity for the next long line
            }
            if (res != Result::Ok)
                return res;
            pos = r + 1;
            if (d[r] == '\r') {
                if (pos < n) {
                    if (d[pos] == '\n')
                        ++pos;
                } else {
                    m_afterCR = true;
                }
            }
        }
        return Result::Ok;
    }

    // An unterminated last line is an entry; a break at the very end adds none.
    Result finish()
    {
        if (m_pending.isEmpty())
            return Result::Ok;
        const Result res = takeLine(m_pending.constData(), m_pending.size());
        m_pending.clear();
        return res;
    }

private:
    Result takeLine(const char *d, qsizetype n)
    {
        if (m_mode == Mode::Cp1252) {
            if (isAscii(d, n))
                m_out->emplace_back(d, int(n));
            else
                m_out->emplace_back(decodeCp1252(d, n));
            return Result::Ok;
        }
        if (!isValidUtf8(d, n)) {
            if (m_mode == Mode::Utf8)
                return Result::NotUtf8;
            // An entry cell drops every U+FEFF (it comes from files glued together).
            m_out->emplace_back(QString::fromUtf8(d, n));
            return Result::Ok;
        }
        m_out->emplace_back(d, int(n));
        return Result::Ok;
    }

    Mode m_mode;
    EntryBlock *m_out;
    QByteArray m_pending;
    bool m_afterCR = false;
};

// The same for UTF-16: code units are put together across chunk edges, odd bytes included.
class Utf16ListParser
{
public:
    Utf16ListParser(bool bigEndian, EntryBlock *out) : m_bigEndian(bigEndian), m_out(out) {}

    bool feed(const char *d, qsizetype n)
    {
        const auto *b = reinterpret_cast<const unsigned char *>(d);
        for (qsizetype i = 0; i < n; ++i) {
            if (m_haveOdd < 0) {
                m_haveOdd = b[i];
                continue;
            }
            const char16_t u = m_bigEndian ? char16_t((m_haveOdd << 8) | b[i])
                                           : char16_t((b[i] << 8) | m_haveOdd);
            m_haveOdd = -1;
            if (!unit(u))
                return false;
        }
        return true;
    }

    bool finish()
    {
        if (m_haveOdd >= 0) {
            // A lone last byte is no character; it reads as U+FFFD, as the whole-file decoder has it.
            m_haveOdd = -1;
            m_line += QChar(QChar::ReplacementCharacter);
        }
        if (!m_line.isEmpty())
            m_out->emplace_back(m_line);
        m_line.clear();
        return true;
    }

private:
    bool unit(char16_t u)
    {
        if (m_afterCR) {
            m_afterCR = false;
            if (u == u'\n')
                return true;
        }
        if (u == u'\r' || u == u'\n') {
            m_out->emplace_back(m_line);
            m_line.resize(0);
            m_afterCR = u == u'\r';
            return true;
        }
        if (m_line.size() >= kListLineLimit / 2)
            return false;
        m_line += QChar(u);
        return true;
    }

    bool m_bigEndian;
    EntryBlock *m_out;
    QString m_line;
    int m_haveOdd = -1;
    bool m_afterCR = false;
};

enum class Encoding { Utf8, Utf8Marked, Utf16LE, Utf16BE };

struct Head
{
    Encoding encoding = Encoding::Utf8;
    qsizetype size = 0; // bytes read for the mark
    qsizetype skip = 0; // bytes of the mark
    QByteArray rest; // bytes read after the mark
};

// The first three bytes say whether there is a byte-order mark.
bool readHead(QFile &file, QByteArray &buf, qsizetype chunkSize, Head *h, QString *reason)
{
    qsizetype head = 0;
    while (head < 3) {
        const qint64 got = file.read(buf.data() + head, qMin<qsizetype>(chunkSize, 3 - head));
        if (got < 0) {
            *reason = file.errorString();
            return false;
        }
        if (got == 0)
            break;
        head += got;
    }
    const auto u = [&](int i) { return static_cast<unsigned char>(buf[i]); };
    if (head >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) {
        h->encoding = Encoding::Utf8Marked;
        h->skip = 3;
    } else if (head >= 2 && u(0) == 0xFF && u(1) == 0xFE) {
        h->encoding = Encoding::Utf16LE;
        h->skip = 2;
    } else if (head >= 2 && u(0) == 0xFE && u(1) == 0xFF) {
        h->encoding = Encoding::Utf16BE;
        h->skip = 2;
    }
    h->size = head;
    h->rest = QByteArray(buf.constData() + h->skip, head - h->skip);
    return true;
}

bool readUtf16(QFile &file, QByteArray &buf, qsizetype chunkSize, const Head &h, EntryBlock *out,
               const QString &tooLong, QString *reason)
{
    Utf16ListParser parser(h.encoding == Encoding::Utf16BE, out);
    bool ok = parser.feed(h.rest.constData(), h.rest.size());
    while (ok) {
        const qint64 got = file.read(buf.data(), chunkSize);
        if (got < 0) {
            *reason = file.errorString();
            return false;
        }
        if (got == 0)
            break;
        ok = parser.feed(buf.constData(), got);
    }
    if (!ok || !parser.finish()) {
        *reason = tooLong;
        return false;
    }
    return true;
}

// Counting the lines first lets the cells be allocated once: growing them by doubling would
// hold up to half as much again, plus the blocks it leaves behind. The file is left just after
// its head.
bool reserveForLines(QFile &file, QByteArray &buf, qsizetype chunkSize, const Head &h, size_t base,
                     EntryBlock *out, QString *reason)
{
    qint64 lines = 0;
    bool afterCR = false;
    const auto count = [&](const char *d, qsizetype n) {
        for (qsizetype i = 0; i < n; ++i) {
            if (d[i] == '\n')
                lines += afterCR ? 0 : 1;
            else if (d[i] == '\r')
                ++lines;
            afterCR = d[i] == '\r';
        }
    };
    count(h.rest.constData(), h.rest.size());
    for (;;) {
        const qint64 got = file.read(buf.data(), chunkSize);
        if (got < 0) {
            *reason = file.errorString();
            return false;
        }
        if (got == 0)
            break;
        count(buf.constData(), got);
    }
    out->reserve(base + size_t(lines) + 1);
    if (!file.seek(h.size)) {
        *reason = file.errorString();
        return false;
    }
    return true;
}

// UTF-8 is read on the hope that it is; the first line that is not makes the whole file
// Windows-1252, read again from its start. A marked file stays UTF-8 whatever it holds.
bool readBytes(QFile &file, QByteArray &buf, qsizetype chunkSize, Head h, size_t base, EntryBlock *out,
               const QString &tooLong, QString *reason)
{
    ByteListParser::Mode mode = h.encoding == Encoding::Utf8Marked ? ByteListParser::Mode::Utf8Marked
                                                                   : ByteListParser::Mode::Utf8;
    for (;;) {
        ByteListParser parser(mode, out);
        ByteListParser::Result res = parser.feed(h.rest.constData(), h.rest.size());
        while (res == ByteListParser::Result::Ok) {
            const qint64 got = file.read(buf.data(), chunkSize);
            if (got < 0) {
                *reason = file.errorString();
                return false;
            }
            if (got == 0) {
                res = parser.finish();
                break;
            }
            res = parser.feed(buf.constData(), got);
        }
        if (res == ByteListParser::Result::Ok)
            return true;
        if (res == ByteListParser::Result::LineTooLong) {
            *reason = tooLong;
            return false;
        }
        out->erase(out->begin() + qsizetype(base), out->end());
        mode = ByteListParser::Mode::Cp1252;
        if (!file.seek(h.skip)) {
            *reason = file.errorString();
            return false;
        }
        h.rest.clear(); // the bytes of the head are read again with the rest
    }
}

} // namespace

bool readListInto(const QString &path, EntryBlock *out, QString *error, qsizetype chunkSize)
{
    QFile file;
    if (!openRegularFile(file, path, error))
        return false;
    const size_t base = out->size();
    const QString tooLong = QStringLiteral("a line is longer than 1 MiB, which no list entry is");
    chunkSize = qMax<qsizetype>(chunkSize, 1);
    QByteArray buf(qMax<qsizetype>(chunkSize, 3), Qt::Uninitialized);

    QString reason;
    Head head;
    bool ok = readHead(file, buf, chunkSize, &head, &reason);
    if (ok && (head.encoding == Encoding::Utf16LE || head.encoding == Encoding::Utf16BE))
        ok = readUtf16(file, buf, chunkSize, head, out, tooLong, &reason);
    else if (ok)
        ok = reserveForLines(file, buf, chunkSize, head, base, out, &reason)
             && readBytes(file, buf, chunkSize, head, base, out, tooLong, &reason);
    if (ok)
        return true;
    out->erase(out->begin() + qsizetype(base), out->end());
    if (error)
        *error = describe(QStringLiteral("Cannot read"), path, reason);
    return false;
}

} // namespace workfiles
