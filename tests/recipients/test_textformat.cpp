/*
 * Pins down how file bytes become entries, how entries become bytes again, and how text is shown
 * in messages. Bytes go through decodeText and then parseEntries, or straight into an EntryBlock
 * through parseBytesInto, and both ways must give the same entries. serializeEntries goes the
 * other way, and its output must read back as the same list. quoteEntry, quoteText and shownText
 * escape characters that could hide or forge something on a terminal.
 */
#include "recipients/textformat.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace workfiles;

namespace {

// The entries serve twice: as the expected result of reading the bytes and as the input for
// writing back.
struct ParseCase
{
    const char *name;
    QByteArray bytes;
    QStringList entries;
};

QStringList fromBlock(const EntryBlock &b)
{
    QStringList out;
    for (const SmallText &e : b)
        out << e.toString();
    return out;
}

} // namespace

TEST(TextFormat, LineEndingsBothDirections)
{
    // Here a CR, with or without an LF after it, ends an entry, and a lone LF is part of the text.
    // A, CR, CR, LF gives A and an empty entry: the first CR ends A, and the CR LF ends a line
    // with nothing in it. A break at the very end closes the last entry and opens no other.
    const ParseCase cases[] = {
        {"empty file", "", {}},
        {"one line with CR LF", "0300\r\n", {"0300"}},
        {"last line without break", "A\r\nB", {"A", "B"}},
        {"break at very end adds none", "A\r\nB\r\n", {"A", "B"}},
        {"lone CR ends a line", "A\rB\r", {"A", "B"}},
        {"lone LF stays in entry", "A\nB\r\nC", {"A\nB", "C"}},
        {"LF only file is one entry", "A\nB\n", {"A\nB\n"}},
        {"empty line is empty entry", "A\r\n\r\nC\r\n", {"A", "", "C"}},
        {"only a break", "\r\n", {""}},
        {"CR CR LF", "A\r\r\n", {"A", ""}},
        {"blanks kept", " 0300 \r\n", {" 0300 "}},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseEntries(decodeText(c.bytes)), c.entries);
        EntryBlock block;
        parseBytesInto(c.bytes, &block);
        EXPECT_EQ(fromBlock(block), c.entries);
        // Writing back: every entry ends with CR LF, whatever the reader accepted.
        QByteArray expected;
        for (const QString &e : c.entries)
            expected += e.toUtf8() + "\r\n";
        EXPECT_EQ(serializeEntries(c.entries), expected);
        // The round trip holds for A, LF, B because a lone LF is no break to this reader. None of
        // the entries holds a CR, which would split it.
        EXPECT_EQ(parseEntries(decodeText(serializeEntries(c.entries))), c.entries);
    }
}

TEST(TextFormat, EmptyListWritesNothing)
{
    // A lone CR LF here would read back as one empty entry.
    EXPECT_EQ(serializeEntries({}).size(), 0);
}

TEST(TextFormat, Encodings)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString text;
    };
    const QString cafe = QString::fromUtf8("caf\xC3\xA9");
    // A byte-order mark decides first, then valid UTF-8 is taken as such, and anything else is
    // read whole as Windows-1252: the cut-off E2 82 becomes U+00E2 and U+201A. The UTF-16 rows
    // give their length because a zero byte would end the text early, and their literals are split
    // so that an escape does not take in the digit after it.
    const Case cases[] = {
        {"plain ASCII", "0300", "0300"},
        {"UTF-8 without BOM", "caf\xC3\xA9", cafe},
        {"UTF-8 BOM dropped",
         "\xEF\xBB\xBF"
         "0300\r\n",
         "0300\r\n"},
        {"UTF-16LE BOM",
         QByteArray("\xFF\xFE"
                    "0\0"
                    "3\0\xE9\0",
                    8),
         QString::fromUtf8("03\xC3\xA9")},
        {"UTF-16BE BOM",
         QByteArray("\xFE\xFF\0"
                    "0\0"
                    "3\0\xE9",
                    8),
         QString::fromUtf8("03\xC3\xA9")},
        {"Windows-1252 fallback", "caf\xE9 \x80 \x93",
         QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9C")},
        {"overlong UTF-8 is 1252", "\xC0\xAF", QString::fromUtf8("\xC3\x80\xC2\xAF")},
        {"truncated UTF-8 is 1252", "ab\xE2\x82", QString::fromUtf8("ab\xC3\xA2\xE2\x80\x9A")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeText(c.bytes), c.text);
    }
}

TEST(TextFormat, NonAsciiWrittenAsUtf8AndKeptInCells)
{
    const QStringList entries = {QString::fromUtf8("\xD9\x85\xD9\x88\xD8\xA8\xD8\xA7\xD8\xA6\xD9\x84"),
                                 "03001234567", QString(40, QLatin1Char('x'))};
    const QByteArray bytes = serializeEntries(entries);
    EXPECT_TRUE(isValidUtf8(bytes.constData(), bytes.size()));
    EntryBlock block;
    parseBytesInto(bytes, &block);
    EXPECT_EQ(fromBlock(block), entries);
    // 1252 input ends up in the cells as its Unicode text.
    EntryBlock legacy;
    // E9 followed by CR is not valid UTF-8, which sends the whole input to the 1252 reading.
    parseBytesInto("caf\xE9\r\n", &legacy);
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_EQ(legacy[0].toString(), QString::fromUtf8("caf\xC3\xA9"));
}

