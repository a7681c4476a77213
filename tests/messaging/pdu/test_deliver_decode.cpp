// SMS-DELIVER decoder (TS 23.040 9.2.2.1) against PDUs that real service centres sent, as published
// with the tests of other open implementations, and hand-made PDUs for the rules those do not reach.
#include "messaging/pdu/smsdeliver.h"

#include "receive_support.h"

#include <gtest/gtest.h>

using namespace pdu;
using pdu_test::expectTime;

namespace {

struct RealDeliver
{
    const char *name;
    const char *pdu;
    const char *smsc;
    const char *sender;
    int senderType;
    const char *time; // ISO 8601 with the offset, or "" for none
    int protocolId;
    int dataCoding;
    UserDataCoding coding;
    int messageClass;
    bool moreMessages;
    const char *text; // UTF-8
    Concatenation concat;
};

// clang-format off
const RealDeliver kRealDeliver[] = {
    // ModemManager, src/tests/test-sms-part-3gpp.c, test_pdu1: extension characters [ ] { } in GSM 7-bit.
    {"mm pdu1",
     "07912104442961F4040B916171957291F800001120821105050A6AC8B2BC7C9A83C220F6DB7D2ECB41EDF27C1E3E97411BDE06754F"
     "D3D1A0F9BB5D0695F1F4B29B5C2683C6E8B03C3CA697E5F34D6AE303D1D1F2F7DD0D4ABB59A0797D8C0685E7A00028EC26832A960B"
     "28EC2683BE6050780EBA97D96C17",
     "+12404492164", "+16175927198", 0x91, "2011-02-28T11:50:50-05:00", 0, 0x00, UserDataCoding::Gsm7, -1, false,
     "Here's a longer message [{with some extended characters}] thrown in, such as \xC2\xA3 and \xCE\xA9\xCE\xA0"
     "\xCE\xA8 and \xC2\xA7\xC2\xBF as well.", {}},
    // ModemManager, test_pdu2: alphanumeric sender, UCS2 text.
    {"mm pdu2", "07919730071111F10414D04937BD2C7797E9D3E614000811309291024061080442043504410442",
     "+79037011111", "InternetSMS", 0xD0, "2011-03-29T19:20:04+04:00", 0, 0x08, UserDataCoding::Ucs2, -1, false,
     "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82", {}},
    // ModemManager, test_pdu3.
    {"mm pdu3", "07912143658709F1040B918100551512F20000111010214365000AE8329BFD4697D9EC37",
     "+12345678901", "+18005551212", 0x91, "2011-01-01T12:34:56+00:00", 0, 0x00, UserDataCoding::Gsm7, -1, false,
     "hellohello", {}},
    // ModemManager, test_pdu3_nzpid: TP-PID 0xFF.
    {"mm pdu3 pid", "07912143658709F1040B918100551512F2FF00111010214365000AE8329BFD4697D9EC37",
     "+12345678901", "+18005551212", 0x91, "2011-01-01T12:34:56+00:00", 0xFF, 0x00, UserDataCoding::Gsm7, -1,
     false, "hellohello", {}},
    // ModemManager, test_pdu3_mms: TP-MMS clear, more messages wait.
    {"mm pdu3 mms", "07912143658709F1000B918100551512F20000111010214365000AE8329BFD4697D9EC37",
     "+12345678901", "+18005551212", 0x91, "2011-01-01T12:34:56+00:00", 0, 0x00, UserDataCoding::Gsm7, -1, true,
     "hellohello", {}},
    // ModemManager, test_pdu3_natl: type of number unknown, no '+'.
    {"mm pdu3 national", "07912143658709F1040B818100551512F20000111010214365000AE8329BFD4697D9EC37",
     "+12345678901", "18005551212", 0x81, "2011-01-01T12:34:56+00:00", 0, 0x00, UserDataCoding::Gsm7, -1, false,
     "hellohello", {}},
    // ModemManager, test_pdu3_8bit: 8-bit data, one character per octet.
    {"mm pdu3 8-bit", "07912143658709F1040B918100551512F20004111010214365000AE8329BFD4697D9EC37DE",
     "+12345678901", "+18005551212", 0x91, "2011-01-01T12:34:56+00:00", 0, 0x04, UserDataCoding::Data8, -1, false,
     "\xC3\xA8\x32\xC2\x9B\xC3\xBD\x46\xC2\x97\xC3\x99\xC3\xAC\x37\xC3\x9E", {}},
    // ModemManager, test_pdu_dcsf_8bit: data coding group 1111, 8-bit, class 0.
    {"mm dcs f4", "07912143658709F1040B918100551512F200F4111010214365000AE8329BFD4697D9EC37DE",
     "+12345678901", "+18005551212", 0x91, "2011-01-01T12:34:56+00:00", 0, 0xF4, UserDataCoding::Data8, 0, false,
     "\xC3\xA8\x32\xC2\x9B\xC3\xBD\x46\xC2\x97\xC3\x99\xC3\xAC\x37\xC3\x9E", {}},
    // ModemManager, test_pdu_dcsf1: group 1111 class 1, 160 septets, short code of type 0x85.
    {"mm dcs f1",
     "07913306091093F0040485810000F111604231805180A049B7F90D9A1AA5A01668F8769BD3E4B29B9E2EB359A03FC85D06A9C3ED707A"
     "0EA2CBC3EE79BB4CA7CBCBA05643617DA7C76990FD4D979741EE77DD5E0ED741ED371D442E83E0E1F9BC0CD281E677D9B84C06C1DF75"
     "39E85C9097E520FB9B2E2F83C6EF369C5E064D8D52D0BC2E07DDEF77D7DC2C7799E5A0771D040FCB41F402BB0047BFDD6550B80ECAD966",
     "+33609001390", "1800", 0x85, "2011-06-24T13:08:15+02:00", 0, 0xF1, UserDataCoding::Gsm7, 1, false,
     "Info SFR - Confidentiel, \xC3\xA0 ne jamais transmettre -\r\nVoici votre nouveau mot de passe : sw2ced pour "
     "g\xC3\xA9rer votre compte SFR sur www.sfr.fr ou par t\xC3\xA9l\xC3\xA9phone au 963", {}},
    // ModemManager, test_pdu_udhi: 16-bit reference 0x0010, part 1 of 2, header of 7 octets (no fill bits).
    {"mm udhi 16-bit",
     "07911356131313F64004850120390011609232239180A006080400100201D7327BFD6EB340E2321BF46E83EA7790F59D1E97DBE1341B"
     "442F83C465763D3DA797E56537C81D0ECB41AB59CC1693C16031D96C064241E5656838AF03A96230982A269BCD462917C8FA4E8FCBED"
     "709A0D7ABBE9F6B0FB5C7683D27350984D4FABC9A0B33C4C4FCF5D20EBFB2D079DCB62793DBD06D9C36E50FB2D4E97D9A0B49B5E96BBCB",
     "+31653131316", "1002", 0x85, "2011-06-29T23:32:19+02:00", 0x39, 0x00, UserDataCoding::Gsm7, -1, true,
     "Welkom, bel om uw Voicemail te beluisteren naar +31612001233 (PrePay: *100*1233#). Voicemail ontvangen is "
     "altijd gratis. Voor gebruik van mobiel interne", {0x0010, 2, 1, true}},
    // ModemManager, test_pdu_multipart: 8-bit reference 0x4C, parts 1 and 2, one fill bit (set to 1 here:
    // its value does not matter).
    {"mm multipart 1",
     "07912160130320F5440B916171056429F5000021405291650569A00500034C0201A9E8F41C949E83C2207B599E07B1DFEE33885E9ED3"
     "41E4F23C7D7697C920FA1B54C697E5E3F4BC0C6AD7D9F434081E96D341E3303C2C4EB3D3F4BC0B94A483E6E8779D4D06CDD1EF3BA80E"
     "0785E7A0B7BB0C6A97E7F3F0B9CC02B9DF7450780EA2DFDF2C50780EA2A3CBA0BA9B5C96B3F369F71954768FDFE4B4FB0C9297E1F2F2"
     "BCECA6CF41",
     "+12063130025", "+16175046925", 0x91, "2012-04-25T19:56:50-04:00", 0, 0x00, UserDataCoding::Gsm7, -1, false,
     "This is a very long test designed to exercise multi part capability. It should show up as one message, not "
     "as two, as the underlying encoding represents ", {0x4C, 2, 1, false}},
    {"mm multipart 2",
     "07912160130320F6440B916171056429F5000021405291651569320500034C0202E9E8301D44479741F0B09C3E0785E56590BCCC0ED3"
     "CB6410FD0D7ABBCBA0B0FB4D4797E52E10",
     "+12063130026", "+16175046925", 0x91, "2012-04-25T19:56:51-04:00", 0, 0x00, UserDataCoding::Gsm7, -1, false,
     "that the parts are related to one another. ", {0x4C, 2, 2, false}},
    // python-messaging, messaging/test/test_sms.py, test_decoding_7bit_pdu: a zone of "minus zero".
    {"python 7-bit", "07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07",
     "+31624000000", "+31641600986", 0x91, "2002-08-26T19:37:41+00:00", 0, 0x00, UserDataCoding::Gsm7, -1, false,
     "How are you?", {}},
    // python-messaging, test_decoding_ucs2_pdu.
    {"python ucs2", "07914306073011F0040B914316709807F2000880604290224080084E2D5174901A8BAF",
     "+34607003110", "+34610789702", 0x91, "2008-06-24T09:22:04+02:00", 0, 0x08, UserDataCoding::Ucs2, -1, false,
     "\xE4\xB8\xAD\xE5\x85\xB4\xE9\x80\x9A\xE8\xAE\xAF", {}},
    // python-messaging, test_decoding_datetime_gmtplusone.
    {"python bst", "0791447758100650040C914497716247010000909010711423400A2050EC468B81C4733A",
     "+447785016005", "+447917267410", 0x91, "2009-09-01T17:41:32+01:00", 0, 0x00, UserDataCoding::Gsm7, -1, false,
     "  1741 bst", {}},
    // python-messaging, test_decoding_number_alphanumeric: odd and even alphanumeric lengths.
    {"python fonic",
     "07919471060040340409D0C6A733390400009060920173018093CC74595C96838C4F6772085AD6DDE4320B444E9741D4B03C6D7EC3E9"
     "E9B71B9474D3CB727799DEA286CFE5B9991DA6CBC3F432E85E9793CBA0F09A9EB6A7CB72BA0B9474D3CB727799DE72D6E9FABAFB0CBA"
     "A7E56490BA4CD7D34170F91BE4ACD3F575F7794E0F9F4161F1B92C2F8FD1EE32DD054AA2E520E3D3991C82A8E5701B",
     "+491760000443", "FONIC", 0xD0, "2009-06-29T10:37:10+02:00", 0, 0x00, UserDataCoding::Gsm7, -1, false,
     "Lieber FONIC Kunde, die Tarifoption Internet-Tagesflatrate wurde aktiviert. Internet-Nutzung wird jetzt pro "
     "Nutzungstag abgerechnet. Ihr FONIC Team", {}},
    {"python tim",
     "07919333852804000412D0F7FBDD454FB75D693A0000903002801153402BCD301E9F0605D9E971191483C140412A35690D52832063D2"
     "F9040599A058EE05A3BD6430580E",
     "+393358824000", "www.tim.it", 0xD0, "2009-03-20T08:11:35+01:00", 0, 0x00, UserDataCoding::Gsm7, -1, false,
     "Maxxi Alice 100 ATTIVATA FINO AL 19/04/2009", {}},
    // python-messaging, test_decode_weird_multipart_german_pdu: '\u20AC' through the extension table, class 1.
    {"python german 1",
     "07919471227210244405852122F039F101506271217180A005000319020198E9B2B82C0759DFE4B0F9ED2EB7967537B9CC02B5D374501"
     "22D2FCB41EE303DFD7687D96537881A96A7CD6F383DFD7683F46134BBEC064DD36550DA0D22A7CBF3721BE42CD3F5A0198B56036DCA20"
     "B8FC0D6A0A4170767D0EAAE540433A082E7F83A6E5F93CFD76BB40D7B2DB0D9AA6CB2072BA3C2F83926EF31BE44E8FD17450BB8C9683CA",
     "+491722270142", "12220", 0x85, "2010-05-26T17:12:17+02:00", 0x39, 0xF1, UserDataCoding::Gsm7, 1, false,
     "Lieber Vodafone-Kunde, mit Ihrer nationalen Tarifoption zahlen Sie in diesem Netz 3,45 \xE2\x82\xAC pro MB "
     "plus 59 Ct pro Session. Wenn Sie diese Info nicht mehr e", {0x19, 2, 1, false}},
    {"python german 2",
     "07919471227210244405852122F039F1015062712181804F050003190202E4E8309B5E7683DAFC319A5E76B340F73D9A5D7683A6E932"
     "68FD9ED3CB6EF67B0E5AD172B19B2C2693C9602E90355D6683A6F0B007946E8382F5393BEC26BB00",
     "+491722270142", "12220", 0x85, "2010-05-26T17:12:18+02:00", 0x39, 0xF1, UserDataCoding::Gsm7, 1, false,
     "rhalten m\xC3\xB6" "chten, w\xC3\xA4hlen Sie kostenlos +4917212220. Viel Spa\xC3\x9F im Ausland.",
     {0x19, 2, 2, false}},
    // gammu, tests/at-sms/03.dump (+CMGR: 1,,25): a zone of +05:30.
    {"gammu 03", "0791198948004544040C9119894882006200007050307040042206CF35689E9603",
     "+919884005444", "+919884280026", 0x91, "2007-05-03T07:04:40+05:30", 0, 0x00, UserDataCoding::Gsm7, -1,
     false, "Ok sir", {}},
};
// clang-format on

} // namespace

