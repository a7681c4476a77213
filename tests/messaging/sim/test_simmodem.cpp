// The simulated modem engine on its own (in-process, with a hand-driven clock): commands, PIN, sending.
#include "messaging/modem/atparser.h"
#include "messaging/pdu/smsdeliver.h"
#include "messaging/pdu/smspdu.h"
#include "messaging/sim/simmodem.h"
#include "tests/messaging/sim/simharness.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Encodes one message as hex and gives through length, which must not be null, the number that
// AT+CMGS has to announce. Only the first part is returned, so the text must fit in a single
// message. When nothing was encoded, value(0) gives an empty part instead of reading past the end.
QByteArray pduFor(const QString &number, const QString &text, int *length)
{
    pdu::SubmitRequest r;
    r.destination = number;
    r.text = text;
    const pdu::EncodeResult e = pdu::encodeSubmit(r);
    *length = e.parts.value(0).tpduLength;
    return e.parts.value(0).hex;
}

// The echo repeats the command with its carriage return and the answer starts with another one,
// hence the two in a row. ATE0 is itself still echoed, since echo goes off only once the line is
// carried out.
TEST(SimModem, EchoesUntilEchoIsOff)
{
    Harness h;
    EXPECT_EQ(h.say("AT\r"), QByteArray("AT\r\r\nOK\r\n"));
    EXPECT_EQ(h.say("ATE0\r"), QByteArray("ATE0\r\r\nOK\r\n"));
    EXPECT_EQ(h.say("AT\r"), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(h.say("ATZ\r"), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(h.say("AT\r"), QByteArray("AT\r\r\nOK\r\n")); // ATZ restores echo
}

// The same refused command under each setting of +CMEE: a plain ERROR at first, then the number,
// then the words.
TEST(SimModem, ErrorReportModes)
{
    Harness h;
    h.say("ATE0\r");
    EXPECT_EQ(h.say("AT+CMGF=7\r"), QByteArray("\r\nERROR\r\n"));
    h.say("AT+CMEE=1\r");
    EXPECT_EQ(h.say("AT+CMGF=7\r"), QByteArray("\r\n+CMS ERROR: 303\r\n"));
    h.say("AT+CMEE=2\r");
    EXPECT_EQ(h.say("AT+CMGF=7\r"), QByteArray("\r\n+CMS ERROR: Operation not supported\r\n"));
    // An unknown command gets the plain ERROR even while +CMEE=2 asks for words.
    EXPECT_EQ(h.say("AT+NOSUCH\r"), QByteArray("\r\nERROR\r\n"));
}

// The order matters: the wrong PINs use up the tries, and only then does the modem ask for the
// PUK.
TEST(SimModem, ThreeWrongPinsLockToPukAndPukUnlocks)
{
    sms::SimModemOptions o;
    o.pin = QStringLiteral("1234");
    Harness h(o);
    h.say("ATE0;+CMEE=1\r");
    EXPECT_TRUE(h.say("AT+CPIN?\r").contains("+CPIN: SIM PIN"));
    EXPECT_TRUE(h.say("AT+CIMI\r").contains("+CME ERROR: 11"));
    // The third wrong PIN gets the same error 16 as the first two; that it has locked the SIM
    // shows only in the next +CPIN? answer.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(h.say("AT+CPIN=\"0000\"\r").contains("+CME ERROR: 16"));
    EXPECT_TRUE(h.say("AT+CPIN?\r").contains("+CPIN: SIM PUK"));
    // The right PIN no longer helps once the PUK is wanted.
    EXPECT_TRUE(h.say("AT+CPIN=\"1234\"\r").contains("+CME ERROR: 16"));
    // The PUK comes first and the new PIN second. The SIM is ready at once, without the new PIN
    // being entered again.
    EXPECT_TRUE(h.say("AT+CPIN=\"12345678\",\"4321\"\r").endsWith("\r\nOK\r\n"));
    EXPECT_TRUE(h.say("AT+CPIN?\r").contains("+CPIN: READY"));
}

TEST(SimModem, EachFormOfAnExtendedCommand)
{
    struct Case
    {
        bool pinLocked; // the SIM still wants its PIN
        const char *command; // after "ATE0;+CMEE=1"
        const char *answer;
    };
    // The error tells which check came first. AT+CMGS? is a form that does not exist, so it gets a
    // plain ERROR with or without the PIN, while AT+CMGS=16 is well formed and stops at the PIN
    // with 311. Message commands fail with +CMS codes, the others with +CME codes. A locked SIM
    // still lets AT+CIMI=? through but not AT+CSCA=?.
    const Case cases[] = {
        {false, "AT+CGMI", "\r\nBrenvik\r\n\r\nOK\r\n"},
        {false, "AT+GMM=?", "\r\nOK\r\n"},
        {false, "AT+CMEE?", "\r\n+CMEE: 1\r\n\r\nOK\r\n"},
        {false, "AT+CMEE=3", "\r\n+CME ERROR: 50\r\n"},
        {false, "AT+CSQ=?", "\r\n+CSQ: (0-31,99),(0-7,99)\r\n\r\nOK\r\n"},
        {false, "AT+CREG=2;+CGREG?", "\r\n+CGREG: 2,1\r\n\r\nOK\r\n"}, // one setting for all three
        {false, "AT+CGREG=1;+CREG?", "\r\n+CREG: 0,1\r\n\r\nOK\r\n"}, // only +CREG changes it
        {false, "AT+CMMS=2;+CMMS?", "\r\n+CMMS: 2\r\n\r\nOK\r\n"},
        {false, "AT+CSCS=\"ucs2\";+CSCS?", "\r\n+CSCS: \"UCS2\"\r\n\r\nOK\r\n"},
        {false, "AT+CPMS", "\r\nERROR\r\n"},
        {false, "AT+CMGR=1", "\r\n+CMS ERROR: 321\r\n"},
        {false, "AT+CMGD=?", "\r\nOK\r\n"},
        {false, "AT+CMGL=?", "\r\n+CMGL: (0-4)\r\n\r\nOK\r\n"},
        {false, "AT+CMGF=1;+CMGL=?",
         "\r\n+CMGL: (\"REC UNREAD\",\"REC READ\",\"STO UNSENT\",\"STO SENT\",\"ALL\")\r\n\r\nOK\r\n"},
        {false, "AT+CMGS?", "\r\nERROR\r\n"},
        {false, "AT+CPIN=\"1234\"", "\r\n+CME ERROR: 3\r\n"},
        {false, "AT^FOO", "\r\nERROR\r\n"},
        {true, "AT+CIMI=?", "\r\nOK\r\n"},
        {true, "AT+CIMI", "\r\n+CME ERROR: 11\r\n"},
        {true, "AT+CNUM", "\r\n+CME ERROR: 11\r\n"},
        {true, "AT+CSCA=?", "\r\n+CMS ERROR: 311\r\n"},
        {true, "AT+CMGS?", "\r\nERROR\r\n"},
        {true, "AT+CMGS=16", "\r\n+CMS ERROR: 311\r\n"},
        {true, "AT+CSQ", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // Every case gets a modem of its own, so a setting changed by one, such as +CREG=2, cannot
        // reach the next.
        sms::SimModemOptions o;
        if (c.pinLocked)
            o.pin = QStringLiteral("1234");
        Harness h(o);
        h.say("ATE0;+CMEE=1\r");
        EXPECT_EQ(h.say(QByteArray(c.command) + "\r"), QByteArray(c.answer));
    }
}

// Four messages are sent, of which two are accepted, one is refused by the network and one does
// not match its length; three of them leave a record.
TEST(SimModem, AcceptsMessagesRecordsThemAndNumbersThem)
{
    QTemporaryDir dir;
    sms::SimModemOptions o;
    o.recordPath = dir.filePath(QStringLiteral("record.jsonl"));
    // The number is given here without the plus, while the message below goes to +923009999999;
    // the two must still match.
    o.failures.insert(QStringLiteral("923009999999"), 38);
    Harness h(o);
    h.say("ATE0;+CMEE=1\r");
    int length = 0;
    const QByteArray pdu = pduFor(QStringLiteral("+923001234567"), QStringLiteral("Hello"), &length);
    EXPECT_EQ(h.say("AT+CMGS=" + QByteArray::number(length) + "\r"), QByteArray("\r\n> "));
    // Ctrl-Z (0x1a) ends the PDU. References count from 0, so the same PDU sent again gets 1.
    EXPECT_EQ(h.say(pdu + "\x1a"), QByteArray("\r\n+CMGS: 0\r\n\r\nOK\r\n"));
    h.say("AT+CMGS=" + QByteArray::number(length) + "\r");
    EXPECT_EQ(h.say(pdu + "\x1a"), QByteArray("\r\n+CMGS: 1\r\n\r\nOK\r\n"));

    // This call overwrites length, so the commands from here on announce the length of the failing
    // PDU.
    const QByteArray failing = pduFor(QStringLiteral("+923009999999"), QStringLiteral("No"), &length);
    h.say("AT+CMGS=" + QByteArray::number(length) + "\r");
    EXPECT_EQ(h.say(failing + "\x1a"), QByteArray("\r\n+CMS ERROR: 38\r\n"));

    h.say("AT+CMGS=" + QByteArray::number(length + 1) + "\r"); // a length that does not fit the PDU
    // The answer is 304 and not 38: the length is checked before the message counts as sent, which
    // is also why it leaves no record.
    EXPECT_EQ(h.say(failing + "\x1a"), QByteArray("\r\n+CMS ERROR: 304\r\n"));

    ASSERT_EQ(h.modem.records().size(), 3);
    EXPECT_EQ(h.modem.records()[0].destination, QStringLiteral("+923001234567"));
    EXPECT_EQ(h.modem.records()[0].text, QStringLiteral("Hello"));
    // A message the network refused is recorded too, with the error it got.
    EXPECT_EQ(h.modem.records()[2].cmsError, 38);

    // The modem is still alive at this point, so each line must have reached the file when its
    // message was handled and not when the modem is destroyed.
    QFile f(o.recordPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(first.value(QStringLiteral("destination")).toString(), QStringLiteral("+923001234567"));
    EXPECT_EQ(first.value(QStringLiteral("text")).toString(), QStringLiteral("Hello"));
    EXPECT_EQ(first.value(QStringLiteral("reference")).toInt(), 0);
}

// Several options at once on one modem. The delay holds back the result of a message but not the
// answer to a plain command or the prompt, so ATE0 is answered while the clock still stands at 0.
TEST(SimModem, DelaySplitSilenceAndBarePrompt)
{
    sms::SimModemOptions o;
    o.delayMs = 500;
    o.split = true;
    o.splitSize = 4;
    // The first message is still answered; the second one makes the modem go quiet.
    o.silentAfter = 1;
    o.barePrompt = true;
    o.noReference = true;
    Harness h(o);
    h.modem.feed("ATE0\r");
    QByteArray whole;
    int pieces = 0;
    // Takes one piece at a time, where takeDueOutput() would give everything due in one go and
    // hide the splitting.
    while (h.modem.hasDueOutput()) {
        const QByteArray piece = h.modem.takeDueChunk();
        EXPECT_LE(piece.size(), 4); // pieces of four at most
        whole += piece;
        ++pieces;
    }
    EXPECT_EQ(whole, QByteArray("ATE0\r\r\nOK\r\n"));
    // The echo and the answer are 5 + 6 = 11 bytes. Full pieces of four would make three, so seven
    // or more means that many pieces are shorter.
    EXPECT_GE(pieces, 7);
    int length = 0;
    const QByteArray pdu = pduFor(QStringLiteral("03001234567"), QStringLiteral("Hi"), &length);
    // The bare prompt lacks the space that usually follows the ">".
    EXPECT_EQ(h.say("AT+CMGS=" + QByteArray::number(length) + "\r"), QByteArray("\r\n>"));
    h.modem.feed(pdu + "\x1a");
    EXPECT_FALSE(h.modem.hasDueOutput());
    // The PDU was fed at 0 and the delay is 500, so the whole delay is still to run.
    EXPECT_EQ(h.modem.msUntilNextOutput(), 500);
    h.now = 500;
    EXPECT_EQ(h.modem.takeDueOutput(), QByteArray("\r\nOK\r\n")); // accepted without a reference
    h.modem.feed("AT+CMGS=" + QByteArray::number(length) + "\r");
    // Moves well past the delay and drops the prompt, so that any output seen later could only be
    // an answer to the second message or to the AT.
    h.now = 2000;
    h.modem.takeDueOutput();
    h.modem.feed(pdu + "\x1a"); // the second message: no answer
    EXPECT_TRUE(h.modem.isSilent());
    h.modem.feed("AT\r");
    // Eight seconds after the last input there is still nothing: the silence covers plain commands
    // as well as messages.
    h.now = 10000;
    EXPECT_TRUE(h.modem.takeDueOutput().isEmpty());
}

// A conversation with the modem on a hand-driven clock. Each step sets the clock, sends its input and
// takes everything due at that moment.
struct PaceStep
{
    qint64 at; // the clock before the input
    // A command line; "CMGS" asks to send, "BODY" is the message and Ctrl-Z, "MSG" is both with the
    // prompt checked on the way, "PIPE" is both at once; "" sends nothing.
    const char *input;
    const char *answer; // all output due at `at` after the input
    // -2 serves as "do not check" because -1 is a real answer, meaning that no output is waiting.
    qint64 next = -2; // msUntilNextOutput() after the step, when not -2
};
struct PaceRecord
{
    // 0 for a message that was accepted.
    int cmsError;
    qint64 at; // milliseconds after the first record
};
struct PaceCase
{
    const char *name;
    // Changes the default options before the modem is made from them.
    std::function<void(sms::SimModemOptions &)> options;
    std::vector<PaceStep> steps;
    std::vector<PaceRecord> records;
};

// A table of data: the cases cover the SIM's identity and what a network or a SIM does to a run of
// messages: its pace, a cap on the SIM, the SIM going away.
std::vector<PaceCase> paceCapAndSimCases()
{
    const char *const accepted0 = "\r\n+CMGS: 0\r\n\r\nOK\r\n";
    const char *const accepted1 = "\r\n+CMGS: 1\r\n\r\nOK\r\n";
    const char *const barred = "\r\n+CMS ERROR: 8\r\n";
    // A missing SIM has two codes: 310 from the message commands, +CSCA? among them, and 10 from
    // +CPIN and +CIMI.
    const char *const noSimCms = "\r\n+CMS ERROR: 310\r\n";
    const char *const noSimCme = "\r\n+CME ERROR: 10\r\n";
    const char *const ok = "\r\nOK\r\n";
    // In the paced case with a delay of 1000, the message sent at 0 is answered at 1000, and the
    // AT fed at 999 waits behind it. The second message goes in at 1000 and is due at 2000. The
    // third, fed whole at 1500, is not looked at until 2000, when its prompt appears, and is
    // answered at 3000. Records carry the time a message was taken up, neither fed nor answered:
    // 0, 1000 and 2000.
    return {
        {"the IMSI, fixed by default",
         [](sms::SimModemOptions &) {},
         {{0, "AT+CIMI", "\r\n410010000000001\r\n\r\nOK\r\n"}, {0, "AT+CIMI=?", ok}},
         {}},
        {"the IMSI given",
         [](sms::SimModemOptions &o) { o.imsi = QStringLiteral("410069876543210"); },
         {{0, "AT+CIMI", "\r\n410069876543210\r\n\r\nOK\r\n"}},
         {}},
        {"a paced modem answers after its time and holds what comes meanwhile",
         [](sms::SimModemOptions &o) { o.delayMs = 1000; },
         {{0, "MSG", "", 1000},
          {999, "AT", "", 1},
          {1000, "", "\r\n+CMGS: 0\r\n\r\nOK\r\n\r\nOK\r\n", -1},
          {1000, "MSG", ""},
          // A host that does not wait: the third message while the second is still going out.
          {1500, "PIPE", "", 500},
          {2000, "", "\r\n+CMGS: 1\r\n\r\nOK\r\n\r\n> ", 1000},
          {2999, "", "", 1},
          {3000, "", "\r\n+CMGS: 2\r\n\r\nOK\r\n", -1}},
         {{0, 0}, {0, 1000}, {0, 2000}}},
        {"a paced modem paces a refusal from the network too",
         [](sms::SimModemOptions &o) {
             // The refusal is due only at 300, but its record says 0, when the message was taken
             // up.
             o.delayMs = 300;
             o.dailyCap = 0;
         },
         {{0, "MSG", "", 300}, {300, "", barred, -1}},
         {{8, 0}}},
        {"past the cap every message is barred, the SIM still there",
         [](sms::SimModemOptions &o) { o.dailyCap = 2; },
         {{0, "MSG", accepted0},
          {10, "MSG", accepted1},
          {20, "MSG", barred},
          {30, "MSG", barred},
          {40, "AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"}},
         {{0, 0}, {0, 10}, {8, 20}, {8, 30}}},
        {"a cap of 0 bars the first message",
         [](sms::SimModemOptions &o) { o.dailyCap = 0; },
         {{0, "MSG", barred}},
         {{8, 0}}},
        {"the SIM goes with the message after its last, and stays gone",
         [](sms::SimModemOptions &o) { o.simFailsAfter = 1; },
         {{0, "MSG", accepted0},
          {0, "AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
          {0, "AT+CIMI", "\r\n410010000000001\r\n\r\nOK\r\n"},
          {5, "MSG", noSimCms},
          {5, "AT+CPIN?", noSimCme},
          {5, "AT+CIMI", noSimCme},
          {5, "AT+CPIN=\"1234\"", noSimCme},
          {5, "AT+CIMI=?", ok},
          {5, "CMGS", noSimCms}, // no prompt any more
          {5, "AT+CSCA?", noSimCms},
          {5, "AT+CSQ", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"}},
         {{0, 0}, {310, 5}}},
        {"the SIM going comes before the cap, and without the pace",
         [](sms::SimModemOptions &o) {
             // The second message meets both limits at once. It gets 310 and not 8, so the SIM is
             // looked at before the cap, and the answer is due at once instead of 200 later.
             o.delayMs = 200;
             o.dailyCap = 1;
             o.simFailsAfter = 1;
         },
         {{0, "MSG", "", 200}, {200, "", accepted0, -1}, {200, "MSG", noSimCms, -1}},
         {{0, 0}, {310, 200}}},
    };
}

// Runs each case on a fresh modem, checking the output after each step and the records at the end.
TEST(SimModem, PaceCapAndSimConversations)
{
    int length = 0;
    const QByteArray pdu = pduFor(QStringLiteral("+923001234567"), QStringLiteral("Hi"), &length);
    const QByteArray cmgs = "AT+CMGS=" + QByteArray::number(length) + "\r";
    for (const PaceCase &c : paceCapAndSimCases()) {
        SCOPED_TRACE(c.name);
        sms::SimModemOptions o;
        c.options(o);
        // A record holds wall-clock time, fixed when the modem is made and moved on by the test's
        // clock. These two readings enclose that moment, so the first record can be checked
        // without knowing its exact time.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        Harness h(o);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        h.say("ATE0;+CMEE=1\r");
        for (const PaceStep &step : c.steps) {
            SCOPED_TRACE(testing::Message() << "at " << step.at << ": " << step.input);
            // The clock has to move before the input, since the modem reads it while handling the
            // bytes.
            h.now = step.at;
            const QByteArray input(step.input);
            QByteArray answer;
            if (input == "MSG") {
                // An assertion, because without the prompt the PDU would be taken for something
                // else and the later steps would mean nothing.
                ASSERT_EQ(h.say(cmgs), QByteArray("\r\n> "));
                answer = h.say(pdu + "\x1a");
            } else if (input == "CMGS") {
                answer = h.say(cmgs);
            } else if (input == "PIPE") {
                // Command and PDU arrive in a single feed, as from a host that does not wait for
                // the prompt.
                answer = h.say(cmgs + pdu + "\x1a");
            } else if (input == "BODY") {
                answer = h.say(pdu + "\x1a");
            } else {
                // An empty input feeds no bytes at all, not even a carriage return, and only
                // collects what has come due.
                answer = h.say(input.isEmpty() ? QByteArray() : input + "\r");
            }
            EXPECT_EQ(answer, QByteArray(step.answer));
            if (step.next != -2) {
                // Asked after the due output was taken, so it tells how long the rest still has to
                // wait.
                EXPECT_EQ(h.modem.msUntilNextOutput(), step.next);
            }
        }
        const QList<sms::SimRecord> &records = h.modem.records();
        // Must stop the test on a mismatch, since the loop below indexes both lists together.
        ASSERT_EQ(size_t(records.size()), c.records.size());
        for (int i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].cmsError, c.records[size_t(i)].cmsError) << "record " << i;
            // Only the distance from the first record is compared, because the absolute time
            // differs from run to run.
            EXPECT_EQ(records[i].at - records[0].at, c.records[size_t(i)].at) << "record " << i;
            EXPECT_EQ(records[i].modem, 0);
        }
        if (!records.isEmpty()) { // every first record comes at 0 on the clock: when the modem was made
            EXPECT_GE(records[0].at, before);
            EXPECT_LE(records[0].at, after);
        }
    }
}

// Two modems write to the same file, and each line has to say which of them took the message.
TEST(SimModem, RecordLinesNameTheModemAndTheTime)
{
    QTemporaryDir dir;
    sms::SimModemOptions o;
    o.recordPath = dir.filePath(QStringLiteral("record.jsonl"));
    // With this off the file still gets its lines, and it is the file that is checked here.
    o.keepRecords = false;
    o.dailyCap = 1;
    // Held by pointer because the modem's clock captures the address of its Harness; a Harness
    // moved when the vector grows would leave that clock reading freed memory.
    std::vector<std::unique_ptr<Harness>> modems;
    for (int i = 0; i < 2; ++i) {
        // Each Harness gets its own copy of the options, so changing the index here does not touch
        // the modem made before.
        o.index = i;
        modems.push_back(std::make_unique<Harness>(o));
        modems.back()->say("ATE0\r");
    }
    int length = 0;
    const QByteArray pdu = pduFor(QStringLiteral("03001234567"), QStringLiteral("Hi"), &length);
    // Modem 1 first, then modem 0 twice: each counts its own messages against its cap.
    const int order[] = {1, 0, 0};
    // References are counted per modem, so both first messages get 0. The third goes over modem
    // 0's cap of 1 and gets a plain ERROR, since +CMEE was never turned on, though its record
    // still holds the code 8.
    const char *const answers[] = {"\r\n+CMGS: 0\r\n\r\nOK\r\n", "\r\n+CMGS: 0\r\n\r\nOK\r\n",
                                   "\r\nERROR\r\n"};
    for (int i = 0; i < 3; ++i) {
        Harness &h = *modems[size_t(order[i])];
        // Each modem has its own clock, and only the one about to be used is moved: modem 1 to
        // 100, modem 0 to 200 and then 300.
        h.now = 100 * (i + 1);
        h.say("AT+CMGS=" + QByteArray::number(length) + "\r");
        EXPECT_EQ(h.say(pdu + "\x1a"), QByteArray(answers[i])) << i;
    }
    QFile f(o.recordPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3);
    QList<QJsonObject> records;
    for (const QByteArray &line : lines)
        records << QJsonDocument::fromJson(line).object();
    for (int i = 0; i < 3; ++i) {
        // The fallback of -1 keeps a missing key from passing as modem 0 or as error 0.
        EXPECT_EQ(records[i].value(QStringLiteral("modem")).toInt(-1), order[i]) << i;
        EXPECT_EQ(records[i].value(QStringLiteral("cmsError")).toInt(-1), i == 2 ? 8 : 0) << i;
        EXPECT_TRUE(records[i].value(QStringLiteral("at")).isDouble()) << i;
    }
    // Modem 0 took its two at 200 and 300 on its clock.
    EXPECT_EQ(records[2].value(QStringLiteral("at")).toInteger()
                  - records[1].value(QStringLiteral("at")).toInteger(),
              100);
}

// Checks only that something comes before the answer and that the answer still ends the output;
// what the codes say is left open.
TEST(SimModem, UnsolicitedCodesBeforeAnswers)
{
    sms::SimModemOptions o;
    o.urc = true;
    Harness h(o);
    // With echo off, the extra bytes counted below cannot be the command coming back.
    h.say("ATE0\r");
    const QByteArray answer = h.say("AT\r");
    EXPECT_TRUE(answer.endsWith("\r\nOK\r\n"));
    EXPECT_GT(answer.size(), QByteArray("\r\nOK\r\n").size());
}

// ---- the receiving side ------------------------------------------------------------------------------

} // namespace
