// SMS-STATUS-REPORT decoder (TS 23.040 9.2.2.3) and the meaning of TP-ST (9.2.3.15).
#include "messaging/pdu/smsdeliver.h"

#include "receive_support.h"

#include <gtest/gtest.h>

using namespace pdu;
using pdu_test::expectTime;

namespace {

struct RealReport
{
    const char *name;
    const char *pdu;
    const char *smsc;
    int reference;
    const char *recipient;
    int recipientType;
    const char *serviceCentreTime;
    const char *dischargeTime;
    int status;
    DeliveryStatus statusClass;
    bool moreMessages;
    int parameterIndicator;
    int protocolId;
    int dataCoding;
    const char *text;
};

// The report of warthog618/sms's tests (encoding/tpdu/statusreport_internal_test.go), there with a first
// octet of 0x03, which is no SMS-STATUS-REPORT: here 0x02, and "00" for no SMSC in front.
#define WARTHOG_REPORT                                                                                       \
    "00"                                                                                                     \
    "02"                                                                                                     \
    "42"                                                                                                     \
    "04913619"                                                                                               \
    "51507132200523"                                                                                         \
    "51408132200542"                                                                                         \
    "AB"

// clang-format off
const RealReport kRealReports[] = {
    // ModemManager, src/tests/test-sms-part-3gpp.c, test_pdu_not_stored: an SC-specific temporary error.
    {"mm not stored", "07914356060013F1065A098136397339F7219011700463802190117004638030",
     "+34656000311", 0x5A, "639337937", 0x81, "2012-09-11T07:40:36+02:00", "2012-09-11T07:40:36+02:00",
     0x30, DeliveryStatus::Pending, false, -1, 0, 0, ""},
    // python-messaging, messaging/test/test_sms.py, test_decode_sms_confirmation.
    {"python confirmation", "07914306073011F006270B913426565711F7012081111345400120811174054043",
     "+34607003110", 0x27, "+43626575117", 0x91, "2010-02-18T11:31:54+01:00", "2010-02-18T11:47:50+01:00",
     0x43, DeliveryStatus::Failed, false, -1, 0, 0, ""},
    // warthog618/sms "minimal", "pid", "dcs" and "ud"; TP-ST 0xAB has its reserved bit 7 set.
    {"warthog minimal", WARTHOG_REPORT,
     "", 0x42, "+6391", 0x91, "2015-05-17T23:02:50+08:00", "2015-04-18T23:02:50+06:00",
     0xAB, DeliveryStatus::Failed, true, -1, 0, 0, ""},
    {"warthog pid", WARTHOG_REPORT "0189",
     "", 0x42, "+6391", 0x91, "2015-05-17T23:02:50+08:00", "2015-04-18T23:02:50+06:00",
     0xAB, DeliveryStatus::Failed, true, 0x01, 0x89, 0, ""},
    {"warthog dcs", WARTHOG_REPORT "0204",
     "", 0x42, "+6391", 0x91, "2015-05-17T23:02:50+08:00", "2015-04-18T23:02:50+06:00",
     0xAB, DeliveryStatus::Failed, true, 0x02, 0, 0x04, ""},
    {"warthog ud", WARTHOG_REPORT "060406" "7265706F7274",
     "", 0x42, "+6391", 0x91, "2015-05-17T23:02:50+08:00", "2015-04-18T23:02:50+06:00",
     0xAB, DeliveryStatus::Failed, true, 0x06, 0, 0x04, "report"},
};
// clang-format on

} // namespace

TEST(StatusReportDecode, RealWorldPdus)
{
    for (const RealReport &c : kRealReports) {
        SCOPED_TRACE(c.name);
        StatusReport r;
        QString error;
        ASSERT_TRUE(decodeStatusReport(c.pdu, &r, &error)) << error.toStdString();
        EXPECT_EQ(r.smsc, QString::fromLatin1(c.smsc));
        EXPECT_EQ(r.messageReference, c.reference);
        EXPECT_EQ(r.recipient, QString::fromLatin1(c.recipient));
        EXPECT_EQ(r.recipientType, c.recipientType);
        expectTime(r.serviceCentreTime, c.serviceCentreTime);
        expectTime(r.dischargeTime, c.dischargeTime);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(statusClass(r.status), c.statusClass);
        EXPECT_EQ(r.parameterIndicator, c.parameterIndicator);
        EXPECT_EQ(r.protocolId, c.protocolId);
        EXPECT_EQ(r.dataCoding, c.dataCoding);
        EXPECT_EQ(r.text, QString::fromLatin1(c.text));
        EXPECT_FALSE(r.commandResult);
        EXPECT_EQ(r.moreMessages, c.moreMessages);
    }
}