TEST(DeliverDecode, RealWorldPdus)
{
    for (const RealDeliver &c : kRealDeliver) {
        SCOPED_TRACE(c.name);
        DeliverMessage m;
        QString error;
        ASSERT_TRUE(decodeDeliver(c.pdu, &m, &error)) << error.toStdString();
        EXPECT_EQ(m.smsc, QString::fromUtf8(c.smsc));
        EXPECT_EQ(m.sender, QString::fromUtf8(c.sender));
        EXPECT_EQ(m.senderType, c.senderType);
        expectTime(m.timestamp, c.time);
        EXPECT_EQ(m.protocolId, c.protocolId);
        EXPECT_EQ(m.dataCoding, c.dataCoding);
        EXPECT_EQ(m.coding(), c.coding);
        EXPECT_EQ(m.messageClass(), c.messageClass);
        EXPECT_EQ(m.moreMessages, c.moreMessages);
        EXPECT_EQ(m.text, QString::fromUtf8(c.text));
        EXPECT_EQ(m.concat, c.concat);
        EXPECT_TRUE(m.headerElements.isEmpty());
        EXPECT_EQ(tpduLength(c.pdu), QByteArray(c.pdu).size() / 2 - 1 - QByteArray::fromHex(c.pdu).at(0));
    }
}

