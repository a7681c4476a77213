// The send engine against devices whose answers, capacity and readiness the test decides: what the run
// hands out, what it records and when, what it tells the host, and how it ends.
#include "flightfakes.h"

#include <gtest/gtest.h>

using namespace sendrun;
using namespace flightfakes;

// --- Numbers spread over the devices -------------------------------------------------------------

struct SpreadCase
{
    // Passed to gtest as the case's name by the lambda at the instantiation, so it has to be
    // unique in its table and made of letters and digits.
    const char *what;
    int devices;
    // How many numbers a device may hold at the same time. Together with devices it gives the
    // slots of a case: 2 devices of 4 make 8.
    int capacity;
    bool recordsAtCommit;
    int count;
};

class FlightSpread : public ::testing::TestWithParam<SpreadCase>
{};

// No single check proves the spread. The totals show that the list was finished, the size and set
// pairs that no number was doubled or lost, and the checks per device that the work was shared
// within capacity.
TEST_P(FlightSpread, EveryNumberIsSentOnceAndEveryDeviceWorks)
{
    const SpreadCase &c = GetParam();
    const QStringList list = numbers(1000, c.count);
    Pool pool;
    for (int i = 0; i < c.devices; ++i) {
        RuleDevice &d = pool.add(QStringLiteral("d%1").arg(i), sendingAll());
        d.setCapacity(c.capacity);
        d.setRecordsAtCommit(c.recordsAtCommit);
    }
    pool.run(list);

    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    EXPECT_EQ(pool.outcome.total, c.count);
    EXPECT_EQ(pool.outcome.sent, c.count);
    EXPECT_EQ(pool.outcome.refused, 0);
    EXPECT_TRUE(pool.outcome.inFlight.isEmpty());
    EXPECT_TRUE(pool.outcome.recordError.isEmpty());
    // Once each: tried once, confirmed once, and nothing is left.
    EXPECT_EQ(pool.tried().size(), c.count);
    // Which device gets which number is left open, so sets are compared. A set hides a number
    // tried twice; the size check before it is what catches that.
    EXPECT_EQ(asSet(pool.tried()), asSet(list));
    EXPECT_EQ(pool.queue->sent.size(), c.count);
    EXPECT_EQ(asSet(pool.queue->sent), asSet(list));
    EXPECT_TRUE(pool.queue->left().isEmpty());
    // Ids are counted here, not calls: a device with several slots may put several ids into one
    // call, so the number of calls can be lower than count.
    EXPECT_EQ(idCount(pool.queue->confirmCalls), c.count);
    EXPECT_EQ(idCount(pool.queue->recordCalls), c.count);
    EXPECT_EQ(pool.host.sentOn.size(), c.count);
    for (const Attempt &a : pool.log) {
        // value() gives an empty string for a number the host was not told about, so a missing
        // report fails here just as a wrong device does.
        EXPECT_EQ(pool.host.sentOn.value(a.number), a.device) << a.number.toStdString();
        // With one device there is no other to name: the status line is the one-modem run's.
        const QString status = c.devices == 1 ? sendingStatus(a.number) : sendingStatusVia(a.number, a.device);
        EXPECT_TRUE(pool.host.statuses.contains(status)) << a.number.toStdString();
    }
    for (const auto &d : pool.devices) {
        // Without this, one device sending the whole list while the others idle would pass all the
        // totals above.
        EXPECT_GT(pool.triesOn(d->name()), 0) << d->name().toStdString();
        EXPECT_LE(d->maxHeld, c.capacity) << d->name().toStdString();
        // With exactly as many numbers as slots, each slot serves once. Six numbers on three
        // devices of two must come out as two tries each; a device that took a third would have
        // left another one short.
        if (c.count == c.devices * c.capacity) {
            EXPECT_EQ(pool.triesOn(d->name()), c.capacity) << d->name().toStdString() << ": one round serves all";
        }
        // The upper bound above would also hold for a run that hands out one number at a time, so
        // the full capacity must be reached too. A list shorter than the slots could not fill
        // them, hence the condition.
        if (c.count >= c.devices * c.capacity) {
            EXPECT_EQ(d->maxHeld, c.capacity) << d->name().toStdString() << " holds all it may";
        }
        // Attempts recorded at commit go one at a time; otherwise a device's numbers share one record.
        EXPECT_EQ(d->gates.size(), c.recordsAtCommit ? pool.triesOn(d->name()) : 0);
    }
    // Capacity does not widen a record made at commit: the modems of three may hold three numbers
    // at once, yet each record call carries at most one id.
    EXPECT_LE(largest(pool.queue->recordCalls), c.recordsAtCommit ? 1 : c.capacity);
    EXPECT_EQ(pool.host.progress.last(), c.count);
    EXPECT_TRUE(pool.out().isEmpty());
    expectClosed(pool);
}

