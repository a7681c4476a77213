// Lists with columns as spreadsheets export them: each dialect gives its rows, or a clear error with
// its line.
#include "recipients/personal/columnlist.h"

#include <gtest/gtest.h>

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

using personal::ColumnList;
using personal::ColumnOptions;
using personal::RowFields;

struct DialectCase
{
    const char *name;
    QByteArray bytes;
    ColumnOptions options;
    QStringList columns; // empty: an error is expected
    int numberColumn;
    QList<QStringList> rows;
    QList<int> lines; // of each row
    QString error; // a part of it
};

QList<QStringList> rowsOf(const ColumnList &list, QList<int> *lines)
{
    QList<QStringList> rows;
    RowFields row;
    int line = list.firstRowLine();
    for (qsizetype pos = list.firstRow(); list.rowAt(pos, &row); pos = row.end) {
        const int at = line;
        line += row.lines;
        if (ColumnList::isBlank(row))
            continue;
        QStringList fields;
        for (const QByteArrayView f : row.fields)
            fields.append(QString::fromUtf8(f));
        rows.append(fields);
        lines->append(at);
    }
    return rows;
}

ColumnOptions separatedBy(char c)
{
    ColumnOptions o;
    o.separator = c;
    return o;
}

ColumnOptions numberIn(const QString &name)
{
    ColumnOptions o;
    o.numberColumn = name;
    return o;
}

QByteArray utf16le(const QString &text)
{
    QStringEncoder enc(QStringConverter::Utf16LE);
    return QByteArray("\xFF\xFE") + QByteArray(enc.encode(text));
}

const QString kUrdu = QStringLiteral("\u0639\u0644\u06CC");

class Dialects : public ::testing::TestWithParam<DialectCase>
{};

