// The run in time, on a clock that moves only when the run waits: it pauses outside its sending window
// and goes on the moment it opens (across midnight, two ranges a day, days off, both clock changes of a
// year), keeps each device to its pace, and with waitAtCaps waits for a day's caps to end.
#include "flightfakes.h"
#include "tests/support/timeline.h"

#include <gtest/gtest.h>

using namespace sendrun;
using namespace flightfakes;

namespace {

using testsupport::berlin;

QDateTime local(const char *text)
{
    return testsupport::berlinTime(text);
}

SendingWindow window(const char *ranges, const char *days)
{
    SendingWindow w;
    w.setZone(berlin());
    QList<TimeRange> parsed;
    QString error;
    EXPECT_TRUE(SendingWindow::parseRanges(QString::fromLatin1(ranges), &parsed, &error))
        << error.toStdString();
    w.setRanges(parsed);
    int bits = SendingWindow::kAllDays;
    if (*days) {
        EXPECT_TRUE(SendingWindow::parseDays(QString::fromLatin1(days), &bits, &error))
            << error.toStdString();
    }
    w.setDays(bits);
    return w;
}

pool::PaceLimits fixedGap(qint64 ms)
{
    pool::PaceLimits pace;
    pace.gapMinMs = pace.gapMaxMs = int(ms);
    return pace;
}

QString shown(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toTimeZone(berlin()).toString(
        QStringLiteral("ddd yyyy-MM-dd HH:mm:ss"));
}

} // namespace

struct WindowRun
{
    const char *what;
    const char *ranges;
    const char *days;
    const char *start;
    int gapMinutes;
    int count;
    int pauses; // how many times the run waits for the window
};

class FlightWindow : public ::testing::TestWithParam<WindowRun>
{};