// Hand-made PDUs: no SMSC, sender +923001234567, time 2024-05-01 12:30:45 +05:00 (zone 0x02).
namespace {
constexpr const char *kTime = "42501021035402";

QByteArray deliverPdu(const char *first, const char *dcs, const char *ud)
{
    return QByteArray("00") + first + "0C91293200214365" + "00" + dcs + kTime + ud;
}
} // namespace

TEST(DeliverDecode, FirstOctetFlags)
{
    struct Case
    {
        const char *first;
        bool moreMessages, statusReportIndication, replyPath;
    };
    const Case cases[] = {
        {"04", false, false, false}, {"00", true, false, false},
        {"24", false, true, false},  {"84", false, false, true},
        {"A0", true, true, true},    {"0C", false, false, false}, // TP-LP (bit 3) changes nothing here
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        DeliverMessage m;
        QString error;
        ASSERT_TRUE(decodeDeliver(deliverPdu(c.first, "00", "02C834"), &m, &error)) << error.toStdString();
        EXPECT_EQ(m.moreMessages, c.moreMessages);
        EXPECT_EQ(m.statusReportIndication, c.statusReportIndication);
        EXPECT_EQ(m.replyPath, c.replyPath);
        EXPECT_EQ(m.text, QStringLiteral("Hi"));
        EXPECT_EQ(m.sender, QStringLiteral("+922300123456"));
        expectTime(m.timestamp, "2024-05-01T12:30:45+05:00");
    }
}

