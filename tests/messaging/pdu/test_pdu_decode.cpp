// Decoder: hand-made PDUs, field by field (TS 23.040 9.2.2.2 SMS-SUBMIT layout).
#include "messaging/pdu/smspdu.h"

#include <gtest/gtest.h>

using namespace pdu;

namespace {

// "Hi" in the default alphabet, packed: 0x48 0x69 -> C8 34.
constexpr const char *kHeadNational = "00"
                                      "11"
                                      "00"
                                      "0B813000214365F7"
                                      "00";

} // namespace

// Two decodes of the same text, one with a zero-length service centre and one with a full one. The
// second also changes the number type, message reference and status report bit, so those fields
// are shown to be read from the PDU.
TEST(PduDecode, WithAndWithoutServiceCentre)
{
    // kHeadNational stops after TP-PID, so a caller appends data coding, validity period, length
    // and user data, in that order. The QByteArray wrapper is needed because + cannot join two
    // char pointers.
    const DecodeResult plain = decodeSubmit(QByteArray(kHeadNational)
                                            + "00"
                                              "A7"
                                              "02C834");
    ASSERT_TRUE(plain.ok) << plain.error.toStdString();
    EXPECT_TRUE(plain.submit.smsc.isEmpty());
    // Digits are stored with the halves of each octet swapped: 30 00 21 43 65 F7 reads 03 00 12 34
    // 56 7F. The length 0B says 11 digits, so the final F is filler and is dropped.
    EXPECT_EQ(plain.submit.destination, QStringLiteral("03001234567"));
    EXPECT_EQ(plain.submit.typeOfAddress, 0x81);
    EXPECT_EQ(plain.submit.text, QStringLiteral("Hi"));
    // Counts octets after the service-centre part: 10 up to the end of the address, then PID, DCS,
    // validity and length, then 2 of user data.
    EXPECT_EQ(plain.submit.tpduLength, 16);
    // First octet 0x11 holds 10 in bits 4 and 3, the relative format with a single validity octet.
    EXPECT_EQ(plain.submit.validityPeriodFormat, 2);
    // -1 stands for "no class", since 0 is a real class.
    EXPECT_EQ(plain.submit.messageClass, -1);
    EXPECT_FALSE(plain.submit.statusReport);

    // Service-centre part as a phone tool writes it, lower-case hex accepted.
    const DecodeResult withSmsc = decodeSubmit("0791290300000010"
                                               "31"
                                               "2A"
                                               "0C91292303214365"
                                               "00"
                                               "00"
                                               "FF"
                                               "02c834");
    ASSERT_TRUE(withSmsc.ok) << withSmsc.error.toStdString();
    // The length 07 counts the type octet 91 plus six digit octets. Type 91 is international,
    // which is where the leading + comes from.
    EXPECT_EQ(withSmsc.submit.smsc, QStringLiteral("+923000000001"));
    EXPECT_EQ(withSmsc.submit.destination, QStringLiteral("+923230123456"));
    EXPECT_EQ(withSmsc.submit.typeOfAddress, 0x91);
    EXPECT_EQ(withSmsc.submit.messageReference, 0x2A);
    // 0x31 is 0x11 with bit 5, the status report request, added.
    EXPECT_TRUE(withSmsc.submit.statusReport);
    // Still 16, although the service-centre part grew from one octet to eight: it is not part of
    // the count.
    EXPECT_EQ(withSmsc.submit.tpduLength, 16);
    EXPECT_EQ(withSmsc.submit.text, QStringLiteral("Hi"));
}

