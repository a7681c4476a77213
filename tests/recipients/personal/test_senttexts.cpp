// SentTexts.csv: what each number was sent, replaced by a fresh run and added to by a resumed one.
#include "recipients/personal/senttexts.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

using personal::SentText;
using personal::SentTexts;
using Mode = ledger::SentRecord::Mode;

SentText textFor(const QString &number, const QString &text, QList<int> refs)
{
    return {number, text, QStringLiteral("modem-1"), refs, QDateTime(QDate(2026, 3, 1), QTime(14, 5, 9))};
}

TEST(SentTexts, RowsReadBackAsWrittenAndAFreshRunReplacesAnEarlierOnes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = personal::sentTextsBeside(dir.filePath(QStringLiteral("Sent.txt")));
    EXPECT_EQ(path, dir.filePath(QStringLiteral("SentTexts.csv")));
    QString error;
    {
        SentTexts first(path, Mode::Replace);
        ASSERT_TRUE(first.record(
            {textFor(QStringLiteral("+923001111111"), QStringLiteral("=1+1, \"quoted\"\r\nnext"), {12, 13})},
            &error))
            << error.toStdString();
    }
    QList<SentText> rows;
    ASSERT_TRUE(SentTexts::read(path, &rows, &error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].number, QStringLiteral("+923001111111"));
    EXPECT_EQ(rows[0].text, QStringLiteral("=1+1, \"quoted\"\r\nnext"));
    EXPECT_EQ(rows[0].references, (QList<int> {12, 13}));
    EXPECT_EQ(rows[0].sentAt, QDateTime(QDate(2026, 3, 1), QTime(14, 5, 9)));

    {
        SentTexts resumed(path, Mode::Resume);
        ASSERT_TRUE(resumed.record({textFor(QStringLiteral("03002222222"), QStringLiteral("two"), {1}),
                                    textFor(QStringLiteral("03003333333"), QStringLiteral("three"), {2})},
                                   &error));
    }
    rows.clear();
    ASSERT_TRUE(SentTexts::read(path, &rows, &error));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2].text, QStringLiteral("three"));

    {
        SentTexts fresh(path, Mode::Replace);
        ASSERT_TRUE(fresh.begin(&error));
    }
    rows.clear();
    ASSERT_TRUE(SentTexts::read(path, &rows, &error));
    EXPECT_TRUE(rows.isEmpty());
}

TEST(SentTexts, AResumeCutsATornLastRowOff)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("SentTexts.csv"));
    QString error;
    {
        SentTexts first(path, Mode::Replace);
        ASSERT_TRUE(
            first.record({textFor(QStringLiteral("03001111111"), QStringLiteral("one"), {1})}, &error));
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("03002222222,\"torn in the mid");
    f.close();
    {
        SentTexts resumed(path, Mode::Resume);
        ASSERT_TRUE(
            resumed.record({textFor(QStringLiteral("03003333333"), QStringLiteral("three"), {3})}, &error))
            << error.toStdString();
    }
    QList<SentText> rows;
    ASSERT_TRUE(SentTexts::read(path, &rows, &error));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].number, QStringLiteral("03003333333"));
}

} // namespace
