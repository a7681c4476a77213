// The simulated modem engine on its own (in-process, with a hand-driven clock).
#include "messaging/modem/atparser.h"
#include "messaging/pdu/smsdeliver.h"
#include "messaging/pdu/smspdu.h"
#include "messaging/sim/simmodem.h"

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

struct Harness
{
    qint64 now = 0;
    sms::SimModem modem;
    explicit Harness(sms::SimModemOptions o = {}) : modem(std::move(o), [this] { return now; }) {}
    QByteArray say(const QByteArray &bytes)
    {
        modem.feed(bytes);
        return modem.takeDueOutput();
    }
};

QByteArray pduFor(const QString &number, const QString &text, int *length)
{
    pdu::SubmitRequest r;
    r.destination = number;
    r.text = text;
    const pdu::EncodeResult e = pdu::encodeSubmit(r);
    *length = e.parts.value(0).tpduLength;
    return e.parts.value(0).hex;
}

TEST(SimModem, EchoesUntilEchoIsOff)
{
    Harness h;
    EXPECT_EQ(h.say("AT\r"), QByteArray("AT\r\r\nOK\r\n"));
    EXPECT_EQ(h.say("ATE0\r"), QByteArray("ATE0\r\r\nOK\r\n"));
    EXPECT_EQ(h.say("AT\r"), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(h.say("ATZ\r"), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(h.say("AT\r"), QByteArray("AT\r\r\nOK\r\n")); // ATZ restores echo
}

TEST(SimModem, ErrorReportModes)
{
    Harness h;
    h.say("ATE0\r");
    EXPECT_EQ(h.say("AT+CMGF=7\r"), QByteArray("\r\nERROR\r\n"));
    h.say("AT+CMEE=1\r");
    EXPECT_EQ(h.say("AT+CMGF=7\r"), QByteArray("\r\n+CMS ERROR: 303\r\n"));
    h.say("AT+CMEE=2\r");
    EXPECT_EQ(h.say("AT+CMGF=7\r"), QByteArray("\r\n+CMS ERROR: Operation not supported\r\n"));
    EXPECT_EQ(h.say("AT+NOSUCH\r"), QByteArray("\r\nERROR\r\n"));
}

TEST(SimModem, ThreeWrongPinsLockToPukAndPukUnlocks)
{
    sms::SimModemOptions o;
    o.pin = QStringLiteral("1234");
    Harness h(o);
    h.say("ATE0;+CMEE=1\r");
    EXPECT_TRUE(h.say("AT+CPIN?\r").contains("+CPIN: SIM PIN"));
    EXPECT_TRUE(h.say("AT+CIMI\r").contains("+CME ERROR: 11"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(h.say("AT+CPIN=\"0000\"\r").contains("+CME ERROR: 16"));
    EXPECT_TRUE(h.say("AT+CPIN?\r").contains("+CPIN: SIM PUK"));
    EXPECT_TRUE(h.say("AT+CPIN=\"1234\"\r").contains("+CME ERROR: 16"));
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
        sms::SimModemOptions o;
        if (c.pinLocked)
            o.pin = QStringLiteral("1234");
        Harness h(o);
        h.say("ATE0;+CMEE=1\r");
        EXPECT_EQ(h.say(QByteArray(c.command) + "\r"), QByteArray(c.answer));
    }
}

TEST(SimModem, AcceptsMessagesRecordsThemAndNumbersThem)
{
    QTemporaryDir dir;
    sms::SimModemOptions o;
    o.recordPath = dir.filePath(QStringLiteral("record.jsonl"));
    o.failures.insert(QStringLiteral("923009999999"), 38);
    Harness h(o);
    h.say("ATE0;+CMEE=1\r");
    int length = 0;
    const QByteArray pdu = pduFor(QStringLiteral("+923001234567"), QStringLiteral("Hello"), &length);
    EXPECT_EQ(h.say("AT+CMGS=" + QByteArray::number(length) + "\r"), QByteArray("\r\n> "));
    EXPECT_EQ(h.say(pdu + "\x1a"), QByteArray("\r\n+CMGS: 0\r\n\r\nOK\r\n"));
    h.say("AT+CMGS=" + QByteArray::number(length) + "\r");
    EXPECT_EQ(h.say(pdu + "\x1a"), QByteArray("\r\n+CMGS: 1\r\n\r\nOK\r\n"));

    const QByteArray failing = pduFor(QStringLiteral("+923009999999"), QStringLiteral("No"), &length);
    h.say("AT+CMGS=" + QByteArray::number(length) + "\r");
    EXPECT_EQ(h.say(failing + "\x1a"), QByteArray("\r\n+CMS ERROR: 38\r\n"));

    h.say("AT+CMGS=" + QByteArray::number(length + 1) + "\r"); // a length that does not fit the PDU
    EXPECT_EQ(h.say(failing + "\x1a"), QByteArray("\r\n+CMS ERROR: 304\r\n"));

    ASSERT_EQ(h.modem.records().size(), 3);
    EXPECT_EQ(h.modem.records()[0].destination, QStringLiteral("+923001234567"));
    EXPECT_EQ(h.modem.records()[0].text, QStringLiteral("Hello"));
    EXPECT_EQ(h.modem.records()[2].cmsError, 38);

    QFile f(o.recordPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(first.value(QStringLiteral("destination")).toString(), QStringLiteral("+923001234567"));
    EXPECT_EQ(first.value(QStringLiteral("text")).toString(), QStringLiteral("Hello"));
    EXPECT_EQ(first.value(QStringLiteral("reference")).toInt(), 0);
}

TEST(SimModem, DelaySplitSilenceAndBarePrompt)
{
    sms::SimModemOptions o;
    o.delayMs = 500;
    o.split = true;
    o.splitSize = 4;
    o.silentAfter = 1;
    o.barePrompt = true;
    o.noReference = true;
    Harness h(o);
    h.modem.feed("ATE0\r");
    QByteArray whole;
    int pieces = 0;
    while (h.modem.hasDueOutput()) {
        const QByteArray piece = h.modem.takeDueChunk();
        EXPECT_LE(piece.size(), 4); // pieces of four at most
        whole += piece;
        ++pieces;
    }
    EXPECT_EQ(whole, QByteArray("ATE0\r\r\nOK\r\n"));
    EXPECT_GE(pieces, 7);
    int length = 0;
    const QByteArray pdu = pduFor(QStringLiteral("03001234567"), QStringLiteral("Hi"), &length);
    EXPECT_EQ(h.say("AT+CMGS=" + QByteArray::number(length) + "\r"), QByteArray("\r\n>"));
    h.modem.feed(pdu + "\x1a");
    EXPECT_FALSE(h.modem.hasDueOutput());
    EXPECT_EQ(h.modem.msUntilNextOutput(), 500);
    h.now = 500;
    EXPECT_EQ(h.modem.takeDueOutput(), QByteArray("\r\nOK\r\n")); // accepted without a reference
    h.modem.feed("AT+CMGS=" + QByteArray::number(length) + "\r");
    h.now = 2000;
    h.modem.takeDueOutput();
    h.modem.feed(pdu + "\x1a"); // the second message: no answer
    EXPECT_TRUE(h.modem.isSilent());
    h.modem.feed("AT\r");
    h.now = 10000;
    EXPECT_TRUE(h.modem.takeDueOutput().isEmpty());
}

// A conversation with the modem on a hand-driven clock. Each step sets the clock, sends its input and
// takes everything due at that moment; the cases cover the SIM's identity and what a network or a SIM
// does to a run of messages: its pace, a cap on the SIM, the SIM going away.
TEST(SimModem, PaceCapAndSimConversations)
{
    struct Step
    {
        qint64 at; // the clock before the input
        // A command line; "CMGS" asks to send, "BODY" is the message and Ctrl-Z, "MSG" is both with the
        // prompt checked on the way, "PIPE" is both at once; "" sends nothing.
        const char *input;
        const char *answer; // all output due at `at` after the input
        qint64 next = -2; // msUntilNextOutput() after the step, when not -2
    };
    struct Record
    {
        int cmsError;
        qint64 at; // milliseconds after the first record
    };
    struct Case
    {
        const char *name;
        std::function<void(sms::SimModemOptions &)> options;
        std::vector<Step> steps;
        std::vector<Record> records;
    };
    const char *const accepted0 = "\r\n+CMGS: 0\r\n\r\nOK\r\n";
    const char *const accepted1 = "\r\n+CMGS: 1\r\n\r\nOK\r\n";
    const char *const prompt = "\r\n> ";
    const char *const barred = "\r\n+CMS ERROR: 8\r\n";
    const char *const noSimCms = "\r\n+CMS ERROR: 310\r\n";
    const char *const noSimCme = "\r\n+CME ERROR: 10\r\n";
    const char *const ok = "\r\nOK\r\n";
    const Case cases[] = {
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
             o.delayMs = 200;
             o.dailyCap = 1;
             o.simFailsAfter = 1;
         },
         {{0, "MSG", "", 200}, {200, "", accepted0, -1}, {200, "MSG", noSimCms, -1}},
         {{0, 0}, {310, 200}}},
    };
    int length = 0;
    const QByteArray pdu = pduFor(QStringLiteral("+923001234567"), QStringLiteral("Hi"), &length);
    const QByteArray cmgs = "AT+CMGS=" + QByteArray::number(length) + "\r";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sms::SimModemOptions o;
        c.options(o);
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        Harness h(o);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        h.say("ATE0;+CMEE=1\r");
        for (const Step &step : c.steps) {
            SCOPED_TRACE(testing::Message() << "at " << step.at << ": " << step.input);
            h.now = step.at;
            const QByteArray input(step.input);
            QByteArray answer;
            if (input == "MSG") {
                ASSERT_EQ(h.say(cmgs), QByteArray(prompt));
                answer = h.say(pdu + "\x1a");
            } else if (input == "CMGS") {
                answer = h.say(cmgs);
            } else if (input == "PIPE") {
                answer = h.say(cmgs + pdu + "\x1a");
            } else if (input == "BODY") {
                answer = h.say(pdu + "\x1a");
            } else {
                answer = h.say(input.isEmpty() ? QByteArray() : input + "\r");
            }
            EXPECT_EQ(answer, QByteArray(step.answer));
            if (step.next != -2) {
                EXPECT_EQ(h.modem.msUntilNextOutput(), step.next);
            }
        }
        const QList<sms::SimRecord> &records = h.modem.records();
        ASSERT_EQ(size_t(records.size()), c.records.size());
        for (int i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].cmsError, c.records[size_t(i)].cmsError) << "record " << i;
            EXPECT_EQ(records[i].at - records[0].at, c.records[size_t(i)].at) << "record " << i;
            EXPECT_EQ(records[i].modem, 0);
        }
        if (!records.isEmpty()) { // every first record comes at 0 on the clock: when the modem was made
            EXPECT_GE(records[0].at, before);
            EXPECT_LE(records[0].at, after);
        }
    }
}