TEST(TextFormat, QuoteEntryIsShortAndEscaped)
{
    struct Case
    {
        const char *name;
        QString text;
        QString quoted;
    };
    const QString forty(40, QLatin1Char('x'));
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The limit is 40 characters of the text before escaping, and the ellipsis goes inside the
    // closing quote. In the last row 39 letters and one emoji make 40, so the second emoji is
    // dropped whole, although each takes two QChars.
    const Case cases[] = {
        {"a number", "03001234567", "\"03001234567\""},
        {"empty", "", "\"\""},
        {"terminal title and clear screen", "\x1b]0;owned\x07\x1b[2J", "\"\\x1b]0;owned\\x07\\x1b[2J\""},
        {"line ends and tab", "a\rb\nc\td", "\"a\\rb\\nc\\td\""},
        {"DEL and a C1 control",
         QString::fromUtf8("a\x7f"
                           "b\xC2\x9B"
                           "c"),
         "\"a\\x7fb\\x9bc\""},
        {"quote and backslash", "say \"\\\"", "\"say \\\"\\\\\\\"\""},
        {"direction override and BOM",
         QString::fromUtf8("12\xE2\x80\xAE"
                           "34\xEF\xBB\xBF"),
         "\"12\\u202e34\\ufeff\""},
        {"exactly forty", forty, "\"" + forty + "\""},
        {"forty-one", forty + "y", "\"" + forty + QChar(0x2026) + "\""},
        {"non-ASCII kept", QString::fromUtf8("caf\xC3\xA9"), QString::fromUtf8("\"caf\xC3\xA9\"")},
        {"pair counts once, never split", QString(39, QLatin1Char('x')) + smile + smile,
         "\"" + QString(39, QLatin1Char('x')) + smile + QChar(0x2026) + "\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quoteEntry(c.text), c.quoted);
    }
    // A ten-megabyte line of escapes gives a few hundred characters at most.
    const QString huge(10 * 1024 * 1024, QChar(0x1b));
    const QString q = quoteEntry(huge);
    // Forty escapes of four characters each make 160, and the two quotes and the ellipsis make
    // 163.
    EXPECT_LE(q.size(), 40 * 4 + 3);
    EXPECT_FALSE(q.contains(QChar(0x1b)));
    EXPECT_TRUE(q.endsWith(QString(QChar(0x2026)) + "\""));
}

TEST(TextFormat, ShownTextIsBareOnlyWhenNothingHides)
{
    struct Case
    {
        const char *name;
        QString text;
        QString shown;
    };
    const QString urdu = QString::fromUtf8("\xD8\xB4\xDA\xA9\xD8\xB1\xDB\x8C\xDB\x81\xDB\x94 ");
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Text comes back bare unless it holds a control or hidden character or a lone surrogate, or
    // starts with a quote; then the whole of it is quoted. Left bare, a text of hi in its own
    // quotes would look just like the quoted form of hi.
    const Case cases[] = {
        {"plain", "Thanks, got it", "Thanks, got it"},
        {"Urdu and an emoji stay as they are", urdu + smile, urdu + smile},
        {"a backslash alone is plain", "C:\\dir", "C:\\dir"},
        {"empty", "", ""},
        {"terminal title", "\x1b]0;owned\x07", "\"\\x1b]0;owned\\x07\""},
        {"a forged second line", "ok\nopt-out\t+923001234567", "\"ok\\nopt-out\\t+923001234567\""},
        {"a NUL", QString::fromUtf8("STOP\0after", 10), "\"STOP\\x00after\""},
        {"a line separator",
         QString::fromUtf8("a\xE2\x80\xA8"
                           "b"),
         "\"a\\u2028b\""},
        {"a right-to-left mark", QString::fromUtf8("stop\xE2\x80\x8F"), "\"stop\\u200f\""},
        {"an Arabic letter mark", QString::fromUtf8("x\xD8\x9C"), "\"x\\u061c\""},
        {"an isolate",
         QString::fromUtf8("\xE2\x81\xA6"
                           "a\xE2\x81\xA9"),
         "\"\\u2066a\\u2069\""},
        {"a leading quote, else ambiguous", "\"hi\"", "\"\\\"hi\\\"\""},
        {"a quote inside is plain", "say \"hi\"", "say \"hi\""},
        {"a lone surrogate", QString(QChar(0xD800)), "\"\\ud800\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownText(c.text), c.shown);
    }
    // Unlike an entry, a long reply is shown whole.
    const QString longReply = QString(500, QLatin1Char('y')) + QLatin1Char('\n');
    // The final line feed forces the quotes, and all 500 letters stay, where quoteEntry would stop
    // after 40.
    EXPECT_EQ(shownText(longReply), "\"" + QString(500, QLatin1Char('y')) + "\\n\"");
    EXPECT_EQ(quoteText(longReply), shownText(longReply));
}
