// GsmOut end to end against the in-process demo modem (the simulator inside this process), and against
// devices that cannot be opened.
#include "messaging/device/smsdevice.h"
#include "messaging/modem/smserrors.h"
#include "tests/support/simgsmout.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using testsupport::SimGsmOut;

TEST(GsmOut, SendsThroughTheDemoModem)
{
    GsmOut out;
    SmsConstants constants;
    out.SetDevice(QStringLiteral("demo"));
    out.SetMessageType(constants.TextMessageType());
    out.SetMessageText(QStringLiteral("Hello"));
    out.SetRecipient(QStringLiteral("03001234567"));
    out.Send();
    EXPECT_EQ(out.GetLastError(), 0);
    EXPECT_EQ(out.GetMessageReference(), 0);
    out.Send();
    EXPECT_EQ(out.GetLastError(), 0);
    EXPECT_EQ(out.GetMessageReference(), 1);
}

TEST(GsmOut, MultipartReportsTheLastPartsReferenceAndRecordsEveryPart)
{
    SimGsmOut sim;
    GsmOut &out = sim.out;
    out.SetMessageType(SmsConstants().MultipartMessageType());
    out.SetDeliveryReport(1);
    const QString text = QString(150, QLatin1Char('a')) + QString(150, QLatin1Char('b'));
    out.SetMessageText(text);
    out.SetRecipient(QStringLiteral("+923001234567"));
    out.Send();
    ASSERT_EQ(out.GetLastError(), 0);
    ASSERT_EQ(sim.records->size(), 2);
    EXPECT_EQ(out.GetMessageReference(), sim.records->at(1).reference);
    EXPECT_EQ(sim.records->at(0).text + sim.records->at(1).text, text);
    for (const sms::SimRecord &r : *sim.records) {
        EXPECT_TRUE(r.concatenated);
        EXPECT_TRUE(r.statusReport);
        EXPECT_EQ(r.concatTotal, 2);
        EXPECT_EQ(r.destination, QStringLiteral("+923001234567"));
    }
}

TEST(GsmOut, TheCommitGateOpensAtThePromptBeforeTheBody)
{
    // Sync and async sends alike: the gate runs once per message, in the caller's thread, when the
    // modem has asked for the body and has none yet; closed, it abandons the message unsent.
    const struct
    {
        const char *name;
        bool async;
        bool open;
        int code;
        int accepted;
    } cases[] = {
        {"sync, open", false, true, 0, 2},
        {"sync, closed", false, false, sms::AttemptNotRecorded, 0},
        {"async, open", true, true, 0, 2},
        {"async, closed", true, false, sms::AttemptNotRecorded, 0},
    };
    for (const auto &c : cases) {
        SimGsmOut sim;
        GsmOut &out = sim.out;
        out.SetMessageType(SmsConstants().MultipartMessageType());
        out.SetMessageText(QString(200, QLatin1Char('x')));
        out.SetRecipient(QStringLiteral("03001234567"));
        int calls = 0;
        qsizetype recordsAtGate = -1;
        out.setCommitGate([&] {
            ++calls;
            recordsAtGate = sim.records->size();
            return c.open;
        });
        if (c.async) {
            QEventLoop loop;
            QObject::connect(&out, &GsmOut::operationFinished, &loop, &QEventLoop::quit);
            out.BeginSend();
            loop.exec();
        } else {
            out.Send();
        }
        EXPECT_EQ(out.GetLastError(), c.code) << c.name;
        EXPECT_EQ(calls, 1) << c.name; // once for the message, not once per part
        EXPECT_EQ(recordsAtGate, 0) << c.name;
        EXPECT_EQ(sim.records->size(), c.accepted) << c.name;
        EXPECT_EQ(out.lastMayHaveGoneOut(), c.open) << c.name;

        // The modem is left ready: the next message goes out.
        out.setCommitGate(nullptr);
        out.Send();
        EXPECT_EQ(out.GetLastError(), 0) << c.name;
    }
}

