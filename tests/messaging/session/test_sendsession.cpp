// The send session between the faces and the engine: how a device's name is read, what is refused
// before anything is opened or sent, and runs through the demo modem and a real Kannel side by side.
#include "messaging/session/devicekinds.h"
#include "messaging/session/sendsession.h"
#include "recipients/runlock.h"
#include "tests/messaging/run/flightfakes.h"
#include "tests/support/files.h"
#include "tests/support/kannelfixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace session;
using flightfakes::MemoryQueue;
using flightfakes::RecordingHost;

namespace {

// "demo" counts only as the whole name and "kannel:" only as a prefix with its colon, both in any
// case; the other names are taken as serial ports. The target keeps the case as typed, and a
// gateway's loses the prefix.
TEST(DeviceKinds, EachNameIsReadAsOneKind)
{
    const struct
    {
        const char *named;
        DeviceKind kind;
        const char *target;
    } cases[] = {
        {"COM3", DeviceKind::SerialModem, "COM3"},
        {"/dev/ttyUSB0", DeviceKind::SerialModem, "/dev/ttyUSB0"},
        {"demo", DeviceKind::DemoModem, "demo"},
        {"DEMO", DeviceKind::DemoModem, "DEMO"},
        {"demo2", DeviceKind::SerialModem, "demo2"}, // a port that merely starts like it
        {"kannel:http://127.0.0.1:13013", DeviceKind::KannelGateway, "http://127.0.0.1:13013"},
        {"Kannel:https://sms.example", DeviceKind::KannelGateway, "https://sms.example"},
        {"kannelbox", DeviceKind::SerialModem, "kannelbox"},
    };
    for (const auto &c : cases) {
        const NamedDevice d = resolveDevice(QString::fromUtf8(c.named));
        EXPECT_EQ(d.kind, c.kind) << c.named;
        EXPECT_EQ(d.target, QString::fromUtf8(c.target)) << c.named;
        // Stops the test on a null entry, since the next line reads through it.
        ASSERT_NE(d.entry, nullptr) << c.named;
        EXPECT_EQ(d.entry->kind, c.kind) << c.named;
    }
    // Only a modem's SIM counts against its day.
    for (const DeviceKindEntry &k : deviceKinds())
        EXPECT_EQ(k.countsAgainstDay, k.kind == DeviceKind::SerialModem) << int(k.kind);
}

// Gives the PIN it holds, or none to be had, and counts how often it was asked.
class PinHost : public SessionHost
{
public:
    // Answers the same for whichever device is named. With `refuse` set it leaves the PIN
    // untouched and puts the reason in `problem`.
    bool pinFor(const QString &, QString *pin, QString *problem) override
    {
        // Counted before the answer is chosen, so a refusal counts as asked too.
        ++asked;
        if (refuse) {
            *problem = QStringLiteral("no terminal to ask on");
            return false;
        }
        *pin = held;
        return true;
    }
    QString held;
    bool refuse = false;
    int asked = 0;
};

// Gives each test its own folder for the log, the pool file and the daily counts. A test fills in
// choices(), makes a session from them, and calls check(), then start(), then run(), going as far
// as it needs.
class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    void writePool(const QByteArray &ini)
    {
        // A failed assertion in a helper leaves the helper alone; the test is marked failed but
        // its body runs on.
        ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("modems.ini")), ini));
        // A pool file can hold a SIM's PIN, so only its owner may read or write it.
        QFile::setPermissions(path(QStringLiteral("modems.ini")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // Choices that hold together for a modem or the demo device. The pool file and the gateway
    // configuration are left unset, so a test that names a gateway has to add the latter itself.
    SessionChoices choices(const QStringList &devices) const
    {
        SessionChoices c;
        c.devices = devices;
        c.logFile = path(QStringLiteral("GsmLog.txt"));
        c.dataDir = m_dir.path();
        c.message.text = QStringLiteral("Meeting at 10");
        c.timeoutMs = 2000;
        return c;
    }

    // Makes the callback that fills in the gateway's login. The user is captured by value, so the
    // callback stays valid after the argument is gone.
    static std::function<bool(GatewayConfig *, SessionProblem *)> gatewayUser(const QString &user)
    {
        return [user](GatewayConfig *config, SessionProblem *) {
            config->settings.user = user;
            config->settings.password = QString::fromLatin1(testsupport::KannelFixture::kPassword);
            return true;
        };
    }

    QTemporaryDir m_dir;
    // The plain host, for sessions in which the answer to a PIN question is not what is tested.
    SessionHost m_quiet;
};

// Nothing is opened, locked for long or sent when the choices do not hold together.
TEST_F(SessionTest, WhatCannotWorkIsRefusedBeforeAnyDeviceIsOpened)
{
    const struct
    {
        const char *name;
        QByteArray pool; // written as modems.ini when not empty
        QStringList devices;
        bool config; // a gateway configuration is at hand
        // Faults in the pool file are reported as Settings, faults in the devices or options
        // chosen as Choices.
        SessionProblem::Kind kind;
        const char *said;
    } cases[] = {
        {"a gateway's PIN", "[smsbox]\nport=kannel:http://127.0.0.1:1\npin=1234\n", {}, true,
         SessionProblem::Kind::Settings, "[smsbox]: pin is for a modem's SIM"},
        {"a gateway's rate", "[smsbox]\nport=kannel:http://127.0.0.1:1\nrate=10\n", {}, true,
         SessionProblem::Kind::Settings, "rate is for a modem's SIM"},
        {"a damaged pool file", "[modem-1]\nport=/dev/null\nspeeed=9600\n", {}, true, SessionProblem::Kind::Settings,
         "speeed"},
        {"no gateway settings", {}, {QStringLiteral("kannel:http://127.0.0.1:1")}, false,
         SessionProblem::Kind::Choices, "no gateway settings"},
        {"an address without a host", {}, {QStringLiteral("kannel:http://")}, true, SessionProblem::Kind::Choices,
         "http:// or https://"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The device list is empty in the pool cases, so there the devices come from modems.ini
        // alone.
        SessionChoices chosen = choices(c.devices);
        if (!c.pool.isEmpty()) {
            writePool(c.pool);
            chosen.poolFile = path(QStringLiteral("modems.ini"));
        }
        if (c.config)
            chosen.gatewayConfig = gatewayUser(QStringLiteral("brenvik"));
        SendSession s(chosen, m_quiet);
        ledger::RunLocks locks;
        SessionProblem problem;
        // Only check() is called; a refusal must come from it, before start() could open anything.
        EXPECT_FALSE(s.check(locks, &problem));
        EXPECT_EQ(problem.kind, c.kind);
        EXPECT_TRUE(problem.text.contains(QString::fromUtf8(c.said))) << problem.text.toStdString();
        // A refused session must not leave a counts file behind.
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("DailyCounts.txt"))));
    }
}

