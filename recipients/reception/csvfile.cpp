#include "recipients/reception/csvfile.h"

#include "recipients/durableio.h"

#include <QFileInfo>

namespace reception::csv {

using durable::describe;

namespace {

bool needsGuard(QChar first)
{
    switch (first.unicode()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
    case '\'':
        return true;
    default:
        return false;
    }
}

constexpr qint64 kChunk = 1 << 20;
constexpr qsizetype kBomSize = sizeof(kUtf8Bom) - 1;

bool fail(QString *error, const QString &what, const QString &path, const QString &reason)
{
    if (error)
        *error = describe(what, path, reason);
    return false;
}

// Parses file (open for reading) from its start; the first row is dropped when it is the header.
bool parseOpenFile(QFile &file, const QString &path, const QStringList &header, const RowHandler &onRow,
                   qint64 *committed, int *rows, QString *error)
{
    if (!file.seek(0))
        return fail(error, QStringLiteral("Cannot read"), path, file.errorString());
    QByteArray chunk = file.read(kChunk);
    const qsizetype skip = chunk.startsWith(kUtf8Bom) ? kBomSize : 0;
    bool first = true;
    Parser parser(
        [&](const QStringList &fields) {
            const bool isHeader = first && fields == header;
            first = false;
            if (!isHeader && onRow)
                onRow(fields);
        },
        skip);
    parser.feed(chunk.constData() + skip, chunk.size() - skip);
    while (!chunk.isEmpty()) {
        chunk = file.read(kChunk);
        parser.feed(chunk.constData(), chunk.size());
    }
    if (file.error() != QFileDevice::NoError)
        return fail(error, QStringLiteral("Cannot read"), path, file.errorString());
    *committed = parser.committed();
    *rows = parser.rows();
    return true;
}

} // namespace

QString encodeField(const QString &value)
{
    QString field = (!value.isEmpty() && needsGuard(value.front())) ? QLatin1Char('\'') + value : value;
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
    return (field.size() >= 2 && field.front() == u'\'' && needsGuard(field.at(1))) ? field.mid(1) : field;
}

Parser::Parser(RowHandler onRow, qint64 startOffset)
    : m_onRow(std::move(onRow)), m_offset(startOffset), m_committed(startOffset)
{}

void Parser::endField()
{
    m_fields.append(decodeField(QString::fromUtf8(m_field)));
    m_field.clear();
}

void Parser::endRow(qint64 endOffset)
{
    endField();
    m_committed = endOffset;
    const bool blank = m_fields.size() == 1 && m_fields.front().isEmpty();
    if (!blank) {
        ++m_rows;
        if (m_onRow)
            m_onRow(m_fields);
    }
    m_fields.clear();
    m_state = State::FieldStart;
}

void Parser::feed(const char *data, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i, ++m_offset) {
        const char c = data[i];
        if (m_state == State::AfterCr) {
            if (c == '\n') {
                endRow(m_offset + 1);
                continue;
            }
            endRow(m_offset); // a lone CR; this byte starts the next row
        }
        switch (m_state) {
        case State::Quoted:
            if (c == '"')
                m_state = State::QuoteInQuoted;
            else
                m_field.append(c);
            break;
        case State::QuoteInQuoted:
            if (c == '"') {
                m_field.append(c);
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
                endField();
                m_state = State::FieldStart;
            } else if (c == '\r') {
                m_state = State::AfterCr;
            } else if (c == '\n') {
                endRow(m_offset + 1);
            } else {
                m_field.append(c);
                m_state = State::Unquoted;
            }
            break;
        }
    }
}

bool readFile(const QString &path, const QStringList &header, const RowHandler &onRow, qint64 *committedSize,
              QString *error)
{
    if (committedSize)
        *committedSize = 0;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    // Checked before the open, which could block for ever on a pipe.
    if (!info.isFile())
        return fail(error, QStringLiteral("Cannot read"), path, QStringLiteral("it is not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("Cannot read"), path, file.errorString());
    qint64 committed = 0;
    int rows = 0;
    if (!parseOpenFile(file, path, header, onRow, &committed, &rows, error))
        return false;
    if (committedSize)
        *committedSize = committed;
    return true;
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
    if (!m_file.isOpen() && !open(nullptr, error))
        return false;
    const QByteArray row = encodeRow(fields);
    if (!m_file.seek(m_size) || !durable::writeAll(m_file, row) || !durable::syncToDisk(m_file)) {
        const QString reason = m_file.errorString();
        // A torn row must not stand for a record; cutting it back is all that can be done.
        m_file.resize(m_size);
        return fail(error, QStringLiteral("Cannot write"), m_path, reason);
    }
    m_size += row.size();
    return true;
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

} // namespace reception::csv
