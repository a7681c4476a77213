// Devices that the run took out coming back: the rest on the run's clock, the attempts in a row, what the
// host hears of each, and the numbers the device held when it failed.
#include "messaging/run/comeback.h"
#include "tests/messaging/run/flightfakes.h"

#include <QPair>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace flightfakes;
using sendrun::ComebackPolicy;
using sendrun::DeviceState;

constexpr qint64 kRest = 5 * 60 * 1000;

// A device that fails while it is broken and is mended by the attempts the test lets succeed.
class ReturningDevice : public RuleDevice
{
public:
    ReturningDevice(const QString &name, QList<Attempt> *log, int brokenCode = kNoNetwork,
                    bool mayHaveGoneOut = false)
        : RuleDevice(
            name, [this](const QString &n) { return answerFor(n); }, log, mayHaveGoneOut),
          m_code(brokenCode)
    {}

    ComebackPolicy comebackPolicy() const override { return policy; }
    void beginComeBack() override
    {
        ++attempts;
        const bool ok = !mends.isEmpty() && mends.takeFirst();
        QTimer::singleShot(0, this, [this, ok] {
            if (ok)
                broken = false;
            emit cameBack(ok, ok ? QString() : resultLine(sms::Timeout));
        });
    }
    void cancelComeBack() override { ++cancels; }

    // Breaks on these numbers, the first time each is tried.
    QSet<QString> breaksOn;
    bool broken = false;
    ComebackPolicy policy {kRest, 3};
    QList<bool> mends; // each attempt's outcome in turn; none left: it fails
    int attempts = 0;
    int cancels = 0;

private:
    int answerFor(const QString &number)
    {
        if (breaksOn.remove(number))
            broken = true;
        return broken ? m_code : int(sms::Success);
    }
    int m_code;
};

class StateHost : public RecordingHost
{
public:
    void deviceState(const QString &device, DeviceState state, const QString &text) override
    {
        states.append({device, state});
        texts.append({device, text});
    }
    QStringList textsOf(const QString &device) const
    {
        QStringList out;
        for (const auto &t : texts) {
            if (t.first == device)
                out.append(t.second);
        }
        return out;
    }
    QList<DeviceState> of(const QString &device) const
    {
        QList<DeviceState> out;
        for (const auto &s : states) {
            if (s.first == device)
                out.append(s.second);
        }
        return out;
    }
    QList<QPair<QString, DeviceState>> states;
    QList<QPair<QString, QString>> texts;
};

// A pool of a healthy device that rests after `cap` numbers and one that comes back, on a stepping clock.
struct ComebackPool
{
    explicit ComebackPool(int cap)
    {
        healthy = std::make_unique<RuleDevice>(QStringLiteral("modem-1"), sendingAll(), &log);
        healthy->setDay(cap, start.addDays(1));
        healthy->setClock(clock.reader());
        returning = std::make_unique<ReturningDevice>(QStringLiteral("modem-2"), &log);
    }
    FlightOutcome run(const QStringList &list, FlightPolicy policy = {})
    {
        queue = std::make_unique<MemoryQueue>(list);
        FlightRun flights({healthy.get(), returning.get()}, *queue, host, policy, &clock);
        return flights.run();
    }
    int triesOf(const QString &number) const
    {
        return int(
            std::count_if(log.begin(), log.end(), [&](const Attempt &a) { return a.number == number; }));
    }

    const QDateTime start = QDateTime(QDate(2027, 1, 4), QTime(22, 0));
    SteppingClock clock {start};
    QList<Attempt> log;
    std::unique_ptr<RuleDevice> healthy;
    std::unique_ptr<ReturningDevice> returning;
    std::unique_ptr<MemoryQueue> queue;
    StateHost host;
};