TEST(SimModem, RecordLinesNameTheModemAndTheTime)
{
    QTemporaryDir dir;
    sms::SimModemOptions o;
    o.recordPath = dir.filePath(QStringLiteral("record.jsonl"));
    o.keepRecords = false;
    o.dailyCap = 1;
    std::vector<std::unique_ptr<Harness>> modems;
    for (int i = 0; i < 2; ++i) {
        o.index = i;
        modems.push_back(std::make_unique<Harness>(o));
        modems.back()->say("ATE0\r");
    }
    int length = 0;
    const QByteArray pdu = pduFor(QStringLiteral("03001234567"), QStringLiteral("Hi"), &length);
    // Modem 1 first, then modem 0 twice: each counts its own messages against its cap.
    const int order[] = {1, 0, 0};
    const char *const answers[] = {"\r\n+CMGS: 0\r\n\r\nOK\r\n", "\r\n+CMGS: 0\r\n\r\nOK\r\n",
                                   "\r\nERROR\r\n"};
    for (int i = 0; i < 3; ++i) {
        Harness &h = *modems[size_t(order[i])];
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
        EXPECT_EQ(records[i].value(QStringLiteral("modem")).toInt(-1), order[i]) << i;
        EXPECT_EQ(records[i].value(QStringLiteral("cmsError")).toInt(-1), i == 2 ? 8 : 0) << i;
        EXPECT_TRUE(records[i].value(QStringLiteral("at")).isDouble()) << i;
    }
    // Modem 0 took its two at 200 and 300 on its clock.
    EXPECT_EQ(records[2].value(QStringLiteral("at")).toInteger()
                  - records[1].value(QStringLiteral("at")).toInteger(),
              100);
}

