// A modem of a pool and its SIM's daily count, against the simulated modem in this process: every
// message is counted, cap or no cap; a count that cannot be written takes the modem out before the
// message goes; the last minute's sends of an earlier run hold the rate.
#include "messaging/pool/dailycounts.h"
#include "messaging/run/modemlane.h"
#include "messaging/modem/smserrors.h"
#include "tests/support/simgsmout.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace sendrun;

namespace {

class SilentQueue : public FlightQueue
{
public:
    explicit SilentQueue(const QStringList &numbers) : m_numbers(numbers) {}
    // Hands out the lowest index that nobody holds and notes the slot as its holder: with index 0
    // held, the next caller gets index 1. When every number is held, or none is left, it returns
    // false and leaves *entry untouched.
    bool take(quint32 slot, const QString &, const Skip &, QString *entry, QString *) override
    {
        for (int i = 0; i < m_numbers.size(); ++i) {
            if (!m_held.contains(i)) {
                m_held.insert(i, slot);
                *entry = m_numbers.at(i);
                return true;
            }
        }
        return false;
    }
    bool hasUntaken() const override { return untakenCount() > 0; }
    // The subtraction holds only while every key of m_held is a valid index into m_numbers, which
    // drop() keeps true by shifting the keys.
    int untakenCount() const override { return int(m_numbers.size() - m_held.size()); }
    bool recordAttempts(const QList<quint32> &, QString *) override { return true; }
    bool confirm(const QList<quint32> &ids, QString *) override
    {
        for (quint32 s : ids)
            drop(s, &sent);
        return true;
    }
    // The number keeps its place in the list. The counter rises only when a hold is really lifted;
    // a slot that holds nothing still returns true but is not counted.
    bool release(quint32 slot, QString *) override
    {
        for (auto it = m_held.begin(); it != m_held.end(); ++it) {
            if (it.value() == slot) {
                m_held.erase(it);
                ++released;
                return true;
            }
        }
        return true;
    }
    bool refuse(quint32 slot, const QString &, QString *) override
    {
        // A throwaway list: the refused number leaves the queue for good but must not show up in
        // sent.
        QStringList failed;
        drop(slot, &failed);
        return true;
    }

    QStringList sent;
    int released = 0;

private:
    void drop(quint32 slot, QStringList *to)
    {
        for (auto it = m_held.begin(); it != m_held.end(); ++it) {
            if (it.value() == slot) {
                to->append(m_numbers.at(it.key()));
                m_numbers.removeAt(it.key());
                // Read before the erase below, which invalidates the iterator.
                const int gone = it.key();
                m_held.erase(it);
                // Removing a number moves all later ones down by one, so the holds behind it must
                // follow: with index 1 gone, holds on 0, 2 and 3 become 0, 1 and 2. A second hash
                // is filled because shifting in place could overwrite a key not yet moved.
                QHash<int, quint32> shifted;
                for (auto h = m_held.cbegin(); h != m_held.cend(); ++h)
                    shifted.insert(h.key() > gone ? h.key() - 1 : h.key(), h.value());
                m_held = shifted;
                return;
            }
        }
    }
    QStringList m_numbers;
    QHash<int, quint32> m_held; // list index -> slot
};

const QString kImsi = QStringLiteral("410010000000001");

// sim is declared before lane, so lane is destroyed first, while the simulated modem behind its
// opener still exists. The DailyCounts passed in is a plain pointer and has to outlive the Lane.
struct Lane
{
    testsupport::SimOpener sim;
    std::unique_ptr<ModemLane> lane;
    QString startLine;

    Lane(pool::DailyCounts *counts, int dailyCap, int ratePerMinute = 0)
    {
        sim.options.imsi = kImsi;
        LaneSettings settings;
        settings.name = QStringLiteral("modem-1");
        settings.port = QStringLiteral("sim");
        settings.dailyCap = dailyCap;
        settings.pace.perMinute = ratePerMinute;
        lane = std::make_unique<ModemLane>(settings, counts);
        // Set ahead of prepare() and start(), so that whichever opens the device gets the
        // simulated modem and not a real port.
        lane->out().setDeviceOpener(sim.opener());
        SendSettings message;
        message.text = QStringLiteral("Lane test");
        lane->prepare(message);
        // Kept for the test to check, since a fatal gtest assertion cannot be used in a
        // constructor. Empty means the lane started.
        startLine = lane->start(QString());
    }
    FlightOutcome run(SilentQueue &queue)
    {
        SendHost host;
        FlightRun flights({lane.get()}, queue, host);
        return flights.run();
    }
};

QStringList numbers(int count)
{
    QStringList out;
    // Padded to four digits, so i = 3 gives +923001000003 and each number in a run is different.
    for (int i = 0; i < count; ++i)
        out.append(QStringLiteral("+92300100%1").arg(i, 4, 10, QLatin1Char('0')));
    return out;
}

} // namespace