TEST(PduDecode, ValidityPeriodFormats)
{
    // Absent (VPF 00), absolute (11, seven octets), enhanced (01, seven octets).
    // clang-format off
    const char *const pdus[] = {
        "00" "01" "00" "0B813000214365F7" "00" "00" "02C834",
        "00" "19" "00" "0B813000214365F7" "00" "00" "42502131000000" "02C834",
        "00" "09" "00" "0B813000214365F7" "00" "00" "01000000000000" "02C834",
    };
    // clang-format on
    const int formats[] = {0, 3, 1};
    // The text check matters as much as the format: if the wrong number of validity octets were
    // skipped, the length octet would be read from the wrong place and "Hi" would not come out.
    for (int i = 0; i < 3; ++i) {
        const DecodeResult r = decodeSubmit(pdus[i]);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.submit.validityPeriodFormat, formats[i]);
        EXPECT_EQ(r.submit.text, QStringLiteral("Hi"));
    }
}

TEST(PduDecode, DataCodingAndClasses)
{
    // One row per data coding octet. In groups 0x1_ and 0xF_ the low two bits give the class, and
    // bits 3 and 2 (only bit 2 in 0xF_) choose the alphabet. So 0x1A is UCS2 with class 2, and
    // 0xF5 is 8-bit data with class 1.
    struct Case
    {
        const char *dcs;
        // Length octet plus data. The length counts septets for the default alphabet but octets
        // for UCS2 and 8-bit data, so "Hi" has length 02, 04 and 02 respectively.
        const char *ud;
        Coding coding;
        int messageClass;
        // 8-bit data has no Coding value of its own here: it is reported as Gsm7 with this flag
        // set, and its octets 48 69 are shown as one character each.
        bool eightBit;
    };
    // clang-format off
    const Case cases[] = {
        {"00", "02C834", Coding::Gsm7, -1, false},
        {"10", "02C834", Coding::Gsm7, 0, false},
        {"11", "02C834", Coding::Gsm7, 1, false},
        {"12", "02C834", Coding::Gsm7, 2, false},
        {"13", "02C834", Coding::Gsm7, 3, false},
        {"F0", "02C834", Coding::Gsm7, 0, false},
        {"F1", "02C834", Coding::Gsm7, 1, false},
        {"F3", "02C834", Coding::Gsm7, 3, false},
        {"40", "02C834", Coding::Gsm7, -1, false},  // automatic deletion group
        {"C0", "02C834", Coding::Gsm7, -1, false},  // message waiting, discard
        {"80", "02C834", Coding::Gsm7, -1, false},  // reserved group: default alphabet
        {"08", "0400480069", Coding::Ucs2, -1, false},
        {"18", "0400480069", Coding::Ucs2, 0, false},
        {"1A", "0400480069", Coding::Ucs2, 2, false},
        {"E0", "0400480069", Coding::Ucs2, -1, false},
        {"04", "024869", Coding::Gsm7, -1, true},
        {"F5", "024869", Coding::Gsm7, 1, true},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dcs);
        const DecodeResult r = decodeSubmit(QByteArray(kHeadNational) + c.dcs + "A7" + c.ud);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        // at(0) returns a char, which may be signed; without the mask 0xF0 could compare as -16
        // instead of 240.
        EXPECT_EQ(r.submit.dataCoding, QByteArray::fromHex(c.dcs).at(0) & 0xFF);
        EXPECT_EQ(r.submit.coding, c.coding);
        EXPECT_EQ(r.submit.messageClass, c.messageClass);
        EXPECT_EQ(r.submit.eightBitData, c.eightBit);
        EXPECT_EQ(r.submit.text, QStringLiteral("Hi"));
    }
}

