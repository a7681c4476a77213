// The record files of the receiving side (DeliveryReports.csv, Inbox.csv): CSV as RFC 4180 has
// it, so that any spreadsheet opens them, appended a row at a time and never rewritten.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>

namespace reception::csv {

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

// Called with the decoded fields of each complete row.
using RowHandler = std::function<void(const QStringList &fields)>;

// Splits bytes fed in any pieces into rows. A row ends at CR LF, LF or a lone CR outside double
// quotes; a CR as the very last byte fed is taken for a torn CR LF and ends nothing yet. Empty
// lines are no rows. Lenient where RFC 4180 is strict: a quote inside an unquoted field, or text
// after a closing quote, is kept as text.
class Parser
{
public:
    // startOffset: where in the file the bytes fed begin (after a byte-order mark).
    explicit Parser(RowHandler onRow, qint64 startOffset = 0);

    void feed(const char *data, qsizetype size);
    // The file offset just past the last complete row; what follows it is unfinished.
    qint64 committed() const { return m_committed; }
    int rows() const { return m_rows; }

private:
    enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted, AfterCr };

    void endField();
    void endRow(qint64 endOffset);

    RowHandler m_onRow;
    State m_state = State::FieldStart;
    QByteArray m_field;
    QStringList m_fields;
    qint64 m_offset;
    qint64 m_committed;
    int m_rows = 0;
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

private:
    QString m_path;
    QStringList m_header;
    QFile m_file;
    qint64 m_size = 0;
};

} // namespace reception::csv
