// The device objects made in one place.
#include "messaging/device/devicefactory.h"
#include "messaging/device/smsdevice.h"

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