// A run over several modems needs the lock on the counts for itself, so it is refused while
// another run has it. One modem alone passes the same check with the lock still held elsewhere.
TEST_F(SessionTest, SeveralModemsHoldTheCountsForTheRunAndOneAloneDoesNot)
{
    const QString a = path(QStringLiteral("no-such-port-a"));
    const QString b = path(QStringLiteral("no-such-port-b"));
    ledger::RunLocks other;
    QString error;
    // Stands for another run that holds the counts. It stays in scope to the end, so both sessions
    // below meet the same lock.
    ASSERT_TRUE(other.lockFile(path(QStringLiteral("DailyCounts.txt")), QStringLiteral("the per-SIM counts"), &error));

    SessionProblem problem;
    {
        SendSession several(choices({a, b}), m_quiet);
        ledger::RunLocks locks;
        EXPECT_FALSE(several.check(locks, &problem));
        EXPECT_EQ(problem.kind, SessionProblem::Kind::Locked);
        EXPECT_TRUE(problem.text.contains(QStringLiteral("per-SIM counts"))) << problem.text.toStdString();
    }
    // Alone, it shares them write by write with the run that holds them.
    SendSession alone(choices({a}), m_quiet);
    ledger::RunLocks mine;
    EXPECT_TRUE(alone.check(mine, &problem)) << problem.text.toStdString();
    EXPECT_TRUE(alone.alone());
}

