// A modem's health read during a run: at its start and every minute of the run's clock, between its
// messages and never inside one, with the SIM's count and cap; and the states a run tells of its devices
// (sending, resting at its cap, paused outside the sending window), each once a change.
#include "messaging/pool/dailycounts.h"
#include "messaging/run/modemlane.h"
#include "tests/messaging/run/flightfakes.h"
#include "tests/messaging/run/movingclock.h"
#include "tests/support/simgsmout.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sendrun;
using namespace flightfakes;

namespace {

class HealthHost : public RecordingHost
{
public:
    void deviceHealth(const QString &device, const sms::ModemHealth &h) override
    {
        readings.append({device, h});
        readAtMs.append(clock ? clock->nowMs() : 0);
    }
    void deviceState(const QString &device, DeviceState state, const QString &text) override
    {
        states.append(device + QLatin1Char(' ') + deviceStateName(state)
                      + (text.isEmpty() ? QString() : QLatin1Char(' ') + text));
    }
    void sentWith(const QString &e, const QString &d, const QList<int> &refs) override
    {
        RecordingHost::sentWith(e, d, refs);
        if (clock)
            clock->advance(stepPerMessage);
    }

    MovingClock *clock = nullptr;
    qint64 stepPerMessage = 0;
    QList<QPair<QString, sms::ModemHealth>> readings;
    QList<qint64> readAtMs;
    QStringList states;
};

TEST(LaneHealth, ReadAtTheStartAndEveryMinuteBetweenMessages)
{
    QTemporaryDir dir;
    pool::DailyCounts counts(dir.filePath(QStringLiteral("DailyCounts.txt")));
    QString error;
    ASSERT_TRUE(counts.load(&error)) << error.toStdString();
    testsupport::SimOpener sim;
    sim.options.rssi = 14;
    sim.options.operatorName = QStringLiteral("Night Net");
    LaneSettings settings;
    settings.name = QStringLiteral("modem-1");
    settings.port = QStringLiteral("sim");
    settings.dailyCap = 100;
    settings.logFile = dir.filePath(QStringLiteral("GsmLog.txt"));
    ModemLane lane(settings, &counts);
    lane.out().setDeviceOpener(sim.opener());
    SendSettings message;
    message.text = QStringLiteral("Health between messages");
    lane.prepare(message);
    ASSERT_TRUE(lane.start(QString()).isEmpty());

    MovingClock clock(QDateTime(QDate(2027, 1, 4), QTime(20, 0)).toMSecsSinceEpoch());
    const qint64 start = clock.nowMs();
    HealthHost host;
    host.clock = &clock;
    host.stepPerMessage = 25 * 1000; // a message every 25 s of the run's clock
    QObject::connect(&lane, &ModemLane::health, &lane,
                     [&host](const sms::ModemHealth &h) { host.deviceHealth(h.device, h); });
    lane.watchHealth(&clock);
    MemoryQueue queue(numbers(0, 10));
    FlightRun run({&lane}, queue, host, {}, &clock);
    const FlightOutcome outcome = run.run();
    lane.watchHealth(nullptr);
    ASSERT_EQ(outcome.sent, 10);

    // 250 s of messages, one handed over each 25 s: read at the start, then before the first message
    // handed over once a minute has passed since the last reading (75, 150 and 225 s).
    ASSERT_EQ(host.readings.size(), 4) << host.readAtMs.size();
    EXPECT_EQ(host.readAtMs.first(), start);
    for (int i = 1; i < host.readAtMs.size(); ++i)
        EXPECT_EQ(host.readAtMs.at(i) - start, i * 75 * 1000) << i;
    int sentBefore = -1;
    for (const auto &[device, h] : host.readings) {
        EXPECT_EQ(device, QStringLiteral("modem-1"));
        EXPECT_EQ(h.code, sms::Success);
        EXPECT_EQ(sms::signalDbm(h.signal.rssi), -85);
        EXPECT_EQ(h.network.name, QStringLiteral("Night Net"));
        EXPECT_EQ(h.imsi, sim.options.imsi);
        EXPECT_EQ(h.dailyCap, 100);
        EXPECT_GT(h.sentToday, sentBefore) << "the count goes on between readings";
        EXPECT_EQ(h.capLeft(), 100 - h.sentToday);
        sentBefore = h.sentToday;
    }
    EXPECT_EQ(host.readings.first().second.sentToday, 0);

    // Never inside a send: no question between a message's AT+CMGS and its answer.
    QFile log(settings.logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    bool inSend = false;
    int questions = 0;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.contains("--> AT+CMGS"))
            inSend = true;
        if (line.contains("<-- +CMGS:") || line.contains("ERROR"))
            inSend = false;
        if (line.contains("--> AT+CSQ")) {
            ++questions;
            EXPECT_FALSE(inSend) << line.toStdString();
        }
    }
    EXPECT_EQ(questions, 4);
}

