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
        {"behaviour switches",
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
        {"failure without a code", {"--fail", "123"}, none, "--fail wants NUMBER:CMS, got 123"},
        {"failure without a number", {"--fail", ":38"}, none, "--fail wants NUMBER:CMS, got :38"},
        {"failure with a word for a code", {"--fail", "123:x"}, none, "--fail wants NUMBER:CMS, got 123:x"},
        {"unknown option", {"--bogus"}, none, "Unknown option 'bogus'."},
        {"option without its value", {"--pin"}, none, "Missing value after '--pin'."},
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
    }
}

} // namespace
