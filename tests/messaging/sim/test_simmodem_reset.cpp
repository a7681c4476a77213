// The simulated modem falling silent after some messages and coming back: by itself after a while, only
// on AT+CFUN=1,1, or not at all; AT+CFUN=0 and 1 where the full reset is refused; and a modem started
// afresh, its settings back to a modem's first and its SIM asking for the PIN again.
#include "tests/messaging/sim/simharness.h"

#include "messaging/pdu/smspdu.h"

#include <functional>

namespace {

QByteArray message()
{
    pdu::SubmitRequest r;
    r.destination = QStringLiteral("+923001234567");
    r.text = QStringLiteral("Hi");
    const pdu::EncodeResult e = pdu::encodeSubmit(r);
    return "AT+CMGS=" + QByteArray::number(e.parts.first().tpduLength) + "\r" + e.parts.first().hex + "\x1a";
}

// One message is accepted, the second falls into the silence; then the steps of each case.
struct ResetStep
{
    qint64 at;
    const char *input; // a command line, without its CR
    const char *answer; // everything due then
};

struct ResetCase
{
    const char *what;
    std::function<void(sms::SimModemOptions &)> options;
    std::vector<ResetStep> steps;
    int restarts;
};

const char *const kOk = "\r\nOK\r\n";

std::vector<ResetCase> resetCases()
{
    return {
        {"BackByItself",
         [](sms::SimModemOptions &o) { o.backAfterMs = 5000; },
         {{1000, "AT", ""}, {4999, "AT+CFUN=1,1", ""}, {5000, "AT", "AT\r\r\nOK\r\n"}},
         1},
        {"BackOnlyOnAFullReset",
         [](sms::SimModemOptions &o) {
             o.backOnReset = true;
             o.rebootMs = 300;
         },
         {{1000, "AT", ""},
          {100000, "AT+CFUN=0", ""},
          {100000,
           "\x1b"
           "AT+CFUN=1,1",
           kOk},
          {100200, "AT", ""},
          {100300, "AT", "AT\r\r\nOK\r\n"}},
         1},
        {"NeverBack",
         [](sms::SimModemOptions &) {},
         {{1000, "AT", ""}, {1000000, "AT+CFUN=1,1", ""}, {2000000, "AT", ""}},
         0},
    };
}

class SimModemReset : public ::testing::TestWithParam<ResetCase>
{};

TEST_P(SimModemReset, SilentAfterItsMessagesThenAsTold)
{
    sms::SimModemOptions o;
    o.silentAfter = 1;
    GetParam().options(o);
    Harness h(o);
    h.say("ATE0\r");
    const QByteArray m = message();
    const QByteArray first = h.say(m);
    ASSERT_TRUE(first.contains("+CMGS: ")) << first.constData();
    EXPECT_EQ(h.say(m), QByteArray("\r\n> ")) << "the body goes into the silence";
    EXPECT_TRUE(h.modem.isSilent());
    for (const ResetStep &step : GetParam().steps) {
        SCOPED_TRACE(testing::Message() << "at " << step.at << ": " << step.input);
        h.now = step.at;
        EXPECT_EQ(h.say(QByteArray(step.input) + "\r"), QByteArray(step.answer));
    }
    EXPECT_EQ(h.modem.restarts(), GetParam().restarts);
    if (GetParam().restarts > 0) {
        // Back, it sends again, and stays back.
        h.say("ATE0\r");
        EXPECT_TRUE(h.say(m).contains("+CMGS: "));
        EXPECT_TRUE(h.say(m).contains("+CMGS: "));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SimModemReset, ::testing::ValuesIn(resetCases()),
                         [](const ::testing::TestParamInfo<ResetCase> &info) {
                             return std::string(info.param.what);
                         });

TEST(SimModemFunctionality, RadioOffRefusesMessagesAndAFullResetMayBeRefused)
{
    sms::SimModemOptions o;
    o.refusesFullReset = true;
    o.pin = QStringLiteral("1234");
    Harness h(o);
    h.say("ATE0;+CMEE=1\r");
    EXPECT_EQ(h.say("AT+CPIN=\"1234\"\r"), QByteArray(kOk));
    EXPECT_EQ(h.say("AT+CFUN?\r"), QByteArray("\r\n+CFUN: 1\r\n\r\nOK\r\n"));
    EXPECT_EQ(h.say("AT+CFUN=1,1\r"), QByteArray("\r\nERROR\r\n"));
    EXPECT_EQ(h.say("AT+CFUN=7\r"), QByteArray("\r\n+CME ERROR: 50\r\n"));
    EXPECT_EQ(h.say("AT+CFUN=0\r"), QByteArray(kOk));
    EXPECT_EQ(h.say("AT+CFUN?\r"), QByteArray("\r\n+CFUN: 0\r\n\r\nOK\r\n"));
    EXPECT_TRUE(h.say(message()).contains("+CMS ERROR: 331")) << "no network with the radio off";
    EXPECT_EQ(h.say("AT+CFUN=1\r"), QByteArray(kOk));
    EXPECT_EQ(h.say("AT+CPIN?\r"), QByteArray("\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"))
        << "the SIM was switched off";
    EXPECT_EQ(h.modem.restarts(), 0);
}

TEST(SimModemFunctionality, AFullResetStartsTheModemAfresh)
{
    sms::SimModemOptions o;
    o.pin = QStringLiteral("1234");
    o.rebootMs = 1000;
    Harness h(o);
    h.say("ATE0;+CMEE=1\r");
    h.say("AT+CPIN=\"1234\"\r");
    EXPECT_EQ(h.say("AT+CFUN=1,1\r"), QByteArray(kOk));
    h.now = 999;
    EXPECT_TRUE(h.say("AT\r").isEmpty()) << "restarting";
    h.now = 1000;
    EXPECT_EQ(h.say("AT\r"), QByteArray("AT\r\r\nOK\r\n")) << "its echo is on again";
    EXPECT_EQ(h.say("AT+CPIN?\r"), QByteArray("AT+CPIN?\r\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"));
    EXPECT_EQ(h.modem.restarts(), 1);
}

} // namespace