TEST(SimModem, UnsolicitedCodesBeforeAnswers)
{
    sms::SimModemOptions o;
    o.urc = true;
    Harness h(o);
    h.say("ATE0\r");
    const QByteArray answer = h.say("AT\r");
    EXPECT_TRUE(answer.endsWith("\r\nOK\r\n"));
    EXPECT_GT(answer.size(), QByteArray("\r\nOK\r\n").size());
}

// ---- the receiving side ------------------------------------------------------------------------------

QString summary(const QByteArray &hex)
{
    pdu::StatusReport r;
    if (pdu::decodeStatusReport(hex, &r, nullptr)) {
        return QStringLiteral("[report mr=%1 st=0x%2 to=%3 after=%4s]")
            .arg(r.messageReference)
            .arg(r.status, 2, 16, QLatin1Char('0'))
            .arg(r.recipient)
            .arg(r.serviceCentreTime.secsTo(r.dischargeTime));
    }
    pdu::DeliverMessage d;
    if (pdu::decodeDeliver(hex, &d, nullptr)) {
        const QString part = d.isConcatenated()
                                 ? QStringLiteral(" %1/%2").arg(d.concat.sequence).arg(d.concat.total)
                                 : QString();
        return QStringLiteral("[sms from=%1%2 text=%3]").arg(d.sender, part, d.text);
    }
    return QStringLiteral("[undecodable ") + QString::fromLatin1(hex) + QLatin1Char(']');
}

// What the modem said, one line after the other joined by '|', each PDU decoded into a summary
// ("[report mr=0 st=0x41 to=+923001234567 after=2s]", "[sms from=+923001234567 2/3 text=...]"), and the
// length in the +CDS, +CMT, +CMGR or +CMGL line before it checked against the PDU and shown as '#'.
QString canonical(const QByteArray &output)
{
    QStringList out;
    int length = -1;
    for (const QByteArray &raw : output.split('\n')) {
        QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (length >= 0) {
            EXPECT_EQ(pdu::tpduLength(line), length) << line.constData();
            out << summary(line);
            length = -1;
            continue;
        }
        for (const char *prefix : {"+CDS: ", "+CMT: ", "+CMGR: ", "+CMGL: "}) {
            if (line.startsWith(prefix)) {
                const int comma = line.lastIndexOf(',');
                const int start = comma >= 0 ? comma + 1 : int(qstrlen(prefix));
                length = line.mid(start).toInt();
                line = line.left(start) + "#";
            }
        }
        out << QString::fromLatin1(line);
    }
    return out.join(QLatin1Char('|'));
}

QByteArray submitPdus(const QString &number, bool statusReport, bool twoParts, QList<int> *lengths)
{
    pdu::SubmitRequest r;
    r.destination = number;
    r.text = twoParts ? QString(200, QLatin1Char('a')) : QStringLiteral("Hi");
    r.kind = twoParts ? pdu::MessageKind::Multipart : pdu::MessageKind::Text;
    r.statusReport = statusReport;
    const pdu::EncodeResult e = pdu::encodeSubmit(r);
    QByteArray all;
    for (const pdu::SubmitPart &part : e.parts) {
        lengths->append(part.tpduLength);
        all += part.hex + '\n';
    }
    return all;
}

struct Step
{
    qint64 at; // the clock before the input
    // A command line, or: "MSG <number>" sends a message that asks for a status report ("PLAIN <number>"
    // one that does not, "LONG <number>" one in two parts that does), the prompt checked on the way;
    // "CMGS <number>" only asks to send it and "BODY <number>" gives its PDU; "RECV <json>" makes
    // messages arrive; "" sends nothing.
    const char *input;
    const char *output; // canonical() of everything due at `at` after the input
};

struct Conversation
{
    const char *name;
    std::function<void(sms::SimModemOptions &)> options; // after reportDelayMs = 2000
    std::vector<Step> steps;
    // The messages the host deleted: "<storage> <index> stat=<stat> <summary>".
    std::vector<const char *> deletions = {};
};

void converse(const Conversation &c)
{
    SCOPED_TRACE(c.name);
    sms::SimModemOptions o;
    o.reportDelayMs = 2000;
    c.options(o);
    Harness h(o);
    h.say("ATE0;+CMEE=1\r");
    for (const Step &step : c.steps) {
        const QByteArray input(step.input);
        SCOPED_TRACE(testing::Message() << "at " << step.at << ": " << step.input);
        h.now = step.at;
        const int space = input.indexOf(' ');
        const QByteArray verb = input.left(space);
        const QString argument = QString::fromUtf8(input.mid(space + 1));
        QByteArray answer;
        if (verb == "MSG" || verb == "PLAIN" || verb == "LONG" || verb == "CMGS" || verb == "BODY") {
            QList<int> lengths;
            const QList<QByteArray> pdus =
                submitPdus(argument, verb != "PLAIN", verb == "LONG", &lengths).trimmed().split('\n');
            for (int i = 0; i < pdus.size(); ++i) {
                const QByteArray cmgs = "AT+CMGS=" + QByteArray::number(lengths[i]) + "\r";
                if (verb == "CMGS") {
                    answer += h.say(cmgs);
                } else if (verb == "BODY") {
                    answer += h.say(pdus[i] + "\x1a");
                } else {
                    ASSERT_EQ(h.say(cmgs), QByteArray("\r\n> "));
                    answer += h.say(pdus[i] + "\x1a");
                }
            }
        } else if (verb == "RECV") {
            QList<sms::SimIncoming> messages;
            QString error;
            ASSERT_TRUE(sms::parseSimIncoming(input.mid(space + 1), &messages, &error))
                << error.toStdString();
            for (const sms::SimIncoming &m : messages)
                ASSERT_TRUE(h.modem.receive(m, &error)) << error.toStdString();
            answer = h.modem.takeDueOutput();
        } else {
            answer = h.say(input.isEmpty() ? QByteArray() : input + "\r");
        }
        EXPECT_EQ(canonical(answer).toStdString(), std::string(step.output));
    }
    std::vector<std::string> deleted;
    for (const sms::SimDeletion &d : h.modem.deletions()) {
        deleted.push_back(QStringLiteral("%1 %2 stat=%3 %4")
                              .arg(d.storage)
                              .arg(d.index)
                              .arg(d.stat)
                              .arg(summary(d.pdu))
                              .toStdString());
    }
    EXPECT_EQ(deleted, std::vector<std::string>(c.deletions.begin(), c.deletions.end()));
}

