#include "recipients/reception/csvfile.h"

#include "recipients/durableio.h"

#include <QFileInfo>

namespace reception::csv {

bool startsGuarded(char16_t first)
{
    switch (first) {
    case u'=':
    case u'+':
    case u'-':
    case u'@':
    case u'\t':
    case u'\r':
    case u'\'':
        return true;
    default:
        return false;
    }
}

using durable::describe;

namespace {

constexpr qint64 kChunk = 1 << 20;
constexpr qsizetype kBomSize = sizeof(kUtf8Bom) - 1;

bool fail(QString *error, const QString &what, const QString &path, const QString &reason)
{
    if (error)
        *error = describe(what, path, reason);
    return false;
}

// Splits file (open for reading) from its start into rows, a byte-order mark skipped.
bool splitOpenFile(QFile &file, const QString &path, const RawRowHandler &onRow, qint64 *committed, int *rows,
                   QString *error)
{
    if (!file.seek(0))
        return fail(error, QStringLiteral("Cannot read"), path, file.errorString());
    QByteArray chunk = file.read(kChunk);
    const qsizetype skip = chunk.startsWith(kUtf8Bom) ? kBomSize : 0;
    RowSplitter splitter(onRow, skip);
    splitter.feed(chunk.constData() + skip, chunk.size() - skip);
    while (!chunk.isEmpty()) {
        chunk = file.read(kChunk);
        splitter.feed(chunk.constData(), chunk.size());
    }
    if (file.error() != QFileDevice::NoError)
        return fail(error, QStringLiteral("Cannot read"), path, file.errorString());
    *committed = splitter.committed();
    *rows = splitter.rows();
    return true;
}

// The same with decoded fields; the first row is dropped when it is the header.
bool parseOpenFile(QFile &file, const QString &path, const QStringList &header, const RowHandler &onRow,
                   qint64 *committed, int *rows, QString *error)
{
    bool first = true;
    const auto onRaw = [&](const RawRow &row) {
        const QStringList fields = row.texts();
        const bool isHeader = first && fields == header;
        first = false;
        if (!isHeader && onRow)
            onRow(fields);
    };
    return splitOpenFile(file, path, onRaw, committed, rows, error);
}

} // namespace

QString encodeField(const QString &value)
{
    QString field = (!value.isEmpty() && startsGuarded(value.front().unicode())) ? QLatin1Char('\'') + value : value;
    if (field.contains(u',') || field.contains(u'"') || field.contains(u'\r') || field.contains(u'\n')) {
        field.replace(QLatin1String("\""), QLatin1String("\"\""));
        field = QLatin1Char('"') + field + QLatin1Char('"');
    }
    return field;
}

QByteArray encodeRow(const QStringList &fields)
{
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        line += encodeField(fields.at(i));
    }
    return line.toUtf8() + "\r\n";
}

QString decodeField(const QString &field)
{
    return (field.size() >= 2 && field.front() == u'\'' && startsGuarded(field.at(1).unicode())) ? field.mid(1) : field;
}

QString RawRow::text(qsizetype i) const
{
    return decodeField(QString::fromUtf8(at(i)));
}

QStringList RawRow::texts() const
{
    QStringList fields;
    fields.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        fields.append(text(i));
    return fields;
}

RowSplitter::RowSplitter(RawRowHandler onRow, qint64 startOffset)
    : m_onRow(std::move(onRow)), m_offset(startOffset), m_committed(startOffset)
{}

void RowSplitter::endRow(qint64 endOffset)
{
    m_row.m_ends.append(m_row.m_bytes.size());
    m_committed = endOffset;
    m_row.m_end = endOffset;
    const bool blank = m_row.m_ends.size() == 1 && m_row.m_bytes.isEmpty();
    if (!blank) {
        ++m_rows;
        if (m_onRow)
            m_onRow(m_row);
    }
    m_row.m_bytes.resize(0);
    m_row.m_ends.clear();
    m_state = State::FieldStart;
}