TEST(GsmOut, FlashMessageCarriesClassZero)
{
    SimGsmOut sim;
    GsmOut &out = sim.out;
    out.SetMessageType(SmsConstants().FlashMessageType());
    out.SetMessageText(QStringLiteral("Now"));
    out.SetRecipient(QStringLiteral("03001234567"));
    out.Send();
    ASSERT_EQ(out.GetLastError(), 0);
    ASSERT_EQ(sim.records->size(), 1);
    EXPECT_EQ(sim.records->at(0).messageClass, 0);
    EXPECT_FALSE(sim.records->at(0).statusReport);
}

TEST(GsmOut, EverySplitMessageHasItsOwnConcatenationReference)
{
    // Flash texts split as multipart ones do; a phone must not join two messages' parts.
    SimGsmOut sim;
    GsmOut &out = sim.out;
    out.SetRecipient(QStringLiteral("03001234567"));
    out.SetMessageText(QString(200, QLatin1Char('f')));
    for (const int type : {SmsConstants().FlashMessageType(), SmsConstants().MultipartMessageType()}) {
        out.SetMessageType(type);
        out.Send();
        ASSERT_EQ(out.GetLastError(), 0);
    }
    ASSERT_EQ(sim.records->size(), 4);
    for (const sms::SimRecord &r : *sim.records)
        EXPECT_TRUE(r.concatenated);
    EXPECT_EQ(sim.records->at(0).concatReference, sim.records->at(1).concatReference);
    EXPECT_EQ(sim.records->at(2).concatReference, sim.records->at(3).concatReference);
    EXPECT_NE(sim.records->at(0).concatReference, sim.records->at(2).concatReference);
}

TEST(GsmOut, ChecksFailBeforeAnythingIsSent)
{
    SimGsmOut sim;
    GsmOut &out = sim.out;
    out.SetMessageText(QStringLiteral("x"));
    out.Send();
    EXPECT_EQ(out.GetLastError(), sms::NoRecipient);
    out.SetRecipient(QStringLiteral("0300 ABC"));
    out.Send();
    EXPECT_EQ(out.GetLastError(), sms::InvalidRecipient);
    out.SetRecipient(QStringLiteral("03001234567"));
    out.SetMessageText(QString(161, QLatin1Char('x')));
    out.Send();
    EXPECT_EQ(out.GetLastError(), sms::TextTooLong);
    out.SetMessageText(QStringLiteral("x"));
    out.SetMessageType(99);
    out.Send();
    EXPECT_EQ(out.GetLastError(), sms::InvalidMessageType);
    out.SetMessageType(SmsConstants().TextMessageType());
    out.SetDevice(QString());
    out.Send();
    EXPECT_EQ(out.GetLastError(), sms::NoDevice);
    EXPECT_TRUE(sim.records->isEmpty());
}

TEST(GsmOut, ReferenceKeptFromTheLastSuccess)
{
    sms::SimModemOptions o;
    o.failures.insert(QStringLiteral("03009999999"), 500);
    SimGsmOut sim {o};
    GsmOut &out = sim.out;
    out.SetMessageText(QStringLiteral("x"));
    out.SetRecipient(QStringLiteral("03001234567"));
    out.Send();
    out.Send();
    EXPECT_EQ(out.GetMessageReference(), 1);
    out.SetRecipient(QStringLiteral("03009999999"));
    out.Send();
    EXPECT_EQ(out.GetLastError(), 24500);
    EXPECT_EQ(out.GetMessageReference(), 1);
}