TEST(PduDecode, ConcatenationReferences)
{
    // Every row starts with 0x51, which is 0x11 plus the user data header bit. With the default
    // alphabet the length counts the header in septets too: 6 header octets are 48 bits, rounded
    // up to 7 septets, plus 2 for "Hi" gives 09.
    struct Case
    {
        const char *name;
        const char *pdu;
        bool concatenated;
        // All three stay 0 when no valid concatenation element is found.
        int reference, total, part;
        // UTF-8, so that the Arabic letter U+0633 can be written as the bytes D8 B3.
        const char *text;
    };
    // clang-format off
    const Case cases[] = {
        // 8-bit reference: 6-octet header, one fill bit, then "Hi" on a septet boundary.
        {"8-bit reference, GSM", "00" "51" "00" "0B813000214365F7" "00" "00" "A7" "09" "0500032A0201" "9069",
         true, 0x2A, 2, 1, "Hi"},
        // 16-bit reference: 7-octet header is exactly 8 septets, no fill bits.
        {"16-bit reference, GSM", "00" "51" "00" "0B813000214365F7" "00" "00" "A7" "0A" "06080412340302" "C834",
         true, 0x1234, 3, 2, "Hi"},
        {"16-bit reference, UCS2", "00" "51" "00" "0B813000214365F7" "00" "08" "A7" "09" "06080412340303" "0633",
         true, 0x1234, 3, 3, "\xD8\xB3"},
        // Part number beyond the count: the element is ignored, the text still shown.
        {"part beyond total", "00" "51" "00" "0B813000214365F7" "00" "00" "A7" "09" "050003010203" "9069",
         false, 0, 0, 0, "Hi"},
        // Another element before the concatenation element is skipped.
        {"other element first", "00" "51" "00" "0B813000214365F7" "00" "08" "A7" "0D" "0A0A03000000" "0003070201" "0633",
         true, 7, 2, 1, "\xD8\xB3"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeResult r = decodeSubmit(c.pdu);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        // Holds even for the row whose concatenation element is ignored: the header is still
        // present and must still be cut off before the text.
        EXPECT_TRUE(r.submit.hasUdh);
        EXPECT_EQ(r.submit.concatenated, c.concatenated);
        EXPECT_EQ(r.submit.concatReference, c.reference);
        EXPECT_EQ(r.submit.concatTotal, c.total);
        EXPECT_EQ(r.submit.concatPart, c.part);
        EXPECT_EQ(r.submit.text, QString::fromUtf8(c.text));
    }
}

TEST(PduDecode, GsmEscapes)
{
    // '^' as an escape pair, an escape before 'A' (no extension there: shows 'A'), a lone escape.
    const DecodeResult r = decodeSubmit(QByteArray(kHeadNational) + "00A7" + "051BCA26B801");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.submit.text, QStringLiteral("^A "));
}

TEST(PduDecode, AlphanumericDestination)
{
    // Type D0 marks a sender-style name packed in septets. The address length still counts half
    // octets: 06 means three octets, 61 F1 18, which hold the three septets 61 62 63, "abc".
    const DecodeResult r = decodeSubmit("00"
                                        "11"
                                        "00"
                                        "06D061F118"
                                        "00"
                                        "00"
                                        "A7"
                                        "02C834");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.submit.destination, QStringLiteral("abc"));
    EXPECT_EQ(r.submit.typeOfAddress, 0xD0);
}