// Appends the run of plain bytes at data[from..] (text inside quotes up to a quote, or outside
// them up to a comma or line end) in one go; returns where the run ends.
qsizetype RowSplitter::takeRun(const char *data, qsizetype from, qsizetype size)
{
    qsizetype end = from;
    if (m_state == State::Quoted) {
        while (end < size && data[end] != '"')
            ++end;
    } else {
        while (end < size && data[end] != ',' && data[end] != '\r' && data[end] != '\n')
            ++end;
    }
    m_row.m_bytes.append(data + from, end - from);
    m_offset += end - from;
    return end;
}

void RowSplitter::feed(const char *data, qsizetype size)
{
    for (qsizetype i = 0; i < size;) {
        const char c = data[i];
        if (m_state == State::AfterCr) {
            if (c == '\n') {
                endRow(m_offset + 1);
                ++i, ++m_offset;
                continue;
            }
            endRow(m_offset); // a lone CR; this byte starts the next row
        }
        switch (m_state) {
        case State::Quoted:
            if (c != '"') {
                i = takeRun(data, i, size);
                continue;
            }
            m_state = State::QuoteInQuoted;
            break;
        case State::QuoteInQuoted:
            if (c == '"') {
                m_row.m_bytes.append(c);
                m_state = State::Quoted;
                break;
            }
            m_state = State::Unquoted;
            [[fallthrough]];
        case State::FieldStart:
        case State::Unquoted:
        case State::AfterCr:
            if (c == '"' && m_state == State::FieldStart) {
                m_state = State::Quoted;
            } else if (c == ',') {
                m_row.m_ends.append(m_row.m_bytes.size());
                m_state = State::FieldStart;
            } else if (c == '\r') {
                m_state = State::AfterCr;
            } else if (c == '\n') {
                endRow(m_offset + 1);
            } else {
                m_state = State::Unquoted;
                i = takeRun(data, i, size);
                continue;
            }
            break;
        }
        ++i, ++m_offset;
    }
}

Parser::Parser(RowHandler onRow, qint64 startOffset)
    : m_splitter(
        [handler = std::move(onRow)](const RawRow &row) {
            if (handler)
                handler(row.texts());
        },
        startOffset)
{}

namespace {

// Opens path for reading; false with *missing when there is no such file.
bool openToRead(QFile &file, bool *missing, QString *error)
{
    const QString path = file.fileName();
    const QFileInfo info(path);
    *missing = !info.exists() && !info.isSymLink();
    if (*missing)
        return false;
    // Checked before the open, which could block for ever on a pipe.
    if (!info.isFile())
        return fail(error, QStringLiteral("Cannot read"), path, QStringLiteral("it is not a regular file"));
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("Cannot read"), path, file.errorString());
    return true;
}

} // namespace

namespace {

// Opens `path` and hands the open file to `read`; a missing file reads as an empty one.
template<typename Read>
bool readWhole(const QString &path, qint64 *committedSize, QString *error, Read read)
{
    if (committedSize)
        *committedSize = 0;
    QFile file(path);
    bool missing = false;
    if (!openToRead(file, &missing, error))
        return missing;
    qint64 committed = 0;
    int rows = 0;
    if (!read(file, &committed, &rows))
        return false;
    if (committedSize)
        *committedSize = committed;
    return true;
}

} // namespace

bool readFile(const QString &path, const QStringList &header, const RowHandler &onRow, qint64 *committedSize,
              QString *error)
{
    return readWhole(path, committedSize, error, [&](QFile &file, qint64 *committed, int *rows) {
        return parseOpenFile(file, path, header, onRow, committed, rows, error);
    });
}

bool readRawFile(const QString &path, const RawRowHandler &onRow, qint64 *committedSize, QString *error)
{
    return readWhole(path, committedSize, error, [&](QFile &file, qint64 *committed, int *rows) {
        return splitOpenFile(file, path, onRow, committed, rows, error);
    });
}

AppendFile::AppendFile(const QString &path, const QStringList &header) : m_path(path), m_header(header)
{}

