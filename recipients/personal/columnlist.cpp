#include "recipients/personal/columnlist.h"

#include "recipients/durableio.h"
#include "recipients/textformat.h"
#include "recipients/workingfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cstring>

namespace personal {

namespace {

// The names a number column goes by in spreadsheet exports, in the order they are looked for.
const char *const kNumberNames[] = {"number", "mobile", "phone", "msisdn"};

// Beyond this the row offsets of a plan no longer fit their 32 bits.
constexpr qint64 kMaxListBytes = qint64(2) * 1024 * 1024 * 1024 - 1;

enum class RowParse { Ok, End, Unclosed };

struct FieldSpan
{
    bool inScratch = false;
    qsizetype from = 0;
    qsizetype length = 0;
};

// One field in double quotes starting at *pos (on the quote); a doubled quote is one quote, text after
// the closing quote is kept as text (lenient, as spreadsheets read it).
bool quotedField(const char *d, qsizetype n, char sep, qsizetype *pos, RowFields *row, FieldSpan *span)
{
    qsizetype p = *pos + 1;
    const qsizetype start = p;
    bool copying = false;
    for (;;) {
        const void *hit = p < n ? std::memchr(d + p, '"', size_t(n - p)) : nullptr;
        if (!hit)
            return false;
        const qsizetype q = static_cast<const char *>(hit) - d;
        for (qsizetype i = p; i < q; ++i) {
            if (d[i] == '\n' || (d[i] == '\r' && (i + 1 >= n || d[i + 1] != '\n')))
                ++row->lines;
        }
        if (q + 1 < n && d[q + 1] == '"') {
            if (!copying) {
                copying = true;
                span->inScratch = true;
                span->from = row->scratch.size();
                row->scratch.append(d + start, q - start);
            } else {
                row->scratch.append(d + p, q - p);
            }
            row->scratch.append('"');
            p = q + 2;
            continue;
        }
        if (copying)
            row->scratch.append(d + p, q - p);
        else
            span->from = start;
        p = q + 1;
        break;
    }
    // Text after the closing quote, up to the separator or the line end.
    qsizetype e = p;
    while (e < n && d[e] != sep && d[e] != '\r' && d[e] != '\n')
        ++e;
    if (e > p) {
        if (!copying) {
            copying = true;
            span->inScratch = true;
            const qsizetype len = p - 1 - start;
            span->from = row->scratch.size();
            row->scratch.append(d + start, len);
        }
        row->scratch.append(d + p, e - p);
    }
    span->length = copying ? row->scratch.size() - span->from : p - 1 - start;
    *pos = e;
    return true;
}

RowParse parseRow(const char *d, qsizetype n, qsizetype pos, char sep, RowFields *row)
{
    row->fields.clear();
    row->scratch.resize(0);
    row->lines = 1;
    if (pos >= n)
        return RowParse::End;
    QVarLengthArray<FieldSpan, 8> spans;
    for (;;) {
        FieldSpan span;
        if (pos < n && d[pos] == '"') {
            if (!quotedField(d, n, sep, &pos, row, &span))
                return RowParse::Unclosed;
        } else {
            qsizetype e = pos;
            while (e < n && d[e] != sep && d[e] != '\r' && d[e] != '\n')
                ++e;
            span.from = pos;
            span.length = e - pos;
            pos = e;
        }
        spans.append(span);
        if (pos < n && d[pos] == sep) {
            ++pos;
            continue;
        }
        // CR LF, LF or a lone CR ends the row.
        if (pos < n && d[pos] == '\r')
            ++pos;
        if (pos < n && d[pos] == '\n')
            ++pos;
        break;
    }
    row->end = pos;
    const char *scratch = row->scratch.constData();
    for (const FieldSpan &s : spans)
        row->fields.append(QByteArrayView((s.inScratch ? scratch : d) + s.from, s.length));
    return RowParse::Ok;
}

// The line of the byte at `at`: CR LF, LF and a lone CR each end one.
int lineOf(QByteArrayView bytes, qsizetype at)
{
    int line = 1;
    for (qsizetype i = 0; i < at && i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')))
            ++line;
    }
    return line;
}

// The five bytes Windows-1252 leaves undefined: a file that holds one is in some other code page.
qsizetype firstUndefinedCp1252(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D)
            return i;
    }
    return -1;
}