TEST(FlightComeback, AModemOutForItsNetworkRestsComesBackAndFinishesTheList)
{
    ComebackPool pool(3);
    const QStringList list = numbers(0, 10);
    pool.returning->breaksOn = {list.at(1)};
    pool.returning->mends = {false, true};
    const FlightOutcome outcome = pool.run(list);

    EXPECT_EQ(outcome.end, sendrun::RunEnd::Completed);
    EXPECT_EQ(asSet(pool.queue->sent), asSet(list)) << "nothing lost";
    EXPECT_EQ(pool.queue->sent.size(), list.size()) << "nothing twice";
    EXPECT_EQ(pool.triesOf(list.at(1)), 2) << "given back untried, then sent once";
    EXPECT_EQ(pool.returning->attempts, 2);
    EXPECT_TRUE(outcome.devicesOut.isEmpty()) << "it came back";
    ASSERT_EQ(outcome.comebacks.size(), 2);
    EXPECT_FALSE(outcome.comebacks.at(0).ok);
    EXPECT_TRUE(outcome.comebacks.at(1).ok);
    EXPECT_EQ(outcome.comebacks.at(1).attempt, 2);
    EXPECT_EQ(pool.host.of(QStringLiteral("modem-2")),
              (QList<DeviceState> {DeviceState::Sending, DeviceState::Out, DeviceState::ComingBack,
                                   DeviceState::Out, DeviceState::ComingBack, DeviceState::Sending}));
    const QString firstOut = pool.host.textsOf(QStringLiteral("modem-2")).value(1);
    EXPECT_TRUE(firstOut.contains(QStringLiteral("tries to come back at 22:05:00 (attempt 1 of 3)")))
        << firstOut.toStdString();
    EXPECT_TRUE(pool.clock.waits.contains(kRest)) << "the rest is taken on the run's clock";
    EXPECT_EQ(sendrun::comebackSummary(outcome.comebacks), QStringLiteral("modem-2 came back (2 attempts)"));
}

struct OutForGood
{
    const char *what;
    int attempts;
};

class FlightComebackLimit : public ::testing::TestWithParam<OutForGood>
{};