// The rows vary slots, recording and list length separately. 20 numbers on one device of eight do
// not divide evenly, so its slots have to cope with a remainder; the last row combines several
// slots with recording at commit.
INSTANTIATE_TEST_SUITE_P(Table, FlightSpread,
                         ::testing::Values(SpreadCase {"OneModem", 1, 1, true, 8},
                                           SpreadCase {"ThreeModems", 3, 1, true, 30},
                                           SpreadCase {"ThreeGateways", 3, 1, false, 30},
                                           SpreadCase {"FourModemsFourNumbers", 4, 1, false, 4},
                                           SpreadCase {"OneGatewayOfEight", 1, 8, false, 20},
                                           SpreadCase {"TwoGatewaysOfFour", 2, 4, false, 40},
                                           SpreadCase {"ThreeGatewaysOfTwoSixNumbers", 3, 2, false, 6},
                                           SpreadCase {"ModemsOfThreeRecordingAtCommit", 2, 3, true, 18}),
                         [](const ::testing::TestParamInfo<SpreadCase> &info) { return std::string(info.param.what); });

// --- A failing device leaves, the others finish ---------------------------------------------------

struct OutCase
{
    const char *what;
    int code;
    // Goes into the policy as the limit for this run. It can differ from expectedTries, because
    // some codes take the device out before the limit is reached.
    int failuresInARow;
    int expectedTries; // on the failing device before it leaves
};

class FlightDeviceOut : public ::testing::TestWithParam<OutCase>
{};

// The failing device is added first, next to two that send everything. Its failures must cost the
// list nothing: each number it fails has to return to the queue and be sent by one of the others.
TEST_P(FlightDeviceOut, TheDeviceLeavesAfterItsFailuresAndTheOthersSendTheList)
{
    const OutCase &c = GetParam();
    // The list must outlast the failing device. In the row with five failures it needs five tries
    // of its own before the two good devices have emptied the queue.
    const QStringList list = numbers(2000, 40);
    Pool pool;
    pool.add(QStringLiteral("broken"), failingAll(c.code));
    pool.add(QStringLiteral("good-1"), sendingAll());
    pool.add(QStringLiteral("good-2"), sendingAll());
    FlightPolicy policy;
    policy.failuresInARow = c.failuresInARow;
    pool.run(list, policy);

    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    // An assertion, not an expectation, since first() on an empty list is invalid and the test
    // must end here if no device left.
    ASSERT_EQ(pool.outcome.devicesOut.size(), 1);
    EXPECT_EQ(pool.outcome.devicesOut.first().device, QStringLiteral("broken"));
    EXPECT_EQ(pool.outcome.devicesOut.first().reason, resultLine(c.code));
    ASSERT_EQ(pool.host.devicesOut.size(), 1);
    // The host is told during the run what the outcome lists at its end: the same device with the
    // same reason line.
    EXPECT_EQ(pool.host.devicesOut.first(), qMakePair(QStringLiteral("broken"), resultLine(c.code)));
    EXPECT_EQ(pool.triesOn(QStringLiteral("broken")), c.expectedTries);
    // What it failed went to the others: all sent, none refused, none on the failing device.
    EXPECT_EQ(pool.outcome.sent, list.size());
    EXPECT_EQ(pool.outcome.refused, 0);
    EXPECT_TRUE(pool.queue->failed.isEmpty());
    EXPECT_TRUE(pool.queue->left().isEmpty());
    EXPECT_EQ(asSet(pool.queue->sent), asSet(list));
    EXPECT_FALSE(pool.host.sentOn.values().contains(QStringLiteral("broken")));
    expectClosed(pool);
}