// The list as UTF-8; false with *why (its line named) when its bytes are no text of a known encoding,
// since whatever they were decoded as would go out in the texts.
bool toUtf8Bytes(QByteArray bytes, QByteArray *out, bool *cp1252, QString *why)
{
    *cp1252 = false;
    const auto u = [&](int i) { return static_cast<unsigned char>(bytes.at(i)); };
    if (bytes.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) {
        bytes.remove(0, 3);
        *out = std::move(bytes);
    } else if (bytes.size() >= 2 && ((u(0) == 0xFF && u(1) == 0xFE) || (u(0) == 0xFE && u(1) == 0xFF))) {
        QStringDecoder dec(u(0) == 0xFF ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                           QStringConverter::Flag::Stateless);
        const QString text = dec.decode(QByteArrayView(bytes).sliced(2));
        *out = text.toUtf8();
    } else if (workfiles::isValidUtf8(bytes.constData(), bytes.size())) {
        *out = std::move(bytes);
    } else {
        const qsizetype undefined = firstUndefinedCp1252(bytes);
        if (undefined >= 0) {
            *why = QStringLiteral("line %1: byte 0x%2 is neither UTF-8 nor Windows-1252: save the list as "
                                  "UTF-8 (\"CSV UTF-8\")")
                       .arg(lineOf(bytes, undefined))
                       .arg(QString::number(static_cast<unsigned char>(bytes.at(undefined)), 16).toUpper());
            return false;
        }
        *cp1252 = true;
        *out = workfiles::decodeCp1252(bytes.constData(), bytes.size()).toUtf8();
    }
    // Windows-1252 or UTF-16 grows as UTF-8, and bytes may come from elsewhere than read(): beyond the
    // limit a row's offset would no longer find its own row.
    if (out->size() > kMaxListBytes) {
        *why = QStringLiteral("a list with columns holds at most 2 GiB as UTF-8");
        return false;
    }
    const void *nul = std::memchr(out->constData(), 0, size_t(out->size()));
    if (nul) {
        *why = QStringLiteral("line %1: a NUL byte, which no text holds (a list saved as UTF-16 needs its "
                              "byte-order mark)")
                   .arg(lineOf(*out, static_cast<const char *>(nul) - out->constData()));
        return false;
    }
    return true;
}

QString listOfColumns(const QStringList &columns)
{
    QStringList named;
    for (const QString &c : columns)
        named.append(workfiles::quoteEntry(c));
    return named.join(QStringLiteral(", "));
}

} // namespace

QByteArrayView trimmed(QByteArrayView bytes)
{
    qsizetype b = 0;
    qsizetype e = bytes.size();
    while (b < e && (bytes[b] == ' ' || bytes[b] == '\t'))
        ++b;
    while (e > b && (bytes[e - 1] == ' ' || bytes[e - 1] == '\t'))
        --e;
    return bytes.sliced(b, e - b);
}

bool isPhoneNumber(QByteArrayView bytes)
{
    qsizetype i = 0;
    if (!bytes.isEmpty() && bytes[0] == '+')
        i = 1;
    const qsizetype digits = bytes.size() - i;
    if (digits < 3 || digits > 20)
        return false;
    for (; i < bytes.size(); ++i) {
        if (bytes[i] < '0' || bytes[i] > '9')
            return false;
    }
    return true;
}

char detectSeparator(QByteArrayView headerLine)
{
    int tabs = 0;
    int semicolons = 0;
    int commas = 0;
    bool quoted = false;
    for (const char c : headerLine) {
        if (c == '"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == '\t')
            ++tabs;
        else if (c == ';')
            ++semicolons;
        else if (c == ',')
            ++commas;
        else if (c == '\r' || c == '\n')
            break;
    }
    if (tabs > semicolons && tabs > commas)
        return '\t';
    if (semicolons > commas)
        return ';';
    return ',';
}

bool looksLikeColumns(const QString &path, const QByteArray &head)
{
    QByteArrayView line(head);
    if (line.startsWith("\xEF\xBB\xBF"))
        line = line.sliced(3);
    qsizetype end = 0;
    while (end < line.size() && line[end] != '\r' && line[end] != '\n')
        ++end;
    line = line.first(end);
    // A list of numbers saved from a spreadsheet's one column has no header: it stays a plain list.
    if (isPhoneNumber(trimmed(line)))
        return false;
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0
        || suffix.compare(QLatin1String("tsv"), Qt::CaseInsensitive) == 0)
        return true;
    RowFields row;
    if (parseRow(line.data(), line.size(), 0, detectSeparator(line), &row) != RowParse::Ok
        || row.fields.size() < 2)
        return false;
    for (const QByteArrayView f : row.fields) {
        const QByteArray name = trimmed(f).toByteArray().toLower();
        for (const char *known : kNumberNames) {
            if (name == known)
                return true;
        }
    }
    return false;
}

bool ColumnList::read(const QString &path, const ColumnOptions &options, QString *error)
{
    QFile file;
    if (!workfiles::openRegularFile(file, path, error))
        return false;
    if (file.size() > kMaxListBytes) {
        if (error)
            *error = durable::describe(QStringLiteral("Cannot read"), path,
                                       QStringLiteral("a list with columns holds at most 2 GiB"));
        return false;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = durable::describe(QStringLiteral("Cannot read"), path, file.errorString());
        return false;
    }
    file.close();
    return parse(std::move(bytes), path, options, error);
}