const auto kDefaults = [](sms::SimModemOptions &) {};

TEST(SimModemReceiving, StatusReportsAsAtCnmiAsks)
{
    const char *const sent0 = "+CMGS: 0|OK";
    const char *const sent1 = "+CMGS: 1|OK";
    const char *const report0 = "+CDS: #|[report mr=0 st=0x00 to=+923001234567 after=2s]";
    const Conversation cases[] = {
        {"delivered, handed over with +CDS (ds=1)",
         kDefaults,
         {{0, "AT+CNMI=2,1,0,1,0", "OK"},
          {0, "MSG +923001234567", sent0},
          {1999, "", ""},
          {2000, "", report0}}},
        {"failed for a number named without '+'",
         [](sms::SimModemOptions &o) {
             o.reportStatus.insert(QStringLiteral("923001234567"), sms::kSimReportFailed);
         },
         {{0, "AT+CNMI=2,1,0,1,0", "OK"},
          {0, "MSG +923001234567", sent0},
          {2000, "", "+CDS: #|[report mr=0 st=0x41 to=+923001234567 after=2s]"}}},
        {"pending for a number named with '+', sent to its digits alone",
         [](sms::SimModemOptions &o) {
             o.reportStatus.insert(QStringLiteral("+923001234569"), sms::kSimReportPending);
         },
         {{0, "AT+CNMI=2,1,0,1,0", "OK"},
          {0, "MSG 923001234569", sent0},
          {2000, "", "+CDS: #|[report mr=0 st=0x22 to=923001234569 after=2s]"}}},
        {"other numbers delivered",
         [](sms::SimModemOptions &o) {
             o.reportStatus.insert(QStringLiteral("+923001234567"), sms::kSimReportFailed);
         },
         {{0, "AT+CNMI=2,1,0,1,0", "OK"},
          {0, "MSG +923001234568", sent0},
          {100, "MSG +923001234567", sent1},
          {2000, "", "+CDS: #|[report mr=0 st=0x00 to=+923001234568 after=2s]"},
          {2100, "", "+CDS: #|[report mr=1 st=0x41 to=+923001234567 after=2s]"}}},
        {"stored with +CDSI (ds=2), listed and read",
         kDefaults,
         {{0, "AT+CNMI=2,1,0,2,0", "OK"},
          {0, "MSG +923001234567", sent0},
          {2000, "", "+CDSI: \"SM\",1"},
          {2000, "AT+CPMS?", "+CPMS: \"SM\",1,30,\"SM\",1,30,\"SM\",1,30|OK"},
          {2000, "AT+CMGL=4", "+CMGL: 1,0,,#|[report mr=0 st=0x00 to=+923001234567 after=2s]|OK"},
          {2000, "AT+CMGR=1", "+CMGR: 1,,#|[report mr=0 st=0x00 to=+923001234567 after=2s]|OK"}}},
        {"stored where AT+CPMS receives",
         kDefaults,
         {{0, "AT+CPMS=\"ME\",\"ME\",\"ME\"", "+CPMS: 0,100,0,100,0,100|OK"},
          {0, "AT+CNMI=2,1,0,2,0", "OK"},
          {0, "MSG +923001234567", sent0},
          {2000, "", "+CDSI: \"ME\",1"}}},
        {"ds=0: neither handed over nor kept",
         kDefaults,
         {{0, "MSG +923001234567", sent0},
          {2000, "", ""},
          {2000, "AT+CPMS?", "+CPMS: \"SM\",0,30,\"SM\",0,30,\"SM\",0,30|OK"}}},
        {"no report for a message that asks for none",
         kDefaults,
         {{0, "AT+CNMI=2,1,0,1,0", "OK"},
          {0, "PLAIN +923001234567", sent0},
          {2000, "", ""},
          {60000, "", ""}}},
        {"a long message: a report per part",
         kDefaults,
         {{0, "AT+CNMI=2,1,0,1,0", "OK"},
          {0, "LONG +923001234567", "+CMGS: 0|OK|+CMGS: 1|OK"},
          {2000, "",
           "+CDS: #|[report mr=0 st=0x00 to=+923001234567 after=2s]|+CDS: #|[report mr=1 st=0x00 "
           "to=+923001234567 after=2s]"}}},
        {"the send pace delays the report with the answer",
         [](sms::SimModemOptions &o) { o.delayMs = 1000; },
         {{0, "AT+CNMI=2,1,0,1,0", "OK"},
          {0, "MSG +923001234567", ""},
          {1000, "", sent0},
          {2999, "", ""},
          {3000, "", report0}}},
        {"mode 2 holds a report while the host writes a message",
         kDefaults,
         {{0, "AT+CNMI=2,1,0,1,0", "OK"},
          {0, "MSG +923001234567", sent0},
          {1990, "CMGS +923001234568", ">"},
          {2000, "", ""},
          {2010, "BODY +923001234568",
           "+CMGS: 1|OK|+CDS: #|[report mr=0 st=0x00 to=+923001234567 after=2s]"}}},
        {"mode 1 drops it then",
         kDefaults,
         {{0, "AT+CNMI=1,1,0,1,0", "OK"},
          {0, "MSG +923001234567", sent0},
          {1990, "CMGS +923001234568", ">"},
          {2000, "", ""},
          {2010, "BODY +923001234568", sent1},
          {4009, "", ""},
          {4010, "", "+CDS: #|[report mr=1 st=0x00 to=+923001234568 after=2s]"}}},
        {"mode 3 sends it at once",
         kDefaults,
         {{0, "AT+CNMI=3,1,0,1,0", "OK"},
          {0, "MSG +923001234567", sent0},
          {1990, "CMGS +923001234568", ">"},
          {2000, "", report0}}},
        {"mode 0 keeps reports until another mode flushes them, after its OK",
         kDefaults,
         {{0, "AT+CNMI=0,1,0,1,0", "OK"},
          {0, "MSG +923001234567", sent0},
          {2000, "", ""},
          {2500, "AT+CNMI=2,1,0,1,0", "OK|+CDS: #|[report mr=0 st=0x00 to=+923001234567 after=2s]"}}},
        {"or drops them with <bfr> 1",
         kDefaults,
         {{0, "AT+CNMI=0,1,0,1,0", "OK"},
          {0, "MSG +923001234567", sent0},
          {2000, "", ""},
          {2500, "AT+CNMI=2,1,0,1,1", "OK"},
          {9000, "", ""}}},
    };
    for (const Conversation &c : cases)
        converse(c);
}

