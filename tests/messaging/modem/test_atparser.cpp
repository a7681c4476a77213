// The pure conversation parts: line splitting, the prompt, one command's answer, masking.
#include "messaging/modem/atparser.h"
#include "messaging/modem/smserrors.h"

#include <gtest/gtest.h>

namespace {

// Checks the AT text helpers with no device behind them: raw bytes go into an at::AnswerReader,
// which hands back whole lines and the prompt, and an at::Step takes such lines one by one until
// it settles on a final state. The parse functions then pull the fields out of single lines. The
// receive tests are tables of a line and its expected result, with a flag choosing the parser
// where two are tested side by side. Outputs start with marker values there, so a refused line
// must also leave them unwritten. The helper below drains the complete lines a reader holds, so a
// test can compare them at once.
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
    // The leading line end gives no empty line, and "+CM" has no end yet, so it stays in the
    // reader.
    EXPECT_TRUE(lines(r).isEmpty());
    r.feed("GS: 1");
    r.feed("7\r\n\r\nO");
    // Three feeds join into one line: "+CM", "GS: 1" and "7". The blank line after it is dropped
    // and the "O" waits for its rest.
    EXPECT_EQ(lines(r), (QList<QByteArray> {"+CMGS: 17"}));
    r.feed("K\r\n\n\r\r\n");
    // The "K" completes the held "O". The odd mix of CR and LF behind it must not come out as
    // empty lines.
    EXPECT_EQ(lines(r), (QList<QByteArray> {"OK"}));
    // Bytes left over here would be glued to the front of the next answer.
    EXPECT_TRUE(r.pending().isEmpty());
}

TEST(AnswerReader, PromptWithAndWithoutBlank)
{
    for (const QByteArray &prompt : {QByteArray("\r\n> "), QByteArray("\r\n>"), QByteArray(">")}) {
        at::AnswerReader r;
        r.feed(prompt);
        // The prompt has no line end, so nextLine can't report it; draining the lines must leave
        // it in place for takePrompt.
        EXPECT_TRUE(lines(r).isEmpty());
        EXPECT_TRUE(r.takePrompt()) << prompt.toStdString();
        // Taking the prompt uses it up, so one prompt can't release two messages.
        EXPECT_FALSE(r.takePrompt());
    }
    at::AnswerReader r;
    r.feed("\r\nRING");
    // An unfinished line is no prompt, even though both are text still waiting without a line end.
    EXPECT_FALSE(r.takePrompt());
}

TEST(Step, SkipsEchoAndUnsolicitedCodes)
{
    // The prefix picks the information lines. Of the five lines fed here only "+CPIN: READY"
    // starts with it; the echo and the unsolicited codes leave the step pending.
    at::Step step("+CPIN:");
    for (const char *l : {"AT+CPIN?", "RING", "+CMTI: \"SM\",3", "+CPIN: READY", "+CREG: 1"})
        EXPECT_EQ(step.onLine(l), at::StepState::Pending) << l;
    EXPECT_EQ(step.onLine("OK"), at::StepState::Ok);
    // The prefix and the blank after it are cut off, so "+CPIN: READY" is kept as "READY".
    EXPECT_EQ(step.info(), (QList<QByteArray> {"READY"}));
}

TEST(Step, PromptStepEndsOnPromptOrError)
{
    // The second argument makes the step wait for the prompt, with no information prefix given.
    at::Step waiting({}, true);
    EXPECT_EQ(waiting.onLine("AT+CMGS=23"), at::StepState::Pending);
    EXPECT_EQ(waiting.onPrompt(), at::StepState::Prompt);

    at::Step refused({}, true);
    EXPECT_EQ(refused.onLine("+CMS ERROR: 331"), at::StepState::Failed);
    // The modem's number is moved into the +CMS range: 24000 + 331 = 24331.
    EXPECT_EQ(refused.code(), 24331);

    at::Step okInstead({}, true);
    // OK means the command is over, so no message text can follow it; where a prompt is due it
    // counts as a failure with a code of its own.
    EXPECT_EQ(okInstead.onLine("OK"), at::StepState::Failed);
    EXPECT_EQ(okInstead.code(), sms::UnexpectedAnswer);
}