// A server failure is counted up to the limit, so tries equal the limit at 1, 3 and 5. No network
// and a missing port end the device at its first try although the limit is 3.
INSTANTIATE_TEST_SUITE_P(Table, FlightDeviceOut,
                         ::testing::Values(OutCase {"ThreeInARow", kServerFailure, 3, 3},
                                           OutCase {"OneInARow", kServerFailure, 1, 1},
                                           OutCase {"FiveInARow", kServerFailure, 5, 5},
                                           OutCase {"NoNetworkAtOnce", kNoNetwork, 3, 1},
                                           OutCase {"PortGoneAtOnce", int(sms::PortNotFound), 3, 1}),
                         [](const ::testing::TestParamInfo<OutCase> &info) { return std::string(info.param.what); });

// A plain TEST can share the suite's name because the table's cases run under the prefixed name
// Table/FlightDeviceOut.
TEST(FlightDeviceOut, TheLastDeviceOutEndsTheRunWithTheRestListed)
{
    const QStringList list = numbers(2100, 10);
    Pool pool;
    // Just the fourth number fails, with a code that takes the device out at once. Three are sent
    // before it, four are tried, and seven stay listed, the failed one first among them.
    pool.add(QStringLiteral("only"), failing({list.at(3)}, kNoNetwork));
    pool.run(list);

    // Not Completed: numbers are still listed when no device is left to take them.
    EXPECT_EQ(pool.outcome.end, RunEnd::DevicesOut);
    EXPECT_EQ(pool.out(), QStringList {QStringLiteral("only")});
    EXPECT_EQ(pool.outcome.sent, 3);
    EXPECT_EQ(pool.tried(), list.mid(0, 4));
    // Given back untried: listed where it was, free for the next run.
    EXPECT_EQ(pool.queue->left(), list.mid(3));
    EXPECT_TRUE(pool.queue->held().isEmpty());
    expectClosed(pool);
}

// --- A number refused for its own sake ------------------------------------------------------------

class FlightRefused : public ::testing::TestWithParam<int>
{};

TEST_P(FlightRefused, TheNumberGoesToTheFailedRecordAndTheRunGoesOn)
{
    const int code = GetParam();
    const QStringList list = numbers(3000, 8);
    const QString bad = list.at(2);
    Pool pool;
    // Both devices refuse the same number, so the result does not depend on which one gets it, and
    // a second attempt on the other device would show as a second try.
    pool.add(QStringLiteral("m1"), failing({bad}, code));
    pool.add(QStringLiteral("m2"), failing({bad}, code));
    pool.run(list);

    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    EXPECT_EQ(pool.outcome.sent, 7);
    EXPECT_EQ(pool.outcome.refused, 1);
    EXPECT_EQ(pool.triedOn(bad).size(), 1) << "never tried again";
    // The whole map is compared, so this also shows that no other number was put in the failed
    // record.
    EXPECT_EQ(pool.queue->failed, (QMap<QString, QString> {{bad, resultLine(code)}}));
    EXPECT_TRUE(pool.queue->left().isEmpty());
    EXPECT_FALSE(pool.queue->sent.contains(bad));
    EXPECT_FALSE(pool.host.sentOn.contains(bad));
    EXPECT_TRUE(pool.out().isEmpty());
    const int at = int(pool.host.sending.indexOf(bad));
    ASSERT_GE(at, 0);
    EXPECT_TRUE(pool.host.results.contains(resultLine(code)));
    // A refused number counts as progress: 7 sent and 1 refused bring it to 8, the full list.
    EXPECT_EQ(pool.host.progress.last(), 8);
    expectClosed(pool);
}

// There is no naming function here, so gtest names these cases by their index, and adding a code
// in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Codes, FlightRefused,
                         ::testing::Values(kUnassigned, sms::cmsCode(195), sms::cmsCode(196), sms::cmeCode(26),
                                           int(sms::InvalidRecipient), int(sms::NoRecipient)));

// --- A number left in flight ------------------------------------------------------------------------

struct InFlightCase
{
    const char *what;
    int code;
    // Handed to the fake devices along with the code. When set, a failure that would otherwise
    // free the number or record it as refused leaves it held instead.
    bool mayHaveGoneOut;
    bool holderOut; // the device that held it leaves the run
};

class FlightInFlight : public ::testing::TestWithParam<InFlightCase>
{};

