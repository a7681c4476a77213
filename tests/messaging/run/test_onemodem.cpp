// One modem through the engine, as the window and the command line send with one: a run of one lane
// that ends at its first error, against the simulator inside the test process.
#include "messaging/pool/dailycounts.h"
#include "messaging/run/flightrun.h"
#include "messaging/run/modemlane.h"
#include "messaging/modem/smserrors.h"
#include "tests/support/simgsmout.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sendrun;
using testsupport::SimGsmOut;

namespace {

// The list in order, as the ledger keeps it: the first untaken entry goes next.
class ListQueue : public FlightQueue
{
public:
    // A taken entry stays here until it is confirmed or refused, so the list shows what a later
    // run would still find.
    QStringList pending;
    QStringList sent;
    QStringList attempts;
    bool refuseAttempt = false;
    bool refuseConfirm = false;

    // Entries are told apart by their text, not by position, so the numbers in a test's list must
    // differ. Returns false without an error when none is free.
    bool take(quint32 slot, const QString &, const Skip &, QString *entry, QString *) override
    {
        for (const QString &n : std::as_const(pending)) {
            if (m_slots.values().contains(n))
                continue;
            m_slots.insert(slot, n);
            *entry = n;
            return true;
        }
        return false;
    }
    bool hasUntaken() const override { return untakenCount() > 0; }
    int untakenCount() const override { return int(pending.size() - m_slots.size()); }
    // A refused call adds nothing to attempts, so that list holds only the marks that were
    // written.
    bool recordAttempts(const QList<quint32> &ids, QString *error) override
    {
        if (refuseAttempt) {
            *error = QStringLiteral("journal not writable");
            return false;
        }
        for (quint32 s : ids)
            attempts << m_slots.value(s);
        return true;
    }
    // The entries move to sent before the failure is reported, so after a refused confirm sent
    // still shows which number it was about. RecordFailuresStopTheRun relies on this.
    bool confirm(const QList<quint32> &ids, QString *error) override
    {
        for (quint32 s : ids) {
            const QString n = m_slots.take(s);
            pending.removeOne(n);
            sent << n;
        }
        if (refuseConfirm) {
            *error = QStringLiteral("Sent.txt: disk full");
            return false;
        }
        return true;
    }
    // Only the slot is cleared; the entry is still in pending at its old place and is the next
    // candidate for take if nothing before it is free.
    bool release(quint32 slot, QString *) override
    {
        m_slots.remove(slot);
        return true;
    }
    // Drops the entry from the list without adding it to sent.
    bool refuse(quint32 slot, const QString &, QString *) override
    {
        pending.removeOne(m_slots.take(slot));
        return true;
    }

private:
    QHash<quint32, QString> m_slots;
};

// Keeps the calls in order, so tests can check the first, the last or the whole sequence. A range
// of -1 means that no range was ever announced.
struct RecordingHost : SendHost
{
    QStringList statuses;
    QStringList shown;
    QStringList results;
    QList<int> progress;
    int range = -1;
    int emptyCalls = 0;
    QString recordError;
    QList<bool> sendingStates;

    void showStatus(const QString &s) override { statuses << s; }
    void showSending(const QString &e) override { shown << e; }
    void showResult(const QString &r) override { results << r; }
    void setProgressRange(int n) override { range = n; }
    void setProgress(int k) override { progress << k; }
    void setSending(bool s) override { sendingStates << s; }
    void emptyList() override { ++emptyCalls; }
    void recordFailed(const QString &e) override { recordError = e; }
};

// One simulated modem with its list and host. A test changes the queue, the simulator's options
// and the settings first and then calls go, which reads them.
struct OneModem
{
    SimGsmOut sim;
    ListQueue queue;
    RecordingHost host;
    SendSettings settings;
    LaneSettings lane;

    OneModem()
    {
        settings.text = QStringLiteral("Hello");
        lane.name = lane.port = QStringLiteral("sim");
        // Lets the modem start when its SIM does not tell its IMSI, as the last test needs.
        lane.identityOptional = true;
    }
    // Builds a fresh lane, prepares it, then starts it and runs the queue. The lane lives only for
    // this call; without counts nothing is counted.
    FlightOutcome go(pool::DailyCounts *counts = nullptr)
    {
        ModemLane modem(lane, counts, sim.out);
        modem.prepare(settings);
        // An ASSERT cannot be used here, as it returns no value from a function that must return
        // one.
        EXPECT_EQ(modem.start(QString()), QString());
        FlightPolicy policy;
        // Makes the first error end the run, where a pool would go on with the next number.
        policy.keepGoing = false;
        FlightRun run({&modem}, queue, host, policy);
        return run.run();
    }
    // Gives one entry for each record in the simulator, refused submissions included, so a text
    // sent in two parts names its number twice.
    QStringList destinations() const
    {
        QStringList d;
        for (const auto &r : *sim.records)
            d << r.destination;
        return d;
    }
};

// Numbers start at 1 and are not padded: 3 gives 03001000003. Up to nine of them keep the usual
// eleven digits.
QStringList numbers(int n)
{
    QStringList l;
    for (int i = 1; i <= n; ++i)
        l << QStringLiteral("0300100000%1").arg(i);
    return l;
}

} // namespace