TEST(Parsing, ReferenceAndPinState)
{
    EXPECT_EQ(at::parseMessageReference("17"), 17);
    // Blanks are trimmed and the field ends at the comma. 255 is the largest reference taken, as
    // 256 below is refused.
    EXPECT_EQ(at::parseMessageReference(" 255 ,\"24/05/01\""), 255);
    // -1 stands for failure, which no real reference can equal.
    EXPECT_EQ(at::parseMessageReference("256"), -1);
    EXPECT_EQ(at::parseMessageReference("x"), -1);
    // Quotes go and letters become upper case, so callers can compare against one spelling.
    EXPECT_EQ(at::parsePinState("\"sim pin\""), QByteArray("SIM PIN"));
    EXPECT_EQ(at::parsePinState("READY"), QByteArray("READY"));
}

TEST(Masking, PinAndPukNeverShown)
{
    // The mask is four stars whatever the length, so the log doesn't tell how many digits the PIN
    // has.
    EXPECT_EQ(at::maskSecrets("AT+CPIN=\"1234\""), QByteArray("AT+CPIN=\"****\""));
    // Bare digits are masked too and gain quotes, while the command keeps its own letter case.
    EXPECT_EQ(at::maskSecrets("at+cpin=12345678"), QByteArray("at+cpin=\"****\""));
    // With a PUK the new PIN follows as a second value, and both have to go.
    EXPECT_EQ(at::maskSecrets("AT+CPIN=\"12345678\",\"4321\""), QByteArray("AT+CPIN=\"****\",\"****\""));
    // The query and the modem's state answer carry no secret and must stay readable in the log.
    EXPECT_EQ(at::maskSecrets("AT+CPIN?"), QByteArray("AT+CPIN?"));
    EXPECT_EQ(at::maskSecrets("+CPIN: SIM PIN"), QByteArray("+CPIN: SIM PIN"));
}

} // namespace

