// The opt-out list's changes: each under the list's lock, and each in OptOutLog.csv.
#include "recipients/reception/numberfile.h"
#include "recipients/reception/optout.h"
#include "recipients/reception/optoutlog.h"
#include "recipients/runlock.h"
#include "tests/support/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace reception;
using namespace testsupport;

namespace {

QList<OptOutLogRow> logOf(const QString &listPath)
{
    QList<OptOutLogRow> rows;
    QString error;
    EXPECT_TRUE(readOptOutLog(optOutLogBeside(listPath), &rows, &error)) << error.toStdString();
    return rows;
}

} // namespace

TEST(OptOutChanges, OutAndInAreLoggedWithWhyAndDeviceAndTheListKeepsTheRest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("OptOut.txt");
    ASSERT_TRUE(writeFile(path, "03001111111\r\n+92 300 2222222\r\n")); // written by hand
    OptOutList list(path);
    QString error;
    QStringList changed;
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1800000000);
    ASSERT_TRUE(list.optOut({"+923003333333", " 03001111111 ", "03003333333"}, {"STOP", "modem-1", at},
                            &changed, &error))
        << error.toStdString();
    EXPECT_EQ(changed, QStringList({"+923003333333"})); // the others were on it, or are the same number
    ASSERT_TRUE(list.optIn({"00923002222222", "+923009999999"}, {"start", "modem-2", at}, &changed, &error))
        << error.toStdString();
    EXPECT_EQ(changed, QStringList({"+92 300 2222222"}));
    EXPECT_EQ(readAll(path), QByteArray("03001111111\r\n+923003333333\r\n"));
    EXPECT_EQ(list.numbers(), QStringList({"+923001111111", "+923003333333"}));
    EXPECT_FALSE(list.contains("03002222222"));

    const QList<OptOutLogRow> rows = logOf(path);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).number, QStringLiteral("+923003333333"));
    EXPECT_TRUE(rows.at(0).out);
    EXPECT_EQ(rows.at(0).why, QStringLiteral("STOP"));
    EXPECT_EQ(rows.at(0).device, QStringLiteral("modem-1"));
    EXPECT_EQ(rows.at(0).at, at);
    EXPECT_EQ(rows.at(1).number, QStringLiteral("+92 300 2222222"));
    EXPECT_FALSE(rows.at(1).out);
    EXPECT_EQ(rows.at(1).why, QStringLiteral("start"));

    // Appended, never rewritten: a later change adds its row after the others.
    ASSERT_TRUE(list.optOut({"03002222222"}, {"added by the operator", {}, {}}, &changed, &error));
    const QList<OptOutLogRow> later = logOf(path);
    ASSERT_EQ(later.size(), 3);
    EXPECT_EQ(later.at(2).why, QStringLiteral("added by the operator"));
    EXPECT_TRUE(later.at(2).at.isValid());
}

TEST(OptOutChanges, AChangeReadsTheListAfreshFirst)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("OptOut.txt");
    OptOutList first(path);
    OptOutList second(path);
    QString error;
    ASSERT_TRUE(first.load(&error));
    ASSERT_TRUE(second.optOut({"03001111111"}, {"x", {}, {}}, nullptr, &error));
    // The first knew nothing of it: its removal still takes it off.
    QStringList changed;
    ASSERT_TRUE(first.optIn({"03001111111"}, {"y", {}, {}}, &changed, &error)) << error.toStdString();
    EXPECT_EQ(changed, QStringList({"03001111111"}));
    EXPECT_TRUE(readAll(path).isEmpty());
}

TEST(OptOutChanges, AListAnotherHoldsIsLeftAsItIsWithTheHolderNamed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("OptOut.txt");
    ASSERT_TRUE(writeFile(path, "03001111111\r\n"));
    QLockFile held(ledger::RunLocks::lockPathFor(path));
    ASSERT_TRUE(held.lock());
    OptOutList list(path);
    list.setLockWait(50);
    QString error;
    EXPECT_FALSE(list.optOut({"03002222222"}, {"x", {}, {}}, nullptr, &error));
    EXPECT_TRUE(
        error.contains(QStringLiteral("process %1, is changing it").arg(QCoreApplication::applicationPid())))
        << error.toStdString();
    EXPECT_FALSE(list.optIn({"03001111111"}, {"x", {}, {}}, nullptr, &error));
    EXPECT_EQ(readAll(path), QByteArray("03001111111\r\n"));
    EXPECT_FALSE(QFile::exists(optOutLogBeside(path)));
    held.unlock();
    EXPECT_TRUE(list.optOut({"03002222222"}, {"x", {}, {}}, nullptr, &error)) << error.toStdString();
}

TEST(OptOutChanges, ABadNumberChangesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("OptOut.txt");
    OptOutList list(path);
    QString error;
    EXPECT_FALSE(list.optOut({"03001111111", "0300\n1111112"}, {"x", {}, {}}, nullptr, &error));
    EXPECT_TRUE(error.contains(QLatin1String("control character"))) << error.toStdString();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(optOutLogBeside(path)));
}

TEST(NumberFile, PlainAndCsvWithAnyNumberFormNormalisedOnce)
{
    QTemporaryDir dir;
    const struct
    {
        const char *name;
        QByteArray bytes;
        QStringList numbers;
    } cases[] = {
        {"plain.txt",
         "03001234567\r\n\r\n+92 300 7654321\n0092-300-1111111\r",
         {"+923001234567", "+923007654321", "+923001111111"}},
        {"crm.csv",
         "\xEF\xBB\xBFName,MSISDN,city\r\n\"Khan, A\",923001234567,Lahore\r\nB,,Quetta\r\nC,(0300) "
         "123-4567,x\r\n",
         {"+923001234567"}},
        {"phone.csv", "id,Phone\n1,+447700900123\n2,'03001234567\n", {"+447700900123", "+923001234567"}},
        {"log.csv", "time,number,change\n2027-01-01T00:00:00+00:00,'+923001234567,out\n", {"+923001234567"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(dir.filePath(c.name), c.bytes));
        QStringList numbers;
        QString error;
        ASSERT_TRUE(readNumberFile(dir.filePath(c.name), {}, &numbers, &error)) << error.toStdString();
        EXPECT_EQ(numbers, c.numbers);
    }
}

TEST(NumberFile, RefusedWithTheLineNamed)
{
    QTemporaryDir dir;
    const struct
    {
        QByteArray bytes;
        const char *said;
    } cases[] = {
        {"03001234567\nnot a number\n", "line 2: \"not a number\" is not a phone number"},
        {"name,city\nA,B\n", "names no column number, mobile, phone or msisdn"},
        {"mobile\n03001234567\n8558\n", "line 3: \"8558\" is not a phone number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        ASSERT_TRUE(writeFile(dir.filePath("in.csv"), c.bytes));
        QStringList numbers {"kept"};
        QString error;
        EXPECT_FALSE(readNumberFile(dir.filePath("in.csv"), {}, &numbers, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.said))) << error.toStdString();
        EXPECT_EQ(numbers, QStringList({"kept"}));
    }
    QStringList numbers;
    QString error;
    EXPECT_FALSE(readNumberFile(dir.path(), {}, &numbers, &error));
    EXPECT_TRUE(error.contains(QLatin1String("not a regular file"))) << error.toStdString();
}