TEST(GsmOut, BeginSendFinishesThroughTheEventLoop)
{
    sms::SimModemOptions o;
    o.delayMs = 50;
    SimGsmOut sim {o};
    GsmOut &out = sim.out;
    out.SetMessageText(QStringLiteral("Async"));
    out.SetRecipient(QStringLiteral("03001234567"));
    QEventLoop loop;
    int finished = -1;
    QObject::connect(&out, &GsmOut::operationFinished, &loop, [&](int code) {
        finished = code;
        loop.quit();
    });
    out.BeginSend();
    EXPECT_TRUE(out.isBusy());
    QTimer::singleShot(30000, &loop, &QEventLoop::quit); // a guard, not a measurement
    loop.exec();
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(out.GetLastError(), 0);
    EXPECT_FALSE(out.isBusy());
    EXPECT_EQ(sim.records->size(), 1);
}

TEST(GsmOut, PinThroughTheSimulator)
{
    sms::SimModemOptions o;
    o.pin = QStringLiteral("2468");
    SimGsmOut sim {o};
    GsmOut &out = sim.out;
    out.SetRecipient(QStringLiteral("03001234567"));
    out.SetMessageText(QStringLiteral("x"));
    out.Send();
    EXPECT_EQ(out.GetLastError(), sms::SimPinRequired);
    out.SubmitPin(QStringLiteral("12\"34"));
    EXPECT_EQ(out.GetLastError(), sms::InvalidPinFormat);
    out.SubmitPin(QStringLiteral("1111"));
    EXPECT_EQ(out.GetLastError(), sms::PinRefused);
    QEventLoop loop;
    QObject::connect(&out, &GsmOut::operationFinished, &loop, &QEventLoop::quit);
    out.BeginSubmitPin(QStringLiteral("2468"));
    loop.exec();
    EXPECT_EQ(out.GetLastError(), 0);
    out.SubmitPin(QStringLiteral("2468")); // ready already: nothing to do
    EXPECT_EQ(out.GetLastError(), 0);
    out.Send();
    EXPECT_EQ(out.GetLastError(), 0);
    EXPECT_EQ(sim.records->size(), 1);
}

TEST(GsmOut, DeviceListDemoFirstOnlyWhenOffered)
{
    GsmOut out;
    out.setDeviceLister([] {
        return QStringList {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyS0")};
    });
    ASSERT_EQ(out.GetDeviceCount(), 2);
    EXPECT_EQ(out.GetDevice(0), QStringLiteral("/dev/ttyUSB0"));
    out.setDemoOffered(true);
    ASSERT_EQ(out.GetDeviceCount(), 3);
    EXPECT_EQ(out.GetDevice(0), QStringLiteral("demo"));
    EXPECT_EQ(out.GetDevice(2), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(out.GetDevice(3), QString());
}

TEST(GsmOut, PortsThatCannotBeOpened)
{
    QTemporaryDir dir;
    GsmOut out;
    out.setTimeouts(200, 200, 200);
    out.SetRecipient(QStringLiteral("03001234567"));
    out.SetMessageText(QStringLiteral("x"));
    out.SetDevice(dir.filePath(QStringLiteral("no-such-port")));
    out.Send();
    EXPECT_EQ(out.GetLastError(), sms::PortNotFound);
    out.SubmitPin(QStringLiteral("1234"));
    EXPECT_EQ(out.GetLastError(), sms::PortNotFound);
}

TEST(PortNames, ComNamesMapToSerialDevices)
{
#ifndef Q_OS_WIN
    EXPECT_EQ(sms::resolvePortName(QStringLiteral("COM1")), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(sms::resolvePortName(QStringLiteral("com8")), QStringLiteral("/dev/ttyS7"));
    EXPECT_EQ(sms::resolvePortName(QStringLiteral("COM9")), QStringLiteral("COM9"));
    EXPECT_EQ(sms::resolvePortName(QStringLiteral("/dev/ttyUSB2")), QStringLiteral("/dev/ttyUSB2"));
#else
    EXPECT_EQ(sms::resolvePortName(QStringLiteral("COM1")), QStringLiteral("COM1"));
#endif
}

} // namespace
