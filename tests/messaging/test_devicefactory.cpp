// The device objects made in one place, and the send settings both front ends fill.
#include "messaging/devicefactory.h"
#include "messaging/sendsettings.h"
#include "messaging/smsdevice.h"

#include <QDir>
#include <QStringList>

#include <gtest/gtest.h>

TEST(DeviceFactory, MakesTheThreeObjects)
{
    sms::DeviceObjects d;
    sms::DeviceFailure failure;
    ASSERT_TRUE(sms::createDeviceObjects(&d, &failure));
    EXPECT_NE(d.out, nullptr);
    EXPECT_NE(d.in, nullptr);
    EXPECT_NE(d.constants, nullptr);
}

TEST(DeviceFactory, FirstFailureStopsTheRest)
{
    struct Case
    {
        const char *refused;
        QStringList asked;
    };
    const Case cases[] = {
        {"SmsDevice.GsmOut", {"SmsDevice.GsmOut"}},
        {"SmsDevice.GsmIn", {"SmsDevice.GsmOut", "SmsDevice.GsmIn"}},
        {"SmsDevice.SmsConstants", {"SmsDevice.GsmOut", "SmsDevice.GsmIn", "SmsDevice.SmsConstants"}},
    };
    for (const Case &c : cases) {
        QStringList asked;
        const auto factory = [&](const QString &progId, int *number, QString *description) -> QObject * {
            asked << progId;
            if (progId == QLatin1String(c.refused)) {
                *number = 77;
                *description = QStringLiteral("refused");
                return nullptr;
            }
            return CreateSmsObject(progId, number, description);
        };
        sms::DeviceObjects d;
        sms::DeviceFailure failure;
        EXPECT_FALSE(sms::createDeviceObjects(&d, &failure, factory)) << c.refused;
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(failure.kind, sms::DeviceFailure::Kind::NotCreated);
        EXPECT_EQ(failure.progId, QLatin1String(c.refused));
        EXPECT_EQ(failure.number, 77);
        EXPECT_EQ(failure.description, QStringLiteral("refused"));
        EXPECT_EQ(d.out, nullptr);
        EXPECT_EQ(d.in, nullptr);
        EXPECT_EQ(d.constants, nullptr);
    }
}

TEST(DeviceFactory, ObjectOfTheWrongKindIsRefusedOnceAllExist)
{
    QStringList asked;
    const auto factory = [&](const QString &progId, int *number, QString *description) -> QObject * {
        asked << progId;
        if (progId == QLatin1String("SmsDevice.GsmIn"))
            return new QObject;
        return CreateSmsObject(progId, number, description);
    };
    sms::DeviceObjects d;
    sms::DeviceFailure failure;
    EXPECT_FALSE(sms::createDeviceObjects(&d, &failure, factory));
    EXPECT_EQ(asked.size(), 3);
    EXPECT_EQ(failure.kind, sms::DeviceFailure::Kind::WrongKind);
    EXPECT_EQ(failure.progId, QStringLiteral("SmsDevice.GsmIn"));
    EXPECT_EQ(d.out, nullptr);
}

TEST(SendSettings, DefaultLogIsGsmLogInTheTemporaryFolder)
{
    EXPECT_EQ(sendrun::defaultLogFilePath(),
              QDir::toNativeSeparators(QDir(QDir::tempPath()).filePath(QStringLiteral("GsmLog.txt"))));
}

TEST(SendSettings, FlashWinsOverMultipart)
{
    struct Case
    {
        bool multipart;
        bool flash;
        sendrun::MessageKind kind;
    };
    const Case cases[] = {
        {false, false, sendrun::MessageKind::Text},
        {true, false, sendrun::MessageKind::Multipart},
        {false, true, sendrun::MessageKind::Flash},
        {true, true, sendrun::MessageKind::Flash},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sendrun::messageKindFor(c.multipart, c.flash), c.kind) << c.multipart << c.flash;
}

TEST(SendSettings, FilledFromTheChoices)
{
    struct Case
    {
        sendrun::MessageKind kind;
        sendrun::DeliveryReport report;
    };
    const Case cases[] = {
        {sendrun::MessageKind::Text, sendrun::DeliveryReport::NotRequested},
        {sendrun::MessageKind::Multipart, sendrun::DeliveryReport::Requested},
        {sendrun::MessageKind::Flash, sendrun::DeliveryReport::NotRequested},
    };
    for (const Case &c : cases) {
        const sendrun::SendSettings s = sendrun::makeSendSettings(QStringLiteral("demo"),
                                                                  QStringLiteral("log.txt"), 9600,
                                                                  {c.kind, c.report}, QStringLiteral("Hi"));
        EXPECT_EQ(s.device, QStringLiteral("demo"));
        EXPECT_EQ(s.logFile, QStringLiteral("log.txt"));
        EXPECT_EQ(s.speed, 9600);
        EXPECT_EQ(s.text, QStringLiteral("Hi"));
        EXPECT_EQ(s.options.kind, c.kind);
        EXPECT_EQ(s.options.report, c.report);
    }
}