// Resending could deliver the message twice, so a number whose fate is unknown is neither retried
// nor put in the failed record. It stays held in the queue while the rest of the list is sent.
TEST_P(FlightInFlight, TheNumberIsNeverHandedOutAgainAndIsReportedWithItsHolder)
{
    const InFlightCase &c = GetParam();
    const QStringList list = numbers(4000, 12);
    const QString bad = list.at(4);
    Pool pool;
    pool.add(QStringLiteral("m1"), failing({bad}, c.code), c.mayHaveGoneOut);
    pool.add(QStringLiteral("m2"), failing({bad}, c.code), c.mayHaveGoneOut);
    pool.run(list);

    const QStringList tried = pool.triedOn(bad);
    // Both devices would fail this number, so a second try would be visible here. The assertion
    // also protects the first() calls below.
    ASSERT_EQ(tried.size(), 1);
    // One number is still listed, yet the run counts as completed: the other 11 of 12 were sent
    // and the held one is not waiting for a device.
    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    EXPECT_EQ(pool.outcome.inFlight, QStringList {bad});
    EXPECT_EQ(pool.outcome.inFlightHolders, QStringList {tried.first()});
    EXPECT_EQ(pool.outcome.sent, 11);
    EXPECT_EQ(pool.outcome.refused, 0);
    // Still listed and held: someone decides about it, the next run does not send it again.
    EXPECT_EQ(pool.queue->left(), QStringList {bad});
    EXPECT_EQ(pool.queue->held(), QStringList {bad});
    EXPECT_TRUE(pool.queue->failed.isEmpty());
    // The holder is read from the log because either device may have drawn the number. If it
    // leaves, the other one has to finish the list alone.
    EXPECT_EQ(pool.out(), c.holderOut ? QStringList {tried.first()} : QStringList());
    EXPECT_TRUE(pool.host.sending.contains(bad));
    EXPECT_TRUE(pool.host.results.contains(resultLine(c.code)));
    expectClosed(pool);
}

// Unconfirmed leaves the number in flight by its code alone, with the flag off. The other three do
// so through the flag, and kUnassigned, which FlightRefused sees recorded as failed, is held here.
// Whether the device leaves still follows from the code.
INSTANTIATE_TEST_SUITE_P(Table, FlightInFlight,
                         ::testing::Values(InFlightCase {"NoAnswer", int(sms::Unconfirmed), false, true},
                                           InFlightCase {"FailedAfterTheBody", kServerFailure, true, false},
                                           InFlightCase {"RefusedAfterTheBody", kUnassigned, true, false},
                                           InFlightCase {"NetworkLostAfterTheBody", kNoNetwork, true, true}),
                         [](const ::testing::TestParamInfo<InFlightCase> &info) {
                             return std::string(info.param.what);
                         });

// --- Stop ---------------------------------------------------------------------------------------------

struct StopCase
{
    const char *what;
    int devices;
    int capacity;
    int after; // outcomes recorded when the stop is confirmed
};

class FlightStop : public ::testing::TestWithParam<StopCase>
{};

// Each time the run asks, one held number is answered, until `after` are recorded: then the stop is
// confirmed and the devices answer what they hold.
TEST_P(FlightStop, NothingIsHandedOutAfterTheStopAndWhatWasInFlightIsRecorded)
{
    const StopCase &c = GetParam();
    const QStringList list = numbers(5000, 20);
    Pool pool;
    for (int i = 0; i < c.devices; ++i) {
        RuleDevice &d = pool.add(QStringLiteral("d%1").arg(i), sendingAll());
        d.setCapacity(c.capacity);
        // Held devices keep their answers until the test releases them, which makes the number of
        // attempts in flight at the stop exact.
        d.setHeld(true);
    }
    // -1 matches no real count, so a run in which the stop is never confirmed fails the
    // comparisons below.
    int triedAtStop = -1;
    int askedAtStop = -1;
    pool.host.stop = [&](RecordingHost &h) {
        // With after at 0 this holds at the first question, before anything has been recorded.
        if (h.sentOn.size() >= c.after) {
            triedAtStop = int(pool.log.size());
            askedAtStop = h.stopAsked;
            for (const auto &d : pool.devices)
                d->answerAll();
            return true;
        }
        for (const auto &d : pool.devices) {
            if (d->holding() > 0) {
                // One answer per question, then break: the recorded outcomes grow in single steps
                // and the stop comes at exactly `after`, not somewhere past it.
                d->answer(1);
                break;
            }
        }
        return false;
    };
    pool.run(list);

    EXPECT_EQ(pool.outcome.end, RunEnd::Stopped);
    EXPECT_EQ(askedAtStop, pool.host.stopAsked) << "no question after the stop";
    EXPECT_EQ(int(pool.log.size()), triedAtStop) << "nothing handed out after the stop";
    // The run asks before it hands out its first number, so a stop at 0 finds nothing held. Later,
    // the freed slot has been refilled by the next question: four recorded on three devices gives
    // 4 + 3 = 7 tried, five on one device of three gives 5 + 3 = 8.
    const int heldAtStop = c.after == 0 ? 0 : c.devices * c.capacity;
    EXPECT_EQ(triedAtStop, c.after + heldAtStop);
    EXPECT_EQ(pool.outcome.sent, triedAtStop) << "what was in flight was recorded";
    EXPECT_EQ(asSet(pool.queue->sent), asSet(pool.tried()));
    // Numbers are handed out in list order, so those tried form the front of the list and the rest
    // must remain unchanged and in order.
    EXPECT_EQ(pool.queue->left(), list.mid(triedAtStop));
    EXPECT_TRUE(pool.queue->held().isEmpty());
    EXPECT_TRUE(pool.outcome.inFlight.isEmpty());
    // The total is the size of the list given to the run, not the part reached before the stop.
    EXPECT_EQ(pool.outcome.total, list.size());
    expectClosed(pool);
}