TEST(OneModem, ThirdOfFiveFailsAndTheRunStopsThere)
{
    OneModem run;
    run.queue.pending = numbers(5);
    // The simulator's code 500 comes back in the result line as 24500.
    run.sim.options.failures.insert(QStringLiteral("03001000003"), 500);

    const FlightOutcome outcome = run.go();

    EXPECT_EQ(outcome.end, RunEnd::Error);
    EXPECT_EQ(outcome.sent, 2);
    EXPECT_EQ(outcome.total, 5);
    EXPECT_EQ(outcome.failedEntry, QStringLiteral("03001000003"));
    EXPECT_EQ(run.queue.sent, numbers(2));
    EXPECT_EQ(run.queue.pending, numbers(5).mid(2)); // the failed number stays listed
    EXPECT_TRUE(outcome.inFlight.isEmpty());
    EXPECT_EQ(run.host.range, 5);
    // Progress starts at 0 and moves with each confirmed number; the failed third adds no step.
    EXPECT_EQ(run.host.progress, (QList<int> {0, 1, 2}));
    EXPECT_TRUE(outcome.lastLine.startsWith(QStringLiteral("ERROR 24500 : "))) << outcome.lastLine.toStdString();
    EXPECT_EQ(run.host.results.last(), outcome.lastLine);
    EXPECT_EQ(run.host.statuses.first(), QString::fromLatin1(kStatusStarting));
    EXPECT_EQ(run.host.statuses.last(), QString::fromLatin1(kStatusComplete));
    // One modem is not named: the status line is the one it always was.
    EXPECT_TRUE(run.host.statuses.contains(
        QStringLiteral("Sending Message to 03001000002....   (Press Esc to Cancel)")));
    EXPECT_EQ(run.host.sendingStates, (QList<bool> {true, false}));
    // The third number reached the modem and was turned down there, while the fourth and fifth
    // were never handed out.
    EXPECT_EQ(run.destinations(), numbers(3));
}

TEST(OneModem, AMessageTakenButNotConfirmedStaysInFlight)
{
    OneModem run;
    run.queue.pending = numbers(3);
    // The first message is answered and the second is taken without an answer, so nobody can tell
    // whether it went out.
    run.sim.options.silentAfter = 1;
    // A short timeout keeps the wait for the missing answer from slowing the test.
    run.lane.timeoutMs = 300;
    const FlightOutcome outcome = run.go();
    EXPECT_EQ(outcome.end, RunEnd::Error);
    EXPECT_EQ(outcome.sent, 1);
    // A number with an unknown outcome is reported apart: counting it as sent could lose a
    // message, and sending it again could double one.
    EXPECT_EQ(outcome.inFlight, QStringList {QStringLiteral("03001000002")});
    EXPECT_EQ(run.queue.attempts, numbers(2));
    EXPECT_TRUE(outcome.lastLine.startsWith(QStringLiteral("ERROR 23124 : "))) << outcome.lastLine.toStdString();
    // value gives an empty string when there is no record, so the check fails instead of reading
    // past the end.
    EXPECT_EQ(run.destinations().value(0), numbers(1).first());
}

TEST(OneModem, AnEmptyListSendsNothing)
{
    OneModem run;
    const FlightOutcome outcome = run.go();
    EXPECT_EQ(outcome.end, RunEnd::EmptyList);
    EXPECT_EQ(run.host.emptyCalls, 1);
    // The sending state is never switched on, so a window has nothing to switch back.
    EXPECT_TRUE(run.host.sendingStates.isEmpty());
    EXPECT_TRUE(run.destinations().isEmpty());
}

