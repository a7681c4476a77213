// A list with columns: a CSV file as spreadsheets export it (comma, semicolon or tab, RFC 4180
// quoting, UTF-8 with or without a byte-order mark, Windows-1252 when the bytes are no UTF-8).
//
// The file is kept as its UTF-8 bytes and nothing else: a row is read again from its offset when its
// fields are wanted, so that a million rows cost the file's size, not a string per field.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

namespace personal {

// One row's fields as views into the list's bytes (quotes undone into `scratch` where needed).
struct RowFields
{
    QVarLengthArray<QByteArrayView, 8> fields;
    QByteArray scratch; // the unquoted bytes of quoted fields that held a doubled quote
    qsizetype end = 0; // offset just past the row's line end
    int lines = 1; // lines the row spans (a quoted line break makes two)
    QByteArrayView at(int i) const { return i < fields.size() ? fields.at(i) : QByteArrayView(); }
};

struct ColumnOptions
{
    char separator = 0; // 0: told by the header line
    QString numberColumn; // empty: the one named number, mobile, phone or msisdn
};

class ColumnList
{
public:
    // False with *error (naming the file and the line) when the file cannot be read or is no list
    // with columns: bytes neither UTF-8 nor Windows-1252, a NUL byte, no header, no number column, a
    // row with more fields than the header, a quote that is never closed.
    bool read(const QString &path, const ColumnOptions &options, QString *error);
    // The same from bytes already read (`origin` names them in errors).
    bool parse(QByteArray bytes, const QString &origin, const ColumnOptions &options, QString *error);

    const QStringList &columns() const { return m_columns; }
    int numberColumn() const { return m_numberColumn; }
    char separator() const { return m_separator; }
    QString origin() const { return m_origin; }
    bool wasCp1252() const { return m_cp1252; }
    // Where the first row after the header starts, and its line.
    qsizetype firstRow() const { return m_firstRow; }
    int firstRowLine() const { return m_firstRowLine; }
    qsizetype size() const { return m_bytes.size(); }
    // The row at `offset` (a row start), false at the end of the bytes. Checked when the list was
    // read, so a row read again is always whole.
    bool rowAt(qsizetype offset, RowFields *row) const;
    // Whether a row holds nothing but empty fields (an empty line or ",,,"): no row at all.
    static bool isBlank(const RowFields &row);

private:
    bool checkRows(QString *error);

    QByteArray m_bytes;
    QString m_origin;
    QStringList m_columns;
    int m_numberColumn = -1;
    char m_separator = ',';
    bool m_cp1252 = false;
    qsizetype m_firstRow = 0;
    int m_firstRowLine = 2;
};

// Whether a file read as a list has columns: its first line is no phone number and it is named .csv or
// .tsv, or that line is a header naming a number column (a plain list's first line is a number).
bool looksLikeColumns(const QString &path, const QByteArray &head);

// The separator the header line uses: the most frequent of tab, semicolon and comma outside quotes;
// comma when it has none.
char detectSeparator(QByteArrayView headerLine);

// Whether bytes are a phone number as the command line takes one: an optional '+' and 3 to 20 digits.
bool isPhoneNumber(QByteArrayView bytes);

// The bytes with spaces and tabs taken off both ends.
QByteArrayView trimmed(QByteArrayView bytes);

} // namespace personal
