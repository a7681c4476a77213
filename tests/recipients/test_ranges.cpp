#include "recipients/ranges.h"

#include <gtest/gtest.h>

using namespace ranges;

TEST(Ranges, ChecksInOrder)
{
    const struct
    {
        const char *r1;
        const char *r2;
        const char *message;
    } cases[] = {
        {"0300123000", "0345999000", "Please Enter 11 digit number in Range1"},
        {"", "", "Please Enter 11 digit number in Range1"},
        {"030012300001", "03001230000", "Please Enter 11 digit number in Range1"},
        {"03001230000", "0300123000", "Please Enter 11 digit number in Range2"},
        {"03001230000", "03451239999", "Please Enter Same Network Code in both Range Boxes"},
        {"03001230009", "03459990000", "Please Enter Same Network Code in both Range Boxes"},
        {"03001230000", "03001249999", "Please Enter Same Series in both Range Boxes"},
        {"03001230100", "03001230099", "Please Enter Lower Number in First Range Box"},
        {"0300123abcd", "03001230000", "Please Enter Lower Number in First Range Box"},
        {"03001230000", "0300123abcd",
         "Please Enter digits only in the last four places of both Range Boxes"},
        {"030012300 1", "03001230099",
         "Please Enter digits only in the last four places of both Range Boxes"},
        {"03001230005", "03001230005", ""},
        {"03001230000", "03001239999", ""},
        {"0A0012B0005", "0A0012B0007", ""}, // the first seven characters are taken as text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.r1) + " / " + c.r2);
        QString message = QStringLiteral("stale");
        EXPECT_EQ(checkRange(QString::fromLatin1(c.r1), QString::fromLatin1(c.r2), &message),
                  *c.message == '\0');
        EXPECT_EQ(message, QString::fromLatin1(c.message));
    }
}

TEST(Ranges, AddRangeExpandsInclusive)
{
    NumberListModel list;
    QString message = "stale";
    ASSERT_TRUE(addRange(list, "03001230098", "03001230101", &message));
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(list.toStringList(), QStringList({"03001230098", "03001230099", "03001230100", "03001230101"}));
    ASSERT_TRUE(addRange(list, "03001230005", "03001230005", &message));
    EXPECT_EQ(list.count(), 5);
    EXPECT_EQ(list.at(4), "03001230005");
}

TEST(Ranges, FullRangeAndRefusal)
{
    NumberListModel list;
    QString message;
    ASSERT_TRUE(addRange(list, "03451230000", "03451239999", &message));
    ASSERT_EQ(list.count(), 10000);
    EXPECT_EQ(list.at(0), "03451230000");
    EXPECT_EQ(list.at(9999), "03451239999");
    EXPECT_FALSE(addRange(list, "03451230010", "03451230009", &message));
    EXPECT_EQ(message, "Please Enter Lower Number in First Range Box");
    EXPECT_EQ(list.count(), 10000);
}

TEST(Ranges, RangeDatabaseDirect)
{
    NumberListModel list;
    RangeDatabase(list, "0300", "123", 5, 4);
    EXPECT_EQ(list.count(), 0);
    RangeDatabase(list, "0300", "123", 9, 10);
    EXPECT_EQ(list.toStringList(), QStringList({"03001230009", "03001230010"}));
}
