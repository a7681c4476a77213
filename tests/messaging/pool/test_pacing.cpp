// The pace of one device: limits over a second, a minute, 15 minutes and an hour, and a random gap, held
// in every window of a long run of sends, with no wait beyond what they need; gaps as written.
#include "messaging/pool/pacing.h"
#include "tests/support/timeline.h"

#include <QList>
#include <QSet>

#include <gtest/gtest.h>

using pool::PaceLimits;
using pool::Pacer;

namespace {

constexpr qint64 kMinute = 60 * 1000;

// A sender that goes as soon as its pace allows, each send taking `workMs`.
QList<qint64> eagerSends(Pacer &pace, int count, qint64 workMs, qint64 start = 1'800'000'000'000)
{
    QList<qint64> sends;
    qint64 now = start;
    for (int i = 0; i < count; ++i) {
        now += pace.msUntilAllowed(now);
        EXPECT_EQ(pace.msUntilAllowed(now), 0) << "the wait it asked for is enough";
        pace.noteSend(now);
        sends.append(now);
        now += workMs;
    }
    return sends;
}

} // namespace

struct PaceCase
{
    const char *what;
    PaceLimits limits;
    qint64 workMs;
};

class PaceWindows : public ::testing::TestWithParam<PaceCase>
{};

TEST_P(PaceWindows, NoWindowEverHoldsMoreThanItsLimitAndTheLimitIsReached)
{
    const PaceCase &c = GetParam();
    Pacer pace(c.limits, 7);
    const QList<qint64> sends = eagerSends(pace, 1200, c.workMs);
    const struct
    {
        int limit;
        qint64 length;
    } windows[] = {{c.limits.perSecond, 1000},
                   {c.limits.perMinute, kMinute},
                   {c.limits.per15Minutes, 15 * kMinute},
                   {c.limits.perHour, 60 * kMinute}};
    int longest = -1;
    for (int i = 0; i < 4; ++i) {
        if (windows[i].limit == 0)
            continue;
        EXPECT_LE(testsupport::busiestWindow(sends, windows[i].length), windows[i].limit)
            << windows[i].length << " ms";
        longest = i;
    }
    // The longest limit over the whole run is met exactly: the pace waits no longer than it must.
    ASSERT_GE(longest, 0);
    EXPECT_EQ(testsupport::busiestWindow(sends, windows[longest].length), windows[longest].limit);
}

INSTANTIATE_TEST_SUITE_P(Table, PaceWindows,
                         ::testing::Values(PaceCase {"QuarterUnderMinute", {0, 20, 200, 0, 0, 0}, 300},
                                           // A Pakistani operator's 200 in 15 minutes, within an hourly 500.
                                           PaceCase {"QuarterAndHour", {0, 30, 200, 500, 0, 0}, 800},
                                           PaceCase {"HourOnly", {0, 0, 0, 300, 0, 0}, 50},
                                           PaceCase {"AllFourWithAGap", {2, 15, 150, 400, 1000, 3000}, 10},
                                           PaceCase {"SecondOnly", {5, 0, 0, 0, 0, 0}, 0}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(PaceGap, GapsVaryWithinTheirBoundsAndNeverBelowTheMinimum)
{
    PaceLimits limits;
    limits.gapMinMs = 2000;
    limits.gapMaxMs = 5000;
    Pacer pace(limits, 11);
    const QList<qint64> sends = eagerSends(pace, 400, 300);
    QList<qint64> gaps;
    for (qsizetype i = 1; i < sends.size(); ++i)
        gaps.append(sends[i] - sends[i - 1]);
    const auto [least, most] = std::minmax_element(gaps.begin(), gaps.end());
    EXPECT_GE(*least, 2000);
    EXPECT_LE(*most, 5000);
    // Not one even rhythm: the gaps spread over most of their range.
    EXPECT_LT(*least, 2300);
    EXPECT_GT(*most, 4700);
    EXPECT_GT(QSet<qint64>(gaps.begin(), gaps.end()).size(), 100);
}

TEST(PaceGap, AFixedGapIsKeptExactly)
{
    PaceLimits limits;
    limits.gapMinMs = limits.gapMaxMs = 1500;
    Pacer pace(limits, 3);
    const QList<qint64> sends = eagerSends(pace, 10, 200);
    for (qsizetype i = 1; i < sends.size(); ++i)
        EXPECT_EQ(sends[i] - sends[i - 1], 1500);
}

TEST(PaceEarlier, AnEarlierRunsSendsOfTheHourHoldTheHourlyLimit)
{
    PaceLimits limits;
    limits.perHour = 3;
    Pacer pace(limits);
    const qint64 now = 1'800'000'000'000;
    pace.noteEarlierSends({now - 50 * kMinute, now - 20 * kMinute, now - 5 * kMinute});
    // The oldest leaves the hour in ten minutes.
    EXPECT_EQ(pace.msUntilAllowed(now), 10 * kMinute);
    // A clock set back waits no more than one hour.
    EXPECT_LE(pace.msUntilAllowed(now - 10 * 60 * kMinute), 60 * kMinute);
}

struct GapText
{
    const char *text;
    bool ok;
    int ms;
};

class GapSeconds : public ::testing::TestWithParam<GapText>
{};

TEST_P(GapSeconds, ReadAsWholeMillisecondsOrRefused)
{
    int ms = -7;
    EXPECT_EQ(pool::parseGapSeconds(QString::fromUtf8(GetParam().text), &ms), GetParam().ok)
        << GetParam().text;
    if (GetParam().ok) {
        EXPECT_EQ(ms, GetParam().ms) << GetParam().text;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, GapSeconds,
                         ::testing::Values(GapText {"2", true, 2000}, GapText {"0.5", true, 500},
                                           GapText {" 1.25 ", true, 1250}, GapText {"0", true, 0},
                                           GapText {"86400", true, 86400000}, GapText {"86401", false, 0},
                                           GapText {"-1", false, 0}, GapText {"1.2345", false, 0},
                                           GapText {"2s", false, 0}, GapText {"", false, 0},
                                           GapText {".5", false, 0}));

TEST(PaceProblem, NamesTheKeysWhenTheMinimumIsOverTheMaximum)
{
    PaceLimits limits;
    limits.gapMinMs = 3000;
    limits.gapMaxMs = 1000;
    EXPECT_EQ(pool::paceProblem(limits, QStringLiteral("--gap-min"), QStringLiteral("--gap-max")),
              QStringLiteral("--gap-min is over --gap-max"));
    limits.gapMaxMs = 3000;
    EXPECT_TRUE(pool::paceProblem(limits, QStringLiteral("a"), QStringLiteral("b")).isEmpty());
}
