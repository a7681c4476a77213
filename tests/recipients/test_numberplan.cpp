#include "recipients/numberplan.h"
#include "tests/support/files.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

using namespace plan;

TEST(NumberPlan, ServicesInOrder)
{
    EXPECT_EQ(serviceNames(), QStringList({"Mobilink", "Warid", "Telenor", "Ufone", "Paktel", "Instaphone"}));
}

TEST(NumberPlan, ServiceTable)
{
    const struct
    {
        const char *code;
        int service;
    } cases[] = {
        {"0300", 0},  {"0301", 0},  {"0302", 0},  {"0305", 0},  {"0306", 0},   {"0307", 0},
        {"0303", -1}, {"0304", -1}, {"0321", 1},  {"0322", 1},  {"0345", 2},   {"0346", 2},
        {"0333", 3},  {"0334", 3},  {"0312", 4},  {"0313", 4},  {"0300 ", -1}, {" 0300", -1},
        {"300", -1},  {"", -1},     {"0347", -1}, {"0320", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(serviceIndexForCode(QString::fromLatin1(c.code)), c.service);
    }
}

TEST(NumberPlan, FourDigits)
{
    const struct
    {
        int n;
        const char *text;
    } cases[] = {{0, "0000"},   {1, "0001"},   {9, "0009"},    {10, "0010"},  {99, "0099"},
                 {100, "0100"}, {999, "0999"}, {1000, "1000"}, {9999, "9999"}};
    for (const auto &c : cases)
        EXPECT_EQ(fourDigits(c.n), QString::fromLatin1(c.text)) << c.n;
}

TEST(NumberPlan, LoadersReadEveryLineUnchanged)
{
    QString error;
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("mobilecode.txt"), "0300\r\n0345 \r\n\r\n0333"));
    ASSERT_TRUE(writeFile(dir.filePath("series.txt"), "123\r456\r\n"));
    ASSERT_TRUE(writeFile(dir.filePath("settings.txt"), "anything\r\n"));
    QStringList codes = {"kept"};
    QStringList series;
    EXPECT_TRUE(loadMobileCodes(dir.path(), &codes, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(codes, QStringList({"kept", "0300", "0345 ", "", "0333"}));
    EXPECT_TRUE(loadSeries(dir.path(), &series, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(series, QStringList({"123", "456"}));
    EXPECT_TRUE(loadSettings(dir.path(), &error));
    EXPECT_EQ(error, "");
}

TEST(NumberPlan, LoaderFailures)
{
    QTemporaryDir dir;
    // Each loader, first with its file missing, then with a folder in its place.
    for (const bool folderInPlace : {false, true}) {
        SCOPED_TRACE(folderInPlace ? "a folder in place" : "missing");
        if (folderInPlace) {
            for (const char *name : {"mobilecode.txt", "series.txt", "settings.txt"})
                ASSERT_TRUE(QDir(dir.path()).mkdir(name));
        }
        QString error;
        QStringList codes, series;
        EXPECT_FALSE(loadMobileCodes(dir.path(), &codes, &error));
        EXPECT_EQ(error, "Cannot Read Mobile Code File");
        EXPECT_FALSE(loadSeries(dir.path(), &series, &error));
        EXPECT_EQ(error, "Cannot Read Series File");
        EXPECT_FALSE(loadSettings(dir.path(), &error));
        EXPECT_EQ(error, "Cannot Read Settings File");
        EXPECT_TRUE(codes.isEmpty());
        EXPECT_TRUE(series.isEmpty());
        // A missing plan file is not created.
        EXPECT_EQ(QFileInfo(dir.filePath("mobilecode.txt")).isDir(), folderInPlace);
    }
}

TEST(NumberPlan, EmptyFileIsNoFailure)
{
    QString error;
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("series.txt"), ""));
    QStringList series;
    EXPECT_TRUE(loadSeries(dir.path(), &series, &error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(series.isEmpty());
}

TEST(NumberPlan, ShippedPlanFiles)
{
    QString error;
    QStringList codes, series;
    EXPECT_TRUE(loadMobileCodes(PLAN_DATA_DIR, &codes, &error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(loadSeries(PLAN_DATA_DIR, &series, &error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(loadSettings(PLAN_DATA_DIR, &error));
    EXPECT_EQ(error, "");
    for (const char *tableCode : {"0300", "0301", "0302", "0305", "0306", "0307", "0321", "0322", "0345",
                                  "0346", "0333", "0334", "0312", "0313"})
        EXPECT_TRUE(codes.contains(QLatin1String(tableCode))) << tableCode;
    for (const QString &c : codes)
        EXPECT_EQ(c.size(), 4);
    EXPECT_EQ(series.size(), 1000);
    EXPECT_EQ(series.first(), "000");
    EXPECT_EQ(series.last(), "999");
}

TEST(NumberPlan, NumDatabaseAppendsBlock)
{
    NumberListModel list;
    list.append(QString("existing"));
    NumDatabase(list, "0300123");
    ASSERT_EQ(list.count(), 1 + 9999);
    EXPECT_EQ(list.at(0), "existing");
    EXPECT_EQ(list.at(1), "03001230001");
    EXPECT_EQ(list.at(2), "03001230002");
    EXPECT_EQ(list.at(9999), "03001239999");
    for (int i = 1; i <= 9999; ++i)
        ASSERT_EQ(list.at(i), "0300123" + fourDigits(i));
    // The same block again: repeats stay; an odd prefix is used as it is.
    NumDatabase(list, "0300123");
    EXPECT_EQ(list.count(), 1 + 2 * 9999);
    NumberListModel odd;
    NumDatabase(odd, "0300");
    EXPECT_EQ(odd.at(0), "03000001");
    NumDatabase(odd, "0300 12");
    EXPECT_EQ(odd.at(9999), "0300 120001");
}
