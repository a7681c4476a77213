// modem-sim's command line, read without a terminal: each case is an argument list and the
// simulator options (or the error) it must give.
#include "tools/modem-sim/options.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct Case
{
    const char *name;
    QStringList arguments; // after the program name
    std::function<void(sms::SimModemOptions &)> expect; // changes from the defaults
    const char *error = "";
    int count = 1;
};

void expectSame(const sms::SimModemOptions &got, const sms::SimModemOptions &want)
{
    EXPECT_EQ(got.pin, want.pin);
    EXPECT_EQ(got.puk, want.puk);
    EXPECT_EQ(got.failures, want.failures);
    EXPECT_EQ(got.noReference, want.noReference);
    EXPECT_EQ(got.delayMs, want.delayMs);
    EXPECT_EQ(got.silentAfter, want.silentAfter);
    EXPECT_EQ(got.urc, want.urc);
    EXPECT_EQ(got.split, want.split);
    EXPECT_EQ(got.splitSize, want.splitSize);
    EXPECT_EQ(got.splitGapMs, want.splitGapMs);
    EXPECT_EQ(got.barePrompt, want.barePrompt);
    EXPECT_EQ(got.recordPath, want.recordPath);
    EXPECT_EQ(got.keepRecords, want.keepRecords);
    EXPECT_EQ(got.imsi, want.imsi);
    EXPECT_EQ(got.dailyCap, want.dailyCap);
    EXPECT_EQ(got.simFailsAfter, want.simFailsAfter);
    EXPECT_EQ(got.index, want.index);
}

TEST(ModemSimOptions, ArgumentsGiveOptions)
{
    const auto none = [](sms::SimModemOptions &) {};
    const Case cases[] = {
        {"defaults", {}, none},
        {"record, pin and puk",
         {"--record", "/tmp/r.jsonl", "--pin", "1234", "--puk", "87654321"},
         [](sms::SimModemOptions &o) {
             o.recordPath = QStringLiteral("/tmp/r.jsonl");
             o.pin = QStringLiteral("1234");
             o.puk = QStringLiteral("87654321");
         }},
        {"failures, repeatable",
         {"--fail", "+923001234567:38", "--fail", "0300:500"},
         [](sms::SimModemOptions &o) {
             o.failures.insert(QStringLiteral("+923001234567"), 38);
             o.failures.insert(QStringLiteral("0300"), 500);
         }},
        {"behaviour switches, the pace by its older name",
         {"--no-reference", "--delay-ms", "250", "--silent-after", "0", "--urc", "--bare-prompt"},
         [](sms::SimModemOptions &o) {
             o.noReference = true;
             o.delayMs = 250;
             o.silentAfter = 0;
             o.urc = true;
             o.barePrompt = true;
         }},
        {"split pieces are paced",
         {"--split"},
         [](sms::SimModemOptions &o) {
             o.split = true;
             o.splitGapMs = 2;
         }},
        {"the send pace", {"--send-ms", "1200"}, [](sms::SimModemOptions &o) { o.delayMs = 1200; }},
        {"a pool of modems with their SIMs' limits",
         {"--count", "3", "--imsi", "410030000000007", "--daily-cap", "200", "--sim-fails-after", "0"},
         [](sms::SimModemOptions &o) {
             o.imsi = QStringLiteral("410030000000007");
             o.dailyCap = 200;
             o.simFailsAfter = 0;
         },
         "",
         3},
        {"the last IMSI that leaves room for each modem",
         {"--count", "2", "--imsi", "999999999999998"},
         [](sms::SimModemOptions &o) { o.imsi = QStringLiteral("999999999999998"); },
         "",
         2},
        {"failure without a code", {"--fail", "123"}, none, "--fail wants NUMBER:CMS, got 123"},
        {"failure without a number", {"--fail", ":38"}, none, "--fail wants NUMBER:CMS, got :38"},
        {"failure with a word for a code", {"--fail", "123:x"}, none, "--fail wants NUMBER:CMS, got 123:x"},
        {"unknown option", {"--bogus"}, none, "Unknown option 'bogus'."},
        {"option without its value", {"--pin"}, none, "Missing value after '--pin'."},
        {"a pace that is no number",
         {"--delay-ms", "soon"},
         none,
         "--send-ms wants a number from 0 to 3600000, got soon"},
        {"a negative cap",
         {"--daily-cap", "-1"},
         none,
         "--daily-cap wants a number from 0 to 2147483647, got -1"},
        {"a SIM limit that is no number",
         {"--sim-fails-after", "5x"},
         none,
         "--sim-fails-after wants a number from 0 to 2147483647, got 5x"},
        {"no modems", {"--count", "0"}, none, "--count wants a number from 1 to 64, got 0"},
        {"too many modems", {"--count", "65"}, none, "--count wants a number from 1 to 64, got 65"},
        {"an IMSI too short",
         {"--imsi", "41001000000001"},
         none,
         "--imsi wants 15 digits, got 41001000000001"},
        {"an IMSI with a sign",
         {"--imsi", "+41001000000001"},
         none,
         "--imsi wants 15 digits, got +41001000000001"},
        {"an IMSI with no room for the last modem",
         {"--count", "3", "--imsi", "999999999999998"},
         none,
         "--imsi 999999999999998 leaves no 15-digit IMSI for each of 3 modems"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ModemSimCommandLine line = parseModemSimArguments(QStringList {QStringLiteral("modem-sim")}
                                                                + c.arguments);
        EXPECT_EQ(line.error, QString::fromLatin1(c.error));
        if (!line.error.isEmpty())
            continue;
        sms::SimModemOptions want;
        want.keepRecords = false; // modem-sim records to its file only
        c.expect(want);
        expectSame(line.modem, want);
        EXPECT_EQ(line.count, c.count);
    }
}

TEST(ModemSimOptions, EachModemOfAPoolHasItsIndexAndItsOwnImsi)
{
    struct Case
    {
        const char *imsi;
        int index;
        const char *want;
    };
    const Case cases[] = {
        {"410010000000001", 0, "410010000000001"}, {"410010000000001", 2, "410010000000003"},
        {"410010000000099", 1, "410010000000100"}, // carried into the next digit
        {"001010000000009", 1, "001010000000010"}, // a test network's leading zeros kept
        {"999999999999998", 1, "999999999999999"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.imsi << " + " << c.index);
        const ModemSimCommandLine line = parseModemSimArguments(
            {QStringLiteral("modem-sim"), QStringLiteral("--count"), QString::number(c.index + 1),
             QStringLiteral("--imsi"), QString::fromLatin1(c.imsi), QStringLiteral("--daily-cap"),
             QStringLiteral("5"), QStringLiteral("--send-ms"), QStringLiteral("40")});
        ASSERT_EQ(line.error, QString());
        const sms::SimModemOptions o = modemSimOptionsFor(line, c.index);
        EXPECT_EQ(o.imsi, QString::fromLatin1(c.want));
        EXPECT_EQ(o.index, c.index);
        // Everything else is the same for every modem.
        sms::SimModemOptions shared = line.modem;
        shared.imsi = o.imsi;
        shared.index = o.index;
        expectSame(o, shared);
        EXPECT_EQ(o.dailyCap, 5);
        EXPECT_EQ(o.delayMs, 40);
    }
}

} // namespace
