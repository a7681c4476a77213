// modem-sim's command line, read without a terminal: each case is an argument list and the
// simulator options (or the error) it must give.
#include "tools/modem-sim/options.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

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
    EXPECT_EQ(got.reportDelayMs, want.reportDelayMs);
    EXPECT_EQ(got.reportStatus, want.reportStatus);
    EXPECT_EQ(got.inbox, want.inbox);
    EXPECT_EQ(got.repliesAfter, want.repliesAfter);
    EXPECT_EQ(got.storesReports, want.storesReports);
    EXPECT_EQ(got.backAfterMs, want.backAfterMs);
    EXPECT_EQ(got.backOnReset, want.backOnReset);
    EXPECT_EQ(got.rebootMs, want.rebootMs);
    EXPECT_EQ(got.refusesFullReset, want.refusesFullReset);
    EXPECT_EQ(got.rssi, want.rssi);
    EXPECT_EQ(got.registration, want.registration);
    EXPECT_EQ(got.operatorName, want.operatorName);
    EXPECT_EQ(got.ussdText, want.ussdText);
    EXPECT_EQ(int(got.ussdWriting), int(want.ussdWriting));
    EXPECT_EQ(got.ussdDelayMs, want.ussdDelayMs);
    EXPECT_EQ(got.ussdStatus, want.ussdStatus);
    EXPECT_EQ(got.ussdSilent, want.ussdSilent);
}

// A table of data: argument lists and the options they give, or the error each must give.
std::vector<Case> argumentCases()
{
    const auto none = [](sms::SimModemOptions &) {};
    return {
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
        {"silent, then back after a while or on a reset",
         {"--silent-after", "4", "--back-after", "2.5", "--back-on-reset", "--reboot-ms", "900",
          "--refuse-full-reset"},
         [](sms::SimModemOptions &o) {
             o.silentAfter = 4;
             o.backAfterMs = 2500;
             o.backOnReset = true;
             o.rebootMs = 900;
             o.refusesFullReset = true;
         }},
        {"a time to come back that is none",
         {"--back-after", "soon"},
         none,
         "--back-after wants a number of seconds from 0 to 86400, got soon"},
        {"a restart past ten minutes",
         {"--reboot-ms", "600001"},
         none,
         "--reboot-ms wants a number from 0 to 600000, got 600001"},
        {"links in a folder that is not there",
         {"--by-id", "/nonexistent/by-id"},
         none,
         "--by-id /nonexistent/by-id: no such folder"},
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
        {"status reports per number, by word or by TP-ST",
         {"--report", "+923001234567:failed", "--report", "923001234568:pending", "--report",
          "03001234569:delivered", "--report", "03001234570:0x46", "--report", "03001234571:98",
          "--report-delay-ms", "0"},
         [](sms::SimModemOptions &o) {
             o.reportStatus.insert(QStringLiteral("+923001234567"), sms::kSimReportFailed);
             o.reportStatus.insert(QStringLiteral("923001234568"), sms::kSimReportPending);
             o.reportStatus.insert(QStringLiteral("03001234569"), sms::kSimReportDelivered);
             o.reportStatus.insert(QStringLiteral("03001234570"), 0x46);
             o.reportStatus.insert(QStringLiteral("03001234571"), 98);
             o.reportDelayMs = 0;
         }},
        {"replies during a run, for the first modem, and no stored reports",
         {"--reply-after", "3:+923001234567:Stop: no more", "--reply-after", "1:03001234568:ok",
          "--no-stored-reports"},
         [](sms::SimModemOptions &o) {
             sms::SimIncoming stop;
             stop.from = QStringLiteral("+923001234567");
             stop.text = QStringLiteral("Stop: no more");
             stop.modem = 0;
             sms::SimIncoming ok;
             ok.from = QStringLiteral("03001234568");
             ok.text = QStringLiteral("ok");
             ok.modem = 0;
             o.repliesAfter = {{3, stop}, {1, ok}};
             o.storesReports = false;
         }},
        {"a reply after no message",
         {"--reply-after", "0:+923001234567:Stop"},
         none,
         "--reply-after wants N:FROM:TEXT with N from 1, got 0:+923001234567:Stop"},
        {"a reply from nobody",
         {"--reply-after", "2::Stop"},
         none,
         "--reply-after wants N:FROM:TEXT with N from 1, got 2::Stop"},
        {"a reply without its text",
         {"--reply-after", "2:+923001234567"},
         none,
         "--reply-after wants N:FROM:TEXT with N from 1, got 2:+923001234567"},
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
        {"a report in a word it does not know",
         {"--report", "+923001234567:lost"},
         none,
         "--report wants NUMBER:delivered, NUMBER:pending, NUMBER:failed or NUMBER:<TP-ST 0-255>, got "
         "+923001234567:lost"},
        {"a report status past one octet",
         {"--report", "+923001234567:256"},
         none,
         "--report wants NUMBER:delivered, NUMBER:pending, NUMBER:failed or NUMBER:<TP-ST 0-255>, got "
         "+923001234567:256"},
        {"a report without a number",
         {"--report", ":failed"},
         none,
         "--report wants NUMBER:delivered, NUMBER:pending, NUMBER:failed or NUMBER:<TP-ST 0-255>, got "
         ":failed"},
        {"a negative report delay",
         {"--report-delay-ms", "-5"},
         none,
         "--report-delay-ms wants a number from 0 to 3600000, got -5"},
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
        {"health and the network's USSD answer",
         {"--signal", "7", "--registration", "5", "--operator", "Roam Tel", "--ussd-answer", "Баланс 5",
          "--ussd-coding", "ucs2", "--ussd-delay-ms", "900", "--ussd-status", "1"},
         [](sms::SimModemOptions &o) {
             o.rssi = 7;
             o.registration = 5;
             o.operatorName = QStringLiteral("Roam Tel");
             o.ussdText = QStringLiteral("Баланс 5");
             o.ussdWriting = sms::UssdWriting::Ucs2Hex;
             o.ussdDelayMs = 900;
             o.ussdStatus = 1;
         }},
        {"a signal unknown, the answer as text, a network that never answers",
         {"--signal", "99", "--ussd-coding", "text", "--ussd-silent"},
         [](sms::SimModemOptions &o) {
             o.rssi = 99;
             o.ussdWriting = sms::UssdWriting::PlainText;
             o.ussdSilent = true;
         }},
        {"a signal out of range",
         {"--signal", "32"},
         none,
         "--signal wants 0 to 31, or 99 for unknown, got 32"},
        {"a registration out of range",
         {"--registration", "6"},
         none,
         "--registration wants a number from 0 to 5, got 6"},
        {"an unknown coding",
         {"--ussd-coding", "gsm"},
         none,
         "--ussd-coding wants packed, text or ucs2, got gsm"},
        {"no network gives status 3",
         {"--ussd-status", "3"},
         none,
         "--ussd-status 3 (another client answered) is no answer a network gives"},
        {"a quote in a text answer",
         {"--ussd-coding", "text", "--ussd-answer", "a\"b"},
         none,
         "--ussd-coding text cannot carry a quote in the answer"},
        {"an operator with a quote", {"--operator", "A\"B"}, none, "--operator wants a name without quotes"},
        {"an IMSI with no room for the last modem",
         {"--count", "3", "--imsi", "999999999999998"},
         none,
         "--imsi 999999999999998 leaves no 15-digit IMSI for each of 3 modems"},
    };
}