TEST_P(FlightComebackLimit, AModemThatNeverComesBackStaysOutAfterItsAttempts)
{
    ComebackPool pool(3);
    const QStringList list = numbers(0, 10);
    pool.returning->breaksOn = {list.at(1)};
    pool.returning->policy.attempts = GetParam().attempts;
    const FlightOutcome outcome = pool.run(list);

    // The healthy modem rests at its cap: the rest of the list waits for a later run.
    EXPECT_EQ(outcome.end, sendrun::RunEnd::AllResting);
    EXPECT_EQ(pool.returning->attempts, GetParam().attempts);
    ASSERT_EQ(outcome.devicesOut.size(), 1);
    EXPECT_EQ(outcome.devicesOut.first().device, QStringLiteral("modem-2"));
    EXPECT_EQ(outcome.comebacks.size(), GetParam().attempts);
    EXPECT_EQ(pool.host.of(QStringLiteral("modem-2")).last(), DeviceState::Out);
    const QString last = pool.host.textsOf(QStringLiteral("modem-2")).last();
    EXPECT_TRUE(
        last.startsWith(GetParam().attempts == 0 ? QStringLiteral("ERROR") : QStringLiteral("out for good")))
        << last.toStdString();
    EXPECT_EQ(pool.queue->sent.size(), 3);
    EXPECT_EQ(pool.queue->left().size(), 7) << "nothing lost: the rest stays listed";
    EXPECT_TRUE(pool.queue->held().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, FlightComebackLimit,
                         ::testing::Values(OutForGood {"Never", 0}, OutForGood {"Once", 1},
                                           OutForGood {"ThreeTimes", 3}),
                         [](const ::testing::TestParamInfo<OutForGood> &info) {
                             return std::string(info.param.what);
                         });

TEST(FlightComeback, AFaultNoResetMendsIsNotTriedAgain)
{
    ComebackPool pool(3);
    pool.returning = std::make_unique<ReturningDevice>(QStringLiteral("modem-2"), &pool.log, sms::PinRefused);
    const QStringList list = numbers(0, 6);
    pool.returning->breaksOn = {list.at(1)};
    const FlightOutcome outcome = pool.run(list);
    EXPECT_EQ(pool.returning->attempts, 0) << "another try would spend the SIM's last PIN attempts";
    EXPECT_EQ(pool.host.of(QStringLiteral("modem-2")),
              (QList<DeviceState> {DeviceState::Sending, DeviceState::Out}));
    EXPECT_EQ(outcome.devicesOut.size(), 1);
}

TEST(FlightComeback, ANumberItHeldWhenItWentSilentStaysInFlightAndIsNeverSentAgain)
{
    ComebackPool pool(3);
    pool.returning = std::make_unique<ReturningDevice>(QStringLiteral("modem-2"), &pool.log, sms::Unconfirmed,
                                                       true);
    const QStringList list = numbers(0, 10);
    pool.returning->breaksOn = {list.at(1)};
    pool.returning->mends = {true};
    const FlightOutcome outcome = pool.run(list);

    EXPECT_EQ(outcome.inFlight, QStringList {list.at(1)});
    EXPECT_EQ(pool.triesOf(list.at(1)), 1);
    EXPECT_EQ(pool.queue->sent.size(), 9);
    EXPECT_EQ(pool.queue->held(), QStringList {list.at(1)}) << "held for someone to decide";
    EXPECT_EQ(pool.returning->attempts, 1);
    EXPECT_GT(pool.returning->committed.size(), 1) << "it sent again after it came back";
}

TEST(FlightComeback, AMessageSentAfterItCameBackStartsItsAttemptsAgain)
{
    ComebackPool pool(2);
    const QStringList list = numbers(0, 12);
    // Broken twice, far apart; one attempt in a row is all it has.
    pool.returning->breaksOn = {list.at(1), list.at(8)};
    pool.returning->policy.attempts = 1;
    pool.returning->mends = {true, true};
    const FlightOutcome outcome = pool.run(list);

    EXPECT_EQ(outcome.end, sendrun::RunEnd::Completed);
    EXPECT_EQ(pool.returning->attempts, 2);
    EXPECT_EQ(pool.queue->sent.size(), list.size());
    EXPECT_EQ(asSet(pool.queue->sent), asSet(list));
    EXPECT_EQ(sendrun::comebackSummary(outcome.comebacks),
              QStringLiteral("modem-2 came back 2 times (2 attempts)"));
}

TEST(FlightComeback, AStopDuringTheRestEndsTheRunWithoutAnAttempt)
{
    ComebackPool pool(3);
    pool.clock.frozen = true; // the rest never ends by itself
    const QStringList list = numbers(0, 8);
    pool.returning->breaksOn = {list.at(1)};
    pool.host.stop = [](RecordingHost &h) { return !h.devicesOut.isEmpty(); };
    const FlightOutcome outcome = pool.run(list);
    EXPECT_EQ(outcome.end, sendrun::RunEnd::Stopped);
    EXPECT_EQ(pool.returning->attempts, 0);
    EXPECT_TRUE(pool.queue->held().isEmpty());
}

TEST(FlightComeback, RunsWithoutAComebackPolicyKeepTheirOldEnd)
{
    // A gateway, or any device without a policy, leaves for good at once, as before.
    ComebackPool pool(3);
    pool.returning->policy.attempts = 0;
    const QStringList list = numbers(0, 3);
    pool.healthy->setDay(0, pool.start.addDays(1));
    pool.returning->breaksOn = {list.at(0)};
    const FlightOutcome outcome = pool.run(list);
    EXPECT_EQ(outcome.end, sendrun::RunEnd::AllResting);
    EXPECT_EQ(pool.returning->attempts, 0);
}

} // namespace
