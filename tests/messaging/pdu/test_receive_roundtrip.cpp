// The SMS-DELIVER and SMS-STATUS-REPORT encoders against the decoders: what goes in comes back, and real
// PDUs come out again octet for octet.
#include "messaging/pdu/gsm7alphabet.h"
#include "messaging/pdu/smsdeliver.h"

#include <gtest/gtest.h>

using namespace pdu;

namespace {

QDateTime at(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

DeliverMessage message(const QString &sender, int senderType, int dcs, const QString &text)
{
    DeliverMessage m;
    m.smsc = QStringLiteral("+923000000001");
    m.sender = sender;
    m.senderType = senderType;
    m.timestamp = at("2024-05-01T12:30:45+05:00");
    m.dataCoding = dcs;
    m.text = text;
    return m;
}

// Every character of the default alphabet but the escape, in septet order.
QString allBasicCharacters()
{
    QString s;
    for (int septet = 0; septet < 128; ++septet) {
        if (septet != detail::kGsmEscape)
            s.append(QChar(detail::gsmBasicChar(static_cast<quint8>(septet))));
    }
    return s;
}

QString latin1Octets(int from, int count)
{
    QString s;
    for (int i = 0; i < count; ++i)
        s.append(QChar(from + i));
    return s;
}

} // namespace

TEST(DeliverRoundTrip, DecodeGivesBackWhatWasEncoded)
{
    struct Case
    {
        const char *name;
        DeliverMessage m;
    };
    const QString intl = QStringLiteral("+923001234567");
    QVector<Case> cases = {
        {"GSM, every basic character", message(intl, 0x91, 0x00, allBasicCharacters())},
        {"GSM, extension characters, class 0",
         message(intl, 0x91, 0x10, QString::fromUtf8("\f^{}\\[~]|\xE2\x82\xAC and 10\xE2\x82\xAC"))},
        {"UCS2 with a surrogate pair",
         message(QStringLiteral("Brenvik"), 0xD0, 0x08,
                 QString::fromUtf8("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xF0\x9F\x98\x80 \xE4\xB8\xAD"))},
        {"8-bit, 140 octets", message(QStringLiteral("03001234567"), 0x81, 0x04, latin1Octets(0, 140))},
        {"8-bit class 1, group 1111", message(intl, 0x91, 0xF5, latin1Octets(0x70, 16))},
        {"UCS2, 70 units", message(intl, 0x91, 0x08, QString(70, QChar(0x0633)))},
        {"GSM, 160 septets",
         message(intl, 0x91, 0x00, QString(158, u'x') + QString::fromUtf8("\xE2\x82\xAC"))},
        {"empty text", message(intl, 0x91, 0x00, QString())},
        {"short code with * and #", message(QStringLiteral("*100#"), 0x81, 0x00, QStringLiteral("Balance"))},
        {"alphanumeric with an extension character",
         message(QString::fromUtf8("Bank\xE2\x82\xAC"), 0xD0, 0x00, QStringLiteral("Hi"))},
    };
    {
        // 8-bit reference: 6 header octets, one fill bit, 153 septets fill the part.
        DeliverMessage m = message(intl, 0x91, 0x00, QString(153, u'x'));
        m.concat = {0xA5, 3, 2, false};
        cases.append({"GSM part, 8-bit reference", m});
        // An escape pair right after the fill bits.
        m.concat = {0x00, 2, 2, false};
        m.text = QString::fromUtf8("\xE2\x82\xAC[end]");
        cases.append({"GSM part, escapes after the header", m});
        // 16-bit reference: 7 header octets leave 133 octets, 66 UCS2 units.
        DeliverMessage u = message(intl, 0x91, 0x08, QString(66, QChar(0x4E2D)));
        u.concat = {0xBEEF, 2, 1, true};
        cases.append({"UCS2 part, 16-bit reference", u});
        // Other elements with the concatenation element, 8-bit data.
        DeliverMessage d = message(intl, 0x91, 0x04, latin1Octets(0x80, 12));
        d.headerElements = {{0x05, QByteArray::fromHex("0B8423F0")}, {0x24, QByteArray()}};
        d.concat = {0xFFFF, 255, 255, true};
        cases.append({"8-bit part with ports", d});
        // The flags, a negative half-hour zone, no SMSC, a protocol identifier.
        DeliverMessage f = message(QStringLiteral("03001234567"), 0xA1, 0x00, QStringLiteral("flags"));
        f.smsc.clear();
        f.timestamp = at("2099-12-31T23:59:59-03:30");
        f.protocolId = 0x41;
        f.moreMessages = true;
        f.statusReportIndication = true;
        f.replyPath = true;
        cases.append({"flags and zone", f});
        DeliverMessage n = message(intl, 0x91, 0x00, QStringLiteral("no time"));
        n.timestamp = QDateTime();
        cases.append({"no time stamp", n});
        // Odd corners a service centre may still send: a type of address of 0, an SMSC without digits.
        DeliverMessage z = message(QStringLiteral("12345"), 0x00, 0x00, QStringLiteral("corner"));
        z.smsc = QStringLiteral("+");
        cases.append({"type of address 0", z});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray hex;
        QString error;
        ASSERT_TRUE(encodeDeliver(c.m, &hex, &error)) << error.toStdString();
        EXPECT_EQ(hex, hex.toUpper());
        DeliverMessage back;
        ASSERT_TRUE(decodeDeliver(hex, &back, &error)) << error.toStdString() << " " << hex.toStdString();
        EXPECT_EQ(back, c.m);
        EXPECT_EQ(back.text, c.m.text);
        EXPECT_EQ(back.concat, c.m.concat);
        EXPECT_EQ(back.timestamp, c.m.timestamp);
    }
}

TEST(DeliverRoundTrip, TypeOfAddressChosenFromTheSender)
{
    struct Case
    {
        const char *sender;
        int type;
    };
    const Case cases[] = {
        {"+923001234567", 0x91}, {"03001234567", 0x81}, {"*100#", 0x81},
        {"INFO", 0xD0},          {"+92 300", 0xD0},     {"+", 0xD0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sender);
        DeliverMessage m = message(QString::fromLatin1(c.sender), -1, 0x00, QStringLiteral("Hi"));
        QByteArray hex;
        QString error;
        ASSERT_TRUE(encodeDeliver(m, &hex, &error)) << error.toStdString();
        DeliverMessage back;
        ASSERT_TRUE(decodeDeliver(hex, &back, &error)) << error.toStdString();
        EXPECT_EQ(back.senderType, c.type);
        EXPECT_EQ(back.sender, m.sender);
    }
}

// The layout the decoder tests read by hand comes out of the encoder: fill bits after an 8-bit
// reference header, none after a 16-bit one.
TEST(DeliverRoundTrip, HeaderLayouts)
{
    DeliverMessage m = message(QStringLiteral("+922300123456"), 0x91, 0x00, QStringLiteral("Hi"));
    m.smsc.clear();
    m.moreMessages = false;
    const QByteArray head = "00"
                            "44"
                            "0C91293200214365"
                            "00"
                            "00"
                            "42501021035402";
    QByteArray hex;
    QString error;
    m.concat = {0x2A, 2, 1, false};
    ASSERT_TRUE(encodeDeliver(m, &hex, &error)) << error.toStdString();
    EXPECT_EQ(hex, head
                       + "09"
                         "0500032A0201"
                         "9069");
    m.concat = {0x1234, 3, 2, true};
    ASSERT_TRUE(encodeDeliver(m, &hex, &error)) << error.toStdString();
    EXPECT_EQ(hex, head
                       + "0A"
                         "06080412340302"
                         "C834");
}

// Real PDUs decoded and encoded again give the same octets (sources in test_deliver_decode.cpp and
// test_status_report.cpp).
TEST(DeliverRoundTrip, RealPdusComeOutAgain)
{
    // clang-format off
    const char *const delivers[] = {
        // ModemManager test_pdu1, test_pdu2, test_pdu3, test_pdu3_natl, test_pdu_udhi. (Its test_pdu_multipart
        // parts set their fill bit, which the encoder leaves clear.)
        "07912104442961F4040B916171957291F800001120821105050A6AC8B2BC7C9A83C220F6DB7D2ECB41EDF27C1E3E97411BDE06754FD3"
        "D1A0F9BB5D0695F1F4B29B5C2683C6E8B03C3CA697E5F34D6AE303D1D1F2F7DD0D4ABB59A0797D8C0685E7A00028EC26832A960B28EC"
        "2683BE6050780EBA97D96C17",
        "07919730071111F10414D04937BD2C7797E9D3E614000811309291024061080442043504410442",
        "07912143658709F1040B918100551512F20000111010214365000AE8329BFD4697D9EC37",
        "07912143658709F1040B818100551512F20000111010214365000AE8329BFD4697D9EC37",
        "07911356131313F64004850120390011609232239180A006080400100201D7327BFD6EB340E2321BF46E83EA7790F59D1E97DBE1341B44"
        "2F83C465763D3DA797E56537C81D0ECB41AB59CC1693C16031D96C064241E5656838AF03A96230982A269BCD462917C8FA4E8FCBED709A"
        "0D7ABBE9F6B0FB5C7683D27350984D4FABC9A0B33C4C4FCF5D20EBFB2D079DCB62793DBD06D9C36E50FB2D4E97D9A0B49B5E96BBCB",
        // python-messaging: UCS2, alphanumeric senders of odd and even length, a concatenated part.
        "07914306073011F0040B914316709807F2000880604290224080084E2D5174901A8BAF",
        "07919471060040340409D0C6A733390400009060920173018093CC74595C96838C4F6772085AD6DDE4320B444E9741D4B03C6D7EC3E9"
        "E9B71B9474D3CB727799DEA286CFE5B9991DA6CBC3F432E85E9793CBA0F09A9EB6A7CB72BA0B9474D3CB727799DE72D6E9FABAFB0CBA"
        "A7E56490BA4CD7D34170F91BE4ACD3F575F7794E0F9F4161F1B92C2F8FD1EE32DD054AA2E520E3D3991C82A8E5701B",
        "07919333852804000412D0F7FBDD454FB75D693A0000903002801153402BCD301E9F0605D9E971191483C140412A35690D52832063D2"
        "F9040599A058EE05A3BD6430580E",
        "07919471227210244405852122F039F101506271217180A005000319020198E9B2B82C0759DFE4B0F9ED2EB7967537B9CC02B5D374"
        "50122D2FCB41EE303DFD7687D96537881A96A7CD6F383DFD7683F46134BBEC064DD36550DA0D22A7CBF3721BE42CD3F5A0198B5603"
        "6DCA20B8FC0D6A0A4170767D0EAAE540433A082E7F83A6E5F93CFD76BB40D7B2DB0D9AA6CB2072BA3C2F83926EF31BE44E8FD17450"
        "BB8C9683CA",
        // gammu tests/at-sms/03.dump.
        "0791198948004544040C9119894882006200007050307040042206CF35689E9603",
    };
    const char *const reports[] = {
        "07914356060013F1065A098136397339F7219011700463802190117004638030",
        "07914306073011F006270B913426565711F7012081111345400120811174054043",
        "000242049136195150713220052351408132200542AB060406" "7265706F7274",
    };
    // clang-format on
    for (const char *pdu : delivers) {
        SCOPED_TRACE(pdu);
        DeliverMessage m;
        QByteArray hex;
        QString error;
        ASSERT_TRUE(decodeDeliver(pdu, &m, &error)) << error.toStdString();
        ASSERT_TRUE(encodeDeliver(m, &hex, &error)) << error.toStdString();
        EXPECT_EQ(hex, QByteArray(pdu));
    }
    for (const char *pdu : reports) {
        SCOPED_TRACE(pdu);
        StatusReport r;
        QByteArray hex;
        QString error;
        ASSERT_TRUE(decodeStatusReport(pdu, &r, &error)) << error.toStdString();
        ASSERT_TRUE(encodeStatusReport(r, &hex, &error)) << error.toStdString();
        EXPECT_EQ(hex, QByteArray(pdu));
    }
}

TEST(StatusReportRoundTrip, EveryStatusValue)
{
    StatusReport r;
    r.smsc = QStringLiteral("+923000000001");
    r.messageReference = 0xC8;
    r.recipient = QStringLiteral("+923001234567");
    r.recipientType = 0x91;
    r.serviceCentreTime = at("2024-05-01T12:30:45+05:00");
    r.dischargeTime = at("2024-05-01T12:31:02+05:00");
    for (int st = 0; st <= 0xFF; ++st) {
        SCOPED_TRACE(st);
        r.status = st;
        QByteArray hex;
        QString error;
        ASSERT_TRUE(encodeStatusReport(r, &hex, &error)) << error.toStdString();
        StatusReport back;
        ASSERT_TRUE(decodeStatusReport(hex, &back, &error)) << error.toStdString();
        EXPECT_EQ(back, r);
        EXPECT_EQ(back.status, st);
    }
}

TEST(StatusReportRoundTrip, OptionalParts)
{
    StatusReport base;
    base.messageReference = 7;
    base.recipient = QStringLiteral("03001234567");
    base.recipientType = 0x81;
    base.serviceCentreTime = at("2024-05-01T12:30:45-02:15");
    base.status = 0x46;
    QVector<StatusReport> cases;
    cases.append(base);
    StatusReport r = base;
    r.parameterIndicator = 0x00;
    r.commandResult = true;
    r.moreMessages = true;
    cases.append(r);
    r.parameterIndicator = 0x83; // with an extension octet
    r.protocolId = 0x7F;
    r.dataCoding = 0x11;
    cases.append(r);
    r.parameterIndicator = 0x06;
    r.protocolId = 0;
    r.dataCoding = 0x08;
    r.text = QString::fromUtf8("\xF0\x9F\x98\x80 ok");
    r.headerElements = {{0x00, QByteArray::fromHex("010201")}};
    cases.append(r);
    r.parameterIndicator = 0x04;
    r.dataCoding = 0;
    r.text = QString::fromUtf8("GSM \xE2\x82\xAC");
    r.headerElements.clear();
    cases.append(r);
    for (const StatusReport &c : cases) {
        SCOPED_TRACE(c.parameterIndicator);
        QByteArray hex;
        QString error;
        ASSERT_TRUE(encodeStatusReport(c, &hex, &error)) << error.toStdString();
        StatusReport back;
        ASSERT_TRUE(decodeStatusReport(hex, &back, &error))
            << error.toStdString() << " " << hex.toStdString();
        EXPECT_EQ(back, c);
    }
}

TEST(ReceiveEncoders, ErrorsNameTheField)
{
    const QString intl = QStringLiteral("+923001234567");
    struct Case
    {
        const char *name;
        DeliverMessage m;
        const char *error;
    };
    QVector<Case> cases;
    const auto add = [&cases](const char *name, const DeliverMessage &m, const char *error) {
        cases.append({name, m, error});
    };
    add("no GSM code", message(intl, 0x91, 0x00, QString::fromUtf8("\xD8\xB3")),
        "TP-UD: U+0633 is not in the GSM 7-bit alphabet");
    add("161 septets", message(intl, 0x91, 0x00, QString(159, u'x') + QString::fromUtf8("\xE2\x82\xAC")),
        "TP-UDL: 161 septets exceed 160");
    add("71 UCS2 units", message(intl, 0x91, 0x08, QString(71, u'x')), "TP-UDL: 142 octets exceed 140");
    add("8-bit beyond an octet", message(intl, 0x91, 0x04, QString::fromUtf8("\xD8\xB3")),
        "TP-UD: U+0633 is no octet of 8-bit data");
    add("compressed", message(intl, 0x91, 0x20, QStringLiteral("Hi")),
        "TP-DCS: compressed user data is not supported (0x20)");
    add("DCS beyond an octet", message(intl, 0x91, 0x100, QStringLiteral("Hi")),
        "TP-DCS: 256 does not fit one octet");
    add("21 digits", message(QString(21, u'1'), 0x81, 0x00, QStringLiteral("Hi")),
        "TP-OA: 21 digits exceed 20");
    add("letter in a number", message(QStringLiteral("0300x"), 0x81, 0x00, QStringLiteral("Hi")),
        "TP-OA: 'x' is not an address digit");
    add("12 septets", message(QStringLiteral("ABCDEFGHIJKL"), 0xD0, 0x00, QStringLiteral("Hi")),
        "TP-OA: 12 septets exceed 11");
    DeliverMessage m = message(intl, 0x91, 0x00, QStringLiteral("Hi"));
    m.smsc = QStringLiteral("+923000000001123456789");
    add("long SMSC", m, "SMSC: 21 digits exceed 20");
    m = message(intl, 0x91, 0x00, QStringLiteral("Hi"));
    m.timestamp = at("2024-05-01T12:30:45+05:10");
    add("zone not in quarters", m, "TP-SCTS: offset of 18600 seconds is no quarter hour within 14 hours");
    m.timestamp = at("1999-05-01T12:30:45+05:00");
    add("last century", m, "TP-SCTS: year 1999 outside 2000-2099");
    m = message(intl, 0x91, 0x00, QStringLiteral("Hi"));
    m.concat = {0x100, 2, 1, false};
    add("8-bit reference too big", m, "TP-UDH: concatenation reference 256, part 1 of 2 out of range");
    m.concat = {1, 2, 0, false};
    add("joined message", m, "TP-UDH: concatenation reference 1, part 0 of 2 out of range");
    m.concat = {};
    m.headerElements = {{0x05, QByteArray(139, '\0')}};
    add("header fills the message", m, "TP-UDHL: header of 141 octets leaves no room");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray hex = "untouched";
        QString error;
        EXPECT_FALSE(encodeDeliver(c.m, &hex, &error));
        EXPECT_EQ(error, QString::fromLatin1(c.error));
        EXPECT_EQ(hex, QByteArray("untouched"));
    }