INSTANTIATE_TEST_SUITE_P(Table, FlightStop,
                         ::testing::Values(StopCase {"BeforeTheFirst", 2, 1, 0},
                                           StopCase {"AfterOne", 2, 1, 1},
                                           StopCase {"AfterFourOnThree", 3, 1, 4},
                                           StopCase {"AfterFiveOnAGatewayOfThree", 1, 3, 5}),
                         [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.what); });

// --- keepGoing off: the first error ends the run --------------------------------------------------

struct FirstErrorCase
{
    const char *what;
    int code;
    bool mayHaveGoneOut;
    // Separates two kinds of still listed: a held number is kept from the next run, a released one
    // can be handed out again.
    bool leftInFlight; // else released: listed and free
};

class FlightFirstError : public ::testing::TestWithParam<FirstErrorCase>
{};

// As a single modem sends: one device, one number at a time, its attempts recorded at the prompt.
TEST_P(FlightFirstError, TheRunEndsWithTheNumberStillListedAndNothingSentAfter)
{
    const FirstErrorCase &c = GetParam();
    const QStringList list = numbers(6000, 6);
    const QString bad = list.at(2);
    Pool pool;
    RuleDevice &modem = pool.add(QStringLiteral("modem"), failing({bad}, c.code), c.mayHaveGoneOut);
    modem.setRecordsAtCommit(true);
    FlightPolicy policy;
    // The policy is the only thing that makes these failures fatal. With the default one,
    // FlightRefused sees the run go on past a refused number.
    policy.keepGoing = false;
    pool.run(list, policy);

    EXPECT_EQ(pool.outcome.end, RunEnd::Error);
    EXPECT_EQ(pool.outcome.failedEntry, bad);
    EXPECT_EQ(pool.outcome.lastLine, resultLine(c.code));
    EXPECT_EQ(pool.outcome.sent, 2);
    // This holds for kUnassigned too: with keepGoing off, a refusal is not moved to the failed
    // record but stays listed as the entry the run ended on.
    EXPECT_EQ(pool.outcome.refused, 0);
    EXPECT_EQ(pool.tried(), list.mid(0, 3)) << "nothing after the error";
    EXPECT_EQ(pool.queue->sent, list.mid(0, 2));
    // The third of six fails, so four remain: the failed number followed by the three that were
    // not reached.
    EXPECT_EQ(pool.queue->left(), list.mid(2));
    EXPECT_TRUE(pool.queue->failed.isEmpty());
    EXPECT_EQ(pool.queue->held(), c.leftInFlight ? QStringList {bad} : QStringList());
    EXPECT_EQ(pool.outcome.inFlight, c.leftInFlight ? QStringList {bad} : QStringList());
    // The no network code would take the device out of a run that keeps going; here the error ends
    // the run without listing the device as out.
    EXPECT_TRUE(pool.out().isEmpty());
    // One gate for each of the three attempts, the failing one included, so that attempt too was
    // recorded before its outcome was known.
    EXPECT_EQ(modem.gates, (QList<bool> {true, true, true}));
    EXPECT_EQ(pool.host.sending.last(), bad);
    EXPECT_EQ(pool.host.results.last(), resultLine(c.code));
    expectClosed(pool);
}

