// The code table and how modem answers map to codes.
#include "messaging/device/smsdevice.h"
#include "messaging/modem/smserrors.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

// Pins down the numbers and texts reported for a send or a modem answer. An answer goes through
// sms::codeForFinalResult, where +CMS numbers land at 24000 plus the number and +CME numbers at
// 25000 plus the number, except for the PIN and PUK requests, which get codes of their own.
// smsErrorDescription turns a code back into text by the same ranges. The last tests cover
// CreateSmsObject, which reports its outcome through a number and a description beside the
// returned object.
struct AnswerCase
{
    const char *answer;
    int code;
};

// Holds no state; it lets each row run as its own test, so one wrong mapping doesn't hide the
// others.
class AnswerMapping : public ::testing::TestWithParam<AnswerCase>
{};

TEST_P(AnswerMapping, FinalResultGivesItsCode)
{
    EXPECT_EQ(sms::codeForFinalResult(GetParam().answer), GetParam().code) << GetParam().answer;
}

// Errors spelled out in words are matched to their number without regard to case: "incorrect
// password" is 16, so 25016. Unknown words fall back to ModemError, and a line that is neither OK
// nor an error gives UnexpectedAnswer. "SIM PIN required" from +CMS stays 24311, unlike +CME 11.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerMapping,
    ::testing::Values(
        AnswerCase {"OK", 0}, AnswerCase {"ERROR", sms::ModemError},
        AnswerCase {"  error \r", sms::ModemError}, AnswerCase {"+CMS ERROR: 500", 24500},
        AnswerCase {"+CMS ERROR: 38", 24038}, AnswerCase {"+CMS ERROR: 304", 24304},
        AnswerCase {"+CME ERROR: 16", 25016}, AnswerCase {"+CME ERROR: 11", sms::SimPinRequired},
        AnswerCase {"+CME ERROR: 12", sms::SimPukRequired}, AnswerCase {"+CME ERROR: 10", 25010},
        AnswerCase {"+CME ERROR: 0", 25000}, AnswerCase {"+CMS ERROR: 0", 24000},
        AnswerCase {"+CME ERROR: incorrect password", 25016},
        AnswerCase {"+CMS ERROR: SIM PIN required", 24311}, AnswerCase {"+CMS ERROR: unknown error", 24500},
        AnswerCase {"+CME ERROR: something odd", sms::ModemError},
        AnswerCase {"NO CARRIER", sms::UnexpectedAnswer}));

TEST(CodeTable, SuccessCodes)
{
    EXPECT_TRUE(sms::isSuccess(0));
    // Zero is not the only success, so callers have to ask isSuccess instead of comparing with 0.
    EXPECT_TRUE(sms::isSuccess(23140));
    EXPECT_FALSE(sms::isSuccess(sms::ModemError));
    EXPECT_FALSE(sms::isSuccess(-1));
}

TEST(CodeTable, EveryOwnCodeHasItsOwnText)
{
    // Kept by hand: a new code is only covered once it is added here.
    const int codes[] = {
        sms::ModemError,       sms::Timeout,           sms::PortNotFound,       sms::PortBusy,
        sms::PortNotPermitted, sms::PortOpenFailed,    sms::NoPrompt,           sms::TextTooLong,
        sms::NoRecipient,      sms::InvalidRecipient,  sms::PinRefused,         sms::SimPukRequired,
        sms::NoDevice,         sms::UnexpectedAnswer,  sms::WriteFailed,        sms::SimPinRequired,
        sms::SimNotReady,      sms::TooManyParts,      sms::InvalidMessageType, sms::InvalidPinFormat,
        sms::EncodingFailed,   sms::UnknownObjectName, sms::DeviceClosed};
    QSet<QString> texts;
    for (int code : codes) {
        const QString text = smsErrorDescription(code);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.startsWith(QLatin1String("Unknown error"))) << code;
        texts.insert(text);
    }
    // The set drops equal texts, so the sizes match only if all the texts differ.
    EXPECT_EQ(texts.size(), int(sizeof codes / sizeof codes[0]));
}