bool AppendFile::open(const RowHandler &onRow, QString *error)
{
    if (m_file.isOpen())
        m_file.close();
    bool created = false;
    if (!durable::openForWriting(m_file, m_path, QIODevice::ReadWrite, error, &created))
        return false;
    // A record made now must survive a power cut as surely as the rows written into it.
    if (created && !durable::syncFolderOf(m_path)) {
        m_file.close();
        return fail(error, QStringLiteral("Cannot create"), m_path,
                    QStringLiteral("its folder could not be synced to the disk"));
    }
    qint64 committed = 0;
    int rows = 0;
    if (!parseOpenFile(m_file, m_path, m_header, onRow, &committed, &rows, error)) {
        m_file.close();
        return false;
    }
    const qint64 size = m_file.size();
    if (size - committed > kMaxTornTail) {
        m_file.close();
        return fail(error, QStringLiteral("Cannot append to"), m_path,
                    QStringLiteral("its last %1 bytes are no complete row (a double quote never "
                                   "closed?); correct the file or move it away")
                        .arg(size - committed));
    }
    if (rows == 0) {
        // New, or torn before its header was whole: nothing in it is a row yet.
        const QByteArray start = QByteArray(kUtf8Bom) + encodeRow(m_header);
        if (!m_file.resize(0) || !m_file.seek(0) || !durable::writeAll(m_file, start)
            || !durable::syncToDisk(m_file)) {
            const QString reason = m_file.errorString();
            m_file.close();
            return fail(error, QStringLiteral("Cannot write"), m_path, reason);
        }
        m_size = start.size();
        return true;
    }
    if (committed != size && (!m_file.resize(committed) || !durable::syncToDisk(m_file))) {
        const QString reason = m_file.errorString();
        m_file.close();
        return fail(error, QStringLiteral("Cannot repair"), m_path, reason);
    }
    m_size = committed;
    return true;
}

bool AppendFile::append(const QStringList &fields, QString *error)
{
    return appendEncoded(encodeRow(fields), error);
}

bool AppendFile::appendEncoded(const QByteArray &row, QString *error)
{
    if (!m_file.isOpen() && !open(nullptr, error))
        return false;
    if (!m_file.seek(m_size) || !durable::writeAll(m_file, row) || !durable::syncToDisk(m_file)) {
        const QString reason = m_file.errorString();
        // A torn row must not stand for a record; cutting it back is all that can be done.
        m_file.resize(m_size);
        return fail(error, QStringLiteral("Cannot write"), m_path, reason);
    }
    m_size += row.size();
    return true;
}

bool AppendFile::appendRows(const QList<QStringList> &rows, QString *error)
{
    if (rows.isEmpty())
        return true;
    QByteArray bytes;
    for (const QStringList &fields : rows)
        bytes += encodeRow(fields);
    return appendEncoded(bytes, error);
}

QString formatTime(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + (offset < 0 ? u'-' : u'+')
           + QStringLiteral("%1:%2")
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QDateTime parseTime(const QString &text)
{
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODate);
}

namespace {

// Digits text[at..at+count) as a number; -1 when any is no digit.
int digitsAt(QByteArrayView text, qsizetype at, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text.at(at + i);
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (H. Hinnant's days_from_civil).
qint64 daysFromCivil(qint64 y, int m, int d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int daysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

} // namespace

bool parseWrittenTime(QByteArrayView text, qint64 *secsSinceEpoch)
{
    // yyyy-MM-ddTHH:mm:ss+hh:mm
    if (text.size() != 25 || text.at(4) != '-' || text.at(7) != '-' || text.at(10) != 'T'
        || text.at(13) != ':' || text.at(16) != ':' || (text.at(19) != '+' && text.at(19) != '-')
        || text.at(22) != ':')
        return false;
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    const int offsetHours = digitsAt(text, 20, 2);
    const int offsetMinutes = digitsAt(text, 23, 2);
    // Only what is plainly valid; the rest (year 0, 24:00, offsets past 14 hours) is parseTime's.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour < 0
        || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || offsetHours < 0
        || offsetMinutes < 0 || offsetMinutes > 59 || offsetHours * 60 + offsetMinutes > 14 * 60)
        return false;
    const int offset = (offsetHours * 3600 + offsetMinutes * 60) * (text.at(19) == '-' ? -1 : 1);
    *secsSinceEpoch = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return true;
}

} // namespace reception::csv