TEST(LaneHealth, AModemThatStopsAnsweringIsReadAsSuch)
{
    testsupport::SimOpener sim;
    sim.options.silentAfter = 0;
    LaneSettings settings;
    settings.name = QStringLiteral("modem-9");
    settings.port = QStringLiteral("sim");
    settings.timeoutMs = 200;
    ModemLane lane(settings, nullptr);
    lane.out().setDeviceOpener(sim.opener());
    MovingClock clock(0);
    sms::ModemHealth got;
    bool read = false;
    QObject::connect(&lane, &ModemLane::health, &lane, [&](const sms::ModemHealth &h) {
        got = h;
        read = true;
    });
    lane.watchHealth(&clock);
    for (int i = 0; i < 200 && !read; ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    lane.watchHealth(nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(got.code, sms::Timeout);
    EXPECT_TRUE(got.problem.startsWith(QStringLiteral("ERROR %1 : ").arg(sms::Timeout)))
        << got.problem.toStdString();
    EXPECT_EQ(got.device, QStringLiteral("modem-9"));
    EXPECT_EQ(got.sentToday, -1) << "nothing counted";
}

TEST(DeviceStates, SendingRestingAndPausedOnceEachChange)
{
    QList<Attempt> log;
    RuleDevice a(QStringLiteral("a"), sendingAll(), &log);
    RuleDevice b(QStringLiteral("b"), sendingAll(), &log);
    const QDateTime back = QDateTime(QDate(2027, 1, 5), QTime(0, 0));
    a.setDay(2, back); // rests after two
    MemoryQueue queue(numbers(0, 6));
    HealthHost host;
    FlightRun run({&a, &b}, queue, host);
    const FlightOutcome outcome = run.run();
    EXPECT_EQ(outcome.sent, 6);
    EXPECT_EQ(host.states.count(QStringLiteral("a sending")), 1) << host.states.join('|').toStdString();
    EXPECT_EQ(host.states.count(QStringLiteral("b sending")), 1) << host.states.join('|').toStdString();
    EXPECT_TRUE(host.states.contains(QStringLiteral("a resting until 2027-01-05 00:00")))
        << host.states.join('|').toStdString();
    EXPECT_LT(host.states.indexOf(QStringLiteral("a sending")),
              host.states.indexOf(QStringLiteral("a resting until 2027-01-05 00:00")));
}

TEST(DeviceStates, PausedOutsideTheWindowAndSendingAfter)
{
    QList<Attempt> log;
    RuleDevice a(QStringLiteral("a"), sendingAll(), &log);
    SteppingClock clock(QDateTime(QDate(2027, 1, 4), QTime(22, 0))); // a Monday, after hours
    a.setClock(clock.reader());
    FlightPolicy policy;
    QList<TimeRange> ranges;
    QString error;
    ASSERT_TRUE(SendingWindow::parseRanges(QStringLiteral("08:00-20:00"), &ranges, &error))
        << error.toStdString();
    policy.window.setRanges(ranges);
    MemoryQueue queue(numbers(0, 2));
    HealthHost host;
    FlightRun run({&a}, queue, host, policy, &clock);
    EXPECT_EQ(run.run().sent, 2);
    ASSERT_GE(host.states.size(), 2) << host.states.join('|').toStdString();
    EXPECT_TRUE(host.states.first().startsWith(QStringLiteral("a paused until ")))
        << host.states.first().toStdString();
    EXPECT_EQ(host.states.at(1), QStringLiteral("a sending"));
}

} // namespace

namespace {

// A modem alone without a cap or a pace asks who its SIM is with its first message, after the reading
// at the start: that reading still tells the SIM's own count of the day, not that of its port.
TEST(LaneHealth, ALoneModemsFirstReadingCountsItsSimBeforeItHasAskedWhoItIs)
{
    QTemporaryDir dir;
    pool::DailyCounts counts(dir.filePath(QStringLiteral("DailyCounts.txt")));
    QString error;
    ASSERT_TRUE(counts.load(&error)) << error.toStdString();
    testsupport::SimOpener sim;
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(counts.add(sim.options.imsi, &error)) << error.toStdString();
    LaneSettings settings;
    settings.name = QStringLiteral("modem-1");
    settings.port = QStringLiteral("sim");
    settings.identityOptional = true;
    ModemLane lane(settings, &counts);
    lane.out().setDeviceOpener(sim.opener());
    SendSettings message;
    message.text = QStringLiteral("Counted from the start");
    lane.prepare(message);
    ASSERT_TRUE(lane.startsWithFirstMessage());

    MovingClock clock(QDateTime(QDate(2027, 1, 4), QTime(20, 0)).toMSecsSinceEpoch());
    HealthHost host;
    QObject::connect(&lane, &ModemLane::health, &lane,
                     [&host](const sms::ModemHealth &h) { host.deviceHealth(h.device, h); });
    lane.watchHealth(&clock);
    MemoryQueue queue(numbers(0, 1));
    FlightRun run({&lane}, queue, host, {}, &clock);
    const FlightOutcome outcome = run.run();
    lane.watchHealth(nullptr);
    ASSERT_EQ(outcome.sent, 1);
    ASSERT_FALSE(host.readings.isEmpty());
    EXPECT_EQ(host.readings.first().second.imsi, sim.options.imsi);
    EXPECT_EQ(host.readings.first().second.sentToday, 7);
    EXPECT_EQ(counts.count(sim.options.imsi), 8) << "the message counted under the SIM it went from";
}

} // namespace