// One modem with a fixed gap: each message goes at the first moment both the gap and the window allow,
// never outside the window and never later; each pause is said once and ends with the next message.
TEST_P(FlightWindow, SendsOnlyInsideAndGoesOnTheMomentItOpens)
{
    const WindowRun &c = GetParam();
    SteppingClock clock(local(c.start));
    Pool pool;
    pool.clock = &clock;
    RuleDevice &modem = pool.add(QStringLiteral("modem"), sendingAll());
    modem.setClock(clock.reader());
    const qint64 gap = qint64(c.gapMinutes) * 60 * 1000;
    modem.setPace(fixedGap(gap));
    FlightPolicy policy;
    policy.window = window(c.ranges, c.days);
    const QStringList list = numbers(0, c.count);
    pool.run(list, policy);

    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    EXPECT_EQ(pool.queue->sent, list) << "each once, in order";
    const QList<qint64> &at = modem.submittedAt;
    ASSERT_EQ(at.size(), c.count);
    QDateTime expected = policy.window.nextOpening(local(c.start));
    for (qsizetype i = 0; i < at.size(); ++i) {
        EXPECT_TRUE(policy.window.allows(QDateTime::fromMSecsSinceEpoch(at[i])))
            << i << ": " << shown(at[i]).toStdString();
        EXPECT_EQ(at[i], expected.toMSecsSinceEpoch())
            << i << ": at " << shown(at[i]).toStdString() << ", expected "
            << shown(expected.toMSecsSinceEpoch()).toStdString();
        expected = policy.window.nextOpening(QDateTime::fromMSecsSinceEpoch(at[i] + gap));
    }
    ASSERT_EQ(pool.host.pauses.size(), c.pauses);
    EXPECT_EQ(pool.host.resumes, c.pauses);
    for (const auto &[until, why] : pool.host.pauses) {
        EXPECT_EQ(why, PauseReason::SendingWindow);
        EXPECT_TRUE(at.contains(until.toMSecsSinceEpoch()))
            << "a pause ends with a message: " << shown(until.toMSecsSinceEpoch()).toStdString();
    }
    for (const QString &text : pool.host.pauseTexts) {
        EXPECT_TRUE(text.startsWith(QStringLiteral("Paused until "))
                    && text.endsWith(QStringLiteral(" (sending window)")))
            << text.toStdString();
    }
    expectClosed(pool);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlightWindow,
    ::testing::Values(
        // 2027-01-04 is a Monday.
        WindowRun {"AcrossMidnight", "22:00-02:00", "", "2027-01-04 20:00", 10, 30, 2},
        WindowRun {"TwoRangesADay", "09:00-12:00,14:00-18:00", "", "2027-01-04 08:00", 45, 20, 4},
        WindowRun {"OverADayOff", "08:00-21:00", "Mon-Fri", "2027-01-08 18:00", 60, 10, 1},
        WindowRun {"OverTheSpringClockChange", "22:00-03:30", "", "2027-03-27 20:00", 15, 30, 2},
        WindowRun {"OverTheAutumnClockChange", "22:00-04:00", "Sat", "2027-10-30 12:00", 20, 25, 2},
        WindowRun {"OpenAtTheStart", "00:00-24:00", "", "2027-01-04 20:00", 1, 5, 0}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(FlightWindowStop, AStopAskedWhilePausedEndsTheRunWithNothingMoreSent)
{
    SteppingClock clock(local("2027-01-04 20:00"));
    clock.frozen = true; // the window never opens while the test runs
    Pool pool;
    pool.clock = &clock;
    RuleDevice &modem = pool.add(QStringLiteral("modem"), sendingAll());
    modem.setClock(clock.reader());
    pool.host.stop = [](RecordingHost &h) { return !h.pauses.isEmpty(); };
    FlightPolicy policy;
    policy.window = window("22:00-02:00", "");
    pool.run(numbers(0, 3), policy);

    EXPECT_EQ(pool.outcome.end, RunEnd::Stopped);
    EXPECT_TRUE(pool.log.isEmpty());
    EXPECT_EQ(pool.queue->left().size(), 3);
    ASSERT_EQ(pool.host.pauses.size(), 1);
    EXPECT_EQ(pool.host.pauses.first().first, local("2027-01-04 22:00"));
    EXPECT_EQ(pool.host.pauseTexts.first(), QStringLiteral("Paused until Mon 22:00 (sending window)"));
}

// Two modems and a gateway, each with limits over several windows and a random gap, through a long list:
// no window of any device's record ever holds more than its limit, the gaps spread within their bounds,
// and what a modem sent before the run counts too.
TEST(FlightPace, EveryDeviceKeepsEveryLimitInEveryWindow)
{
    SteppingClock clock(local("2027-01-04 08:00"));
    Pool pool;
    pool.clock = &clock;
    const pool::PaceLimits modemPace {0, 10, 100, 250, 2000, 9000};
    RuleDevice &a = pool.add(QStringLiteral("a"), sendingAll());
    RuleDevice &b = pool.add(QStringLiteral("b"), sendingAll());
    RuleDevice &gateway = pool.add(QStringLiteral("g"), sendingAll());
    const qint64 minute = 60 * 1000;
    a.setPace(modemPace);
    // b sent 240 in the last hour, one every 15 s: it may send 10 more before the hour moves on.
    QList<qint64> earlier;
    for (int i = 240; i >= 1; --i)
        earlier.append(i * 15 * 1000);
    b.setPace(modemPace, earlier);
    pool::PaceLimits gatewayPace;
    gatewayPace.perSecond = 4;
    gateway.setPace(gatewayPace);
    gateway.setCapacity(8);
    for (RuleDevice *d : {&a, &b, &gateway})
        d->setClock(clock.reader());
    pool.run(numbers(0, 3000));

    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    EXPECT_EQ(pool.queue->sent.size(), 3000);
    const auto busiest = testsupport::busiestWindow;
    for (RuleDevice *d : {&a, &b}) {
        ASSERT_GE(d->submittedAt.size(), 50) << d->name().toStdString();
        EXPECT_LE(busiest(d->submittedAt, minute), 10) << d->name().toStdString();
        EXPECT_LE(busiest(d->submittedAt, 15 * minute), 100) << d->name().toStdString();
        EXPECT_LE(busiest(d->submittedAt, 60 * minute), 250) << d->name().toStdString();
        qint64 least = 1 << 30, most = 0;
        for (qsizetype i = 1; i < d->submittedAt.size(); ++i) {
            least = std::min(least, d->submittedAt[i] - d->submittedAt[i - 1]);
            most = std::max(most, d->submittedAt[i] - d->submittedAt[i - 1]);
        }
        EXPECT_GE(least, 2000) << d->name().toStdString();
        EXPECT_GT(most, least + 3000) << d->name().toStdString() << ": the gaps vary";
    }
    // b's earlier hour counts with its own: 240 before the run and 10 in its first 15 s.
    QList<qint64> bAll;
    for (const qint64 age : earlier)
        bAll.append(local("2027-01-04 08:00").toMSecsSinceEpoch() - age);
    bAll += b.submittedAt;
    EXPECT_LE(busiest(bAll, 60 * minute), 250);
    EXPECT_LE(busiest(gateway.submittedAt, 1000), 4);
    EXPECT_GT(gateway.submittedAt.size(), a.submittedAt.size())
        << "the gateway is not held to a modem's pace";
}

TEST(FlightCaps, WithWaitAtCapsTheRunWaitsForTheFirstDeviceBackAndForTheWindow)
{
    SteppingClock clock(local("2027-01-04 20:00"));
    Pool pool;
    pool.clock = &clock;
    RuleDevice &a = pool.add(QStringLiteral("a"), sendingAll());
    RuleDevice &b = pool.add(QStringLiteral("b"), sendingAll());
    // Each SIM's day starts again at midnight; the window opens at 08:00.
    a.setDay(3, local("2027-01-05 00:00"));
    b.setDay(2, local("2027-01-05 00:00"));
    for (RuleDevice *d : {&a, &b}) {
        d->setClock(clock.reader());
        d->setPace(fixedGap(60 * 1000));
    }
    FlightPolicy policy;
    policy.window = window("08:00-22:00", "");
    policy.waitAtCaps = true;
    const QStringList list = numbers(0, 9);
    pool.run(list, policy);

    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    EXPECT_EQ(asSet(pool.queue->sent), asSet(list));
    EXPECT_EQ(pool.tried().size(), 9) << "nothing twice";
    ASSERT_EQ(pool.host.pauses.size(), 2);
    EXPECT_EQ(pool.host.pauses[0].first, local("2027-01-05 00:00"));
    EXPECT_EQ(pool.host.pauses[0].second, PauseReason::DailyCaps);
    EXPECT_EQ(pool.host.pauseTexts[0], QStringLiteral("Paused until Tue 00:00 (daily caps)"));
    EXPECT_EQ(pool.host.pauses[1].first, local("2027-01-05 08:00"));
    EXPECT_EQ(pool.host.pauses[1].second, PauseReason::SendingWindow);
    // Five the first evening, the other four from 08:00.
    int evening = 0;
    for (RuleDevice *d : {&a, &b})
        for (const qint64 t : d->submittedAt)
            evening += t < local("2027-01-05 00:00").toMSecsSinceEpoch() ? 1 : 0;
    EXPECT_EQ(evening, 5);
    const qint64 firstMorning = std::min(a.submittedAt[3], b.submittedAt[2]);
    EXPECT_EQ(firstMorning, local("2027-01-05 08:00").toMSecsSinceEpoch());
}

TEST(FlightCaps, WithoutWaitAtCapsTheRunEndsResting)
{
    SteppingClock clock(local("2027-01-04 20:00"));
    Pool pool;
    pool.clock = &clock;
    RuleDevice &a = pool.add(QStringLiteral("a"), sendingAll());
    a.setDay(2, local("2027-01-05 00:00"));
    a.setClock(clock.reader());
    pool.run(numbers(0, 5));
    EXPECT_EQ(pool.outcome.end, RunEnd::AllResting);
    EXPECT_EQ(pool.outcome.sent, 2);
    EXPECT_EQ(pool.outcome.restingUntil, local("2027-01-05 00:00"));
    EXPECT_TRUE(pool.host.pauses.isEmpty());
}