TEST(StatusReportDecode, OptionalPartsAndFlags)
{
    const QByteArray base = "00"
                            "26"
                            "07"
                            "0B919432101234F5"
                            "42501021035402"
                            "42501021036402"
                            "00";
    struct Case
    {
        const char *name;
        QByteArray pdu;
        bool commandResult, moreMessages;
        int parameterIndicator, protocolId, dataCoding;
        const char *text;
        QVector<HeaderElement> elements;
    };
    // clang-format off
    const Case cases[] = {
        {"no parameters", base, true, false, -1, 0, 0, "", {}},
        {"indicator announcing nothing", base + "00", true, false, 0x00, 0, 0, "", {}},
        // Reserved bits 3-6 announce nothing either.
        {"reserved bits", base + "78", true, false, 0x78, 0, 0, "", {}},
        // Bit 7: an extension octet follows, itself without meaning yet.
        {"extension octets", base + "81" "80" "00" "7F", true, false, 0x81, 0x7F, 0, "", {}},
        {"GSM text without TP-DCS", base + "04" "02C834", true, false, 0x04, 0, 0, "Hi", {}},
        {"UCS2 text", base + "06" "08" "0400480069", true, false, 0x06, 0, 0x08, "Hi", {}},
        {"all three", base + "07" "40" "F5" "024869", true, false, 0x07, 0x40, 0xF5, "Hi", {}},
        {"TP-MMS clear, TP-SRQ clear", QByteArray("0002") + base.mid(4), false, true, -1, 0, 0, "", {}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StatusReport r;
        QString error;
        ASSERT_TRUE(decodeStatusReport(c.pdu, &r, &error)) << error.toStdString();
        EXPECT_EQ(r.recipient, QStringLiteral("+49230121435"));
        EXPECT_EQ(r.messageReference, 7);
        expectTime(r.serviceCentreTime, "2024-05-01T12:30:45+05:00");
        expectTime(r.dischargeTime, "2024-05-01T12:30:46+05:00");
        EXPECT_EQ(r.commandResult, c.commandResult);
        EXPECT_EQ(r.moreMessages, c.moreMessages);
        EXPECT_EQ(r.parameterIndicator, c.parameterIndicator);
        EXPECT_EQ(r.protocolId, c.protocolId);
        EXPECT_EQ(r.dataCoding, c.dataCoding);
        EXPECT_EQ(r.text, QString::fromLatin1(c.text));
    }
    // TP-UDHI: the header elements come as they are.
    StatusReport r;
    QString error;
    ASSERT_TRUE(decodeStatusReport(QByteArray("0046") + base.mid(4)
                                       + "06"
                                         "08"
                                         "0B"
                                         "06"
                                         "080412340302"
                                         "0048"
                                         "0069",
                                   &r, &error))
        << error.toStdString();
    EXPECT_EQ(r.headerElements, (QVector<HeaderElement> {{0x08, QByteArray::fromHex("12340302")}}));
    EXPECT_EQ(r.text, QStringLiteral("Hi"));
}

TEST(StatusReportDecode, ErrorsNameTheField)
{
    const QByteArray upToSt = "0006"
                              "07"
                              "0B919432101234F5"
                              "42501021035402"
                              "42501021036402"
                              "00";
    struct Case
    {
        QByteArray pdu;
        const char *error;
    };
    // clang-format off
    const Case cases[] = {
        {"", "PDU: empty"},
        {"0004", "TP-MTI: message type 0 is not SMS-STATUS-REPORT"},
        {"0001", "TP-MTI: message type 1 is not SMS-STATUS-REPORT"},
        {"0003", "TP-MTI: message type 3 is not SMS-STATUS-REPORT"},
        // python-messaging's "weird sms confirmation" is an SMS-SUBMIT.
        {"07914306073011F001000B914306565711F9000007F0B2FC0DCABF01",
         "TP-MTI: message type 1 is not SMS-STATUS-REPORT"},
        {"0006", "TP-MR: beyond end of PDU"},
        {"000607", "TP-RA: address header beyond end of PDU"},
        {"0006070B9194", "TP-RA: address length beyond end of PDU"},
        {"0006071691", "TP-RA: address length 22 exceeds 20 digits"},
        {upToSt.left(30), "TP-SCTS: beyond end of PDU"},
        {upToSt.left(44), "TP-DT: beyond end of PDU"},
        {upToSt.left(50), "TP-ST: beyond end of PDU"},
        {upToSt + "80", "TP-PI: extension octet beyond end of PDU"},
        {upToSt + "8080", "TP-PI: extension octet beyond end of PDU"},
        {upToSt + "01", "TP-PID: beyond end of PDU"},
        {upToSt + "02", "TP-DCS: beyond end of PDU"},
        {upToSt + "0224", "TP-DCS: compressed user data is not supported (0x24)"},
        {upToSt + "04", "TP-UDL: beyond end of PDU"},
        {upToSt + "0403C8", "TP-UD: user data length beyond end of PDU"},
        {upToSt + "0402C83400", "TP-UD: 1 octets after the user data"},
        {upToSt + "0100" "00", "TP-PI: 1 octets after the fields it announces"},
        {upToSt + "00" "C834", "TP-PI: 2 octets after the fields it announces"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pdu.toStdString());
        StatusReport r;
        QString error;
        EXPECT_FALSE(decodeStatusReport(c.pdu, &r, &error));
        EXPECT_EQ(error, QString::fromLatin1(c.error));
    }
}

TEST(StatusReportDecode, EveryCutNamesItsField)
{
    const pdu_test::Decoder decode = [](QByteArrayView hex, QString *error) {
        StatusReport r;
        return decodeStatusReport(hex, &r, error);
    };
    // python-messaging's confirmation: the report may end after TP-ST.
    pdu_test::expectEveryCutNamesItsField(
        decode, "07914306073011F006270B913426565711F7012081111345400120811174054043",
        {{"SMSC", 8},
         {"TP-MTI", 1},
         {"TP-MR", 1},
         {"TP-RA", 8},
         {"TP-SCTS", 7},
         {"TP-DT", 7},
         {"TP-ST", 1},
         {"", 0}});
    // warthog618/sms "ud": TP-PI announces TP-DCS and TP-UDL.
    pdu_test::expectEveryCutNamesItsField(decode,
                                          WARTHOG_REPORT "060406"
                                                         "7265706F7274",
                                          {{"SMSC", 1},
                                           {"TP-MTI", 1},
                                           {"TP-MR", 1},
                                           {"TP-RA", 4},
                                           {"TP-SCTS", 7},
                                           {"TP-DT", 7},
                                           {"TP-ST", 1},
                                           {"", 0},
                                           {"TP-PI", 1},
                                           {"TP-DCS", 1},
                                           {"TP-UDL", 1},
                                           {"TP-UD", 6}});
}

// TS 23.040 9.2.3.15: every value of TP-ST, by the group its bits 6-5 (and the reserved bit 7) put it in.
TEST(StatusClass, EveryValue)
{
    struct Range
    {
        int from, to;
        DeliveryStatus statusClass;
        const char *reservedText; // for the values with no meaning of their own
    };
    // clang-format off
    const Range ranges[] = {
        {0x00, 0x02, DeliveryStatus::Delivered, nullptr},
        {0x03, 0x0F, DeliveryStatus::Delivered, "Reserved value (transaction completed)"},
        {0x10, 0x1F, DeliveryStatus::Delivered, "Value specific to the SC (transaction completed)"},
        {0x20, 0x25, DeliveryStatus::Pending, nullptr},
        {0x26, 0x2F, DeliveryStatus::Pending, "Reserved value (temporary error, SC still trying)"},
        {0x30, 0x3F, DeliveryStatus::Pending, "Value specific to the SC (temporary error, SC still trying)"},
        {0x40, 0x49, DeliveryStatus::Failed, nullptr},
        {0x4A, 0x4F, DeliveryStatus::Failed, "Reserved value (permanent error, SC not trying any more)"},
        {0x50, 0x5F, DeliveryStatus::Failed, "Value specific to the SC (permanent error, SC not trying any more)"},
        {0x60, 0x65, DeliveryStatus::Failed, nullptr},
        {0x66, 0x6F, DeliveryStatus::Failed, "Reserved value (temporary error, SC not trying any more)"},
        {0x70, 0x7F, DeliveryStatus::Failed, "Value specific to the SC (temporary error, SC not trying any more)"},
        {0x80, 0xFF, DeliveryStatus::Failed, "Reserved value"},
    };
    // clang-format on
    int covered = 0;
    for (const Range &range : ranges) {
        for (int st = range.from; st <= range.to; ++st, ++covered) {
            SCOPED_TRACE(st);
            EXPECT_EQ(statusClass(st), range.statusClass);
            if (range.reservedText) {
                EXPECT_EQ(statusText(st), QString::fromLatin1(range.reservedText));
            } else {
                EXPECT_FALSE(statusText(st).contains(QStringLiteral("Reserved")))
                    << statusText(st).toStdString();
            }
        }
    }
    EXPECT_EQ(covered, 256);
}

TEST(StatusClass, DefinedMeanings)
{
    struct Case
    {
        int st;
        const char *text;
    };
    // clang-format off
    const Case cases[] = {
        {0x00, "Short message received by the SME"},
        {0x01, "Short message forwarded by the SC to the SME but the SC is unable to confirm delivery"},
        {0x02, "Short message replaced by the SC"},
        {0x20, "Congestion"}, {0x21, "SME busy"}, {0x22, "No response from SME"}, {0x23, "Service rejected"},
        {0x24, "Quality of service not available"}, {0x25, "Error in SME"},
        {0x40, "Remote procedure error"}, {0x41, "Incompatible destination"},
        {0x42, "Connection rejected by SME"}, {0x43, "Not obtainable"}, {0x44, "Quality of service not available"},
        {0x45, "No interworking available"}, {0x46, "SM Validity Period Expired"},
        {0x47, "SM Deleted by originating SME"}, {0x48, "SM Deleted by SC Administration"},
        {0x49, "SM does not exist"},
        {0x60, "Congestion"}, {0x61, "SME busy"}, {0x62, "No response from SME"}, {0x63, "Service rejected"},
        {0x64, "Quality of service not available"}, {0x65, "Error in SME"},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(statusText(c.st), QString::fromLatin1(c.text)) << c.st;
    // Outside an octet: nothing known.
    EXPECT_EQ(statusClass(-1), DeliveryStatus::Failed);
    EXPECT_EQ(statusText(256), QStringLiteral("Reserved value"));
}
