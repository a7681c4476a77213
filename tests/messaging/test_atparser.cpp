// The pure conversation parts: line splitting, the prompt, one command's answer, masking.
#include "messaging/atparser.h"
#include "messaging/smserrors.h"

#include <gtest/gtest.h>

namespace {

QList<QByteArray> lines(at::AnswerReader &r)
{
    QList<QByteArray> out;
    QByteArray l;
    while (r.nextLine(&l))
        out << l;
    return out;
}

TEST(AnswerReader, LinesArriveInAnyPieces)
{
    at::AnswerReader r;
    r.feed("\r\n+CM");
    EXPECT_TRUE(lines(r).isEmpty());
    r.feed("GS: 1");
    r.feed("7\r\n\r\nO");
    EXPECT_EQ(lines(r), (QList<QByteArray> {"+CMGS: 17"}));
    r.feed("K\r\n\n\r\r\n");
    EXPECT_EQ(lines(r), (QList<QByteArray> {"OK"}));
    EXPECT_TRUE(r.pending().isEmpty());
}

TEST(AnswerReader, PromptWithAndWithoutBlank)
{
    for (const QByteArray &prompt : {QByteArray("\r\n> "), QByteArray("\r\n>"), QByteArray(">")}) {
        at::AnswerReader r;
        r.feed(prompt);
        EXPECT_TRUE(lines(r).isEmpty());
        EXPECT_TRUE(r.takePrompt()) << prompt.toStdString();
        EXPECT_FALSE(r.takePrompt());
    }
    at::AnswerReader r;
    r.feed("\r\nRING");
    EXPECT_FALSE(r.takePrompt());
}

TEST(Step, SkipsEchoAndUnsolicitedCodes)
{
    at::Step step("+CPIN:");
    for (const char *l : {"AT+CPIN?", "RING", "+CMTI: \"SM\",3", "+CPIN: READY", "+CREG: 1"})
        EXPECT_EQ(step.onLine(l), at::StepState::Pending) << l;
    EXPECT_EQ(step.onLine("OK"), at::StepState::Ok);
    EXPECT_EQ(step.info(), (QList<QByteArray> {"READY"}));
}

TEST(Step, PromptStepEndsOnPromptOrError)
{
    at::Step waiting({}, true);
    EXPECT_EQ(waiting.onLine("AT+CMGS=23"), at::StepState::Pending);
    EXPECT_EQ(waiting.onPrompt(), at::StepState::Prompt);

    at::Step refused({}, true);
    EXPECT_EQ(refused.onLine("+CMS ERROR: 331"), at::StepState::Failed);
    EXPECT_EQ(refused.code(), 24331);

    at::Step okInstead({}, true);
    EXPECT_EQ(okInstead.onLine("OK"), at::StepState::Failed);
    EXPECT_EQ(okInstead.code(), sms::UnexpectedAnswer);
}

TEST(Parsing, ReferenceAndPinState)
{
    EXPECT_EQ(at::parseMessageReference("17"), 17);
    EXPECT_EQ(at::parseMessageReference(" 255 ,\"24/05/01\""), 255);
    EXPECT_EQ(at::parseMessageReference("256"), -1);
    EXPECT_EQ(at::parseMessageReference("x"), -1);
    EXPECT_EQ(at::parsePinState("\"sim pin\""), QByteArray("SIM PIN"));
    EXPECT_EQ(at::parsePinState("READY"), QByteArray("READY"));
}

TEST(Masking, PinAndPukNeverShown)
{
    EXPECT_EQ(at::maskSecrets("AT+CPIN=\"1234\""), QByteArray("AT+CPIN=\"****\""));
    EXPECT_EQ(at::maskSecrets("at+cpin=12345678"), QByteArray("at+cpin=\"****\""));
    EXPECT_EQ(at::maskSecrets("AT+CPIN=\"12345678\",\"4321\""), QByteArray("AT+CPIN=\"****\",\"****\""));
    EXPECT_EQ(at::maskSecrets("AT+CPIN?"), QByteArray("AT+CPIN?"));
    EXPECT_EQ(at::maskSecrets("+CPIN: SIM PIN"), QByteArray("+CPIN: SIM PIN"));
}

} // namespace
