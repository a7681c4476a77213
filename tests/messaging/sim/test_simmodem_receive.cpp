// The simulated modem engine on its own, receiving: status reports as AT+CNMI asks, acknowledgements.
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

// A table of data: status reports handed over, stored or dropped as AT+CNMI asks.
std::vector<Conversation> statusReportConversations()
{
    // A modem numbers its sent messages from 0, and the mr in a report repeats that number. This
    // answer therefore fits only the first message sent in a row.
    const char *const sent0 = "+CMGS: 0|OK";
    // The answer to the second message of a row, whose report must carry mr=1.
    const char *const sent1 = "+CMGS: 1|OK";
    // Status 0x00 means delivered. The report falls due 2000 ms after the answer to the send, so
    // it fits rows where the first message goes to this number.
    const char *const report0 = "+CDS: #|[report mr=0 st=0x00 to=+923001234567 after=2s]";
    // An empty expectation means no output at all, and checks just before the due time pin it
    // down: 1999 is silent, 2000 brings the report. With a delay of 1000 the answer comes at 1000
    // and the report at 3000. In the rows for modes 1 to 3 the host opens a message at 1990, so
    // the report falls due while the prompt waits. Mode 2 brings it after the answer at 2010, mode
    // 1 loses it, and mode 3 writes it at 2000. A stored report reads with status 1 because the
    // listing before it marked it read.
    return {
        {"delivered, handed over with +CDS (ds=1)",
         kDefaults,
         {{0, "AT+CNMI=2,1,0,1,0", "OK"},
          {0, "MSG +923001234567", sent0},
          {1999, "", ""},
          {2000, "", report0}}},
        {"failed for a number named without '+'",
         [](sms::SimModemOptions &o) {
             // The key has no plus sign but the message goes to a number with one, so the lookup
             // must ignore it. The failed setting shows as st=0x41.
             o.reportStatus.insert(QStringLiteral("923001234567"), sms::kSimReportFailed);
         },
         {{0, "AT+CNMI=2,1,0,1,0", "OK"},
          {0, "MSG +923001234567", sent0},
          {2000, "", "+CDS: #|[report mr=0 st=0x41 to=+923001234567 after=2s]"}}},
        {"pending for a number named with '+', sent to its digits alone",
         [](sms::SimModemOptions &o) {
             // The reverse case: the key has the plus sign and the address does not. The report
             // repeats the address as it was sent, without the sign, and pending shows as st=0x22.
             o.reportStatus.insert(QStringLiteral("+923001234569"), sms::kSimReportPending);
         },
         {{0, "AT+CNMI=2,1,0,1,0", "OK"},
          {0, "MSG 923001234569", sent0},
          {2000, "", "+CDS: #|[report mr=0 st=0x22 to=923001234569 after=2s]"}}},
        {"other numbers delivered",
         [](sms::SimModemOptions &o) {
             // The number with the setting is sent to second, so a status applied by position
             // instead of number would show in the first report. Each report keeps its own clock:
             // the message sent at 100 is reported at 2100.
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
}

TEST(SimModemReceiving, StatusReportsAsAtCnmiAsks)
{
    // Each row brings its own options and starts again at time 0 with message reference 0.
    for (const Conversation &c : statusReportConversations())
        converse(c);
}

// After AT+CSMS=1 one message or report at a time may be waiting for AT+CNMA; the next is held
// back until the first is acknowledged. With nothing waiting, AT+CNMA answers error 340, which the
// rows use to show that the wait is over.
TEST(SimModemReceiving, AcknowledgementsUnderCsms1)
{
    const char *const report0 = "+CDS: #|[report mr=0 st=0x00 to=+923001234567 after=2s]";
    // The wait runs 15 s from the handover. A report given at 2000 leaves AT+CNMI unchanged at
    // 16999, and at 17000 both mt and ds are 0. The second report is then neither shown nor
    // stored, and a later send brings none. In the +CMT row "Two" is handed over at 100, so it is
    // stored at 15100, still unread; "One" was acknowledged and is not kept. A refused AT+CNMA=3
    // or =1,2 leaves the report waiting, since AT+CNMA=2 still gets OK afterwards.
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

} // namespace
