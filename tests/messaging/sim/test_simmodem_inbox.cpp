// The simulated modem engine on its own, receiving: messages stored, listed, read and deleted, long
// replies, inbox files.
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

// The default of -1 names no modem: among the messages held from the start, one with -1 and one
// with 0 both land in the modem under test, while one with 1 does not. Inbox files cannot spell
// -1, because the parser rejects a negative index.
sms::SimIncoming incoming(const QString &from, const QString &text, int modem = -1)
{
    // Coding, parts, reference size, order and timestamp keep their defaults here, so a caller
    // that needs them sets them on the returned value.
    sms::SimIncoming m;
    m.from = from;
    m.text = text;
    m.modem = modem;
    return m;
}

// A table of data: messages announced, stored, read, listed and deleted, and the settings that steer them.
std::vector<Conversation> storedReadListedAndDeletedConversations()
{
    // The words after RECV are inbox text in the same JSON form that parseSimIncoming reads.
    const char *const one = R"(RECV {"from":"+923001234567","text":"One"})";
    // One JSON object per line makes four messages in a single step. The senders cover an
    // international number, a national one and a name, and each must come back as written. The
    // first and last share a sender, so only text and index tell them apart.
    const char *const four = R"(RECV {"from":"+923001234567","text":"One"}
{"from":"03001234568","text":"Two"}
{"from":"Brenvik","text":"Three"}
{"from":"+923001234567","text":"Four"})";
    // Holds for an empty SIM memory, where four messages take indexes 1 to 4 in arrival order. The
    // bar separates expected lines of output.
    const char *const announced4 = "+CMTI: \"SM\",1|+CMTI: \"SM\",2|+CMTI: \"SM\",3|+CMTI: \"SM\",4";
    // Steps in a row build on one another, so their order matters: a read or a listing turns
    // status 0 into 1, and later steps expect that. In the memories row, MT numbers the 30 SIM
    // slots first, so ME index 1 appears as 31. "Three" then arrives as MT 2, which is SIM slot 2,
    // and AT+CMGR=2 finds it there after the switch back to SM. The last list of a row gives the
    // deletions in order, with the status held at that moment: "Five" goes with stat=0 because it
    // was not read before AT+CMGD=99,4.
    return {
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
             // The message for modem 1 takes no index, so "Two" sits at 2 and not at 3. The empty
             // first step checks that nothing is announced for messages already held.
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
             // One more than the SIM's 30 places. Message 31 waits outside the memory, which is
             // why AT+CPMS? shows 30 of 30. Deleting index 1 lets it in at that same index,
             // announced after the OK.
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
}

TEST(SimModemReceiving, MessagesStoredReadListedAndDeleted)
{
    for (const Conversation &c : storedReadListedAndDeletedConversations())
        converse(c);
}

// One row of input for receive() together with what the listing must show. The order list and the
// expected part count have to agree, since the checks index the list by storage position.
struct LongReply
{
    const char *name;
    // Empty leaves the choice of coding to the simulator.
    QString coding;
    QString text;
    // Zero lets the length of the text decide the split; wantParts then holds the count that must
    // result.
    int parts;
    bool ref16;
    // Part numbers from 0, in the order they are stored; empty means the natural order. With {2,
    // 0, 1}, index 1 holds the third part, index 2 the first and index 3 the second.
    QList<int> order;
    pdu::UserDataCoding want;
    int wantParts;
};