// The first and last rows share the code kServerFailure and differ in the flag alone, which
// decides between a released and a held number.
INSTANTIATE_TEST_SUITE_P(Table, FlightFirstError,
                         ::testing::Values(FirstErrorCase {"DeviceFailure", kServerFailure, false, false},
                                           FirstErrorCase {"RefusedNumber", kUnassigned, false, false},
                                           FirstErrorCase {"NoNetwork", kNoNetwork, false, false},
                                           FirstErrorCase {"NoAnswer", int(sms::Unconfirmed), false, true},
                                           FirstErrorCase {"FailedAfterTheBody", kServerFailure, true, true}),
                         [](const ::testing::TestParamInfo<FirstErrorCase> &info) {
                             return std::string(info.param.what);
                         });

TEST(FlightFirstError, AnswersInFlightOnOtherDevicesAreStillRecorded)
{
    const QStringList list = numbers(6100, 10);
    Pool pool;
    RuleDevice &bad = pool.add(QStringLiteral("bad"), failingAll());
    RuleDevice &good = pool.add(QStringLiteral("good"), sendingAll());
    bad.setHeld(true);
    good.setHeld(true);
    // Both hold one number; the failing one answers first, the other after the error.
    bool answered = false;
    pool.host.stop = [&](RecordingHost &) {
        // The run may ask before both devices have been given a number, so the answers wait until
        // each holds one. The flag keeps this from happening a second time.
        if (!answered && bad.holding() == 1 && good.holding() == 1) {
            answered = true;
            bad.answerAll();
            bad.afterAnswer = [&good](RuleDevice &, const QString &) { good.answerAll(); };
        }
        return false;
    };
    FlightPolicy policy;
    policy.keepGoing = false;
    pool.run(list, policy);

    EXPECT_EQ(pool.outcome.end, RunEnd::Error);
    ASSERT_EQ(pool.log.size(), 2);
    // Either device may have drawn either number, so the failed one is looked up in the log.
    // Picking index 0 or 1 relies on the size of 2 asserted above.
    const QString failedNumber = pool.log.at(pool.log.at(0).device == QLatin1String("bad") ? 0 : 1).number;
    EXPECT_EQ(pool.outcome.failedEntry, failedNumber);
    EXPECT_TRUE(pool.queue->left().contains(failedNumber));
    EXPECT_EQ(pool.outcome.sent, 1);
    EXPECT_EQ(pool.queue->sent.size(), 1);
    EXPECT_EQ(pool.host.sentOn.values(), QStringList {QStringLiteral("good")});
    // Ten less the one sent on the good device: the failed number and eight that were not handed
    // out after the error.
    EXPECT_EQ(pool.queue->left().size(), 9);
    EXPECT_TRUE(pool.queue->held().isEmpty());
    expectClosed(pool);
}

// --- Devices that rest or wait for their rate -------------------------------------------------------

TEST(FlightResting, WhenEveryDeviceRestsTheRunEndsWithTheEarliestReturn)
{
    const QStringList list = numbers(7000, 10);
    // Given in UTC, so the comparison below does not depend on the time zone of the machine.
    const QDateTime early(QDate(2026, 12, 19), QTime(6, 0), Qt::UTC);
    const QDateTime late(QDate(2026, 12, 19), QTime(8, 0), Qt::UTC);
    Pool pool;
    // The first argument is the number of sends after which this device rests, the second the time
    // it returns. The later return is added first, so taking the first device's time would give
    // the wrong answer.
    pool.add(QStringLiteral("late"), sendingAll()).setDay(2, late);
    pool.add(QStringLiteral("early"), sendingAll()).setDay(3, early);
    pool.add(QStringLiteral("gone"), failingAll(kNoNetwork));
    pool.run(list);

    EXPECT_EQ(pool.outcome.end, RunEnd::AllResting);
    EXPECT_EQ(pool.outcome.restingUntil, early);
    EXPECT_EQ(pool.out(), QStringList {QStringLiteral("gone")}) << "one out, the others resting";
    EXPECT_EQ(pool.triesOn(QStringLiteral("late")), 2);
    EXPECT_EQ(pool.triesOn(QStringLiteral("early")), 3);
    // Two from one device and three from the other. The number that failed on the third device
    // goes back to the list, leaving 10 - 5 = 5.
    EXPECT_EQ(pool.outcome.sent, 5);
    EXPECT_EQ(pool.queue->sent.size(), 5);
    EXPECT_EQ(pool.queue->left().size(), 5);
    // The union covers the list, and with five on each side of a list of ten no number can be both
    // sent and still listed.
    EXPECT_EQ(asSet(pool.queue->left()) + asSet(pool.queue->sent), asSet(list));
    EXPECT_TRUE(pool.queue->held().isEmpty());
    for (const auto &d : pool.devices)
        EXPECT_EQ(d->notReadyButGiven, 0) << d->name().toStdString();
    expectClosed(pool);
}