// Receiving in PDU mode (TS 27.005): the lines that announce or carry a stored or arriving message.
namespace {

// Blanks around fields, lower case and missing quotes are accepted, but a half-quoted name, a
// blank inside a name or anything after the index is not. The ten-digit index is refused although
// 1234567890 would fit into an int.
TEST(ReceiveLines, StoredIndications)
{
    struct Case
    {
        QByteArray line;
        bool statusReport; // +CDSI rather than +CMTI
        bool ok;
        QByteArray storage;
        int index;
    };
    // clang-format off
    const Case cases[] = {
        {"+CMTI: \"SM\",3", false, true, "SM", 3},
        {"  +CMTI:\"ME\" , 12 \r", false, true, "ME", 12},
        {"\"SM\",0", false, true, "SM", 0},                 // what Step::info() holds
        {"+cmti: \"MT\",7", false, true, "MT", 7},
        {"+CMTI: SM,4", false, true, "SM", 4},              // quotes left off
        {"+CDSI: \"SR\",5", true, true, "SR", 5},
        {"+CDSI: \"SM\",250", true, true, "SM", 250},
        {"+CMTI: \"SM\"", false, false, {}, 0},
        {"+CMTI: \"SM\",", false, false, {}, 0},
        {"+CMTI: \"SM\",-1", false, false, {}, 0},
        {"+CMTI: \"SM\",3x", false, false, {}, 0},
        {"+CMTI: \"SM\",3,1", false, false, {}, 0},
        {"+CMTI: \"\",3", false, false, {}, 0},
        {"+CMTI: \"SM,3", false, false, {}, 0},
        {"+CMTI: S M,3", false, false, {}, 0},
        {"+CMTI: \"SM\",1234567890", false, false, {}, 0},
        {"+CMTI: \"SM\",3", true, false, {}, 0},            // a +CMTI line is no +CDSI
        {"+CDSI: \"SR\",5", false, false, {}, 0},
        {"", false, false, {}, 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // No accepted row yields these markers, so any write on failure shows up.
        QByteArray storage = "untouched";
        int index = -7;
        const bool ok = c.statusReport ? at::parseStatusReportIndication(c.line, &storage, &index)
                                       : at::parseNewMessageIndication(c.line, &storage, &index);
        EXPECT_EQ(ok, c.ok);
        // All or nothing: in "SM",3x the storage name is good and the index is not, yet the name
        // must not have been stored.
        EXPECT_EQ(storage, c.ok ? c.storage : QByteArray("untouched"));
        EXPECT_EQ(index, c.ok ? c.index : -7);
    }
}

// The <alpha> field may be empty but its comma must be there: ",24" passes for +CMT and "24"
// doesn't, while +CDS takes the bare number. A comma inside the quotes doesn't split the field.
// Lengths 0 and 256 are refused.
TEST(ReceiveLines, ArrivingMessageHeaders)
{
    struct Case
    {
        QByteArray line;
        bool statusReport; // +CDS rather than +CMT
        bool ok;
        QByteArray alpha;
        int length;
    };
    // clang-format off
    const Case cases[] = {
        {"+CMT: ,24", false, true, "", 24},
        {"+CMT: \"\",24", false, true, "", 24},
        {"+CMT: \"Office, Lahore\",159", false, true, "Office, Lahore", 159},
        {",1", false, true, "", 1},
        {"+CDS: 25", true, true, "", 25},
        {"+CDS:33", true, true, "", 33},
        {"25", true, true, "", 25},
        {"+CMT: 24", false, false, "", 0},                                  // <alpha> field missing
        {"+CMT: ,0", false, false, "", 0},
        {"+CMT: ,256", false, false, "", 0},
        {"+CMT: Office,24", false, false, "", 0},                           // <alpha> without quotes
        {"+CMT: \"+923001234567\",,\"24/05/01,12:30:45+20\"", false, false, "", 0}, // text mode
        {"+CDS: 6,7,\"+923001234567\",145,\"24/05/01,12:30:45+20\"", true, false, "", 0}, // text mode
        {"+CDS: ", true, false, "", 0},
        {"+CDS: 2 5", true, false, "", 0},
        {"+CMT: ,24", true, false, "", 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        QByteArray alpha = "untouched";
        int length = -7;
        // A status report header has no <alpha>, so its parser takes no output for one and the
        // check below is skipped.
        const bool ok = c.statusReport ? at::parseStatusReportHeader(c.line, &length)
                                       : at::parseDeliverHeader(c.line, &alpha, &length);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(length, c.ok ? c.length : -7);
        if (!c.statusReport) {
            EXPECT_EQ(alpha, c.ok ? c.alpha : QByteArray("untouched"));
        }
    }
}

// Both headers end in stat, alpha and length; only the list form puts an index in front. "+CMGL:
// 1,0,,25" gives index 1, stat 0, an empty alpha and length 25. Missing, blank and "" alphas all
// come out empty.
TEST(ReceiveLines, ListAndReadHeaders)
{
    struct Case
    {
        QByteArray line;
        bool list; // +CMGL rather than +CMGR
        bool ok;
        // States 0 to 3 belong to messages. The index of a +CMGR row is only a filler, as that
        // line carries none.
        int index, stat;
        QByteArray alpha;
        int length;
    };
    // clang-format off
    const Case cases[] = {
        {"+CMGL: 1,0,,25", true, true, 1, 0, "", 25},
        {"+CMGL: 0,1,\"Home\",159", true, true, 0, 1, "Home", 159},
        {"+CMGL: 12, 3, , 18", true, true, 12, 3, "", 18},
        {"4,2,,30", true, true, 4, 2, "", 30},
        // gammu, tests/at-sms/03.dump and 02.dump.
        {"+CMGR: 1,,25", false, true, 0, 1, "", 25},
        {"+CMGR: 3,,29", false, true, 0, 3, "", 29},
        {"+CMGR: 0,\"\",164", false, true, 0, 0, "", 164},
        {"+CMGL: 1,4,,25", true, false, 0, 0, "", 0},                        // "all" is no message's state
        {"+CMGL: 1,0,25", true, false, 0, 0, "", 0},
        {"+CMGL: 1,\"REC UNREAD\",\"+923001234567\",,\"24/05/01,12:30:45+20\"", true, false, 0, 0, "", 0},
        {"+CMGL: ,0,,25", true, false, 0, 0, "", 0},
        {"+CMGL: 1,0,,", true, false, 0, 0, "", 0},
        {"+CMGR: 0,,0", false, false, 0, 0, "", 0},                           // an empty slot
        {"+CMGR: 1,25", false, false, 0, 0, "", 0},
        {"+CMGR: \"REC READ\",\"+923001234567\",,\"24/05/01,12:30:45+20\"", false, false, 0, 0, "", 0},
        {"+CMGR: 1,,25", true, false, 0, 0, "", 0},
        {"+CMGL: 1,0,,25", false, false, 0, 0, "", 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        int index = -7;
        int stat = -7;
        QByteArray alpha = "untouched";
        int length = -7;
        const bool ok = c.list ? at::parseListHeader(c.line, &index, &stat, &alpha, &length)
                               : at::parseReadHeader(c.line, &stat, &alpha, &length);
        EXPECT_EQ(ok, c.ok);
        // The read parser is never given the index.
        if (c.list) {
            EXPECT_EQ(index, c.ok ? c.index : -7);
        }
        EXPECT_EQ(stat, c.ok ? c.stat : -7);
        EXPECT_EQ(alpha, c.ok ? c.alpha : QByteArray("untouched"));
        EXPECT_EQ(length, c.ok ? c.length : -7);
    }
}

// One to three groups are accepted, each of name, used and total, or of the two counts alone,
// which leave the name empty. So 3,30,3,30,3,30 makes three pairs. A fourth group or an unfinished
// one refuses the whole line.
TEST(ReceiveLines, StorageUse)
{
    using Uses = QList<at::StorageUse>;
    const auto use = [](const char *storage, int used, int total) {
        at::StorageUse u;
        u.storage = storage;
        u.used = used;
        u.total = total;
        return u;
    };
    struct Case
    {
        QByteArray line;
        bool ok;
        Uses uses;
    };
    // clang-format off
    const Case cases[] = {
        {"+CPMS: \"SM\",21,40,\"SM\",21,40,\"SM\",21,40", true,
         {use("SM", 21, 40), use("SM", 21, 40), use("SM", 21, 40)}},
        {"+CPMS: \"SM\",1,50,\"SM\",1,50,\"MT\",1,50", true, {use("SM", 1, 50), use("SM", 1, 50), use("MT", 1, 50)}},
        {"+CPMS: \"ME\",0,23,\"SR\",2,10", true, {use("ME", 0, 23), use("SR", 2, 10)}},
        {"+CPMS: \"SM\",0,25", true, {use("SM", 0, 25)}},
        {"+CPMS: 3,30,3,30,3,30", true, {use("", 3, 30), use("", 3, 30), use("", 3, 30)}},
        {"5,20", true, {use("", 5, 20)}},
        // The answer to AT+CPMS=? lists memories, no counts.
        {"+CPMS: (\"SM\",\"ME\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")", false, {}},
        {"+CPMS: \"SM\",\"ME\",\"SM\"", false, {}},
        {"+CPMS: \"SM\",41,40", false, {}},                                   // more used than there is room
        {"+CPMS: \"SM\",1,40,\"SM\",1", false, {}},
        {"+CPMS: 1,40,2", false, {}},
        {"+CPMS: \"SM\",1,40,\"SM\",1,40,\"SM\",1,40,\"SM\",1,40", false, {}},
        {"+CPMS: ", false, {}},
        {"+CPMS: \"SM\",-1,40", false, {}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // The list starts with one entry: success must replace it, not append to it, and failure
        // must keep it.
        Uses uses {use("untouched", 0, 0)};
        EXPECT_EQ(at::parseStorageUse(c.line, &uses), c.ok);
        const Uses expected = c.ok ? c.uses : Uses {use("untouched", 0, 0)};
        // ASSERT rather than EXPECT, as the loop uses one index for both lists and would run past
        // the end of the shorter.
        ASSERT_EQ(uses.size(), expected.size());
        for (int i = 0; i < uses.size(); ++i) {
            EXPECT_EQ(uses[i].storage, expected[i].storage) << i;
            EXPECT_EQ(uses[i].used, expected[i].used) << i;
            EXPECT_EQ(uses[i].total, expected[i].total) << i;
        }
    }
}

} // namespace