TEST_F(SessionTest, ModemsThatDoNotStartAreNamedAndTheOneAloneStopsTheRun)
{
    const QString a = path(QStringLiteral("no-such-port-a"));
    const QString b = path(QStringLiteral("no-such-port-b"));
    {
        SendSession several(choices({a, b}), m_quiet);
        ledger::RunLocks locks;
        SessionProblem problem;
        // Passes although neither port exists, because check() does not try to open them; the
        // failure belongs to start().
        ASSERT_TRUE(several.check(locks, &problem)) << problem.text.toStdString();
        EXPECT_FALSE(several.start(&problem));
        EXPECT_EQ(problem.kind, SessionProblem::Kind::NoneReady);
        // Both modems are listed in the order they were given. The size is asserted first, so the
        // reads by index below stay in range.
        ASSERT_EQ(several.leftOut().size(), 2);
        EXPECT_EQ(several.leftOut().at(0).name, a);
        EXPECT_EQ(several.leftOut().at(1).name, b);
    }
    // One modem with a PIN to give is opened before the run, and its failure is the run's.
    PinHost pins;
    // The PIN is what makes the single modem open in start().
    pins.held = QStringLiteral("1234");
    SendSession alone(choices({a}), pins);
    ledger::RunLocks locks;
    SessionProblem problem;
    ASSERT_TRUE(alone.check(locks, &problem));
    // Asked during check(), before start() is called.
    EXPECT_EQ(pins.asked, 1);
    EXPECT_FALSE(alone.start(&problem));
    // A single modem gives NotStarted with its own reason, where several that all fail give
    // NoneReady.
    EXPECT_EQ(problem.kind, SessionProblem::Kind::NotStarted);
    EXPECT_FALSE(problem.text.isEmpty());
}

