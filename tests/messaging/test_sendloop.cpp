// The send run and the result line, against the simulator inside the test process. The queue here is a
// plain list; the durable queues of the window and the command line are tested with them.
#include "messaging/resultline.h"
#include "messaging/sendloop.h"
#include "messaging/smsdevice.h"
#include "tests/support/simgsmout.h"

#include <QStringList>

#include <functional>

#include <gtest/gtest.h>

namespace {

using testsupport::SimGsmOut;

struct ListQueue : sendrun::SendQueue
{
    QStringList pending;
    QStringList sent;
    QStringList attempts;
    int failures = 0;
    bool refuseAttempt = false;
    bool refuseRecord = false;

    int count() const override { return pending.size(); }
    QString first() const override { return pending.first(); }
    bool beginAttempt(const QString &entry, QString *error) override
    {
        if (refuseAttempt) {
            *error = QStringLiteral("journal not writable");
            return false;
        }
        attempts << entry;
        return true;
    }
    bool confirmFirst(QString *error) override
    {
        sent << pending.takeFirst();
        if (refuseRecord) {
            *error = QStringLiteral("Sent.txt: disk full");
            return false;
        }
        return true;
    }
    void failFirst() override { ++failures; }
    void leaveInFlight() override { inFlight << pending.first(); }
    QStringList inFlight;
};

struct RecordingHost : sendrun::SendHost
{
    QStringList statuses;
    QStringList shown;
    QStringList results;
    QList<int> progress;
    int range = -1;
    int emptyCalls = 0;
    QString recordError;
    QList<bool> sendingStates;
    int stopChecks = 0;
    std::function<bool(int)> stopAt; // asked with the number of the stop check, from 1
    std::function<void()> onYield;

    void yieldEvents() override
    {
        if (onYield)
            onYield();
    }
    bool stopConfirmed() override { return stopAt && stopAt(++stopChecks); }
    void showStatus(const QString &s) override { statuses << s; }
    void showSending(const QString &e) override { shown << e; }
    void showResult(const QString &r) override { results << r; }
    void setProgressRange(int n) override { range = n; }
    void setProgress(int k) override { progress << k; }
    void setSending(bool s) override { sendingStates << s; }
    void emptyList() override { ++emptyCalls; }
    void recordFailed(const QString &e) override { recordError = e; }
};

struct SendFixture
{
    SimGsmOut sim;
    GsmOut &out = sim.out;
    GsmIn in;
    SmsConstants constants;
    ListQueue queue;
    RecordingHost host;
    sendrun::SendSettings settings;

