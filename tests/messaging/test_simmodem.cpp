// The simulated modem engine on its own (in-process, with a hand-driven clock).
#include "messaging/pdu/smspdu.h"
#include "messaging/simmodem.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

} // namespace
