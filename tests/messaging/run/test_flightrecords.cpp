// The send engine's durable record: outcomes sharing one flush, attempts recorded before a number
// leaves (by the run, or at the device's gate), a record that cannot be written, and numbers that opt
// out while the run goes on.
#include "flightfakes.h"

#include <gtest/gtest.h>

using namespace sendrun;
using namespace flightfakes;

// --- Outcomes sharing one flush -------------------------------------------------------------------

TEST(FlightFlush, TheAnswersOfAGatewayOfFourShareOneFlushAndOneRecordOfAttempts)
{
    const QStringList list = numbers(8000, 12);
    Pool pool;
    pool.add(QStringLiteral("gateway"), sendingAll()).setCapacity(4);
    pool.run(list);

    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    EXPECT_EQ(pool.outcome.sent, 12);
    // Four at a time: their attempts on the disk in one call before they leave, their confirmations in one.
    const QList<QList<quint32>> fours {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    EXPECT_EQ(pool.queue->recordCalls, fours);
    EXPECT_EQ(pool.queue->confirmCalls, fours);
    EXPECT_EQ(pool.queue->sent, list);
    EXPECT_EQ(pool.host.sentOn.size(), 12);
    // Each number keeps the references its own answer gave.
    QSet<int> refs;
    for (const QString &n : list) {
        ASSERT_EQ(pool.host.references.value(n).size(), 1) << n.toStdString();
        refs.insert(pool.host.references.value(n).first());
    }
    EXPECT_EQ(refs.size(), 12);
    EXPECT_EQ(pool.host.progress.last(), 12);
    expectClosed(pool);
}

TEST(FlightFlush, AnswersOfSeveralDevicesInOneTurnShareAFlush)
{
    const QStringList list = numbers(8100, 24);
    Pool pool;
    for (const char *name : {"g1", "g2", "g3"})
        pool.add(QString::fromLatin1(name), sendingAll()).setCapacity(2);
    pool.run(list);

    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    EXPECT_EQ(pool.outcome.sent, 24);
    EXPECT_EQ(idCount(pool.queue->confirmCalls), 24);
    EXPECT_LT(pool.queue->confirmCalls.size(), 12) << "fewer flushes than pairs";
    EXPECT_GT(largest(pool.queue->confirmCalls), 2) << "one flush served more than one device";
    EXPECT_EQ(asSet(pool.queue->sent), asSet(list));
    EXPECT_EQ(pool.queue->sent.size(), 24);
    expectClosed(pool);
}

// --- A record that cannot be written --------------------------------------------------------------

struct RecordCase
{
    const char *what;
    Breakdown MemoryQueue::*fault;
    int after; // calls that work first
    int badCode; // the answer for the second number
    bool recordsAtCommit;
    int tried;
    int sent; // as the outcome counts them: a number that went out counts even if its record failed
    int confirmed; // in the sent record
    int held; // left held by a slot: went out, or its outcome could not be recorded
};

class FlightRecordFails : public ::testing::TestWithParam<RecordCase>
{};

TEST_P(FlightRecordFails, TheRunStopsWithTheErrorAndTellsTheHostOnce)
{
    const RecordCase &c = GetParam();
    const QStringList list = numbers(9000, 6);
    Pool pool;
    RuleDevice &d = pool.add(QStringLiteral("m"), failing({list.at(1)}, c.badCode));
    d.setRecordsAtCommit(c.recordsAtCommit);
    MemoryQueue &queue = pool.list(list);
    (queue.*c.fault).after = c.after;
    pool.run();

    EXPECT_EQ(pool.outcome.end, RunEnd::RecordFailed);
    EXPECT_EQ(pool.outcome.recordError, kDiskFull);
    EXPECT_EQ(pool.host.recordErrors, QStringList {kDiskFull});
    EXPECT_EQ(pool.tried(), list.mid(0, c.tried)) << "nothing handed out after the failure";
    EXPECT_EQ(d.committed.size(), c.sent) << "a body went out for each number counted sent";
    EXPECT_EQ(pool.outcome.sent, c.sent);
    EXPECT_EQ(queue.sent, list.mid(0, c.confirmed));
    EXPECT_EQ(pool.host.sentOn.size(), c.confirmed) << "the host hears of confirmations on the disk only";
    EXPECT_EQ(queue.held().size(), c.held);
    EXPECT_EQ(queue.left(), list.mid(c.confirmed)) << "nothing lost: unconfirmed numbers stay listed";
    expectClosed(pool);
}

const int kOk = int(sms::Success);

INSTANTIATE_TEST_SUITE_P(
    Table, FlightRecordFails,
    ::testing::Values(// The first answer comes before the run's first turn, which hands the next number out before the
                      // first flush: two went out, neither in the record.
                      RecordCase {"FirstConfirm", &MemoryQueue::confirmFault, 0, kOk, false, 2, 2, 0, 2},
                      RecordCase {"ThirdConfirm", &MemoryQueue::confirmFault, 2, kOk, false, 3, 3, 2, 1},
                      RecordCase {"FirstAttempt", &MemoryQueue::recordFault, 0, kOk, false, 0, 0, 0, 0},
                      RecordCase {"FourthAttempt", &MemoryQueue::recordFault, 3, kOk, false, 3, 3, 3, 0},
                      RecordCase {"GateOfTheThird", &MemoryQueue::recordFault, 2, kOk, true, 3, 2, 2, 0},
                      RecordCase {"FirstTake", &MemoryQueue::takeFault, 0, kOk, false, 0, 0, 0, 0},
                      RecordCase {"GivingBack", &MemoryQueue::releaseFault, 0, kServerFailure, false, 2, 1, 1, 1},
                      RecordCase {"FailedRecord", &MemoryQueue::refuseFault, 0, kUnassigned, false, 2, 1, 1, 1}),
    [](const ::testing::TestParamInfo<RecordCase> &info) { return std::string(info.param.what); });

// Two devices answer on turns of their own, after the record failed: the operator hears of it once.
TEST(FlightRecordFails, LaterConfirmationsThatFailTooAreNotReportedAgain)
{
    const QStringList list = numbers(9100, 8);
    Pool pool;
    RuleDevice &first = pool.add(QStringLiteral("first"), sendingAll());
    RuleDevice &second = pool.add(QStringLiteral("second"), sendingAll());
    first.setHeld(true);
    second.setHeld(true);
    pool.host.stop = [&](RecordingHost &) {
        if (first.holding() == 1 && second.holding() == 1 && pool.queue->confirmCalls.isEmpty()) {
            first.afterAnswer = [&second](RuleDevice &, const QString &) { second.answerAll(); };
            first.answerAll();
        }
        return false;
    };
    pool.list(list).confirmFault.after = 0;
    pool.run();

    EXPECT_EQ(pool.outcome.end, RunEnd::RecordFailed);
    EXPECT_EQ(pool.outcome.recordError, kDiskFull);
    EXPECT_EQ(pool.queue->confirmCalls.size(), 2) << "each answer had a flush of its own";
    EXPECT_EQ(pool.host.recordErrors, QStringList {kDiskFull});
    EXPECT_EQ(pool.log.size(), 2);
    EXPECT_EQ(pool.outcome.sent, 2);
    EXPECT_TRUE(pool.host.sentOn.isEmpty());
    EXPECT_EQ(pool.queue->held().size(), 2);
    EXPECT_EQ(pool.queue->left(), list);
    expectClosed(pool);
}

// --- The gate of a device that records at commit ---------------------------------------------------

struct GateCase
{
    const char *what;
    int capacity;
    int recordsBeforeFailing; // -1: never fails
    int count;
};

class FlightGate : public ::testing::TestWithParam<GateCase>
{};

TEST_P(FlightGate, EachBodyWaitsForItsAttemptOnTheDisk)
{
    const GateCase &c = GetParam();
    const QStringList list = numbers(9500, c.count);
    Pool pool;
    RuleDevice &modem = pool.add(QStringLiteral("modem"), sendingAll());
    modem.setRecordsAtCommit(true);
    modem.setCapacity(c.capacity);
    pool.list(list).recordFault.after = c.recordsBeforeFailing;
    pool.run();

    const bool fails = c.recordsBeforeFailing >= 0;
    const int open = fails ? c.recordsBeforeFailing : c.count;
    // One record for each number, asked by the device when it is about to commit.
    ASSERT_EQ(pool.queue->recordCalls.size(), modem.gates.size());
    for (const QList<quint32> &call : pool.queue->recordCalls)
        EXPECT_EQ(call.size(), 1);
    EXPECT_EQ(modem.gates.count(true), open);
    EXPECT_EQ(modem.gates.mid(0, open), QList<bool>(open, true));
    EXPECT_EQ(modem.committed, list.mid(0, open)) << "no body without its attempt recorded";
    EXPECT_EQ(pool.outcome.sent, open);
    EXPECT_EQ(pool.queue->sent, list.mid(0, open));
    if (fails) {
        EXPECT_EQ(modem.gates.at(open), false);
        EXPECT_EQ(pool.outcome.end, RunEnd::RecordFailed);
        EXPECT_EQ(pool.outcome.recordError, kDiskFull);
        EXPECT_EQ(pool.host.recordErrors, QStringList {kDiskFull});
        // Refused at the gate: listed and free again.
        EXPECT_EQ(pool.queue->left(), list.mid(open));
        EXPECT_TRUE(pool.queue->held().isEmpty());
        EXPECT_EQ(pool.tried().size(), open + modem.gates.count(false));
    } else {
        EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
        EXPECT_TRUE(pool.host.recordErrors.isEmpty());
        EXPECT_TRUE(pool.queue->left().isEmpty());
    }
    expectClosed(pool);
}

INSTANTIATE_TEST_SUITE_P(Table, FlightGate,
                         ::testing::Values(GateCase {"AllRecorded", 1, -1, 5},
                                           GateCase {"ThirdRefused", 1, 2, 5},
                                           GateCase {"FirstRefused", 1, 0, 5},
                                           GateCase {"ThreeAtOnceAllRecorded", 3, -1, 9}),
                         [](const ::testing::TestParamInfo<GateCase> &info) { return std::string(info.param.what); });

// --- Numbers that opt out during the run -----------------------------------------------------------

struct OptOutCase
{
    const char *what;
    int capacity;
    int after; // the stop words come in after this number is answered
    QList<int> from; // list positions the stop words come from; -1: a number not on the list
    QList<int> leave; // the positions that leave the list unsent
};

class FlightOptOut : public ::testing::TestWithParam<OptOutCase>
{};

TEST_P(FlightOptOut, NumbersThatOptOutLeaveTheListUnsent)
{
    const OptOutCase &c = GetParam();
    const QStringList list = numbers(9700, 10);
    Pool pool;
    RuleDevice &d = pool.add(QStringLiteral("m"), sendingAll());
    d.setCapacity(c.capacity);
    d.afterAnswer = [&](RuleDevice &self, const QString &number) {
        if (number != list.at(c.after))
            return;
        QList<sms::Incoming> items;
        for (int i : c.from)
            items.append(stopWordFrom(i < 0 ? QStringLiteral("3009999999") : list.at(i)));
        self.hand(items);
    };
    pool.run(list);

    QStringList leaving;
    for (int i : c.leave)
        leaving.append(list.at(i));
    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    EXPECT_EQ(pool.outcome.optedOut, leaving.size());
    EXPECT_EQ(pool.queue->leftOut, leaving);
    EXPECT_EQ(pool.host.skipped, leaving);
    EXPECT_EQ(pool.outcome.sent, list.size() - leaving.size());
    EXPECT_TRUE(pool.queue->left().isEmpty());
    for (const QString &n : leaving) {
        EXPECT_TRUE(pool.triedOn(n).isEmpty()) << n.toStdString();
        EXPECT_FALSE(pool.queue->sent.contains(n)) << n.toStdString();
    }
    EXPECT_EQ(pool.tried().size(), pool.outcome.sent);
    EXPECT_EQ(pool.host.progress.last(), list.size());
    expectClosed(pool);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlightOptOut,
    ::testing::Values(OptOutCase {"TwoAhead", 1, 1, {5, 7}, {5, 7}},
                      OptOutCase {"AlreadySentAndStrangersStay", 1, 3, {0, 3, -1, 8}, {8}},
                      OptOutCase {"AllTheRest", 1, 1, {2, 3, 4, 5, 6, 7, 8, 9}, {2, 3, 4, 5, 6, 7, 8, 9}},
                      OptOutCase {"OnAGatewayOfThree", 3, 2, {1, 4, 9}, {4, 9}}),
    [](const ::testing::TestParamInfo<OptOutCase> &info) { return std::string(info.param.what); });

// --- What the host hears besides ---------------------------------------------------------------------

TEST(FlightHost, AnEmptyListEndsAtOnce)
{
    Pool pool;
    RuleDevice &d = pool.add(QStringLiteral("m"), sendingAll());
    pool.run(QStringList());
    EXPECT_EQ(pool.outcome.end, RunEnd::EmptyList);
    EXPECT_EQ(pool.host.emptyLists, 1);
    EXPECT_TRUE(pool.log.isEmpty());
    EXPECT_EQ(d.maxHeld, 0);
    EXPECT_TRUE(pool.host.sendingFlags.isEmpty());
}

TEST(FlightHost, ADeviceNoteIsToldOnce)
{
    const QStringList list = numbers(9900, 4);
    Pool pool;
    pool.add(QStringLiteral("gw"), sendingAll()).afterAnswer = [](RuleDevice &self, const QString &) {
        self.say(QStringLiteral("queued"));
    };
    pool.run(list);
    EXPECT_EQ(pool.outcome.sent, 4);
    EXPECT_EQ(pool.host.notes, QStringList {QStringLiteral("gw:queued")});
}