bool ColumnList::parse(QByteArray bytes, const QString &origin, const ColumnOptions &options, QString *error)
{
    m_origin = origin;
    const auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(origin, why);
        return false;
    };
    QString undecodable;
    if (!toUtf8Bytes(std::move(bytes), &m_bytes, &m_cp1252, &undecodable)) {
        m_bytes.clear();
        return fail(undecodable);
    }
    const char *d = m_bytes.constData();
    const qsizetype n = m_bytes.size();
    // Empty lines before the header are no header.
    qsizetype pos = 0;
    int line = 1;
    while (pos < n && (d[pos] == '\r' || d[pos] == '\n')) {
        if (d[pos] == '\n' || pos + 1 >= n || d[pos + 1] != '\n')
            ++line;
        ++pos;
    }
    if (pos >= n)
        return fail(QStringLiteral("the list is empty: it has no header line naming its columns"));
    qsizetype lineEnd = pos;
    while (lineEnd < n && d[lineEnd] != '\r' && d[lineEnd] != '\n')
        ++lineEnd;
    m_separator = options.separator ? options.separator
                                    : detectSeparator(QByteArrayView(d + pos, lineEnd - pos));
    RowFields header;
    if (parseRow(d, n, pos, m_separator, &header) != RowParse::Ok)
        return fail(QStringLiteral("line %1: a double quote opened in the header is never closed").arg(line));
    m_columns.clear();
    for (const QByteArrayView f : header.fields)
        m_columns.append(QString::fromUtf8(trimmed(f)));
    for (int i = 0; i < m_columns.size(); ++i) {
        for (int j = 0; j < i; ++j) {
            if (!m_columns.at(i).isEmpty()
                && m_columns.at(i).compare(m_columns.at(j), Qt::CaseInsensitive) == 0)
                return fail(QStringLiteral("the header names the column %1 twice (columns %2 and %3)")
                                .arg(workfiles::quoteEntry(m_columns.at(i)))
                                .arg(j + 1)
                                .arg(i + 1));
        }
    }
    m_numberColumn = -1;
    if (!options.numberColumn.isEmpty()) {
        for (int i = 0; i < m_columns.size() && m_numberColumn < 0; ++i) {
            if (m_columns.at(i).compare(options.numberColumn.trimmed(), Qt::CaseInsensitive) == 0)
                m_numberColumn = i;
        }
        if (m_numberColumn < 0)
            return fail(QStringLiteral("the header has no column %1; its columns are %2")
                            .arg(workfiles::quoteEntry(options.numberColumn), listOfColumns(m_columns)));
    } else {
        QStringList candidates;
        for (int i = 0; i < m_columns.size(); ++i) {
            for (const char *known : kNumberNames) {
                if (m_columns.at(i).compare(QLatin1String(known), Qt::CaseInsensitive) == 0) {
                    if (m_numberColumn < 0)
                        m_numberColumn = i;
                    candidates.append(m_columns.at(i));
                }
            }
        }
        if (m_numberColumn < 0)
            return fail(QStringLiteral("the header names no number column (number, mobile, phone or msisdn); "
                                       "its columns are %1: name the one with --number-column NAME")
                            .arg(listOfColumns(m_columns)));
        if (candidates.size() > 1)
            return fail(QStringLiteral("more than one column may hold the number (%1): name the one with "
                                       "--number-column NAME")
                            .arg(listOfColumns(candidates)));
    }
    m_firstRow = header.end;
    m_firstRowLine = line + header.lines;
    return checkRows(error);
}

bool ColumnList::checkRows(QString *error)
{
    const char *d = m_bytes.constData();
    const qsizetype n = m_bytes.size();
    RowFields row;
    int line = m_firstRowLine;
    for (qsizetype pos = m_firstRow;;) {
        const RowParse r = parseRow(d, n, pos, m_separator, &row);
        if (r == RowParse::End)
            return true;
        if (r == RowParse::Unclosed) {
            if (error)
                *error = QStringLiteral("%1, line %2: a double quote opened here is never closed")
                             .arg(m_origin)
                             .arg(line);
            return false;
        }
        if (row.fields.size() > m_columns.size() && !isBlank(row)) {
            if (error)
                *error = QStringLiteral("%1, line %2: the row has %3 fields where the header has %4 (a value "
                                        "that holds the separator must be in double quotes)")
                             .arg(m_origin)
                             .arg(line)
                             .arg(row.fields.size())
                             .arg(m_columns.size());
            return false;
        }
        line += row.lines;
        pos = row.end;
    }
}

bool ColumnList::rowAt(qsizetype offset, RowFields *row) const
{
    return parseRow(m_bytes.constData(), m_bytes.size(), offset, m_separator, row) == RowParse::Ok;
}

bool ColumnList::isBlank(const RowFields &row)
{
    for (const QByteArrayView f : row.fields) {
        if (!trimmed(f).isEmpty())
            return false;
    }
    return true;
}

} // namespace personal
