// A pool of three modems against simulated modems in this process, one of which goes silent in the
// middle of the run: reset with AT+CFUN=1,1 after its rest it rejoins and the three finish the list, each
// number sent once; one that never answers again stays out after its attempts. The two others rest at
// their SIMs' daily caps, so that the list can only be finished with the third.
#include "messaging/device/smsdevice.h"
#include "messaging/pool/dailycounts.h"
#include "messaging/run/modemlane.h"
#include "messaging/sim/simmodemdevice.h"
#include "tests/messaging/run/flightfakes.h"
#include "tests/support/modemsimprocess.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace flightfakes;
using sendrun::DeviceState;
using sendrun::ModemLane;

class StateHost : public RecordingHost
{
public:
    void deviceState(const QString &device, DeviceState state, const QString &text) override
    {
        states.append({device, state});
        texts.append(device + QStringLiteral(": ") + text);
    }
    int count(const QString &device, DeviceState state) const
    {
        return int(std::count(states.begin(), states.end(), qMakePair(device, state)));
    }
    QList<QPair<QString, DeviceState>> states;
    QStringList texts;
};

struct SimPool
{
    // modem-1 and modem-2 answer every message and rest after `cap`; modem-3 goes silent after two.
    SimPool(int cap, const std::function<void(sms::SimModemOptions &)> &third, int attempts)
    {
        QString error;
        EXPECT_TRUE(counts.load(&error)) << error.toStdString();
        QList<sendrun::LaneToStart> plan;
        for (int i = 0; i < 3; ++i) {
            sms::SimModemOptions o;
            o.imsi = QStringLiteral("41001000000010%1").arg(i);
            o.index = i;
            if (i == 2)
                third(o);
            modems.push_back(std::make_shared<sms::SimModem>(o));
            sendrun::LaneToStart lane;
            lane.settings.name = QStringLiteral("modem-%1").arg(i + 1);
            lane.settings.port = QStringLiteral("sim-%1").arg(i + 1);
            lane.settings.dailyCap = i == 2 ? 0 : cap;
            lane.settings.timeoutMs = 400; // a silent modem is taken for gone soon
            lane.settings.comeback = {60 * 1000, attempts};
            lane.settings.logFile = dir.filePath(QStringLiteral("GsmLog-%1.txt").arg(i + 1));
            plan.append(lane);
        }
        sendrun::SendSettings message;
        message.text = QStringLiteral("Back again");
        QList<sendrun::LaneLeftOut> leftOut;
        int next = 0;
        lanes = sendrun::startLanes(plan, &counts, message, &leftOut, [this, &next](ModemLane &lane) {
            // Opened again, a port finds its modem as it was left: silent, or restarting.
            std::shared_ptr<sms::SimModem> modem = modems.at(size_t(next++));
            lane.out().setDeviceOpener(
                [modem](const QString &, int, int *code) -> std::unique_ptr<QIODevice> {
                    auto device = std::make_unique<sms::SimModemDevice>(modem);
                    device->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
                    *code = sms::Success;
                    return device;
                });
            lane.out().setRestartTimeouts(1500, 1500, 50);
        });
        EXPECT_TRUE(leftOut.isEmpty());
    }
    FlightOutcome run(const QStringList &list)
    {
        queue = std::make_unique<MemoryQueue>(list);
        QList<FlightDevice *> devices;
        for (const auto &l : lanes)
            devices.append(l.get());
        FlightRun flights(devices, *queue, host, {}, &clock);
        return flights.run();
    }
    // Every destination the simulated modems took a message for, with the modem that took it.
    QStringList taken(int modem) const
    {
        QStringList out;
        for (const sms::SimRecord &r : modems.at(size_t(modem))->records())
            out.append(r.destination);
        return out;
    }

    QTemporaryDir dir;
    pool::DailyCounts counts {dir.filePath(QStringLiteral("DailyCounts.txt"))};
    SteppingClock clock {QDateTime(QDate(2027, 1, 4), QTime(23, 30))};
    std::vector<std::shared_ptr<sms::SimModem>> modems;
    std::vector<std::unique_ptr<ModemLane>> lanes;
    std::unique_ptr<MemoryQueue> queue;
    StateHost host;
};

