// The CSV of the record files: quoting, the formula guard, rows split however the bytes arrive.
#include "recipients/reception/csvfile.h"

#include <QList>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace reception;

namespace {

struct Parsed
{
    QList<QStringList> rows;
    qint64 committed = 0;
};

// Feeds bytes in pieces of `piece` bytes (all at once when 0).
Parsed parse(const QByteArray &bytes, qsizetype piece = 0)
{
    Parsed out;
    csv::Parser parser([&out](const QStringList &fields) { out.rows.append(fields); });
    const qsizetype step = piece > 0 ? piece : qMax<qsizetype>(1, bytes.size());
    for (qsizetype at = 0; at < bytes.size(); at += step)
        parser.feed(bytes.constData() + at, qMin(step, bytes.size() - at));
    out.committed = parser.committed();
    return out;
}

const QStringList kAwkwardValues = {
    QStringLiteral("plain"),
    QString(),
    QStringLiteral("a,b"),
    QStringLiteral("say \"hi\""),
    QStringLiteral("line one\r\nline two"),
    QStringLiteral("lone\nLF and lone\rCR"),
    QStringLiteral("=SUM(A1:A2)"),
    QStringLiteral("=HYPERLINK(\"http://example.com\",\"click\")"),
    QStringLiteral("+923001234567"),
    QStringLiteral("-5"),
    QStringLiteral("@cmd"),
    QStringLiteral("\tx"),
    QStringLiteral("\r\n=1"),
    QStringLiteral("'already quoted"),
    QStringLiteral("'"),
    QStringLiteral("''=1"),
    QStringLiteral("\u0627\u0631\u062F\u0648, \u0645\u062A\u0646"),
    QStringLiteral(" spaces kept "),
};

} // namespace

TEST(Csv, FieldEncoding)
{
    const struct
    {
        const char *value;
        const char *field;
    } cases[] = {
        {"x", "x"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a\r\nb", "\"a\r\nb\""},
        {"=1+1", "'=1+1"},
        {"+923001234567", "'+923001234567"},
        {"-1", "'-1"},
        {"@SUM(1)", "'@SUM(1)"},
        {"=A1,\"b\"", "\"'=A1,\"\"b\"\"\""},
        {"'x", "''x"},
        {"a=b", "a=b"},
        {"2026-03-01T14:05:09+05:00", "2026-03-01T14:05:09+05:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(csv::encodeField(QString::fromUtf8(c.value)), QString::fromUtf8(c.field));
    }
}

TEST(Csv, RowsComeBackAsWrittenAndNoFieldStartsAFormula)
{
    QByteArray bytes;
    for (const QString &value : kAwkwardValues)
        bytes += csv::encodeRow({QStringLiteral("first"), value, QStringLiteral("last")});
    bytes += csv::encodeRow(kAwkwardValues);
    EXPECT_TRUE(bytes.endsWith("\r\n"));

    // Byte by byte, in odd pieces and at once: the same rows.
    for (const qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(7)}) {
        SCOPED_TRACE(piece);
        const Parsed parsed = parse(bytes, piece);
        ASSERT_EQ(parsed.rows.size(), kAwkwardValues.size() + 1);
        for (qsizetype i = 0; i < kAwkwardValues.size(); ++i)
            EXPECT_EQ(parsed.rows.at(i), QStringList({"first", kAwkwardValues.at(i), "last"})) << i;
        EXPECT_EQ(parsed.rows.last(), kAwkwardValues);
        EXPECT_EQ(parsed.committed, bytes.size());
    }

    // What a spreadsheet sees of each field (quotes taken off) never starts a formula.
    static const QRegularExpression formulaStart(QStringLiteral("^[=+\\-@\\t\\r]"));
    for (const QString &value : kAwkwardValues) {
        QString seen = csv::encodeField(value);
        if (seen.startsWith(u'"'))
            seen = seen.mid(1);
        EXPECT_FALSE(formulaStart.match(seen).hasMatch()) << value.toStdString();
    }
}

TEST(Csv, UnfinishedLastRowIsNotARow)
{
    const struct
    {
        const char *bytes;
        int rows;
        qint64 committed;
    } cases[] = {
        {"a,b\r\nc,d\r\n", 2, 10},
        {"a,b\r\nc,d", 1, 5},
        {"a,b\r\nc,d\r", 1, 5}, // CR of a CR LF whose LF never came
        {"a,b\r\n\"c\r\nd", 1, 5}, // inside a quote: the CR LF is the field's
        {"a,b\r\n\"c\"\"", 1, 5},
        {"a,b\nc,d\n", 2, 8}, // LF alone, as an editor may save it
        {"a,b\rc,d\r\n", 2, 9}, // a lone CR inside the data ends a row
        {"\r\n\r\na\r\n", 1, 7}, // empty lines are no rows
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        for (const qsizetype piece : {qsizetype(0), qsizetype(1)}) {
            const Parsed parsed = parse(QByteArray(c.bytes), piece);
            EXPECT_EQ(parsed.rows.size(), c.rows);
            EXPECT_EQ(parsed.committed, c.committed);
        }
    }
}