    SendFixture()
    {
        settings.device = QStringLiteral("sim");
        settings.text = QStringLiteral("Hello");
    }
    sendrun::RunOutcome go() { return sendrun::runSend(out, in, constants, settings, queue, host); }
    QStringList destinations() const
    {
        QStringList d;
        for (const auto &r : *sim.records)
            d << r.destination;
        return d;
    }
};

QStringList numbers(int n)
{
    QStringList l;
    for (int i = 1; i <= n; ++i)
        l << QStringLiteral("0300100000%1").arg(i);
    return l;
}

TEST(ResultLine, FormsTheThreeLines)
{
    struct Case
    {
        int code;
        bool sending;
        int reference;
        const char *description;
        const char *line;
    };
    const Case cases[] = {
        {0, true, 7, "", "SUCCESS, MessageReference = 7"},
        {23140, true, 0, "", "SUCCESS"},
        {0, false, 7, "", "SUCCESS"},
        {23140, false, 3, "", "SUCCESS"},
        {24500, true, 9, "Unknown error", "ERROR 24500 : Unknown error"},
        {-5, false, 0, "odd", "ERROR -5 : odd"},
        {1, true, 0, "", "ERROR 1 : "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sendrun::formatResult(c.code, c.sending, c.reference, QString::fromUtf8(c.description)),
                  QString::fromUtf8(c.line))
            << c.code;
}

TEST(ResultLine, DescriptionComesFromGsmIn)
{
    GsmOut out;
    GsmIn in;
    out.SetDevice(QString()); // no device chosen: an error the component describes
    out.Send();
    int code = 0;
    const QString line = sendrun::GetResult(out, in, sendrun::ResultFrom::Out, sendrun::ResultOf::Other,
                                            &code);
    EXPECT_NE(code, 0);
    EXPECT_EQ(line, QStringLiteral("ERROR %1 : %2").arg(code).arg(in.GetErrorDescription(code)));
}

TEST(SendRun, ThirdOfFiveFailsAndTheRunStopsThere)
{
    SendFixture run;
    run.queue.pending = numbers(5);
    run.sim.options.failures.insert(QStringLiteral("03001000003"), 500);

    const auto outcome = run.go();

    EXPECT_EQ(outcome.end, sendrun::RunEnd::Error);
    EXPECT_EQ(outcome.sent, 2);
    EXPECT_EQ(outcome.total, 5);
    EXPECT_EQ(outcome.failedEntry, QStringLiteral("03001000003"));
    EXPECT_EQ(run.queue.sent, numbers(2));
    EXPECT_EQ(run.queue.pending, numbers(5).mid(2));
    EXPECT_EQ(run.queue.failures, 1);
    EXPECT_EQ(run.host.range, 5);
    EXPECT_EQ(run.host.progress, (QList<int> {0, 1, 2}));
    EXPECT_TRUE(outcome.lastLine.startsWith(QStringLiteral("ERROR 24500 : ")));
    EXPECT_EQ(run.host.results.last(), outcome.lastLine);
    EXPECT_EQ(run.host.statuses.first(), QString::fromLatin1(sendrun::kStatusStarting));
    EXPECT_EQ(run.host.statuses.last(), QString::fromLatin1(sendrun::kStatusComplete));
    EXPECT_TRUE(run.host.statuses.contains(
        QStringLiteral("Sending Message to 03001000002....   (Press Esc to Cancel)")));
    EXPECT_EQ(run.host.sendingStates, (QList<bool> {true, false}));
    EXPECT_EQ(run.destinations(), numbers(3));
}

TEST(SendRun, AMessageTakenButNotConfirmedStaysInFlight)
{
    SendFixture run;
    run.queue.pending = numbers(3);
    run.sim.options.silentAfter = 1;
    run.out.setTimeouts(300, 300, 300);
    const auto outcome = run.go();
    EXPECT_EQ(outcome.end, sendrun::RunEnd::Error);
    EXPECT_EQ(outcome.sent, 1);
    EXPECT_EQ(run.queue.failures, 0);
    EXPECT_EQ(run.queue.inFlight, QStringList {QStringLiteral("03001000002")});
    EXPECT_EQ(run.queue.pending, numbers(3).mid(1));
    EXPECT_TRUE(run.host.results.at(1).startsWith(QStringLiteral("ERROR 23124 : ")));
}

TEST(SendRun, EmptyListSetsUpTheDeviceAndSendsNothing)
{
    SendFixture run;
    const auto outcome = run.go();
    EXPECT_EQ(outcome.end, sendrun::RunEnd::EmptyList);
    EXPECT_EQ(run.host.emptyCalls, 1);
    EXPECT_TRUE(run.host.sendingStates.isEmpty());
    EXPECT_TRUE(run.destinations().isEmpty());
}

TEST(SendRun, OptionsChooseTheMessageType)
{
    // 200 characters: too long for one SMS, so the type decides what happens.
    const QString longText(200, QLatin1Char('x'));
    struct Case
    {
        bool multipart;
        bool flash;
        bool report;
        bool sent;
        int parts;
        int messageClass;
    };
    const Case cases[] = {
        {false, false, false, false, 0, -1}, // plain text refuses a text too long
        {true, false, false, true, 2, -1},   {true, true, false, true, 2, 0}, // flash wins over multipart
        {false, true, true, true, 2, 0},     {true, false, true, true, 2, -1},
    };
    for (const auto &c : cases) {
        SendFixture run;
        run.queue.pending = numbers(1);
        run.settings.text = longText;
        run.settings.options = {sendrun::messageKindFor(c.multipart, c.flash),
                                c.report ? sendrun::DeliveryReport::Requested
                                         : sendrun::DeliveryReport::NotRequested};
        const auto outcome = run.go();
        SCOPED_TRACE(testing::Message() << c.multipart << c.flash << c.report);
        EXPECT_EQ(outcome.sent, c.sent ? 1 : 0);
        ASSERT_EQ(run.sim.records->size(), c.parts);
        for (const auto &r : *run.sim.records) {
            EXPECT_EQ(r.messageClass, c.messageClass);
            EXPECT_EQ(r.statusReport, c.report);
            EXPECT_TRUE(r.concatenated);
        }
        if (!c.sent) {
            EXPECT_TRUE(outcome.lastLine.startsWith(QStringLiteral("ERROR 23108 : ")));
        }
    }
}

TEST(SendRun, TrimmedRecipientUntrimmedEntry)
{
    SendFixture run;
    run.queue.pending = QStringList {QStringLiteral("  03001234567 ")};
    const auto outcome = run.go();
    EXPECT_EQ(outcome.end, sendrun::RunEnd::Completed);
    EXPECT_EQ(run.destinations(), QStringList {QStringLiteral("03001234567")});
    EXPECT_EQ(run.host.shown, QStringList {QStringLiteral("  03001234567 ")});
    EXPECT_EQ(run.queue.sent, QStringList {QStringLiteral("  03001234567 ")});
}

TEST(SendRun, OkWithoutReferenceCountsAsSuccess)
{
    SendFixture run;
    run.queue.pending = numbers(2);
    run.sim.options.noReference = true;
    const auto outcome = run.go();
    EXPECT_EQ(outcome.end, sendrun::RunEnd::Completed);
    EXPECT_EQ(outcome.sent, 2);
    EXPECT_EQ(outcome.lastLine, QStringLiteral("SUCCESS"));
}

TEST(SendRun, StopChecksComeBeforeAndAfterEachNumber)
{
    struct Case
    {
        int stopAtCheck;
        int sent;
    };
    // Check 1 comes before the first number, check 2 after it, check 3 before the second...
    const Case cases[] = {{1, 0}, {2, 1}, {3, 1}, {4, 2}};
    for (const auto &c : cases) {
        SendFixture run;
        run.queue.pending = numbers(3);
        run.host.stopAt = [&](int check) { return check == c.stopAtCheck; };
        const auto outcome = run.go();
        EXPECT_EQ(outcome.end, sendrun::RunEnd::Stopped) << c.stopAtCheck;
        EXPECT_EQ(outcome.sent, c.sent) << c.stopAtCheck;
        EXPECT_EQ(run.destinations().size(), c.sent) << c.stopAtCheck;
    }
}

TEST(SendRun, EntriesAddedDuringTheRunWaitForTheNext)
{
    SendFixture run;
    run.queue.pending = numbers(2);
    run.host.onYield = [&] { run.queue.pending << QStringLiteral("03009999999"); };
    const auto outcome = run.go();
    EXPECT_EQ(outcome.end, sendrun::RunEnd::Completed);
    EXPECT_EQ(outcome.sent, 2);
    EXPECT_EQ(run.queue.sent, numbers(2));
    EXPECT_EQ(run.queue.pending.size(), 4);
}

TEST(SendRun, ListEmptiedDuringTheRunEndsCleanly)
{
    SendFixture run;
    run.queue.pending = numbers(3);
    int yields = 0;
    run.host.onYield = [&] {
        if (++yields == 3) // after the first number: the operator empties the list
            run.queue.pending.clear();
    };
    const auto outcome = run.go();
    EXPECT_EQ(outcome.end, sendrun::RunEnd::ListEmptied);
    EXPECT_EQ(outcome.sent, 1);
    EXPECT_EQ(run.host.statuses.last(), QString::fromLatin1(sendrun::kStatusComplete));
    EXPECT_EQ(run.host.sendingStates, (QList<bool> {true, false}));
}

TEST(SendRun, RecordFailuresStopTheRun)
{
    {
        SendFixture run; // the in-flight mark cannot be written: nothing reaches the modem
        run.queue.pending = numbers(2);
        run.queue.refuseAttempt = true;
        const auto outcome = run.go();
        EXPECT_EQ(outcome.end, sendrun::RunEnd::RecordFailed);
        EXPECT_EQ(outcome.sent, 0);
        EXPECT_TRUE(run.destinations().isEmpty());
        EXPECT_EQ(run.host.recordError, QStringLiteral("journal not writable"));
    }
    {
        SendFixture run; // the sent record cannot be written: the number stays moved, the run stops
        run.queue.pending = numbers(3);
        run.queue.refuseRecord = true;
        const auto outcome = run.go();
        EXPECT_EQ(outcome.end, sendrun::RunEnd::RecordFailed);
        EXPECT_EQ(outcome.sent, 1);
        EXPECT_EQ(run.queue.sent, numbers(1));
        EXPECT_EQ(run.host.progress.last(), 1);
        EXPECT_EQ(run.destinations(), numbers(1));
        EXPECT_EQ(run.host.recordError, QStringLiteral("Sent.txt: disk full"));
    }
}

} // namespace