TEST(PduDecode, ErrorsNameTheField)
{
    // Rows roughly follow the order of fields in the PDU. Limits are reported ahead of missing
    // data: length A1 gives "161 septets exceed 160" although no user data follows. In the last
    // row the header fills 3 octets, which fit, but takes 4 septets against a declared length of
    // 3.
    struct Case
    {
        const char *pdu;
        const char *error;
    };
    // clang-format off
    const Case cases[] = {
        {"", "PDU: empty"},
        {"001", "PDU: odd number of hex digits"},
        {"00ZZ", "PDU: not a hexadecimal string"},
        {"00", "TP-MTI: first octet beyond end of PDU"},
        {"0791290300", "SMSC: address length beyond end of PDU"},
        {"0C91290300000000000000000000", "SMSC: address length 12 exceeds 11 octets"},
        {"0000", "TP-MTI: message type 0 is not SMS-SUBMIT"},
        {"0002", "TP-MTI: message type 2 is not SMS-SUBMIT"},
        {"0011", "TP-MR: beyond end of PDU"},
        {"001100", "TP-DA: address header beyond end of PDU"},
        {"0011000B813000", "TP-DA: address length beyond end of PDU"},
        {"0011001591111111111111111111", "TP-DA: address length 21 exceeds 20 digits"},
        {"0011000B8130F0214365F7000000", "TP-DA: filler digit inside the address"},
        {"0011000B813000214365F7", "TP-PID: beyond end of PDU"},
        {"0011000B813000214365F700", "TP-DCS: beyond end of PDU"},
        {"0011000B813000214365F70000", "TP-VP: beyond end of PDU"},
        {"0019000B813000214365F70000425021", "TP-VP: beyond end of PDU"},
        {"0011000B813000214365F70000A7", "TP-UDL: beyond end of PDU"},
        {"0011000B813000214365F70000A705C834", "TP-UD: user data length beyond end of PDU"},
        {"0011000B813000214365F70000A702C83400", "TP-UD: 1 octets after the user data"},
        {"0011000B813000214365F70000A7A1", "TP-UDL: 161 septets exceed 160"},
        {"0011000B813000214365F70008A78D", "TP-UDL: 141 octets exceed 140"},
        {"0011000B813000214365F70008A703004800", "TP-UD: odd number of UCS2 octets"},
        {"0011000B813000214365F70020A702C834", "TP-DCS: compressed user data is not supported (0x20)"},
        {"0051000B813000214365F70000A7020500", "TP-UDHL: header length beyond user data"},
        {"0051000B813000214365F70008A700", "TP-UDHL: header length beyond user data"},
        {"0051000B813000214365F70008A70403000301", "TP-UDH: information element 0x00 beyond header length"},
        {"0051000B813000214365F70008A7020101", "TP-UDH: information element beyond header length"},
        {"0051000B813000214365F70008A7050400020102", "TP-UDH: concatenation element 0x00 has length 2, expected 3"},
        {"0051000B813000214365F70008A706050800010201", "TP-UDH: concatenation element 0x08 has length 0, expected 4"},
        {"0051000B813000214365F70000A703020100", "TP-UD: header longer than the user data length"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pdu);
        const DecodeResult r = decodeSubmit(c.pdu);
        EXPECT_FALSE(r.ok);
        // The whole message is compared, so rewording an error or changing how a number is printed
        // in it means updating this table.
        EXPECT_EQ(r.error, QString::fromLatin1(c.error));
    }
}

// Every cut of a valid PDU fails cleanly (no read past the end), with a named field.
TEST(PduDecode, TruncatedPdusFail)
{
    // U+0633 is not in the default GSM alphabet, and 201 UCS2 characters exceed the 70 that fit in
    // one message, so the parts carry concatenation headers and the cuts also fall inside those.
    SubmitRequest req;
    req.destination = QStringLiteral("+923001234567");
    req.text = QString(100, u'a') + QString::fromUtf16(u"\u0633") + QString(100, u'b');
    req.kind = MessageKind::Multipart;
    req.statusReport = true;
    const EncodeResult enc = encodeSubmit(req);
    ASSERT_EQ(enc.status, EncodeStatus::Ok);
    for (const SubmitPart &part : enc.parts) {
        // The full part must decode first; otherwise the failures below would prove nothing about
        // the cuts.
        ASSERT_TRUE(decodeSubmit(part.hex).ok);
        // Steps of two hex digits keep whole octets, so each cut gets past the odd-digit check and
        // reaches the field bounds. Starting at 2 leaves out the empty PDU, which has its own row
        // above.
        for (int len = 2; len < part.hex.size(); len += 2) {
            const DecodeResult r = decodeSubmit(part.hex.left(len));
            EXPECT_FALSE(r.ok) << len;
            // Only the "FIELD: reason" shape is checked, as the field named depends on where the
            // cut falls.
            EXPECT_TRUE(r.error.contains(u':')) << r.error.toStdString();
        }
    }
}
