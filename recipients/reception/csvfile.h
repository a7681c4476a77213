// The record files of the receiving side (DeliveryReports.csv, Inbox.csv): CSV as RFC 4180 has
// it, so that any spreadsheet opens them, appended a row at a time and never rewritten.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <functional>

namespace reception::csv {

// Whether a field starting with this character is written behind a ' guard: spreadsheets would take it
// for a formula.
bool startsGuarded(char16_t first);

// One field as written. A value starting with = + - @, a tab or a CR is run as a formula by
// spreadsheets: it gets a ' in front, which they show as text; a value starting with ' gets one
// too, so that decodeField can tell the guard from the value. A value holding a comma, a double
// quote, CR or LF is put in double quotes, its quotes doubled.
QString encodeField(const QString &value);
// The fields joined with commas and ended with CR LF, in UTF-8.
QByteArray encodeRow(const QStringList &fields);
// The value of a field read back: the guard of encodeField taken off.
QString decodeField(const QString &field);

// A time as the record files hold it: ISO 8601 local time to the second with its offset from UTC
// ("2026-03-01T14:05:09+05:00"), so that it reads as the operator's clock and still means one
// instant wherever it is read. An invalid time is an empty field, and an empty field reads as one.
QString formatTime(const QDateTime &time);
QDateTime parseTime(const QString &text);

// The form formatTime writes, read without QDateTime: true with the seconds since the epoch when
// text is "yyyy-MM-ddTHH:mm:ss+hh:mm" naming a real instant. Anything else is false, and
// parseTime decides (it reads the same instants from this form, only slower).
bool parseWrittenTime(QByteArrayView text, qint64 *secsSinceEpoch);

// The fields of one row as read: quotes undone, bytes not yet decoded.
class RawRow
{
public:
    qsizetype size() const { return m_ends.size(); }
    QByteArrayView at(qsizetype i) const
    {
        const qsizetype from = i == 0 ? 0 : m_ends.at(i - 1);
        return QByteArrayView(m_bytes.constData() + from, m_ends.at(i) - from);
    }
    // The value of field i, as decodeField gives it.
    QString text(qsizetype i) const;
    QStringList texts() const;
    // The file offset just past the row's line end.
    qint64 endOffset() const { return m_end; }

private:
    friend class RowSplitter;
    qint64 m_end = 0;
    QByteArray m_bytes;
    QVarLengthArray<qsizetype, 16> m_ends;
};

// Called with each complete row.
using RawRowHandler = std::function<void(const RawRow &row)>;

// Splits bytes fed in any pieces into rows. A row ends at CR LF, LF or a lone CR outside double
// quotes; a CR as the very last byte fed is taken for a torn CR LF and ends nothing yet. Empty
// lines are no rows. Lenient where RFC 4180 is strict: a quote inside an unquoted field, or text
// after a closing quote, is kept as text.
class RowSplitter
{
public:
    // startOffset: where in the file the bytes fed begin (after a byte-order mark).
    explicit RowSplitter(RawRowHandler onRow, qint64 startOffset = 0);

    void feed(const char *data, qsizetype size);
    // The file offset just past the last complete row; what follows it is unfinished.
    qint64 committed() const { return m_committed; }
    int rows() const { return m_rows; }

private:
    enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted, AfterCr };

    void endRow(qint64 endOffset);
    qsizetype takeRun(const char *data, qsizetype from, qsizetype size);

    RawRowHandler m_onRow;
    State m_state = State::FieldStart;
    RawRow m_row;
    qint64 m_offset;
    qint64 m_committed;
    int m_rows = 0;
};

// Called with the decoded fields of each complete row.
using RowHandler = std::function<void(const QStringList &fields)>;

// A RowSplitter that gives each row's fields decoded.
class Parser
{
public:
    explicit Parser(RowHandler onRow, qint64 startOffset = 0);

    void feed(const char *data, qsizetype size) { m_splitter.feed(data, size); }
    qint64 committed() const { return m_splitter.committed(); }
    int rows() const { return m_splitter.rows(); }

private:
    RowSplitter m_splitter;
};

inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// The longest unfinished last row cut off by itself; anything longer is more than one torn append
// (a quote opened by hand that swallows the rest), and the operator must look at the file.
inline constexpr qint64 kMaxTornTail = 1024 * 1024;

// Reads the CSV file at path in pieces: a UTF-8 byte-order mark is skipped, the first row is left
// out when it equals header, and every other complete row goes to onRow; an unfinished last row
// (a torn append) is left out. A missing file reads as empty. *committedSize: the bytes up to the
// end of the last complete row. False with *error naming the file and reason.
bool readFile(const QString &path, const QStringList &header, const RowHandler &onRow, qint64 *committedSize,
              QString *error);

// The same with every row (the header too) as read: for readers that want the bytes.
bool readRawFile(const QString &path, const RawRowHandler &onRow, qint64 *committedSize, QString *error);

// A CSV file appended to a row at a time, each row on the disk before append() returns.
class AppendFile
{
public:
    AppendFile(const QString &path, const QStringList &header);
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    QString path() const { return m_path; }
    bool isOpen() const { return m_file.isOpen(); }

    // Opens the file for appending, giving its rows (header left out) to onRow when set. A new
    // file, or one without a complete row, is started with the byte-order mark and the header; an
    // unfinished last row is cut off, so that the next row starts on a line of its own. False
    // with *error naming the file and reason.
    bool open(const RowHandler &onRow, QString *error);
    // Opens the file first when it is not open yet.
    bool append(const QStringList &fields, QString *error);
    // Many rows with one flush to the disk: all of them are there when it returns true, none when false.
    bool appendRows(const QList<QStringList> &rows, QString *error);
    // Rows already encoded (encodeRow, one after the other), on the disk with one flush; all or none.
    bool appendEncoded(const QByteArray &rows, QString *error);

private:
    QString m_path;
    QStringList m_header;
    QFile m_file;
    qint64 m_size = 0;
};

} // namespace reception::csv