QStringList plusNumbers(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(QStringLiteral("+92300200%1").arg(i, 4, 10, QLatin1Char('0')));
    return out;
}

TEST(ModemComeback, ASilentModemIsResetRejoinsAndTheThreeFinishTheList)
{
    SimPool pool(
        6,
        [](sms::SimModemOptions &o) {
            o.silentAfter = 2;
            o.backOnReset = true;
            o.rebootMs = 200;
        },
        3);
    const QStringList list = plusNumbers(20);
    const FlightOutcome outcome = pool.run(list);

    EXPECT_EQ(outcome.end, sendrun::RunEnd::Completed)
        << pool.host.texts.join(QLatin1Char('\n')).toStdString();
    // The message whose body the modem swallowed as it fell silent may have gone out: it stays in flight.
    ASSERT_EQ(outcome.inFlight.size(), 1);
    EXPECT_EQ(outcome.inFlightHolders, QStringList {QStringLiteral("modem-3")});
    const QStringList all = pool.taken(0) + pool.taken(1) + pool.taken(2);
    EXPECT_EQ(all.size(), list.size() - 1) << "nothing twice";
    EXPECT_EQ(asSet(all + outcome.inFlight), asSet(list)) << "nothing lost";
    EXPECT_EQ(asSet(pool.queue->sent), asSet(all));
    EXPECT_EQ(pool.taken(0).size(), 6);
    EXPECT_EQ(pool.taken(1).size(), 6);
    EXPECT_GT(pool.taken(2).size(), 2) << "it sent again after it came back";
    EXPECT_EQ(pool.modems.at(2)->restarts(), 1);
    EXPECT_TRUE(outcome.devicesOut.isEmpty());
    ASSERT_EQ(outcome.comebacks.size(), 1);
    EXPECT_TRUE(outcome.comebacks.first().ok);
    EXPECT_EQ(pool.host.count(QStringLiteral("modem-3"), DeviceState::ComingBack), 1);
    EXPECT_EQ(pool.host.count(QStringLiteral("modem-3"), DeviceState::Sending), 2)
        << "at the start, and back";
    EXPECT_EQ(pool.counts.count(QStringLiteral("410010000000102")), pool.taken(2).size() + 1)
        << "the swallowed message counts against its SIM too";
}

TEST(ModemComeback, AModemThatNeverAnswersAgainStaysOutAfterItsAttempts)
{
    SimPool pool(
        4, [](sms::SimModemOptions &o) { o.silentAfter = 2; }, 2);
    const QStringList list = plusNumbers(14);
    const FlightOutcome outcome = pool.run(list);

    EXPECT_EQ(outcome.end, sendrun::RunEnd::AllResting);
    ASSERT_EQ(outcome.devicesOut.size(), 1);
    EXPECT_EQ(outcome.devicesOut.first().device, QStringLiteral("modem-3"));
    ASSERT_EQ(outcome.comebacks.size(), 2);
    for (const sendrun::ComebackAttempt &a : outcome.comebacks)
        EXPECT_FALSE(a.ok);
    EXPECT_TRUE(pool.host.texts.last().contains(QStringLiteral("out for good")))
        << pool.host.texts.last().toStdString();
    const QStringList all = pool.taken(0) + pool.taken(1) + pool.taken(2);
    EXPECT_EQ(all.size(), 10);
    EXPECT_EQ(asSet(all).size(), 10) << "nothing twice";
    EXPECT_EQ(pool.queue->left().size(), 4) << "the in-flight number and the three not sent stay listed";
    EXPECT_EQ(pool.queue->held(), outcome.inFlight);
}