TEST(OneModem, OptionsChooseTheMessageType)
{
    // 200 characters: too long for one SMS, so the type decides what happens.
    const QString longText(200, QLatin1Char('x'));
    struct Case
    {
        bool multipart;
        bool flash;
        bool report;
        bool sent;
        // A part of a joined message holds 153 characters of the GSM alphabet, so 200 make two
        // parts, 153 and 47. It is 0 where nothing may leave.
        int parts;
        // Class 0 is a flash message, shown at once; -1 means that the message carries no class.
        int messageClass;
    };
    // Flash alone also splits the long text, as the fourth row shows; only the plain kind refuses
    // it.
    const Case cases[] = {
        {false, false, false, false, 0, -1}, // plain text refuses a text too long
        {true, false, false, true, 2, -1},   {true, true, false, true, 2, 0}, // flash wins over multipart
        {false, true, true, true, 2, 0},     {true, false, true, true, 2, -1},
    };
    for (const auto &c : cases) {
        // A new modem for each row, so the records counted below belong to that row alone.
        OneModem run;
        run.queue.pending = numbers(1);
        run.settings.text = longText;
        run.settings.options = {messageKindFor(c.multipart, c.flash),
                                c.report ? DeliveryReport::Requested : DeliveryReport::NotRequested};
        const FlightOutcome outcome = run.go();
        SCOPED_TRACE(testing::Message() << c.multipart << c.flash << c.report);
        EXPECT_EQ(outcome.sent, c.sent ? 1 : 0);
        // Stops the test on a wrong count. For the refused row it shows that the text was turned
        // down before anything reached the modem.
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

TEST(OneModem, TheModemGetsTheNumberTrimmedTheRecordTheEntryAsListed)
{
    OneModem run;
    // The blanks belong to the entry as the list knows it. Confirming the trimmed form would not
    // match the line in the list, while the modem needs the bare number.
    run.queue.pending = QStringList {QStringLiteral("  03001234567 ")};
    const FlightOutcome outcome = run.go();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_EQ(run.destinations(), QStringList {QStringLiteral("03001234567")});
    EXPECT_TRUE(run.host.shown.contains(QStringLiteral("  03001234567 ")));
    EXPECT_EQ(run.queue.sent, QStringList {QStringLiteral("  03001234567 ")});
}

TEST(OneModem, OkWithoutReferenceCountsAsSuccess)
{
    OneModem run;
    run.queue.pending = numbers(2);
    run.sim.options.noReference = true;
    const FlightOutcome outcome = run.go();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_EQ(outcome.sent, 2);
    // With a reference missing, the line is the bare word and the message must still count as
    // sent.
    EXPECT_EQ(outcome.lastLine, QStringLiteral("SUCCESS"));
}

TEST(OneModem, RecordFailuresStopTheRun)
{
    {
        OneModem run; // the in-flight mark cannot be written: nothing reaches the modem
        run.queue.pending = numbers(2);
        // The mark comes before the message, so when it fails the number must stay listed and the
        // modem must see nothing.
        run.queue.refuseAttempt = true;
        const FlightOutcome outcome = run.go();
        EXPECT_EQ(outcome.end, RunEnd::RecordFailed);
        EXPECT_EQ(outcome.sent, 0);
        EXPECT_TRUE(run.destinations().isEmpty());
        EXPECT_EQ(run.host.recordError, QStringLiteral("journal not writable"));
        EXPECT_EQ(run.queue.pending, numbers(2));
    }
    {
        OneModem run; // the sent record cannot be written: the run stops after that number
        run.queue.pending = numbers(3);
        run.queue.refuseConfirm = true;
        const FlightOutcome outcome = run.go();
        EXPECT_EQ(outcome.end, RunEnd::RecordFailed);
        // The message had already left when its record failed, so it counts as sent and the
        // progress still reaches 1, but no second number follows.
        EXPECT_EQ(outcome.sent, 1);
        EXPECT_EQ(run.queue.sent, numbers(1));
        EXPECT_EQ(run.host.progress.last(), 1);
        EXPECT_EQ(run.destinations(), numbers(1));
        EXPECT_EQ(run.host.recordError, QStringLiteral("Sent.txt: disk full"));
    }
}

// A modem sending alone counts its messages for its SIM as a pool's modems do, so that a cap set
// later knows what went before; a modem that will not say who its SIM is still sends.
TEST(OneModem, EveryMessageIsCountedForItsSim)
{
    struct Case
    {
        const char *name;
        bool tellsImsi;
        // Null where the key has to be worked out from the port name instead.
        const char *key;
    };
    const Case cases[] = {
        {"the SIM's IMSI", true, "410010000000777"},
        {"no IMSI in the answer to AT+CIMI: the port names it", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // Each row has a folder of its own, so its count starts from nothing.
        pool::DailyCounts counts(dir.filePath(QStringLiteral("DailyCounts.txt")));
        QString error;
        ASSERT_TRUE(counts.load(&error)) << error.toStdString();
        OneModem run;
        run.queue.pending = numbers(3);
        run.sim.options.imsi = c.tellsImsi ? QStringLiteral("410010000000777") : QString();
        const FlightOutcome outcome = run.go(&counts);
        EXPECT_EQ(outcome.end, RunEnd::Completed);
        EXPECT_EQ(outcome.sent, 3);
        // The port must be the one OneModem gives its lane, or the key would differ from the one
        // counted under.
        const QString key = c.key ? QString::fromLatin1(c.key) : pool::simIdentity(QString(), QStringLiteral("sim"));
        EXPECT_EQ(counts.count(key), 3);
    }
}