// TS 23.040 9.2.3.11: semi-octets swapped, the zone in quarter hours with its sign in bit 3.
TEST(DeliverDecode, TimeStamps)
{
    struct Case
    {
        const char *scts;
        const char *time; // "" when the stamp is no valid time
    };
    const Case cases[] = {
        {"42501021035402", "2024-05-01T12:30:45+05:00"},
        {"4250102103540A", "2024-05-01T12:30:45-05:00"},
        {"42501021035422", "2024-05-01T12:30:45+05:30"},
        {"42503150953563", "2024-05-13T05:59:53+09:00"}, // 36 quarters
        {"99211232959540", "2099-12-21T23:59:59+01:00"}, // two-digit years are this century's
        {"42501021035408", "2024-05-01T12:30:45+00:00"}, // "minus zero"
        {"42501021035465", "2024-05-01T12:30:45+14:00"}, // 56 quarters, the largest real zone
        {"42501021035475", ""}, // 57 quarters
        {"42501021035413", "2024-05-01T12:30:45+07:45"}, // 31 quarters
        {"00000000000000", ""}, // month and day zero
        {"42311021035402", ""}, // month 13
        {"42200321035402", ""}, // 30 February 2024
        {"42501042035402", ""}, // hour 24
        {"4250102103A402", ""}, // a digit above 9
        {"425010210354A2", ""}, // zone units digit above 9
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scts);
        DeliverMessage m;
        QString error;
        ASSERT_TRUE(
            decodeDeliver(QByteArray("0004") + "0C91293200214365" + "0000" + c.scts + "02C834", &m, &error))
            << error.toStdString();
        expectTime(m.timestamp, c.time);
        EXPECT_EQ(m.text, QStringLiteral("Hi")); // a broken stamp does not cost the text
    }
}

