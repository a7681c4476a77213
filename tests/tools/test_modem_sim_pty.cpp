// The driver (GsmOut) against modem-sim running in its own process, through a pseudo-terminal opened as a
// serial port. What the modem received is read back from the simulator's record file.
#include "messaging/smsdevice.h"
#include "messaging/smserrors.h"
#include "tests/support/modemsimprocess.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using testsupport::ModemSimProcess;

struct Sender
{
    GsmOut out;
    explicit Sender(const QString &device, int speed = 0)
    {
        out.SetDevice(device);
        out.SetDeviceSpeed(speed);
        out.SetMessageType(SmsConstants().TextMessageType());
    }
    int send(const QString &number, const QString &text)
    {
        out.SetRecipient(number);
        out.SetMessageText(text);
        out.Send();
        return out.GetLastError();
    }
};

TEST(ModemSimPty, SendsWithReferencesAndTheModemGetsEveryMessage)
{
    ModemSimProcess sim;
    ASSERT_FALSE(sim.path().isEmpty());
    Sender s(sim.path(), 115200);
    s.out.SetLogFile(sim.dirPath(QStringLiteral("GsmLog.txt")));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(s.send(QStringLiteral("0300123456%1").arg(i), QStringLiteral("Message %1").arg(i)), 0);
        EXPECT_EQ(s.out.GetMessageReference(), i);
    }
    const QList<QJsonObject> records = sim.records();
    ASSERT_EQ(records.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].value(QStringLiteral("destination")).toString(),
                  QStringLiteral("0300123456%1").arg(i));
        EXPECT_EQ(records[i].value(QStringLiteral("text")).toString(), QStringLiteral("Message %1").arg(i));
        EXPECT_EQ(records[i].value(QStringLiteral("reference")).toInt(), i);
    }
}

TEST(ModemSimPty, CmsErrorForOneNumberOnly)
{
    ModemSimProcess sim({QStringLiteral("--fail"), QStringLiteral("+923001234567:500")});
    Sender s(sim.path());
    EXPECT_EQ(s.send(QStringLiteral("+923001234567"), QStringLiteral("Refused")), 24500);
    EXPECT_EQ(s.send(QStringLiteral("+923001234568"), QStringLiteral("Accepted")), 0);
}

TEST(ModemSimPty, SilentModemTimesOutAndTheNextSendTriesAgain)
{
    ModemSimProcess sim({QStringLiteral("--silent-after"), QStringLiteral("1")});
    Sender s(sim.path());
    s.out.setTimeouts(400, 400, 400);
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("First")), 0);
    // The modem took the second message and fell silent: it may have gone out.
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("Second")), sms::Unconfirmed);
    // The port was closed; the next send reopens it and meets the same silence.
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("Third")), sms::Timeout);
    EXPECT_EQ(sim.records().size(), 1);
}

TEST(ModemSimPty, WrongPinThenRightPin)
{
    ModemSimProcess sim({QStringLiteral("--pin"), QStringLiteral("8642")});
    Sender s(sim.path());
    const QString log = sim.dirPath(QStringLiteral("GsmLog.txt"));
    s.out.SetLogFile(log);
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("Locked")), sms::SimPinRequired);
    s.out.SubmitPin(QStringLiteral("9753"));
    EXPECT_EQ(s.out.GetLastError(), sms::PinRefused);
    s.out.SubmitPin(QStringLiteral("8642"));
    EXPECT_EQ(s.out.GetLastError(), 0);
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("Unlocked")), 0);
    ASSERT_EQ(sim.records().size(), 1);
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_EQ(text.count("--> AT+CPIN=\"****\""), 2);
    EXPECT_FALSE(text.contains("8642"));
    EXPECT_FALSE(text.contains("9753"));
}

TEST(ModemSimPty, UnsolicitedCodesSplitAnswersAndBarePrompt)
{
    ModemSimProcess sim(
        {QStringLiteral("--urc"), QStringLiteral("--split"), QStringLiteral("--bare-prompt")});
    Sender s(sim.path());
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("One")), 0);
    EXPECT_EQ(s.out.GetMessageReference(), 0);
    EXPECT_EQ(s.send(QStringLiteral("03001234568"), QStringLiteral("Two")), 0);
    EXPECT_EQ(s.out.GetMessageReference(), 1);
    EXPECT_EQ(sim.records().size(), 2);
}

TEST(ModemSimPty, OkWithoutReferenceIsSuccessWithoutReference)
{
    ModemSimProcess sim({QStringLiteral("--no-reference")});
    Sender s(sim.path());
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("Bare OK")), sms::SuccessNoReference);
}

TEST(ModemSimPty, LongTextInPartsThroughThePort)
{
    ModemSimProcess sim;
    Sender s(sim.path());
    s.out.SetMessageType(SmsConstants().MultipartMessageType());
    const QString text = QString(160, QLatin1Char('x')) + QStringLiteral(" and more");
    EXPECT_EQ(s.send(QStringLiteral("+923001234567"), text), 0);
    const QList<QJsonObject> records = sim.records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].value(QStringLiteral("text")).toString()
                  + records[1].value(QStringLiteral("text")).toString(),
              text);
    EXPECT_EQ(s.out.GetMessageReference(), records[1].value(QStringLiteral("reference")).toInt());
}

TEST(ModemSimPty, MissingPortGivesItsCodeWithoutWaiting)
{
    ModemSimProcess sim;
    Sender s(sim.dirPath(QStringLiteral("ttyNothing")));
    s.out.setTimeouts(60000, 60000, 60000);
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("Nowhere")), sms::PortNotFound);
    s.out.SubmitPin(QStringLiteral("1234"));
    EXPECT_EQ(s.out.GetLastError(), sms::PortNotFound);
    s.out.SetDevice(QString());
    s.out.Send();
    EXPECT_EQ(s.out.GetLastError(), sms::NoDevice);
}

} // namespace