TEST(SimModemReceiving, AcknowledgementsUnderCsms1)
{
    const char *const report0 = "+CDS: #|[report mr=0 st=0x00 to=+923001234567 after=2s]";
    const Conversation cases[] = {
        {"each +CDS waits for AT+CNMA, the next after its OK",
         kDefaults,
         {{0, "AT+CSMS=1", "+CSMS: 1,1,1|OK"},
          {0, "AT+CSMS?", "+CSMS: 1,1,1,1|OK"},
          {0, "AT+CNMI=2,1,0,1,0", "OK"},
          {0, "AT+CNMA", "+CMS ERROR: 340"},
          {0, "MSG +923001234567", "+CMGS: 0|OK"},
          {0, "MSG +923001234568", "+CMGS: 1|OK"},
          {2000, "", report0},
          {2500, "AT+CNMA", "OK|+CDS: #|[report mr=1 st=0x00 to=+923001234568 after=2s]"},
          {2600, "AT+CNMA=0", "OK"},
          {2700, "AT+CNMA", "+CMS ERROR: 340"}}},
        {"under AT+CSMS=0 nothing waits and nothing is acknowledged",
         kDefaults,
         {{0, "AT+CNMI=2,1,0,1,0", "OK"},
          {0, "MSG +923001234567", "+CMGS: 0|OK"},
          {0, "MSG +923001234568", "+CMGS: 1|OK"},
          {2000, "",
           "+CDS: #|[report mr=0 st=0x00 to=+923001234567 after=2s]|+CDS: #|[report mr=1 st=0x00 "
           "to=+923001234568 after=2s]"},
          {2000, "AT+CNMA", "+CMS ERROR: 340"}}},
        {"RP-ERROR acknowledges too; an acknowledgement PDU is not taken",
         kDefaults,
         {{0, "AT+CSMS=1;+CNMI=2,1,0,1,0", "+CSMS: 1,1,1|OK"},
          {0, "MSG +923001234567", "+CMGS: 0|OK"},
          {2000, "", report0},
          {2000, "AT+CNMA=3", "+CMS ERROR: 304"},
          {2000, "AT+CNMA=1,2", "+CMS ERROR: 303"},
          {2000, "AT+CNMA=2", "OK"},
          {2000, "AT+CNMA=2", "+CMS ERROR: 340"}}},
        {"unacknowledged for 15 s: routing stops",
         kDefaults,
         {{0, "AT+CSMS=1;+CNMI=2,1,0,1,0", "+CSMS: 1,1,1|OK"},
          {0, "MSG +923001234567", "+CMGS: 0|OK"},
          {0, "MSG +923001234568", "+CMGS: 1|OK"},
          {2000, "", report0},
          {16999, "AT+CNMI?", "+CNMI: 2,1,0,1,0|OK"},
          {17000, "AT+CNMI?", "+CNMI: 2,0,0,0,0|OK"},
          {17000, "AT+CNMA", "+CMS ERROR: 340"},
          {17000, "AT+CPMS?", "+CPMS: \"SM\",0,30,\"SM\",0,30,\"SM\",0,30|OK"},
          {17000, "MSG +923001234567", "+CMGS: 2|OK"},
          {30000, "", ""}}},
        {"a message handed over with +CMT waits the same; one never acknowledged is stored",
         kDefaults,
         {{0, "AT+CSMS=1;+CNMI=2,2,0,0,0", "+CSMS: 1,1,1|OK"},
          {0, R"(RECV {"from":"+923001234567","text":"One"}
{"from":"+923001234567","text":"Two"})",
           "+CMT: ,#|[sms from=+923001234567 text=One]"},
          {100, "AT+CNMA", "OK|+CMT: ,#|[sms from=+923001234567 text=Two]"},
          {15099, "AT+CMGL=4", "OK"},
          {15100, "AT+CMGL=4", "+CMGL: 1,0,,#|[sms from=+923001234567 text=Two]|OK"}}},
    };
    for (const Conversation &c : cases)
        converse(c);
}

sms::SimIncoming incoming(const QString &from, const QString &text, int modem = -1)
{
    sms::SimIncoming m;
    m.from = from;
    m.text = text;
    m.modem = modem;
    return m;
}