TEST(DeliverDecode, DataCodingSchemes)
{
    struct Case
    {
        const char *dcs;
        UserDataCoding coding;
        int messageClass;
    };
    // clang-format off
    const Case cases[] = {
        {"00", UserDataCoding::Gsm7, -1}, {"10", UserDataCoding::Gsm7, 0}, {"11", UserDataCoding::Gsm7, 1},
        {"12", UserDataCoding::Gsm7, 2}, {"13", UserDataCoding::Gsm7, 3},
        {"0C", UserDataCoding::Gsm7, -1},  // reserved alphabet: the default one
        {"04", UserDataCoding::Data8, -1}, {"15", UserDataCoding::Data8, 1},
        {"08", UserDataCoding::Ucs2, -1}, {"19", UserDataCoding::Ucs2, 1},
        {"40", UserDataCoding::Gsm7, -1}, {"4A", UserDataCoding::Ucs2, -1},  // automatic deletion group
        {"80", UserDataCoding::Gsm7, -1}, {"B4", UserDataCoding::Gsm7, -1},  // reserved groups
        {"C0", UserDataCoding::Gsm7, -1}, {"D8", UserDataCoding::Gsm7, -1},  // message waiting
        {"E0", UserDataCoding::Ucs2, -1},                                    // message waiting, UCS2
        {"F0", UserDataCoding::Gsm7, 0}, {"F3", UserDataCoding::Gsm7, 3},
        {"F4", UserDataCoding::Data8, 0}, {"F6", UserDataCoding::Data8, 2},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dcs);
        const char *ud = c.coding == UserDataCoding::Gsm7    ? "02C834"
                         : c.coding == UserDataCoding::Data8 ? "024869"
                                                             : "0400480069";
        DeliverMessage m;
        QString error;
        ASSERT_TRUE(decodeDeliver(deliverPdu("04", c.dcs, ud), &m, &error)) << error.toStdString();
        EXPECT_EQ(m.dataCoding, QByteArray::fromHex(c.dcs).at(0) & 0xFF);
        EXPECT_EQ(m.coding(), c.coding);
        EXPECT_EQ(m.messageClass(), c.messageClass);
        EXPECT_EQ(m.text, QStringLiteral("Hi"));
    }
}