TEST(FlightResting, ADeviceRestingFromTheStartLeavesTheListToTheOthers)
{
    const QStringList list = numbers(7100, 6);
    Pool pool;
    RuleDevice &night = pool.add(QStringLiteral("night"), sendingAll());
    // A fixed clock keeps this device's time from moving during the run, so it cannot come back
    // from its rest halfway through.
    night.setClock([] { return qint64(100); });
    night.setDay(-1, QDateTime(QDate(2026, 12, 19), QTime(7, 0), Qt::UTC), 0);
    pool.add(QStringLiteral("day"), sendingAll());
    pool.run(list);

    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    // A device is resting, but the run did not end because of it, so no return time is reported.
    EXPECT_FALSE(pool.outcome.restingUntil.isValid());
    EXPECT_EQ(pool.triesOn(QStringLiteral("night")), 0);
    EXPECT_EQ(pool.triesOn(QStringLiteral("day")), 6);
    // The order can be compared exactly here because a single device sent the whole list.
    EXPECT_EQ(pool.queue->sent, list);
    expectClosed(pool);
}

struct RateCase
{
    const char *what;
    int devices;
    qint64 interval; // on the device's clock
    int count;
    qint64 tick; // > 0: the clock moves this far each time the run asks the host, and only then
};

class FlightRate : public ::testing::TestWithParam<RateCase>
{};

TEST_P(FlightRate, ADeviceWaitingForItsRateIsWokenAndFinishes)
{
    const RateCase &c = GetParam();
    const QStringList list = numbers(7200, c.count);
    // Shared by reference between the devices' clocks and the stop callback, and declared before
    // the pool so that it outlives the devices that read it.
    qint64 now = 0;
    Pool pool;
    for (int i = 0; i < c.devices; ++i) {
        RuleDevice &d = pool.add(QStringLiteral("d%1").arg(i), sendingAll());
        if (c.tick > 0)
            d.setClock([&now] { return now; });
        d.setRate(c.interval);
    }
    // The callback serves as the clock's drive and does not stop the run. In the rows with a tick,
    // a waiting run that ceased to ask the host would see no time pass and would not finish.
    pool.host.stop = [&](RecordingHost &) {
        now += c.tick;
        return false;
    };
    pool.run(list);

    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    EXPECT_EQ(pool.outcome.sent, c.count);
    EXPECT_EQ(pool.queue->sent.size(), c.count);
    EXPECT_EQ(asSet(pool.queue->sent), asSet(list));
    int waits = 0;
    for (const auto &d : pool.devices) {
        EXPECT_EQ(d->notReadyButGiven, 0) << d->name().toStdString();
        // Starts at 1 to compare neighbours, so a device with fewer than two submissions has no
        // gap to check. The interval holds per device; two devices may submit close together.
        for (int i = 1; i < d->submittedAt.size(); ++i)
            EXPECT_GE(d->submittedAt.at(i) - d->submittedAt.at(i - 1), c.interval) << d->name().toStdString();
        waits += d->waitsSaid;
    }
    // Guards the test itself: if no device had made the run wait, the gaps above would say nothing
    // about waking up again.
    EXPECT_GT(waits, 0) << "the devices had the run wait";
    expectClosed(pool);
}

// The ticks are shorter than the intervals on purpose of the check: with interval 60 and tick 40,
// one question is not enough, so the next send comes at 80 or later. Likewise 70 falls short of
// 100, and 140 is the first time that fits.
INSTANTIATE_TEST_SUITE_P(Table, FlightRate,
                         ::testing::Values(RateCase {"OneDeviceRealClock", 1, 5, 6, 0},
                                           RateCase {"TwoDevicesRealClock", 2, 8, 8, 0},
                                           RateCase {"ClockMovedByTheTest", 1, 60, 4, 40},
                                           RateCase {"TwoDevicesClockMovedByTheTest", 2, 100, 4, 70}),
                         [](const ::testing::TestParamInfo<RateCase> &info) { return std::string(info.param.what); });