TEST(SimModemReceiving, MessagesStoredReadListedAndDeleted)
{
    const char *const one = R"(RECV {"from":"+923001234567","text":"One"})";
    const char *const four = R"(RECV {"from":"+923001234567","text":"One"}
{"from":"03001234568","text":"Two"}
{"from":"Brenvik","text":"Three"}
{"from":"+923001234567","text":"Four"})";
    const char *const announced4 = "+CMTI: \"SM\",1|+CMTI: \"SM\",2|+CMTI: \"SM\",3|+CMTI: \"SM\",4";
    const Conversation cases[] = {
        {"announced, read, read again",
         kDefaults,
         {{0, one, "+CMTI: \"SM\",1"},
          {0, "AT+CMGR=1", "+CMGR: 0,,#|[sms from=+923001234567 text=One]|OK"},
          {0, "AT+CMGR=1", "+CMGR: 1,,#|[sms from=+923001234567 text=One]|OK"},
          {0, "AT+CMGR=2", "+CMS ERROR: 321"},
          {0, "AT+CMGR=x", "+CMS ERROR: 304"},
          {0, "AT+CMGF=1;+CMGR=1", "+CMS ERROR: 303"}}},
        {"listed by status; a listed unread message becomes read",
         kDefaults,
         {{0, four, announced4},
          {0, "AT+CMGR=2", "+CMGR: 0,,#|[sms from=03001234568 text=Two]|OK"},
          {0, "AT+CMGL",
           "+CMGL: 1,0,,#|[sms from=+923001234567 text=One]|+CMGL: 3,0,,#|[sms from=Brenvik text=Three]|"
           "+CMGL: 4,0,,#|[sms from=+923001234567 text=Four]|OK"},
          {0, "AT+CMGL=0", "OK"},
          {0, "AT+CMGL=1",
           "+CMGL: 1,1,,#|[sms from=+923001234567 text=One]|+CMGL: 2,1,,#|[sms from=03001234568 text=Two]|"
           "+CMGL: 3,1,,#|[sms from=Brenvik text=Three]|+CMGL: 4,1,,#|[sms from=+923001234567 text=Four]|OK"},
          {0, "AT+CMGL=2", "OK"},
          {0, "AT+CMGL=5", "+CMS ERROR: 304"}}},
        {"deleted one at a time, the read ones, then all",
         kDefaults,
         {{0, four, announced4},
          {0, "AT+CMGR=1", "+CMGR: 0,,#|[sms from=+923001234567 text=One]|OK"},
          {0, "AT+CMGR=3", "+CMGR: 0,,#|[sms from=Brenvik text=Three]|OK"},
          {0, "AT+CMGD=2", "OK"},
          {0, "AT+CMGD=2", "+CMS ERROR: 321"},
          {0, "AT+CMGD=0,1", "OK"},
          {0, "AT+CMGL=4", "+CMGL: 4,0,,#|[sms from=+923001234567 text=Four]|OK"},
          {0, R"(RECV {"from":"+923001234567","text":"Five"})", "+CMTI: \"SM\",1"}, // the lowest free index
          {0, "AT+CMGD=1,5", "+CMS ERROR: 304"},
          {0, "AT+CMGD=one", "+CMS ERROR: 304"},
          {0, "AT+CMGD", "+CMS ERROR: 321"},
          {0, "AT+CMGD=99,4", "OK"},
          {0, "AT+CMGL=4", "OK"},
          {0, "AT+CPMS?", "+CPMS: \"SM\",0,30,\"SM\",0,30,\"SM\",0,30|OK"}},
         {"SM 2 stat=0 [sms from=03001234568 text=Two]", "SM 1 stat=1 [sms from=+923001234567 text=One]",
          "SM 3 stat=1 [sms from=Brenvik text=Three]", "SM 1 stat=0 [sms from=+923001234567 text=Five]",
          "SM 4 stat=1 [sms from=+923001234567 text=Four]"}},
        {"<delflag> 2 and 3 delete the read ones as 1 does: no sent or unsent message is stored",
         kDefaults,
         {{0, four, announced4},
          {0, "AT+CMGR=4", "+CMGR: 0,,#|[sms from=+923001234567 text=Four]|OK"},
          {0, "AT+CMGD=0,2", "OK"},
          {0, "AT+CMGR=2", "+CMGR: 0,,#|[sms from=03001234568 text=Two]|OK"},
          {0, "AT+CMGD=,3", "OK"},
          {0, "AT+CMGL=4",
           "+CMGL: 1,0,,#|[sms from=+923001234567 text=One]|+CMGL: 3,0,,#|[sms from=Brenvik text=Three]|OK"}},
         {"SM 4 stat=1 [sms from=+923001234567 text=Four]", "SM 2 stat=1 [sms from=03001234568 text=Two]"}},
        {"mt=0 stores without a word, mt=2 hands over with +CMT and stores nothing",
         kDefaults,
         {{0, "AT+CNMI=2,0,0,0,0", "OK"},
          {0, one, ""},
          {0, "AT+CNMI=2,2,0,0,0", "OK"},
          {0, R"(RECV {"from":"+923001234567","text":"Two"})", "+CMT: ,#|[sms from=+923001234567 text=Two]"},
          {0, "AT+CMGL=4", "+CMGL: 1,0,,#|[sms from=+923001234567 text=One]|OK"}}},
        {"mode 2 holds +CMTI while the host writes a message, mode 0 until it leaves mode 0",
         kDefaults,
         {{0, "CMGS +923001234568", ">"},
          {0, one, ""},
          {0, "BODY +923001234568", "+CMGS: 0|OK|+CMTI: \"SM\",1"},
          {0, "AT+CNMI=0,1,0,0,0", "OK"},
          {0, R"(RECV {"from":"+923001234567","text":"Two"})", ""},
          {0, "AT+CNMI=3", "OK|+CMTI: \"SM\",2"}}},
        {"memories: ME, and MT as SM and ME together",
         kDefaults,
         {{0, "AT+CPMS=?", "+CPMS: (\"SM\",\"ME\",\"MT\"),(\"SM\",\"ME\",\"MT\"),(\"SM\",\"ME\",\"MT\")|OK"},
          {0, one, "+CMTI: \"SM\",1"},
          {0, "AT+CPMS=\"ME\",\"ME\",\"ME\"", "+CPMS: 0,100,0,100,0,100|OK"},
          {0, "AT+CMGR=1", "+CMS ERROR: 321"},
          {0, R"(RECV {"from":"+923001234567","text":"Two"})", "+CMTI: \"ME\",1"},
          {0, "AT+CPMS=\"MT\",\"SM\",\"MT\"", "+CPMS: 2,130,1,30,2,130|OK"},
          {0, "AT+CMGL=4",
           "+CMGL: 1,0,,#|[sms from=+923001234567 text=One]|+CMGL: 31,0,,#|[sms from=+923001234567 "
           "text=Two]|OK"},
          {0, R"(RECV {"from":"+923001234567","text":"Three"})", "+CMTI: \"MT\",2"},
          {0, "AT+CMGD=31", "OK"},
          {0, "AT+CPMS?", "+CPMS: \"MT\",2,130,\"SM\",2,30,\"MT\",2,130|OK"},
          {0, "AT+CPMS=\"SR\"", "+CMS ERROR: 302"},
          {0, "AT+CPMS=sm", "+CPMS: 2,30,2,30,2,130|OK"},
          {0, "AT+CMGR=2", "+CMGR: 0,,#|[sms from=+923001234567 text=Three]|OK"}},
         {"MT 31 stat=1 [sms from=+923001234567 text=Two]"}},
        {"held from the start, unannounced; the modem's own only",
         [](sms::SimModemOptions &o) {
             o.inbox = {incoming(QStringLiteral("+923001234567"), QStringLiteral("One")),
                        incoming(QStringLiteral("+923001234567"), QStringLiteral("For modem 1"), 1),
                        incoming(QStringLiteral("+923001234567"), QStringLiteral("Two"), 0)};
         },
         {{0, "", ""},
          {0, "AT+CMGL=4",
           "+CMGL: 1,0,,#|[sms from=+923001234567 text=One]|+CMGL: 2,0,,#|[sms from=+923001234567 "
           "text=Two]|OK"}}},
        {"a full memory: the network keeps the rest until there is room",
         [](sms::SimModemOptions &o) {
             for (int i = 1; i <= 31; ++i)
                 o.inbox.append(
                     incoming(QStringLiteral("+923001234567"), QStringLiteral("Message %1").arg(i)));
         },
         {{0, "AT+CPMS?", "+CPMS: \"SM\",30,30,\"SM\",30,30,\"SM\",30,30|OK"},
          {0, "AT+CMGR=30", "+CMGR: 0,,#|[sms from=+923001234567 text=Message 30]|OK"},
          {0, "AT+CMGD=1", "OK|+CMTI: \"SM\",1"},
          {0, "AT+CMGR=1", "+CMGR: 0,,#|[sms from=+923001234567 text=Message 31]|OK"}},
         {"SM 1 stat=0 [sms from=+923001234567 text=Message 1]"}},
        {"settings checked on the way in",
         kDefaults,
         {{0, "AT+CNMI?", "+CNMI: 2,1,0,0,0|OK"},
          {0, "AT+CNMI=4", "+CMS ERROR: 303"},
          {0, "AT+CNMI=2,1,1", "+CMS ERROR: 303"},
          {0, "AT+CNMI=2,1,0,0,0,0", "+CMS ERROR: 303"},
          {0, "AT+CNMI=,,,2", "OK"},
          {0, "AT+CNMI?", "+CNMI: 2,1,0,2,0|OK"},
          {0, "AT+CSMS=2", "+CMS ERROR: 303"},
          {0, "AT+CSMS?", "+CSMS: 0,1,1,1|OK"},
          {0, "AT+CPMS=", "+CMS ERROR: 304"},
          {0, "AT+CPMS=\"SM\",\"SM\",\"SM\",\"SM\"", "+CMS ERROR: 304"}}},
    };
    for (const Conversation &c : cases)
        converse(c);
}