// TS 23.038 6.2.1.1: the extension table through the escape septet.
TEST(DeliverDecode, GsmExtensionTable)
{
    struct Case
    {
        const char *ud;
        const char *text;
    };
    const Case cases[] = {
        // All ten extension characters, 20 septets.
        {"141BC586B2416D529BD786B7E96D7C1BE0A60C", "\f^{}\\[~]|\xE2\x82\xAC"},
        // An escape before 'A' (no extension there) shows 'A'; a lone escape at the end a space.
        {"051BCA26B801", "^A "},
        // Escape, escape: the second is no extension character either.
        {"039B4D10", " A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ud);
        DeliverMessage m;
        QString error;
        ASSERT_TRUE(decodeDeliver(deliverPdu("04", "00", c.ud), &m, &error)) << error.toStdString();
        EXPECT_EQ(m.text, QString::fromUtf8(c.text));
    }
}

TEST(DeliverDecode, Ucs2SurrogatesStayAsTheyCame)
{
    DeliverMessage m;
    QString error;
    ASSERT_TRUE(decodeDeliver(deliverPdu("04", "08", "06D83DDE000041"), &m, &error)) << error.toStdString();
    EXPECT_EQ(m.text, QString::fromUtf8("\xF0\x9F\x98\x80"
                                        "A"));
    EXPECT_EQ(m.text.toUcs4(), (QList<uint> {0x1F600, 'A'}));
    // A high half at the end of a part waits for its low half in the next one.
    ASSERT_TRUE(decodeDeliver(deliverPdu("04", "08", "040041D83D"), &m, &error)) << error.toStdString();
    ASSERT_EQ(m.text.size(), 2);
    EXPECT_EQ(m.text[1].unicode(), 0xD83D);
}

// TS 23.040 9.2.3.24: header elements, the concatenation element taken out, fill bits before the text.
TEST(DeliverDecode, UserDataHeaders)
{
    struct Case
    {
        const char *name;
        const char *dcs;
        const char *ud;
        Concatenation concat;
        QVector<HeaderElement> others;
        const char *text;
    };
    // clang-format off
    const Case cases[] = {
        // 6-octet header, one fill bit, then "Hi" on a septet boundary.
        {"8-bit reference, GSM", "00", "090500032A0201" "9069", {0x2A, 2, 1, false}, {}, "Hi"},
        // 7-octet header is exactly 8 septets: no fill bits.
        {"16-bit reference, GSM", "00", "0A06080412340302" "C834", {0x1234, 3, 2, true}, {}, "Hi"},
        {"16-bit reference, UCS2", "08", "0906080412340303" "0633", {0x1234, 3, 3, true}, {}, "\xD8\xB3"},
        // An empty header still takes its octet and the fill bits after it.
        {"empty header, GSM", "00", "04" "0000320D", {}, {}, "Hi"},
        // Part number beyond the count: the element is ignored and stays among the others.
        {"part beyond total", "00", "09050003010203" "9069", {}, {{0x00, QByteArray::fromHex("010203")}}, "Hi"},
        {"count zero", "08", "080500030100010633", {}, {{0x00, QByteArray::fromHex("010001")}}, "\xD8\xB3"},
        // Another element before the concatenation element is kept.
        {"other element first", "08", "0D0A0A030000000003070201" "0633", {7, 2, 1, false},
         {{0x0A, QByteArray::fromHex("000000")}}, "\xD8\xB3"},
        // Two concatenation elements: the last one counts, the first stays among the others.
        {"last element counts", "08", "0E0B000301020108040002030206" "33", {2, 3, 2, true},
         {{0x00, QByteArray::fromHex("010201")}}, "\xD8\xB3"},
        // Port addressing (IEI 0x05) with 8-bit data.
        {"ports, 8-bit", "04", "0A06050415811581" "C0FFEE", {}, {{0x05, QByteArray::fromHex("15811581")}},
         "\xC3\x80\xC3\xBF\xC3\xAE"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DeliverMessage m;
        QString error;
        ASSERT_TRUE(decodeDeliver(deliverPdu("44", c.dcs, c.ud), &m, &error)) << error.toStdString();
        EXPECT_EQ(m.concat, c.concat);
        EXPECT_EQ(m.isConcatenated(), c.concat.total > 0);
        EXPECT_EQ(m.headerElements, c.others);
        EXPECT_EQ(m.text, QString::fromUtf8(c.text));
    }
}

TEST(DeliverDecode, ErrorsNameTheField)
{
    struct Case
    {
        QByteArray pdu;
        const char *error;
    };
    const QByteArray head = "0004"
                            "0C91293200214365";
    const QByteArray untilUd = head + "0000" + kTime;
    const QByteArray ucs2Udh = QByteArray("0044") + "0C91293200214365" + "0008" + kTime;
    // clang-format off
    const Case cases[] = {
        {"", "PDU: empty"},
        {" \r\n", "PDU: empty"},
        {"001", "PDU: odd number of hex digits"},
        {"00ZZ", "PDU: not a hexadecimal string"},
        {"00", "TP-MTI: first octet beyond end of PDU"},
        {"0791290300", "SMSC: address length beyond end of PDU"},
        {"0C91290300000000000000000000", "SMSC: address length 12 exceeds 11 octets"},
        {"0791F90300000000", "SMSC: filler digit inside the address"},
        {"0001", "TP-MTI: message type 1 is not SMS-DELIVER"},
        {"0006", "TP-MTI: message type 2 is not SMS-DELIVER"},
        {"0003", "TP-MTI: message type 3 is not SMS-DELIVER"},
        {"0004", "TP-OA: address header beyond end of PDU"},
        {"00040C91", "TP-OA: address length beyond end of PDU"},
        {"00041591111111111111111111", "TP-OA: address length 21 exceeds 20 digits"},
        {"00040C9129F200214365", "TP-OA: filler digit inside the address"},
        {head, "TP-PID: beyond end of PDU"},
        {head + "00", "TP-DCS: beyond end of PDU"},
        {head + "0000", "TP-SCTS: beyond end of PDU"},
        {head + "0000425010", "TP-SCTS: beyond end of PDU"},
        {untilUd, "TP-UDL: beyond end of PDU"},
        {untilUd + "05C834", "TP-UD: user data length beyond end of PDU"},
        {untilUd + "02C83400", "TP-UD: 1 octets after the user data"},
        {untilUd + "A1", "TP-UDL: 161 septets exceed 160"},
        {head + "0008" + kTime + "8D", "TP-UDL: 141 octets exceed 140"},
        {head + "0008" + kTime + "03004800", "TP-UD: odd number of UCS2 octets"},
        {head + "0020" + kTime + "02C834", "TP-DCS: compressed user data is not supported (0x20)"},
        {head + "0060" + kTime + "02C834", "TP-DCS: compressed user data is not supported (0x60)"},
        {QByteArray("0044") + "0C91293200214365" + "0000" + kTime + "020500",
         "TP-UDHL: header length beyond user data"},
        {ucs2Udh + "00", "TP-UDHL: header length beyond user data"},
        {ucs2Udh + "0403000301", "TP-UDH: information element 0x00 beyond header length"},
        {ucs2Udh + "020101", "TP-UDH: information element beyond header length"},
        {ucs2Udh + "050400020102", "TP-UDH: concatenation element 0x00 has length 2, expected 3"},
        {ucs2Udh + "050408000A00", "TP-UDH: concatenation element 0x08 has length 0, expected 4"},
        {QByteArray("0044") + "0C91293200214365" + "0000" + kTime + "03020100",
         "TP-UD: header longer than the user data length"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pdu.toStdString());
        DeliverMessage m;
        m.text = QStringLiteral("untouched");
        QString error;
        EXPECT_FALSE(decodeDeliver(c.pdu, &m, &error));
        EXPECT_EQ(error, QString::fromLatin1(c.error));
        EXPECT_EQ(m.text, QStringLiteral("untouched")); // a failed decode leaves the message alone
    }
    // The caller may not want the error text.
    DeliverMessage m;
    EXPECT_FALSE(decodeDeliver("0001", &m, nullptr));
}

// A PDU cut anywhere fails on the field it was cut in.
TEST(DeliverDecode, EveryCutNamesItsField)
{
    const pdu_test::Decoder decode = [](QByteArrayView hex, QString *error) {
        DeliverMessage m;
        return decodeDeliver(hex, &m, error);
    };
    // ModemManager test_pdu3.
    pdu_test::expectEveryCutNamesItsField(
        decode, "07912143658709F1040B918100551512F20000111010214365000AE8329BFD4697D9EC37",
        {{"SMSC", 8},
         {"TP-MTI", 1},
         {"TP-OA", 8},
         {"TP-PID", 1},
         {"TP-DCS", 1},
         {"TP-SCTS", 7},
         {"TP-UDL", 1},
         {"TP-UD", 9}});
    // ModemManager test_pdu2: alphanumeric sender, UCS2.
    pdu_test::expectEveryCutNamesItsField(
        decode, "07919730071111F10414D04937BD2C7797E9D3E614000811309291024061080442043504410442",
        {{"SMSC", 8},
         {"TP-MTI", 1},
         {"TP-OA", 12},
         {"TP-PID", 1},
         {"TP-DCS", 1},
         {"TP-SCTS", 7},
         {"TP-UDL", 1},
         {"TP-UD", 8}});
    // python-messaging, the second German part: a concatenation header, no SMSC address this time.
    pdu_test::expectEveryCutNamesItsField(
        decode,
        "004405852122F039F1015062712181804F050003190202E4E8309B5E7683DAFC319A5E76B340F73D9A5D7683A6E93268FD9E"
        "D3CB6EF6"
        "7B0E5AD172B19B2C2693C9602E90355D6683A6F0B007946E8382F5393BEC26BB00",
        {{"SMSC", 1},
         {"TP-MTI", 1},
         {"TP-OA", 5},
         {"TP-PID", 1},
         {"TP-DCS", 1},
         {"TP-SCTS", 7},
         {"TP-UDL", 1},
         {"TP-UD", 70}});
}