    StatusReport r;
    r.recipient = intl;
    const auto reportError = [](const StatusReport &report) {
        QByteArray hex;
        QString error;
        EXPECT_FALSE(encodeStatusReport(report, &hex, &error));
        return error;
    };
    r.text = QStringLiteral("no indicator");
    EXPECT_EQ(reportError(r),
              QStringLiteral("TP-PI: absent, yet the report carries fields it would announce"));
    r.parameterIndicator = 0x03;
    EXPECT_EQ(reportError(r), QStringLiteral("TP-PI: 0x03 does not announce every field the report carries"));
    r.parameterIndicator = 0x100;
    EXPECT_EQ(reportError(r), QStringLiteral("TP-PI: 256 does not fit one octet"));
    r.parameterIndicator = 0x03;
    r.text.clear();
    r.status = 0x100;
    EXPECT_EQ(reportError(r), QStringLiteral("TP-ST: 256 does not fit one octet"));
}

TEST(ReceiveEncoders, TpduLength)
{
    EXPECT_EQ(tpduLength("07912143658709F1040B918100551512F20000111010214365000AE8329BFD4697D9EC37"), 28);
    EXPECT_EQ(tpduLength(" 0004 \r\n"), 1); // the line as the modem sent it
    EXPECT_EQ(tpduLength("00 04"), -1);
    EXPECT_EQ(tpduLength("000400"), 2);
    EXPECT_EQ(tpduLength("0791"), -1);
    EXPECT_EQ(tpduLength("00"), 0);
    EXPECT_EQ(tpduLength("0G"), -1);
    EXPECT_EQ(tpduLength(""), -1);
}
