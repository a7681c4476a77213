#include "recipients/numberlist.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(NumberList, ModelTesterAcceptsEveryOperation)
{
    NumberListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    list.append(QString("03001234567"));
    list.append(QStringList({"a", "b", "c", QString(30, QLatin1Char('z'))}));
    EntryBlock block;
    block.emplace_back("x", 1);
    block.emplace_back("y", 1);
    list.append(std::move(block));
    EXPECT_EQ(list.count(), 7);
    EXPECT_EQ(list.data(list.index(4), Qt::DisplayRole).toString(), QString(30, QLatin1Char('z')));
    EXPECT_EQ(list.rowCount(list.index(0)), 0);
    EXPECT_TRUE(list.removeAt(2));
    EXPECT_TRUE(list.removeFirst());
    EXPECT_FALSE(list.removeAt(5));
    EXPECT_FALSE(list.removeAt(-1));
    EXPECT_EQ(list.toStringList(), QStringList({"a", "c", QString(30, QLatin1Char('z')), "x", "y"}));
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_FALSE(list.removeFirst());
}

TEST(NumberList, BlockIsOneInsertion)
{
    NumberListModel list;
    list.append(QString("first"));
    QSignalSpy inserted(&list, &NumberListModel::rowsInserted);
    list.append(QStringList({"1", "2", "3"}));
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 1);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 3);
    list.append(QStringList());
    EXPECT_EQ(inserted.count(), 1);
}

TEST(NumberList, CellsKeepAnyText)
{
    const QStringList texts = {"",
                               "12345678901234",
                               "123456789012345",
                               "1234567890123456",
                               QString::fromUtf8("\xD8\xA7\xD8\xB1\xD8\xAF\xD9\x88 text"),
                               "A\nB"};
    NumberListModel list;
    list.append(texts);
    EXPECT_EQ(list.toStringList(), texts);
    SmallText a("long text beyond fifteen bytes", 30);
    SmallText b = a;
    SmallText c(std::move(a));
    EXPECT_EQ(b.toString(), c.toString());
    EXPECT_EQ(a.size(), 0);
    b = SmallText("short", 5);
    EXPECT_EQ(b.toString(), "short");
}

TEST(NumberList, MillionEntries)
{
    NumberListModel list;
    EntryBlock block;
    block.reserve(1000000);
    char buf[12];
    for (int i = 0; i < 1000000; ++i) {
        std::snprintf(buf, sizeof buf, "03%09d", i);
        block.emplace_back(buf, 11);
    }
    list.append(std::move(block));
    ASSERT_EQ(list.count(), 1000000);
    EXPECT_EQ(list.at(999999), "03000999999");
    list.removeAt(500000);
    EXPECT_EQ(list.at(500000), "03000500001");
    list.removeFirst();
    EXPECT_EQ(list.at(0), "03000000001");
    EXPECT_EQ(list.count(), 999998);
}