TEST(Csv, LenientWhereHandEdited)
{
    const Parsed parsed = parse("a\"b,\"c\"d,\"\"\r\n");
    ASSERT_EQ(parsed.rows.size(), 1);
    EXPECT_EQ(parsed.rows.front(), QStringList({"a\"b", "cd", ""}));
}

TEST(Csv, TimesReadBackAsTheSameInstant)
{
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"));
    const QDateTime times[] = {
        QDateTime(QDate(2026, 1, 15), QTime(23, 59, 59), Qt::UTC),
        QDateTime(QDate(2026, 7, 1), QTime(0, 0, 1), Qt::UTC),
        QDateTime(QDate(2026, 3, 1), QTime(14, 5, 9), Qt::OffsetFromUTC, 5 * 3600),
        QDateTime(QDate(2025, 12, 31), QTime(20, 0), Qt::OffsetFromUTC, -(3 * 3600 + 30 * 60)),
    };
    for (const QDateTime &t : times) {
        SCOPED_TRACE(t.toString(Qt::ISODate).toStdString());
        const QString text = csv::formatTime(t);
        EXPECT_TRUE(form.match(text).hasMatch()) << text.toStdString();
        EXPECT_EQ(csv::parseTime(text), t);
    }
    // Milliseconds are not kept.
    const QDateTime withMs(QDate(2026, 3, 1), QTime(14, 5, 9, 750), Qt::UTC);
    EXPECT_EQ(csv::parseTime(csv::formatTime(withMs)).toSecsSinceEpoch(), withMs.toSecsSinceEpoch());
    EXPECT_EQ(csv::formatTime(QDateTime()), QString());
    EXPECT_FALSE(csv::parseTime(QString()).isValid());
}

TEST(Csv, WrittenTimesReadWithoutQDateTimeAsParseTimeReadsThem)
{
    // What parseWrittenTime takes it must read as parseTime does; what it leaves, parseTime decides.
    const struct
    {
        const char *text;
        bool fast;
    } cases[] = {
        {"2026-03-01T12:00:00+05:00", true},
        {"2026-03-01T12:00:00-05:00", true},
        {"2024-02-29T23:59:59+00:00", true},
        {"2000-02-29T00:00:00-00:00", true},
        {"1969-12-31T23:59:59+00:00", true},
        {"0001-01-01T00:00:00+00:00", true},
        {"9999-12-31T23:59:59-12:00", true},
        {"2026-06-30T10:15:00+05:45", true},
        {"2026-06-30T10:15:00+14:00", true},
        {"2026-06-30T10:15:00-14:00", true},
        {"2026-02-29T12:00:00+05:00", false}, // no such day
        {"2100-02-29T12:00:00+05:00", false},
        {"2026-04-31T12:00:00+05:00", false},
        {"2026-13-01T12:00:00+05:00", false},
        {"2026-00-01T12:00:00+05:00", false},
        {"2026-03-00T12:00:00+05:00", false},
        {"2026-03-01T24:00:00+05:00", false},
        {"2026-03-01T12:60:00+05:00", false},
        {"2026-03-01T12:00:60+05:00", false},
        {"0000-03-01T12:00:00+05:00", false},
        {"2026-03-01T12:00:00+14:01", false},
        {"2026-03-01T12:00:00+05:60", false},
        {"2026-03-01T12:00:00Z", false},
        {"2026-03-01T12:00:00", false},
        {"2026-03-01T12:00:00.500+05:00", false},
        {"2026-03-01 12:00:00+05:00", false},
        {"2026-03-01T12:00:00+0500", false},
        {"2026-3-01T12:00:00+05:00x", false},
        {"2026-03-01T1a:00:00+05:00", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        qint64 secs = 0;
        EXPECT_EQ(csv::parseWrittenTime(c.text, &secs), c.fast);
        if (c.fast) {
            const QDateTime slow = csv::parseTime(QString::fromLatin1(c.text));
            ASSERT_TRUE(slow.isValid());
            EXPECT_EQ(secs, slow.toSecsSinceEpoch());
        }
    }
    // Every time formatTime writes is taken, over years of days and a spread of offsets.
    for (qint64 t = -86400LL * 365 * 30; t < 86400LL * 365 * 80; t += 86400LL * 37 + 3671) {
        for (const int offset : {0, 5 * 3600, -(3 * 3600 + 30 * 60), 13 * 3600 + 45 * 60}) {
            const QByteArray text =
                csv::formatTime(QDateTime::fromSecsSinceEpoch(t, Qt::OffsetFromUTC, offset)).toLatin1();
            qint64 secs = 0;
            ASSERT_TRUE(csv::parseWrittenTime(text, &secs)) << text.constData();
            ASSERT_EQ(secs, t) << text.constData();
        }
    }
}