#ifdef Q_OS_UNIX
TEST(ModemComeback, AModemBackOnAnotherTerminalIsFoundByTheStableNameOfItsFirstOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("serial/by-id")));
    const QString byId = dir.filePath(QStringLiteral("serial/by-id"));
    testsupport::ModemSimProcess sim(
        {QStringLiteral("--silent-after"), QStringLiteral("2"), QStringLiteral("--back-on-reset"),
         QStringLiteral("--new-port-on-restart"), QStringLiteral("--by-id"), byId});
    ASSERT_FALSE(sim.path().isEmpty());
    const QString link = QDir(byId).filePath(QStringLiteral("usb-Brenvik_BMS-1_410010000000001-if00-port0"));

    // Named by its terminal, as an operator names /dev/ttyUSB2; its stable name is found at the start.
    sendrun::LaneSettings settings;
    settings.name = QStringLiteral("modem-1");
    settings.port = sim.path();
    settings.timeoutMs = 1000;
    settings.comeback = {0, 2};
    settings.stableRoot = dir.filePath(QStringLiteral("serial"));
    settings.logFile = dir.filePath(QStringLiteral("GsmLog.txt"));
    ModemLane lane(settings, nullptr);
    EXPECT_EQ(lane.comebackPort(), link);
    sendrun::SendSettings message;
    message.text = QStringLiteral("Found again");
    lane.prepare(message);
    ASSERT_TRUE(lane.start(QString()).isEmpty());

    MemoryQueue queue(plusNumbers(6));
    StateHost host;
    FlightRun flights({&lane}, queue, host);
    const FlightOutcome outcome = flights.run();

    EXPECT_NE(QFileInfo(link).canonicalFilePath(), QFileInfo(sim.path()).canonicalFilePath())
        << "it came back on another terminal";
    ASSERT_EQ(outcome.comebacks.size(), 1) << host.texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(outcome.comebacks.first().ok) << outcome.comebacks.first().line.toStdString();
    EXPECT_EQ(outcome.inFlight.size(), 1);
    EXPECT_EQ(queue.sent.size(), 5);
    EXPECT_EQ(sim.destinations().size(), 5);
    EXPECT_EQ(asSet(sim.destinations()), asSet(queue.sent)) << "each sent once";
}

// Back on another device, which another run holds by then: the modem there is that run's, and is not
// reset; the attempt fails naming why.
TEST(ModemComeback, AModemBackOnADeviceAnotherRunHoldsIsNotReset)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("serial/by-id")));
    for (const char *name : {"ttyA", "ttyB"}) {
        QFile device(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    }
    const QString link = dir.filePath(QStringLiteral("serial/by-id/usb-Brenvik_BMS-1-if00-port0"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("ttyA")), link));

    sendrun::LaneSettings settings;
    settings.name = QStringLiteral("modem-1");
    settings.port = dir.filePath(QStringLiteral("ttyA"));
    settings.timeoutMs = 300;
    settings.stableRoot = dir.filePath(QStringLiteral("serial"));
    QStringList asked;
    settings.portMoved = [&asked](const QString &, const QString &to, QString *error) {
        asked.append(to);
        *error = QStringLiteral("%1 is held by another run").arg(to);
        return false;
    };
    ModemLane lane(settings, nullptr);
    ASSERT_EQ(lane.comebackPort(), link);
    int opened = 0;
    lane.out().setDeviceOpener([&opened](const QString &, int, int *code) -> std::unique_ptr<QIODevice> {
        ++opened;
        auto device = std::make_unique<sms::SimModemDevice>(sms::SimModemOptions {});
        device->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        *code = sms::Success;
        return device;
    });
    lane.out().setRestartTimeouts(500, 500, 20);

    // The modem went away and came back as ttyB, which another run has taken since.
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("ttyB")), link));
    bool came = false;
    bool ok = true;
    QString line;
    QObject::connect(&lane, &FlightDevice::cameBack, &lane, [&](bool back, const QString &why) {
        came = true;
        ok = back;
        line = why;
    });
    lane.beginComeBack();
    EXPECT_FALSE(came) << "on a later turn of the event loop";
    if (!came) {
        QEventLoop wait;
        QObject::connect(&lane, &FlightDevice::cameBack, &wait, &QEventLoop::quit, Qt::QueuedConnection);
        QTimer::singleShot(10 * 1000, &wait, &QEventLoop::quit);
        wait.exec();
    }
    ASSERT_TRUE(came);
    EXPECT_FALSE(ok);
    const QString ttyB = QFileInfo(dir.filePath(QStringLiteral("ttyB"))).canonicalFilePath();
    EXPECT_EQ(line, ttyB + QStringLiteral(" is held by another run"));
    EXPECT_EQ(asked, QStringList {ttyB});
    EXPECT_EQ(opened, 0) << "the other run's modem was opened and reset";
}
#endif

} // namespace
