// A run with several devices, when a failure may be the number's as well as the device's: a bad number
// is given up after its tries without taking good devices out, and a device leaves only for failures
// that its numbers do not explain.
#include "flightfakes.h"

#include <gtest/gtest.h>

using namespace sendrun;
using namespace flightfakes;

// The fault of old: a bad number went round every modem three times each, until none was left.
TEST(FlightRunNumberFailures, ABadNumberIsGivenUpOnTwoModemsAndNoModemLeaves)
{
    const QStringList list = numbers(1, 100);
    const QString bad = list.at(3);
    Pool pool;
    for (const char *name : {"m1", "m2", "m3", "m4"})
        pool.add(QString::fromLatin1(name), failing({bad}));
    pool.run(list);

    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    EXPECT_TRUE(pool.out().isEmpty()) << pool.out().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(pool.outcome.sent, 99);
    EXPECT_EQ(pool.outcome.refused, 1);
    ASSERT_TRUE(pool.queue->failed.contains(bad));
    EXPECT_EQ(pool.queue->failed.value(bad), QStringLiteral("ERROR %1 : result").arg(kServerFailure));
    const QStringList tried = pool.triedOn(bad);
    ASSERT_EQ(tried.size(), 2);
    EXPECT_NE(tried.at(0), tried.at(1)) << "the second try goes to another modem";
    EXPECT_TRUE(pool.queue->left().isEmpty());
}

struct TriesCase
{
    const char *what;
    int modems;
    int numberTries;
    int badCount; // bad numbers, spread through the list
    int expectedTries; // of each bad number
    bool differentModems; // each try of a bad number on a modem of its own
};

class NumberTries : public ::testing::TestWithParam<TriesCase>
{};

TEST_P(NumberTries, ABadNumberHasItsTriesThenGoesToTheFailedRecord)
{
    const TriesCase &c = GetParam();
    const QStringList list = numbers(100, 30);
    QSet<QString> bad;
    for (int i = 0; i < c.badCount; ++i)
        bad.insert(list.at(2 + i * 9));
    Pool pool;
    for (int m = 0; m < c.modems; ++m)
        pool.add(QStringLiteral("m%1").arg(m), failing(bad));
    FlightPolicy policy;
    policy.numberTries = c.numberTries;
    pool.run(list, policy);

    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    EXPECT_TRUE(pool.out().isEmpty()) << pool.out().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(pool.outcome.sent, list.size() - c.badCount);
    EXPECT_EQ(pool.outcome.refused, c.badCount);
    for (const QString &n : bad) {
        EXPECT_TRUE(pool.queue->failed.contains(n)) << n.toStdString();
        const QStringList tried = pool.triedOn(n);
        EXPECT_EQ(tried.size(), c.expectedTries) << n.toStdString();
        if (c.differentModems) {
            EXPECT_EQ(QSet<QString>(tried.begin(), tried.end()).size(), tried.size()) << n.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NumberTries,
                         ::testing::Values(TriesCase {"OneModemTwice", 1, 2, 1, 2, false},
                                           TriesCase {"OneModemThreeBadNumbers", 1, 2, 3, 2, false},
                                           TriesCase {"TwoModems", 2, 2, 3, 2, true},
                                           TriesCase {"ThreeTriesOnThreeModems", 3, 3, 2, 3, true},
                                           TriesCase {"OneTry", 3, 1, 2, 1, true},
                                           // Fewer modems than tries: the last tries go round again.
                                           TriesCase {"MoreTriesThanModems", 2, 4, 1, 4, false}),
                         [](const ::testing::TestParamInfo<TriesCase> &info) {
                             return std::string(info.param.what);
                         });

TEST(FlightRunNumberFailures, AModemThatFailsNumbersOthersSendLeavesAndTheyAreSent)
{
    const QStringList list = numbers(200, 40);
    Pool pool;
    pool.add(QStringLiteral("broken"), failingAll());
    pool.add(QStringLiteral("good-1"), failing({}));
    pool.add(QStringLiteral("good-2"), failing({}));
    pool.run(list);

    EXPECT_EQ(pool.out(), QStringList {QStringLiteral("broken")});
    EXPECT_EQ(pool.outcome.sent, list.size());
    EXPECT_TRUE(pool.queue->failed.isEmpty());
    int brokenTries = 0;
    for (const Attempt &a : pool.log)
        brokenTries += a.device == QLatin1String("broken") ? 1 : 0;
    EXPECT_EQ(brokenTries, 3) << "three numbers, each failed once";
}

TEST(FlightRunNumberFailures, OneModemLeavesOnlyAfterFailuresOnSeveralNumbersInARow)
{
    const QStringList list = numbers(300, 10);
    Pool pool;
    pool.add(QStringLiteral("only"), failingAll());
    FlightPolicy policy;
    policy.numberTries = 2;
    pool.run(list, policy);

    EXPECT_EQ(pool.outcome.end, RunEnd::DevicesOut);
    EXPECT_EQ(pool.out(), QStringList {QStringLiteral("only")});
    // The first two numbers had their two tries; the third number's failure makes three in a row.
    EXPECT_EQ(pool.queue->failed.keys(), (QStringList {list.at(0), list.at(1)}));
    EXPECT_EQ(pool.triedOn(list.at(2)).size(), 1);
    EXPECT_TRUE(pool.queue->left().contains(list.at(2)));
    EXPECT_EQ(pool.queue->left().size(), 8);
}

TEST(FlightRunNumberFailures, BadNumbersBetweenGoodOnesNeverTakeAModemOut)
{
    // Every other number fails: one modem alone gives each up and sends the rest.
    const QStringList list = numbers(400, 12);
    QSet<QString> bad;
    for (int i = 0; i < list.size(); i += 2)
        bad.insert(list.at(i));
    Pool pool;
    pool.add(QStringLiteral("only"), failing(bad));
    pool.run(list);
    EXPECT_TRUE(pool.out().isEmpty());
    EXPECT_EQ(pool.outcome.sent, 6);
    EXPECT_EQ(pool.outcome.refused, 6);
}

TEST(FlightRunNumberFailures, AFailureThatMayHaveGoneOutIsNeverTriedAgain)
{
    const QStringList list = numbers(500, 6);
    const QString bad = list.at(1);
    Pool pool;
    pool.add(QStringLiteral("m1"), failing({bad}), true);
    pool.add(QStringLiteral("m2"), failing({bad}), true);
    pool.run(list);
    EXPECT_EQ(pool.triedOn(bad).size(), 1);
    EXPECT_EQ(pool.outcome.inFlight, QStringList {bad});
    EXPECT_TRUE(pool.queue->failed.isEmpty());
    EXPECT_EQ(pool.outcome.sent, 5);
}

TEST(FlightRunNumberFailures, ANumberRefusedForItselfGoesAtOnce)
{
    const QStringList list = numbers(600, 6);
    const QString bad = list.at(2);
    Pool pool;
    pool.add(QStringLiteral("m1"), failing({bad}, kUnassigned));
    pool.add(QStringLiteral("m2"), failing({bad}, kUnassigned));
    pool.run(list);
    EXPECT_EQ(pool.triedOn(bad).size(), 1);
    EXPECT_TRUE(pool.queue->failed.contains(bad));
    EXPECT_TRUE(pool.out().isEmpty());
}