// One answer serves all the modems named: two ports, one question. A gateway has no SIM, so naming
// only a gateway asks nothing.
TEST_F(SessionTest, ThePinIsAskedOnceAndOnlyForModemsNamed)
{
    const struct
    {
        const char *name;
        QStringList devices;
        int asked;
    } cases[] = {
        {"two modems", {path(QStringLiteral("port-a")), path(QStringLiteral("port-b"))}, 1},
        {"a gateway", {QStringLiteral("kannel:http://127.0.0.1:1")}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case, so the count starts from 0.
        PinHost pins;
        SessionChoices chosen = choices(c.devices);
        chosen.gatewayConfig = gatewayUser(QStringLiteral("brenvik"));
        SendSession s(chosen, pins);
        ledger::RunLocks locks;
        SessionProblem problem;
        EXPECT_TRUE(s.check(locks, &problem)) << problem.text.toStdString();
        EXPECT_EQ(pins.asked, c.asked);
    }
    // None to be had: refused before any device is touched.
    PinHost none;
    none.refuse = true;
    SendSession s(choices({path(QStringLiteral("port-a"))}), none);
    ledger::RunLocks locks;
    SessionProblem problem;
    EXPECT_FALSE(s.check(locks, &problem));
    EXPECT_EQ(problem.kind, SessionProblem::Kind::Choices);
    // The host's reason reaches the user word for word.
    EXPECT_EQ(problem.text, QStringLiteral("no terminal to ask on"));
}

// The whole path of a session without hardware: check(), start(), then run() with a queue in
// memory.
TEST_F(SessionTest, TheDemoModemAloneSendsTheListAndCountsNothing)
{
    SendSession s(choices({QStringLiteral("demo")}), m_quiet);
    ledger::RunLocks locks;
    SessionProblem problem;
    ASSERT_TRUE(s.check(locks, &problem)) << problem.text.toStdString();
    ASSERT_TRUE(s.start(&problem)) << problem.text.toStdString();
    EXPECT_TRUE(s.alone());
    const QStringList numbers = flightfakes::numbers(1, 3);
    MemoryQueue queue(numbers);
    RecordingHost host;
    const sendrun::FlightOutcome outcome = s.run(queue, host);
    EXPECT_EQ(outcome.end, sendrun::RunEnd::Completed);
    // Compared as lists, so each number went out once and in the order given.
    EXPECT_EQ(queue.sent, numbers);
    // The demo modem has no SIM to count against, so not even an empty counts file may appear.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("DailyCounts.txt"))));
}

// A pool file may name a gateway beside a modem: one run over both, each number sent once.
TEST_F(SessionTest, APoolFileSpreadsOneRunOverAGatewayAndAModem)
{
    const QString missing = testsupport::KannelFixture::missingPrograms();
    if (!missing.isEmpty())
        GTEST_SKIP() << "Kannel is not installed (" << missing.toStdString() << "); deps.sh installs it";
    testsupport::KannelFixture kannel;
    QString error;
    ASSERT_TRUE(kannel.start(&error)) << error.toStdString();
    // The gateway's address comes from the running fixture, so the pool file can be written only
    // after kannel.start().
    writePool("[modem-1]\nport=demo\n[smsbox]\nport=kannel:" + kannel.base().toString().toUtf8() + "\n");
    // No devices are named, so both come from the pool file.
    SessionChoices chosen = choices({});
    chosen.poolFile = path(QStringLiteral("modems.ini"));
    chosen.gatewayConfig = gatewayUser(QString::fromLatin1(testsupport::KannelFixture::kUser));
    SendSession s(chosen, m_quiet);
    ledger::RunLocks locks;
    SessionProblem problem;
    ASSERT_TRUE(s.check(locks, &problem)) << problem.text.toStdString();
    ASSERT_TRUE(s.start(&problem)) << problem.text.toStdString();
    EXPECT_FALSE(s.alone());
    EXPECT_TRUE(s.hasGateways());
    // The gateway is left out of modems() and shows through hasGateways() instead.
    EXPECT_EQ(s.modems().size(), 1);

    const QStringList numbers = flightfakes::numbers(100, 60);
    MemoryQueue queue(numbers);
    RecordingHost host;
    const sendrun::FlightOutcome outcome = s.run(queue, host);
    EXPECT_EQ(outcome.end, sendrun::RunEnd::Completed);
    EXPECT_EQ(outcome.sent, numbers.size());
    QStringList byGateway;
    // Sorts the numbers by the device that sent them: whatever did not go out on modem-1 went
    // through the gateway.
    for (auto it = host.sentOn.cbegin(); it != host.sentOn.cend(); ++it) {
        if (it.value() != QLatin1String("modem-1"))
            byGateway.append(it.key());
    }
    // With the next check this proves that both devices took a share; if one had sent everything,
    // the comparison at the end would say nothing about sharing a run.
    EXPECT_FALSE(byGateway.isEmpty());
    EXPECT_LT(byGateway.size(), numbers.size()) << "the modem sent none";
    // The run ends when the gateway has accepted the messages, which can be before they reach the
    // SMS centre, so the test waits up to 30 seconds for them.
    ASSERT_TRUE(kannel.waitForReceived(int(byGateway.size()), 30000));
    QStringList arrived;
    for (const testsupport::SmscMessage &m : kannel.received())
        arrived.append(m.to);
    // Messages may arrive in another order than they were sent, so both lists are sorted.
    // Duplicates are kept, so a number that arrived twice would make the lists differ.
    arrived.sort();
    byGateway.sort();
    EXPECT_EQ(arrived, byGateway);
}

} // namespace
