// PDUs as real modems store them: read by their own structure, as gammu and ModemManager read them,
// with octets after the message left over and counted; a PDU cut short is still refused by its field.
#include "messaging/pdu/smsdeliver.h"

#include <gtest/gtest.h>

using namespace pdu;

namespace {

// ModemManager test_pdu3: "hellohello" from +18005551212.
const QByteArray kDeliver = "07912143658709F1040B918100551512F20000111010214365000AE8329BFD4697D9EC37";
// A report on message 43 to 03001234567, status 65, up to TP-ST.
const QByteArray kReport = "00062B0B813000214365F7425060010203024250600102530241";

TEST(StoredPdu, DeliverReadByItsOwnStructure)
{
    const struct
    {
        QByteArray tail;
        bool read;
        int trailing;
        const char *error; // of the strict reading, or of both when neither reads it
    } cases[] = {
        {"", true, 0, ""},
        {"00", true, 1, "TP-UD: 1 octets after the user data"},
        {"FFFFFFFF", true, 4, "TP-UD: 4 octets after the user data"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tail.toStdString());
        DeliverMessage m;
        QString error;
        int trailing = -1;
        ASSERT_EQ(decodeDeliver(kDeliver + c.tail, &m, &error, &trailing), c.read) << error.toStdString();
        EXPECT_EQ(trailing, c.trailing);
        EXPECT_EQ(m.text, QStringLiteral("hellohello"));
        EXPECT_EQ(m.sender, QStringLiteral("+18005551212"));
        DeliverMessage strict;
        EXPECT_EQ(decodeDeliver(kDeliver + c.tail, &strict, &error), c.trailing == 0);
        if (c.trailing > 0)
            EXPECT_EQ(error, QString::fromLatin1(c.error));
        else
            EXPECT_EQ(strict, m);
    }
    // Cut short, it names the field it was cut in however leniently it is read.
    DeliverMessage m;
    QString error;
    int trailing = -1;
    EXPECT_FALSE(decodeDeliver(kDeliver.left(kDeliver.size() - 4), &m, &error, &trailing));
    EXPECT_EQ(error, QStringLiteral("TP-UD: user data length beyond end of PDU"));
    EXPECT_FALSE(decodeDeliver(kDeliver.left(22), &m, &error, &trailing));
    EXPECT_EQ(error, QStringLiteral("TP-OA: address length beyond end of PDU"));
}

TEST(StoredPdu, StatusReportReadByItsOwnStructure)
{
    const struct
    {
        QByteArray tail;
        int trailing;
        int parameterIndicator;
        const char *text;
    } cases[] = {
        {"", 0, -1, ""},
        // TP-PI with an extension octet that never ends: no optional fields, two octets left over.
        {"FFFF", 2, -1, ""},
        {"0100"
         "00",
         1, 0x01, ""},
        {"0402C83400", 1, 0x04, "Hi"},
        {"04", 1, -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tail.toStdString());
        StatusReport r;
        QString error;
        int trailing = -1;
        ASSERT_TRUE(decodeStatusReport(kReport + c.tail, &r, &error, &trailing)) << error.toStdString();
        EXPECT_EQ(trailing, c.trailing);
        EXPECT_EQ(r.messageReference, 43);
        EXPECT_EQ(r.status, 65);
        EXPECT_EQ(r.parameterIndicator, c.parameterIndicator);
        EXPECT_EQ(r.text, QString::fromLatin1(c.text));
        StatusReport strict;
        EXPECT_EQ(decodeStatusReport(kReport + c.tail, &strict, &error), c.trailing == 0);
    }
    StatusReport r;
    QString error;
    int trailing = -1;
    EXPECT_FALSE(decodeStatusReport(kReport.left(50), &r, &error, &trailing));
    EXPECT_EQ(error, QStringLiteral("TP-ST: beyond end of PDU"));
}

} // namespace