TEST(ModemSimOptions, ArgumentsGiveOptions)
{
    for (const Case &c : argumentCases()) {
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

// --inbox reads its file at once, so that a wrong one stops the start; --inbox-dir must be a folder.
TEST(ModemSimOptions, InboxFileAndFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const char *name, const QByteArray &bytes) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write("two.jsonl", "{\"from\":\"+923001234567\",\"text\":\"One\"}\n"
                                   "{\"from\":\"Bank\",\"text\":\"Two\",\"parts\":2,\"modem\":1}\n"));
    ASSERT_TRUE(write("wrong.json", "[{\"from\":\"+923001234567\",\"txt\":\"One\"}]"));
    ASSERT_TRUE(write("big.json", QByteArray(int(kModemSimMaxInboxBytes) + 1, ' ')));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("inbox")));
#ifdef Q_OS_UNIX
    ASSERT_EQ(mkfifo(qPrintable(dir.filePath(QStringLiteral("pipe.json"))), 0600), 0);
#endif
    struct Case
    {
        const char *name;
        QStringList arguments; // "@" stands for the test's folder
        const char *error; // "@" likewise
        int messages = 0;
        const char *inboxDir = "";
    };
    const Case cases[] = {
        {"messages from a file", {"--inbox", "@/two.jsonl"}, "", 2},
        {"a folder to watch", {"--inbox-dir", "@/inbox"}, "", 0, "@/inbox"},
        {"no such file", {"--inbox", "@/none.json"}, "inbox @/none.json: no such file"},
        {"a folder for a file", {"--inbox", "@/inbox"}, "inbox @/inbox: not a regular file"},
#ifdef Q_OS_UNIX
        {"a pipe", {"--inbox", "@/pipe.json"}, "inbox @/pipe.json: not a regular file"},
#endif
        {"too large", {"--inbox", "@/big.json"}, "inbox @/big.json: larger than 1048576 bytes"},
        {"a message with a misspelt field",
         {"--inbox", "@/wrong.json"},
         "inbox @/wrong.json: message 1: unknown field \"txt\""},
        {"no such folder", {"--inbox-dir", "@/nowhere"}, "--inbox-dir @/nowhere: no such folder"},
        {"a file for a folder", {"--inbox-dir", "@/two.jsonl"}, "--inbox-dir @/two.jsonl: no such folder"},
    };
    const auto here = [&](QString text) { return text.replace(QLatin1Char('@'), dir.path()); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList arguments {QStringLiteral("modem-sim")};
        for (const QString &a : c.arguments)
            arguments << here(a);
        const ModemSimCommandLine line = parseModemSimArguments(arguments);
        EXPECT_EQ(line.error, here(QString::fromLatin1(c.error)));
        EXPECT_EQ(line.modem.inbox.size(), c.messages);
        EXPECT_EQ(line.inboxDir, here(QString::fromLatin1(c.inboxDir)));
    }
    QList<sms::SimIncoming> messages;
    QString error;
    ASSERT_TRUE(readModemSimInbox(dir.filePath(QStringLiteral("two.jsonl")), &messages, &error));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1].from, QStringLiteral("Bank"));
    EXPECT_EQ(messages[1].parts, 2);
    EXPECT_EQ(messages[1].modem, 1);
    // Each modem of a pool gets the file's messages; which it takes is the modem's own business.
    const ModemSimCommandLine pool = parseModemSimArguments(
        {QStringLiteral("modem-sim"), QStringLiteral("--count"), QStringLiteral("2"),
         QStringLiteral("--inbox"), dir.filePath(QStringLiteral("two.jsonl"))});
    EXPECT_EQ(modemSimOptionsFor(pool, 1).inbox, messages);
}

} // namespace
