// The per-minute limit: never more than N sends in any 60 seconds, and no wait beyond what that needs.
#include "messaging/pool/ratelimiter.h"

#include <QList>

#include <gtest/gtest.h>

using pool::RateLimiter;

namespace {

constexpr qint64 kMinute = 60 * 1000;

// The most sends any window [t, t + 60 s) holds, t at a send.
int busiestMinute(const QList<qint64> &sends)
{
    int most = 0;
    for (int i = 0; i < sends.size(); ++i) {
        int inWindow = 0;
        for (int j = i; j < sends.size() && sends[j] < sends[i] + kMinute; ++j)
            ++inWindow;
        most = std::max(most, inWindow);
    }
    return most;
}

} // namespace

struct Pace
{
    const char *what;
    int perMinute;
    qint64 workMs; // how long a send itself takes
    qint64 pauseEvery; // after this many sends, a pause...
    qint64 pauseMs; // ...this long; 0: none
};

class RateWindow : public ::testing::TestWithParam<Pace>
{};

// A sender that goes as soon as it is allowed, through a few hundred sends.
TEST_P(RateWindow, EagerSenderNeverExceedsTheLimitAndReachesIt)
{
    const Pace &p = GetParam();
    RateLimiter limiter(p.perMinute);
    QList<qint64> sends;
    qint64 now = 1000;
    for (int i = 0; i < 300; ++i) {
        if (p.pauseMs > 0 && i > 0 && i % p.pauseEvery == 0)
            now += p.pauseMs;
        now += limiter.msUntilAllowed(now);
        EXPECT_EQ(limiter.msUntilAllowed(now), 0) << "the wait it asked for is enough";
        limiter.noteSend(now);
        sends.append(now);
        now += p.workMs;
    }
    EXPECT_EQ(busiestMinute(sends), p.perMinute);
    // No wait beyond the need: without pauses the sends come in bursts of N, one burst a minute.
    if (p.pauseMs == 0) {
        for (int k = 0; k < sends.size(); ++k)
            EXPECT_EQ(sends[k], 1000 + (k / p.perMinute) * kMinute + (k % p.perMinute) * p.workMs) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RateWindow,
                         ::testing::Values(Pace {"OnePerMinute", 1, 0, 1, 0}, Pace {"TenFast", 10, 0, 1, 0},
                                           Pace {"TenWithWork", 10, 700, 1, 0},
                                           Pace {"SevenWithGaps", 7, 300, 3, 25000},
                                           Pace {"ThirtyWithLongGaps", 30, 50, 45, 70000}),
                         [](const ::testing::TestParamInfo<Pace> &info) {
                             return std::string(info.param.what);
                         });

struct WaitCase
{
    const char *what;
    int perMinute;
    QList<qint64> sends;
    qint64 now;
    qint64 wait;
};

class RateWait : public ::testing::TestWithParam<WaitCase>
{};

TEST_P(RateWait, WaitsForTheOldestOfTheLastNToLeaveTheWindow)
{
    const WaitCase &c = GetParam();
    RateLimiter limiter(c.perMinute);
    for (qint64 at : c.sends)
        limiter.noteSend(at);
    EXPECT_EQ(limiter.msUntilAllowed(c.now), c.wait);
}

INSTANTIATE_TEST_SUITE_P(Table, RateWait,
                         ::testing::Values(WaitCase {"BelowTheLimit", 3, {0, 1000}, 1001, 0},
                                           WaitCase {"AtTheLimit", 3, {0, 1000, 2000}, 30000, 30000},
                                           WaitCase {"WindowJustClosed", 3, {0, 1000, 2000}, 60000, 0},
                                           WaitCase {"OneMsShort", 3, {0, 1000, 2000}, 59999, 1},
                                           // Only the last N count: the send at 0 has slid out.
                                           WaitCase {"SlidingOn", 3, {0, 1000, 2000, 60000}, 60500, 500},
                                           WaitCase {"AfterAGap", 3, {0, 1000, 2000, 200000}, 200001, 0},
                                           WaitCase {"ClockWentBack", 2, {50000, 51000}, 0, kMinute},
                                           WaitCase {"Unlimited", 0, {0, 0, 0, 0, 0, 0}, 0, 0},
                                           WaitCase {"NegativeIsUnlimited", -4, {0, 0, 0}, 0, 0}),
                         [](const ::testing::TestParamInfo<WaitCase> &info) {
                             return std::string(info.param.what);
                         });

// An earlier run's sends of the last minute count as if this limiter had seen them.
TEST(RateLimiter, EarlierSendsHoldTheWindow)
{
    const struct
    {
        int perMinute;
        QList<qint64> agesMs;
        qint64 wait;
    } cases[] = {
        {3, {40000, 20000, 10000}, 20000}, // the oldest of three leaves the window in 20 s
        {3, {20000, 10000}, 0}, // room for one more
        {5, {59000, 50000, 40000, 30000, 1000}, 1000},
        {2, {}, 0},
        {0, {1000, 500}, 0}, // unlimited
    };
    const qint64 now = 500000;
    for (const auto &c : cases) {
        RateLimiter limiter(c.perMinute);
        limiter.noteEarlierSends(c.agesMs, now);
        EXPECT_EQ(limiter.msUntilAllowed(now), c.wait)
            << c.perMinute << " a minute, " << c.agesMs.size() << " sends";
    }
}