TEST(ModemLaneCounts, EveryMessageIsCountedWithACapOrWithout)
{
    // 0 stands for no cap; 100 is far above the four messages, so the cap itself never ends the
    // run. Each pass has its own folder and so starts from a count of zero.
    for (const int cap : {0, 100}) {
        QTemporaryDir dir;
        pool::DailyCounts counts(dir.filePath(QStringLiteral("DailyCounts.txt")));
        QString error;
        ASSERT_TRUE(counts.load(&error)) << error.toStdString();
        Lane lane(&counts, cap);
        ASSERT_TRUE(lane.startLine.isEmpty()) << lane.startLine.toStdString();
        ASSERT_EQ(lane.lane->simKey(), kImsi);
        SilentQueue queue(numbers(4));
        const FlightOutcome outcome = lane.run(queue);
        EXPECT_EQ(outcome.sent, 4) << "cap " << cap;
        EXPECT_EQ(counts.count(kImsi), 4) << "cap " << cap;

        // A second object knows only what the file holds, so a count kept in memory alone would
        // fail here.
        pool::DailyCounts again(counts.path());
        ASSERT_TRUE(again.load(&error)) << error.toStdString();
        EXPECT_EQ(again.count(kImsi), 4) << "cap " << cap << ": on the disk too";
    }
}

TEST(ModemLaneCounts, ACountThatCannotBeWrittenTakesTheModemOutBeforeTheMessageGoes)
{
    QTemporaryDir dir;
    // Read as an empty day; no write can succeed in a folder that is not there.
    const QString path = dir.filePath(QStringLiteral("gone/DailyCounts.txt"));
    pool::DailyCounts counts(path);
    QString error;
    ASSERT_TRUE(counts.load(&error)) << error.toStdString();
    Lane lane(&counts, 0);
    ASSERT_TRUE(lane.startLine.isEmpty()) << lane.startLine.toStdString();
    SilentQueue queue(numbers(3));
    const FlightOutcome outcome = lane.run(queue);

    EXPECT_EQ(outcome.sent, 0);
    EXPECT_EQ(outcome.end, RunEnd::DevicesOut);
    // Fatal, because first() below must not be called on an empty list.
    ASSERT_EQ(outcome.devicesOut.size(), 1);
    EXPECT_EQ(outcome.devicesOut.first().device, QStringLiteral("modem-1"));
    const QString reason = outcome.devicesOut.first().reason;
    EXPECT_TRUE(reason.startsWith(QStringLiteral("ERROR %1 : ").arg(sms::CountNotRecorded)))
        << reason.toStdString();
    EXPECT_TRUE(reason.contains(QDir::toNativeSeparators(path))) << reason.toStdString();
    EXPECT_TRUE(outcome.inFlight.isEmpty());
    EXPECT_EQ(queue.released, 1) << "the number goes back to the list";
    // Counted from the modem's own records, where cmsError 0 marks an accepted message, so the
    // check does not lean on what the run reported.
    int accepted = 0;
    for (const sms::SimRecord &r : *lane.sim.records)
        accepted += r.cmsError == 0 ? 1 : 0;
    EXPECT_EQ(accepted, 0) << "no message left uncounted";
}

TEST(ModemLaneCounts, AnEarlierRunsLastMinuteHoldsTheRate)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DailyCounts.txt"));
    QString error;
    {
        // The block ends the first lane and its counts before the file is read again; the second
        // run can learn of the sends only from the disk.
        pool::DailyCounts counts(path);
        ASSERT_TRUE(counts.load(&error)) << error.toStdString();
        Lane first(&counts, 0, 3);
        SilentQueue queue(numbers(3));
        EXPECT_EQ(first.run(queue).sent, 3);
    }
    pool::DailyCounts counts(path);
    ASSERT_TRUE(counts.load(&error)) << error.toStdString();
    Lane second(&counts, 0, 3);
    ASSERT_TRUE(second.startLine.isEmpty());
    // Three went within the minute: the run that paces the lane must hold the fourth until the window
    // that holds them closes.
    const QList<qint64> ages = second.lane->earlierSendAges();
    EXPECT_EQ(ages.size(), 3);
    // The lane gives ages, the pacer wants points in time: an age of 2000 ms becomes now - 2000.
    // The same now is used for the question below, so the two cannot drift apart.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QList<qint64> times;
    for (const qint64 age : ages)
        times.append(now - age);
    pool::Pacer pace(second.lane->paceLimits());
    pace.noteEarlierSends(times);
    // At 3 a minute, three sends fill the window. Only the sign is checked, as the exact wait
    // depends on how long the runs above took.
    EXPECT_GT(pace.msUntilAllowed(now), 0);
}