// A table of data: long replies in each coding, split as asked or as they need, stored in any order.
std::vector<LongReply> longReplyCases()
{
    // 27 characters, all but the spaces outside the GSM alphabet. Six copies make 162 characters,
    // and a UCS2 part with a joining header holds 67, so two parts (134) are too few and three are
    // needed.
    const QString urdu = QString::fromUtf8("آپ کا پیغام مل گیا، شکریہ۔ ");
    // 14 characters but 17 septets, because the euro sign and both brackets each need an escape.
    // Repeated 25 times that is 425 septets; with a 16-bit reference a part holds 152, so two
    // parts (304) fall short and three suffice.
    const QString euros = QStringLiteral("Price 5€ [ok] ");
    // In the 8-bit row each character is one octet: 200 octets exceed the 140 of a single message
    // but fit two parts of up to 134.
    return {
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
}

// Each part announced with +CMTI, at indexes 1, 2, ... of the SIM's memory.
void checkAnnounced(Harness &h, int wantParts)
{
    // Runs straight after receive() and before the next command, so the output drained here holds
    // the announcements and no command's answer.
    QByteArrayList announced;
    for (const QByteArray &line : h.modem.takeDueOutput().split('\n')) {
        // Result lines are framed by CR LF on both sides, so splitting at LF leaves blank pieces
        // that must not be counted.
        if (!line.trimmed().isEmpty())
            announced << line;
    }
    // A fatal failure here leaves only this helper; the caller's ASSERT_NO_FATAL_FAILURE is what
    // ends the test.
    ASSERT_EQ(announced.size(), wantParts);
    for (int i = 0; i < announced.size(); ++i) {
        QByteArray storage;
        int index = 0;
        ASSERT_TRUE(at::parseNewMessageIndication(announced[i], &storage, &index))
            << announced[i].constData();
        EXPECT_EQ(storage, QByteArray("SM"));
        // Indexes follow the order of storing, not the part numbers: even when the last part comes
        // first, it is announced at 1.
        EXPECT_EQ(index, i + 1);
    }
}

// Each part listed is a PDU of its own that decodes back, and the text is whole again once joined;
// `read` gets the PDUs as listed.
void checkListedAndJoined(Harness &h, const LongReply &c, const QDateTime &scts, QByteArrayList *read)
{
    // Status 4 asks for all messages. Listing also marks the unread ones as read, and the deletion
    // check that follows depends on this.
    const QList<QByteArray> listing = h.say("AT+CMGL=4\r").split('\n');
    pdu::Reassembler joiner;
    pdu::DeliverMessage whole;
    QString error;
    int listed = 0;
    // A header is useful only with the PDU on the line after it, so the loop stops one line early
    // and i + 1 stays in range.
    for (int i = 0; i + 1 < listing.size(); ++i) {
        int index = 0;
        int stat = -1;
        QByteArray alpha;
        int length = 0;
        // PDU lines, blanks and the final OK do not parse as headers and are passed over.
        if (!at::parseListHeader(listing[i], &index, &stat, &alpha, &length))
            continue;
        const QByteArray hex = listing[i + 1].trimmed();
        SCOPED_TRACE(index);
        // The listing shows the status from before it was made, so a first listing prints 0 even
        // though the message is read from then on.
        EXPECT_EQ(stat, 0);
        // The length in a header counts the octets of the TPDU without the service centre address
        // in front of it, so it is not simply half the hex digits.
        EXPECT_EQ(pdu::tpduLength(hex), length);
        pdu::DeliverMessage part;
        ASSERT_TRUE(pdu::decodeDeliver(hex, &part, &error)) << error.toStdString();
        EXPECT_EQ(part.sender, QStringLiteral("+923001234567"));
        EXPECT_EQ(part.timestamp, scts);
        // QDateTime equality compares instants: 10:30 at +05:00 equals 05:30 UTC. The offset
        // therefore needs a check of its own.
        EXPECT_EQ(part.timestamp.offsetFromUtc(), 5 * 3600);
        EXPECT_EQ(part.coding(), c.want);
        EXPECT_EQ(part.concat.total, c.wantParts);
        EXPECT_EQ(part.concat.sixteenBit, c.ref16);
        // Index i holds the part the order names i-th.
        EXPECT_EQ(part.concat.sequence, (c.order.isEmpty() ? index - 1 : c.order[index - 1]) + 1);
        const bool done = joiner.add(part, &whole);
        // The joiner must report a whole message at the last part and not before, whatever the
        // order. The count goes up inside the macro, which evaluates its arguments once.
        EXPECT_EQ(done, ++listed == c.wantParts);
        *read << hex;
    }
    // Without this, a listing with no recognisable header would skip every check in the loop.
    EXPECT_EQ(listed, c.wantParts);
    EXPECT_EQ(whole.text, c.text);
    // No part may stay behind once the message is complete.
    EXPECT_TRUE(joiner.isEmpty());
}

// What was read is exactly what is deleted, in the record file too.
void checkDeletedAsRead(Harness &h, const QString &recordPath, const QByteArrayList &read)
{
    // Delete flag 1 removes the read messages, so this reaches all the parts only because they
    // were listed before. The exact match also relies on echo being off.
    EXPECT_EQ(h.say("AT+CMGD=1,1\r"), QByteArray("\r\nOK\r\n"));
    QFile f(recordPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArrayList deleted;
    // Trimming drops the last newline, which would otherwise yield an empty piece that parses to
    // an object without an event.
    for (const QByteArray &line : f.readAll().trimmed().split('\n')) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(e.value(QStringLiteral("event")).toString(), QStringLiteral("deleted"));
        // The default of -1 makes a missing status differ from a real 0 in the failure message.
        EXPECT_EQ(e.value(QStringLiteral("stat")).toInt(-1), 1);
        // The size is taken before this PDU is appended, so the records must come as index 1, 2, 3
        // and so on. A missing index reads as 0 and fails.
        EXPECT_EQ(e.value(QStringLiteral("index")).toInt(), deleted.size() + 1);
        deleted << e.value(QStringLiteral("pdu")).toString().toLatin1();
    }
    // Compares the hex text itself, so content, order and letter case must all match the listing.
    EXPECT_EQ(deleted, read);
}

// Long replies as they arrive: the parts in the order given, each a PDU of its own that decodes back,
// and the text whole again once joined.
TEST(SimModemReceiving, LongRepliesStoredInAnyOrderListAndJoin)
{
    for (const LongReply &c : longReplyCases()) {
        SCOPED_TRACE(c.name);
        // Declared before the harness so that it is destroyed after it; the directory has to
        // outlast the modem that writes the record.
        QTemporaryDir dir;
        sms::SimModemOptions o;
        // Has to be set before the harness is built, since the options are passed in at
        // construction.
        o.recordPath = dir.filePath(QStringLiteral("record.jsonl"));
        Harness h(o);
        // Turns echo off, so the answers compared later do not begin with the command.
        h.say("ATE0\r");
        sms::SimIncoming m = incoming(QStringLiteral("+923001234567"), c.text);
        m.coding = c.coding;
        m.parts = c.parts;
        m.ref16 = c.ref16;
        m.order = c.order;
        // A fixed time with an offset other than zero, so that a lost or misread time zone shows
        // up in the decoded parts.
        m.scts = QDateTime(QDate(2024, 5, 1), QTime(10, 30), Qt::OffsetFromUTC, 5 * 3600);
        QString error;
        ASSERT_TRUE(h.modem.receive(m, &error)) << error.toStdString();
        // The three checks depend on this order: announcements are drained first, listing then
        // marks the parts as read, and deleting removes what is read.
        ASSERT_NO_FATAL_FAILURE(checkAnnounced(h, c.wantParts));
        QByteArrayList read;
        ASSERT_NO_FATAL_FAILURE(checkListedAndJoined(h, c, m.scts, &read));
        ASSERT_NO_FATAL_FAILURE(checkDeletedAsRead(h, o.recordPath, read));
    }
}

TEST(SimModemReceiving, ParsesInboxFiles)
{
    struct Case
    {
        const char *name;
        const char *json;
        const char *error; // empty: parsed
        // Looked at only when parsing succeeds, so the failing rows leave it at 0.
        int count = 0;
    };
    // Messages are counted from 1 in the error text, while broken JSON is reported by its line.
    // The row too long for one part holds 81 euro signs of two septets each, 162 against a limit
    // of 160. The order [1] fails for "xyz" because that text needs one part, whose number is 0.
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
        // Compares the whole wording, so changing a parser message means changing its row here;
        // success must leave the text empty.
        EXPECT_EQ(error.toStdString(), std::string(c.error));
        EXPECT_EQ(ok, error.isEmpty());
        if (ok) {
            EXPECT_EQ(messages.size(), c.count);
        }
    }
    // The table checks only the count of parsed messages; this part checks that every field
    // arrives with its value.
    QList<sms::SimIncoming> messages;
    // Passing no error string is allowed, at least when parsing succeeds.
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