TEST(CodeTable, StandardTextsInTheirOwnRanges)
{
    // "Unknown error" is the standard's own text for 500 here, told apart from the fallback by the
    // prefix in front.
    EXPECT_EQ(smsErrorDescription(24500), QStringLiteral("SMS error 500: Unknown error"));
    EXPECT_EQ(smsErrorDescription(24330), QStringLiteral("SMS error 330: SMSC address unknown"));
    EXPECT_EQ(smsErrorDescription(25016), QStringLiteral("Device error 16: Incorrect password"));
    EXPECT_EQ(smsErrorDescription(25010), QStringLiteral("Device error 10: SIM not inserted"));
    // The two ranges share numbers but not meanings.
    EXPECT_NE(smsErrorDescription(24010), smsErrorDescription(25010));
    // Numbers without a text are passed over here; the lists below name those that must have one.
    for (int n = 300; n <= 332; ++n) {
        if (!sms::cmsErrorText(n).isEmpty()) {
            EXPECT_TRUE(smsErrorDescription(24000 + n).contains(sms::cmsErrorText(n)));
        }
    }
    for (int n : {0, 3, 4, 10, 11, 12, 13, 14, 16, 17, 18, 20, 30, 31, 50})
        EXPECT_FALSE(sms::cmeErrorText(n).isEmpty()) << n;
    for (int n :
         {300, 301, 302, 303, 304, 305, 310, 311, 313, 314, 316, 320, 321, 322, 330, 331, 332, 340, 500, 512})
        EXPECT_FALSE(sms::cmsErrorText(n).isEmpty()) << n;
}

TEST(CodeTable, AnyOtherCodeStillGetsAText)
{
    EXPECT_EQ(smsErrorDescription(12345), QStringLiteral("Unknown error 12345"));
    EXPECT_EQ(smsErrorDescription(-7), QStringLiteral("Unknown error -7"));
    // In a known range a number without a text still loses its offset: 24999 - 24000 = 999.
    EXPECT_EQ(smsErrorDescription(24999), QStringLiteral("SMS error 999"));
    EXPECT_EQ(smsErrorDescription(25777), QStringLiteral("Device error 777"));
    GsmIn in;
    EXPECT_EQ(in.GetErrorDescription(12345), QStringLiteral("Unknown error 12345"));
    // Looking up a description must not touch the object's own last error.
    EXPECT_EQ(in.GetLastError(), 0);
}

TEST(Factory, CreatesTheThreeObjectsByName)
{
    // Leftover values, so success has to reset both outputs and not just leave them alone.
    int number = -1;
    QString description = QStringLiteral("x");
    std::unique_ptr<QObject> out(CreateSmsObject(QStringLiteral("SmsDevice.GsmOut"), &number, &description));
    EXPECT_NE(qobject_cast<GsmOut *>(out.get()), nullptr);
    EXPECT_EQ(number, 0);
    EXPECT_TRUE(description.isEmpty());
    std::unique_ptr<QObject> in(CreateSmsObject(QStringLiteral("SmsDevice.GsmIn"), &number, &description));
    EXPECT_NE(qobject_cast<GsmIn *>(in.get()), nullptr);
    std::unique_ptr<QObject> constants(
        CreateSmsObject(QStringLiteral("SmsDevice.SmsConstants"), &number, &description));
    auto *c = qobject_cast<SmsConstants *>(constants.get());
    ASSERT_NE(c, nullptr);
    const QSet<int> types {c->TextMessageType(), c->FlashMessageType(), c->MultipartMessageType()};
    EXPECT_EQ(types.size(), 3);
    // Zero is kept free, so a number never set can't pass for a message type.
    EXPECT_FALSE(types.contains(0));
}

TEST(Factory, UnknownNameFailsWithNumberAndText)
{
    // Starts as the success value, so the failure has to write it.
    int number = 0;
    QString description;
    EXPECT_EQ(CreateSmsObject(QStringLiteral("SmsDevice.Nothing"), &number, &description), nullptr);
    EXPECT_EQ(number, sms::UnknownObjectName);
    EXPECT_TRUE(description.contains(QLatin1String("SmsDevice.Nothing")));
}

} // namespace