TEST_P(Dialects, GiveTheirRowsOrAClearError)
{
    const DialectCase &c = GetParam();
    ColumnList list;
    QString error;
    const bool ok = list.parse(c.bytes, QStringLiteral("list.csv"), c.options, &error);
    if (c.columns.isEmpty()) {
        ASSERT_FALSE(ok);
        EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
        EXPECT_TRUE(error.startsWith(QStringLiteral("list.csv"))) << error.toStdString();
        return;
    }
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ(list.columns(), c.columns);
    EXPECT_EQ(list.numberColumn(), c.numberColumn);
    QList<int> lines;
    EXPECT_EQ(rowsOf(list, &lines), c.rows);
    if (!c.lines.isEmpty()) {
        EXPECT_EQ(lines, c.lines);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Csv, Dialects,
    ::testing::Values(
        DialectCase {"comma_crlf",
                     "number,name\r\n0300111,Ali\r\n0300222,Sara\r\n",
                     {},
                     {"number", "name"},
                     0,
                     {{"0300111", "Ali"}, {"0300222", "Sara"}},
                     {2, 3},
                     {}},
        DialectCase {"semicolon_lf",
                     "Name;Mobile\nAli;0300111\n",
                     {},
                     {"Name", "Mobile"},
                     1,
                     {{"Ali", "0300111"}},
                     {},
                     {}},
        DialectCase {"tab_lone_cr",
                     "phone\tname\r0300111\tAli\r",
                     {},
                     {"phone", "name"},
                     0,
                     {{"0300111", "Ali"}},
                     {},
                     {}},
        DialectCase {"quoted_separator_quote_and_break",
                     "number,note\r\n0300111,\"a, \"\"b\"\"\r\nc\"\r\n0300222,x\r\n",
                     {},
                     {"number", "note"},
                     0,
                     {{"0300111", "a, \"b\"\r\nc"}, {"0300222", "x"}},
                     {2, 4},
                     {}},
        DialectCase {"byte_order_mark",
                     "\xEF\xBB\xBFnumber,name\r\n0300111,Ali\r\n",
                     {},
                     {"number", "name"},
                     0,
                     {{"0300111", "Ali"}},
                     {},
                     {}},
        DialectCase {"windows_1252",
                     "number,name\r\n0300111,Jos\xE9 \x80\r\n",
                     {},
                     {"number", "name"},
                     0,
                     {{"0300111", QStringLiteral("Jos\u00E9 \u20AC")}},
                     {},
                     {}},
        DialectCase {"utf16_with_mark",
                     utf16le(QStringLiteral("msisdn,name\r\n0300111,") + kUrdu + "\r\n"),
                     {},
                     {"msisdn", "name"},
                     0,
                     {{"0300111", kUrdu}},
                     {},
                     {}},
        DialectCase {"header_with_spaces_and_odd_case",
                     " MSISDN , First Name \r\n0300111,Ali\r\n",
                     {},
                     {"MSISDN", "First Name"},
                     0,
                     {{"0300111", "Ali"}},
                     {},
                     {}},
        DialectCase {"empty_field_and_blank_rows",
                     "number,name,city\r\n\r\n0300111,,Lahore\r\n,,\r\n",
                     {},
                     {"number", "name", "city"},
                     0,
                     {{"0300111", "", "Lahore"}},
                     {3},
                     {}},
        DialectCase {"fewer_fields_than_the_header",
                     "number,name,city\r\n0300111,Ali\r\n",
                     {},
                     {"number", "name", "city"},
                     0,
                     {{"0300111", "Ali"}},
                     {},
                     {}},
        DialectCase {"separator_given",
                     "number;name,x\n0300111;a,b\n",
                     separatedBy(';'),
                     {"number", "name,x"},
                     0,
                     {{"0300111", "a,b"}},
                     {},
                     {}},
        DialectCase {"number_column_given",
                     "tel,name\n0300111,Ali\n",
                     numberIn(QStringLiteral("TEL")),
                     {"tel", "name"},
                     0,
                     {{"0300111", "Ali"}},
                     {},
                     {}},
        DialectCase {"missing_number_column",
                     "name,city\r\nAli,Lahore\r\n",
                     {},
                     {},
                     -1,
                     {},
                     {},
                     QStringLiteral("names no number column")},
        DialectCase {"named_column_missing",
                     "number,name\r\n",
                     numberIn(QStringLiteral("cell")),
                     {},
                     -1,
                     {},
                     {},
                     QStringLiteral("no column \"cell\"")},
        DialectCase {"two_number_columns",
                     "phone,mobile\r\n1,2\r\n",
                     {},
                     {},
                     -1,
                     {},
                     {},
                     QStringLiteral("more than one column")},
        DialectCase {
            "a_column_named_twice", "number,Name,name\r\n", {}, {}, -1, {}, {}, QStringLiteral("twice")},
        DialectCase {"unquoted_separator_in_a_value",
                     "number,name\r\n0300111,Ali\r\n0300222,Smith, John\r\n",
                     {},
                     {},
                     -1,
                     {},
                     {},
                     QStringLiteral("line 3: the row has 3 fields")},
        DialectCase {"quote_never_closed",
                     "number,name\r\n0300111,\"Ali\r\n0300222,Sara\r\n",
                     {},
                     {},
                     -1,
                     {},
                     {},
                     QStringLiteral("line 2: a double quote")},
        DialectCase {"no_header", "\r\n\r\n", {}, {}, -1, {}, {}, QStringLiteral("no header")},
        // Bytes Windows-1252 leaves undefined would go out as invisible controls in the texts.
        DialectCase {"neither_utf8_nor_windows_1252",
                     "number,name\r\n0300111,Jos\xE9\r\n0300222,a\x81\x8D"
                     "b\r\n",
                     {},
                     {},
                     -1,
                     {},
                     {},
                     QStringLiteral("line 3: byte 0x81 is neither UTF-8 nor Windows-1252")},
        DialectCase {"a_nul_byte",
                     QByteArray("number,name\n0300111,Ali\n0300222,a\0b\n", 36),
                     {},
                     {},
                     -1,
                     {},
                     {},
                     QStringLiteral("line 3: a NUL byte")},
        DialectCase {"a_nul_in_utf16",
                     utf16le(QStringLiteral("number,name\r\n0300111,a") + QChar(0) + QStringLiteral("\r\n")),
                     {},
                     {},
                     -1,
                     {},
                     {},
                     QStringLiteral("line 2: a NUL byte")},
        DialectCase {"windows_1252_quoted_break_counts_lines",
                     "number,note\r\n0300111,\"a\r\nb\"\r\n0300222,\x93x\x94\r\n",
                     {},
                     {"number", "note"},
                     0,
                     {{"0300111", "a\r\nb"}, {"0300222", QStringLiteral("\u201Cx\u201D")}},
                     {2, 4},
                     {}}),
    [](const ::testing::TestParamInfo<DialectCase> &info) { return std::string(info.param.name); });

TEST(ColumnListGuess, PlainListsStayPlainAndHeadersOrCsvNamesHaveColumns)
{
    EXPECT_FALSE(personal::looksLikeColumns(QStringLiteral("list.txt"), "03001234567\r\n03001234568\r\n"));
    EXPECT_FALSE(personal::looksLikeColumns(QStringLiteral("list.txt"), "abc\r\n"));
    EXPECT_TRUE(
        personal::looksLikeColumns(QStringLiteral("list.txt"), "\xEF\xBB\xBFName;Phone\r\nAli;0300\r\n"));
    EXPECT_TRUE(personal::looksLikeColumns(QStringLiteral("export.CSV"), "Name,Number\r\n03001234567\r\n"));
    // One column of numbers saved as CSV has no header: a plain list, as it always was.
    EXPECT_FALSE(personal::looksLikeColumns(QStringLiteral("export.csv"), "03001234567\r\n03001234568\r\n"));
}

TEST(ColumnListGuess, TheSeparatorIsTheHeadersMostFrequentOutsideQuotes)
{
    EXPECT_EQ(personal::detectSeparator("a,b,c"), ',');
    EXPECT_EQ(personal::detectSeparator("a;b;c"), ';');
    EXPECT_EQ(personal::detectSeparator("a\tb,c\td"), '\t');
    EXPECT_EQ(personal::detectSeparator("\"x;y;z\",b"), ',');
    EXPECT_EQ(personal::detectSeparator("number"), ',');
}

} // namespace