// Long replies as they arrive: the parts in the order given, each a PDU of its own that decodes back,
// and the text whole again once joined.
TEST(SimModemReceiving, LongRepliesStoredInAnyOrderListAndJoin)
{
    const QString urdu = QString::fromUtf8("آپ کا پیغام مل گیا، شکریہ۔ ");
    const QString euros = QStringLiteral("Price 5€ [ok] ");
    struct Case
    {
        const char *name;
        QString coding;
        QString text;
        int parts;
        bool ref16;
        QList<int> order;
        pdu::UserDataCoding want;
        int wantParts;
    };
    const Case cases[] = {
        {"three UCS2 parts, stored out of order",
         QStringLiteral("ucs2"),
         urdu.repeated(7),
         3,
         false,
         {2, 0, 1},
         pdu::UserDataCoding::Ucs2,
         3},
        {"UCS2 chosen for a text outside the alphabet, split as it needs",
         QString(),
         urdu.repeated(6),
         0,
         false,
         {},
         pdu::UserDataCoding::Ucs2,
         3},
        {"GSM 7-bit, an escape counted as two septets, 16-bit reference",
         QString(),
         euros.repeated(25),
         0,
         true,
         {1, 2, 0},
         pdu::UserDataCoding::Gsm7,
         3},
        {"8-bit data in two parts, the last first",
         QStringLiteral("8bit"),
         QString(200, QChar(0xE9)),
         2,
         false,
         {1, 0},
         pdu::UserDataCoding::Data8,
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        sms::SimModemOptions o;
        o.recordPath = dir.filePath(QStringLiteral("record.jsonl"));
        Harness h(o);
        h.say("ATE0\r");
        sms::SimIncoming m = incoming(QStringLiteral("+923001234567"), c.text);
        m.coding = c.coding;
        m.parts = c.parts;
        m.ref16 = c.ref16;
        m.order = c.order;
        m.scts = QDateTime(QDate(2024, 5, 1), QTime(10, 30), Qt::OffsetFromUTC, 5 * 3600);
        QString error;
        ASSERT_TRUE(h.modem.receive(m, &error)) << error.toStdString();
        QByteArrayList announced;
        for (const QByteArray &line : h.modem.takeDueOutput().split('\n')) {
            if (!line.trimmed().isEmpty())
                announced << line;
        }
        ASSERT_EQ(announced.size(), c.wantParts);
        for (int i = 0; i < announced.size(); ++i) {
            QByteArray storage;
            int index = 0;
            ASSERT_TRUE(at::parseNewMessageIndication(announced[i], &storage, &index))
                << announced[i].constData();
            EXPECT_EQ(storage, QByteArray("SM"));
            EXPECT_EQ(index, i + 1);
        }

        const QList<QByteArray> listing = h.say("AT+CMGL=4\r").split('\n');
        pdu::Reassembler joiner;
        pdu::DeliverMessage whole;
        QByteArrayList read;
        int listed = 0;
        for (int i = 0; i + 1 < listing.size(); ++i) {
            int index = 0;
            int stat = -1;
            QByteArray alpha;
            int length = 0;
            if (!at::parseListHeader(listing[i], &index, &stat, &alpha, &length))
                continue;
            const QByteArray hex = listing[i + 1].trimmed();
            SCOPED_TRACE(index);
            EXPECT_EQ(stat, 0);
            EXPECT_EQ(pdu::tpduLength(hex), length);
            pdu::DeliverMessage part;
            ASSERT_TRUE(pdu::decodeDeliver(hex, &part, &error)) << error.toStdString();
            EXPECT_EQ(part.sender, QStringLiteral("+923001234567"));
            EXPECT_EQ(part.timestamp, m.scts);
            EXPECT_EQ(part.timestamp.offsetFromUtc(), 5 * 3600);
            EXPECT_EQ(part.coding(), c.want);
            EXPECT_EQ(part.concat.total, c.wantParts);
            EXPECT_EQ(part.concat.sixteenBit, c.ref16);
            // Index i holds the part the order names i-th.
            EXPECT_EQ(part.concat.sequence, (c.order.isEmpty() ? index - 1 : c.order[index - 1]) + 1);
            const bool done = joiner.add(part, &whole);
            EXPECT_EQ(done, ++listed == c.wantParts);
            read << hex;
        }
        EXPECT_EQ(listed, c.wantParts);
        EXPECT_EQ(whole.text, c.text);
        EXPECT_TRUE(joiner.isEmpty());

        // What was read is exactly what is deleted, in the record file too.
        EXPECT_EQ(h.say("AT+CMGD=1,1\r"), QByteArray("\r\nOK\r\n"));
        QFile f(o.recordPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArrayList deleted;
        for (const QByteArray &line : f.readAll().trimmed().split('\n')) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            EXPECT_EQ(e.value(QStringLiteral("event")).toString(), QStringLiteral("deleted"));
            EXPECT_EQ(e.value(QStringLiteral("stat")).toInt(-1), 1);
            EXPECT_EQ(e.value(QStringLiteral("index")).toInt(), deleted.size() + 1);
            deleted << e.value(QStringLiteral("pdu")).toString().toLatin1();
        }
        EXPECT_EQ(deleted, read);
    }
}

TEST(SimModemReceiving, ParsesInboxFiles)
{
    struct Case
    {
        const char *name;
        const char *json;
        const char *error; // empty: parsed
        int count = 0;
    };
    const Case cases[] = {
        {"JSON lines, blank ones skipped",
         "{\"from\":\"+923001234567\",\"text\":\"One\"}\n\n{\"from\":\"Bank\",\"text\":\"Two\",\"modem\":2}"
         "\n",
         "", 2},
        {"a JSON array with every field",
         R"([{"from":"+923001234567","text":"Hello there","coding":"ucs2","parts":2,"ref16":true,"order":[1,0],"scts":"2024-05-01T10:30:00+05:00","modem":0}])",
         "", 1},
        {"an empty array", "[]", "", 0},
        {"an unknown field", R"({"from":"1","text":"x","part":2})", "message 1: unknown field \"part\""},
        {"no sender", R"({"text":"x"})", "message 1: \"from\" wants a string"},
        {"an empty sender", R"({"from":"","text":"x"})", "message 1: \"from\" is empty"},
        {"no text", R"({"from":"1"})", "message 1: \"text\" wants a string"},
        {"an unknown coding", R"({"from":"1","text":"x","coding":"latin1"})",
         "message 1: \"coding\" wants gsm7, ucs2 or 8bit, got latin1"},
        {"no parts", R"({"from":"1","text":"x","parts":0})",
         "message 1: \"parts\" wants a whole number from 1 to 255"},
        {"half a part", R"({"from":"1","text":"x","parts":1.5})",
         "message 1: \"parts\" wants a whole number from 1 to 255"},
        {"more parts than characters", R"({"from":"1","text":"xy","parts":3})",
         "message 1: a text of 2 characters cannot fill 3 parts"},
        {"too long for one part",
         R"([{"from":"1","text":"x"},{"from":"1","text":"€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€","parts":1}])",
         "message 2: a text of 162 septets does not fit one message (160)"},
        {"an order that misses a part", R"({"from":"1","text":"xyz","parts":3,"order":[0,1,1]})",
         "message 1: \"order\" must name each of the 3 parts (0 to 2) once"},
        {"an order for one part", R"({"from":"1","text":"xyz","order":[1]})",
         "message 1: \"order\" must name each of the 1 parts (0 to 0) once"},
        {"a character outside the alphabet in GSM 7-bit", R"({"from":"1","text":"ok ✓","coding":"gsm7"})",
         "message 1: TP-UD: U+2713 is not in the GSM 7-bit alphabet"},
        {"a time that is none", R"({"from":"1","text":"x","scts":"yesterday"})",
         "message 1: \"scts\" wants an ISO 8601 time such as 2024-05-01T10:30:00+05:00"},
        {"a time out of the two digits of a year", R"({"from":"1","text":"x","scts":"1999-12-31T23:00:00Z"})",
         "message 1: TP-SCTS: year 1999 outside 2000-2099"},
        {"a negative modem", R"({"from":"1","text":"x","modem":-1})",
         "message 1: \"modem\" wants a modem index from 0"},
        {"a broken line", "{\"from\":\"1\",\"text\":\"x\"}\n{\"from\":", "line 2: unterminated object"},
        {"a line that is no object", "[1]\n", "message 1: no JSON object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<sms::SimIncoming> messages;
        QString error;
        const bool ok = sms::parseSimIncoming(QByteArray(c.json), &messages, &error);
        EXPECT_EQ(error.toStdString(), std::string(c.error));
        EXPECT_EQ(ok, error.isEmpty());
        if (ok) {
            EXPECT_EQ(messages.size(), c.count);
        }
    }
    QList<sms::SimIncoming> messages;
    ASSERT_TRUE(sms::parseSimIncoming(
        R"([{"from":"+923001234567","text":"Hi","coding":"8bit","parts":1,"ref16":true,"order":[0],"scts":"2024-05-01T10:30:00","modem":3}])",
        &messages, nullptr));
    ASSERT_EQ(messages.size(), 1);
    sms::SimIncoming want = incoming(QStringLiteral("+923001234567"), QStringLiteral("Hi"), 3);
    want.coding = QStringLiteral("8bit");
    want.parts = 1;
    want.ref16 = true;
    want.order = {0};
    want.scts = QDateTime(QDate(2024, 5, 1), QTime(10, 30), Qt::UTC); // no offset: UTC
    EXPECT_EQ(messages[0], want);
}

} // namespace
