// Encoder vectors: expected PDUs were worked out by a separate encoder and agree with gammu's
// output for the texts the reference file shares with them (apart from the validity period).
#include "messaging/pdu/smspdu.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace pdu;

namespace {

// Runs requests through encodeSubmit and analyseText and checks the status, the alphabet, the part
// count and the exact hex of the PDUs. The first test walks a table whose rows hold both the
// request and the answer, so a new vector needs no new code. The later tests build a SubmitRequest
// by hand for the recipient rules, the length limits, the 255-part ceiling and the validity octet.
// The two library functions are also held against each other, since both have to pick the same
// alphabet and split in the same places.
struct EncodeVector
{
    const char *name;
    // A leading plus sets the type of address to 91 and isn't counted as a digit: +923001234567
    // gives 0C 91, while 03001234567 gives 0B 81. Digits are swapped in pairs and an odd count is
    // filled with F, so 12345 becomes 21 43 F5.
    const char *destination;
    QString text;
    // Text must fit one SMS, while Multipart and Flash may be split. Flash also adds 0x10 to the
    // data coding octet: 00 becomes 10 for GSM text and 08 becomes 18 for UCS2.
    MessageKind kind;
    // Adds 0x20 to the first octet of each part: 11 becomes 31 in a single SMS, and 51 becomes 71
    // in a split one.
    bool statusReport;
    // Reaches the PDU only when the text is split: 200 gives the header 05 00 03 C8 02 01, part 1
    // of 2. MultipartThatFitsOneSms passes 9 and gets no header.
    quint8 reference;
    // An expected result, not an input: the request never carries it, as the encoder has to pick
    // the alphabet from the text.
    Coding coding;
    // One string per part, in sending order. The strings are compared as they stand, so the digits
    // must be upper case and unspaced, and the list length is the expected part count.
    QStringList hex;
};

// The split rows sit close to a limit. A concatenation header takes six octets, or seven septets
// with the fill bit, which leaves 153 of 160: Multipart161Septets has the lengths A0 (7 + 153) and
// 0F (7 + 8). In EscapeStraddling153MovesOn the euro sign needs two septets after 152, so part 1
// stops at 9F (159) and the pair opens part 2. In UCS2 the header leaves 67 units, and a surrogate
// pair after 66 units moves on likewise: 8A is 6 + 132.
std::vector<EncodeVector> encodeVectors()
{
    // clang-format off
    return {
        {"ExtensionCharacters", "+923001234567", QString::fromUtf16(u"{ } [ ] ~ \u20AC ^ \\ |"), MessageKind::Text, false, 0, Coding::Gsm7,
         {"0011000C912903103254760000A71A1B146893026D78A08D0FB4E9813665D08602DABC401B20"}},
        {"FormFeedIsExtension", "+923001234567", QString::fromUtf16(u"a\fb"), MessageKind::Text, false, 0, Coding::Gsm7,
         {"0011000C912903103254760000A704E18D420C"}},
        {"Full160Septets", "+923001234567", QString("0123456789").repeated(16), MessageKind::Text, false, 0, Coding::Gsm7,
         {"0011000C912903103254760000A7A0B0986C46ABD96EB81C2C269BD16AB61B2E078BC966B49AED86CBC162B219AD66BBE172B0986C46ABD96EB81C2C269BD16AB61B2E078BC966B49AED86CBC162B219AD66BBE172B0986C46ABD96EB81C2C269BD16AB61B2E078BC966B49AED86CBC162B219AD66BBE172B0986C46ABD96EB81C2C269BD16AB61B2E078BC966B49AED86CBC162B219AD66BBE172"}},
        {"UrduUcs2", "03001234567", QString::fromUtf16(u"\u0633\u0644\u0627\u0645 \u062F\u0646\u06CC\u0627"), MessageKind::Text, false, 0, Coding::Ucs2,
         {"0011000B813000214365F70008A71206330644062706450020062F064606CC0627"}},
        {"Ucs2Full70Units", "03001234567", QString(70, QChar(0x0633)), MessageKind::Text, false, 0, Coding::Ucs2,
         {"0011000B813000214365F70008A78C0633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633063306330633"}},
        {"MultipartThatFitsOneSms", "03001234567", QString(160, u'a'), MessageKind::Multipart, false, 9, Coding::Gsm7,
         {"0011000B813000214365F70000A7A0E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3"}},
        {"Multipart161Septets", "+923001234567", QString(153, u'a') + "bcdefghi", MessageKind::Multipart, false, 7, Coding::Gsm7,
         {"0051000C912903103254760000A7A0050003070201C2E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3",
          "0051000C912903103254760000A70F050003070202C46372D97C46A701"}},
        {"Multipart306Septets", "+923001234567", QString(153, u'a') + QString(153, u'b'), MessageKind::Multipart, false, 200, Coding::Gsm7,
         {"0051000C912903103254760000A7A0050003C80201C2E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3",
          "0051000C912903103254760000A7A0050003C80202C462B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC5"}},
        {"Multipart307Septets", "+923001234567", QString(153, u'a') + QString(153, u'b') + "c", MessageKind::Multipart, false, 1, Coding::Gsm7,
         {"0051000C912903103254760000A7A0050003010301C2E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3",
          "0051000C912903103254760000A7A0050003010302C462B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC5",
          "0051000C912903103254760000A708050003010303C6"}},
        {"EscapeStraddling153MovesOn", "+923001234567", QString(152, u'a') + QChar(0x20AC) + QString(10, u'b'), MessageKind::Multipart, false, 3, Coding::Gsm7,
         {"0051000C912903103254760000A79F050003030201C2E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E8701",
          "0051000C912903103254760000A7130500030302023665B1582C168BC562B118"}},
        {"EscapeEndingAt153Stays", "+923001234567", QString(151, u'a') + QChar(0x20AC) + QString(10, u'b'), MessageKind::Multipart, false, 4, Coding::Gsm7,
         {"0051000C912903103254760000A7A0050003040201C2E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E6FCA",
          "0051000C912903103254760000A711050003040202C462B1582C168BC562"}},
        {"SurrogateStraddling67MovesOn", "03001234567", QString(66, QChar(0x0634)) + QString::fromUtf16(u"\U0001F600") + QString(5, QChar(0x0628)), MessageKind::Multipart, false, 5, Coding::Ucs2,
         {"0051000B813000214365F70008A78A050003050201063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634",
          "0051000B813000214365F70008A714050003050202D83DDE0006280628062806280628"}},
        {"Ucs2Multipart71Units", "03001234567", QString(71, QChar(0x0634)), MessageKind::Multipart, false, 6, Coding::Ucs2,
         {"0051000B813000214365F70008A78C0500030602010634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634063406340634",
          "0051000B813000214365F70008A70E0500030602020634063406340634"}},
        {"FlashGsmClass0", "+923001234567", QString::fromUtf16(u"Flash"), MessageKind::Flash, false, 0, Coding::Gsm7,
         {"0011000C912903103254760010A7054676788E06"}},
        {"FlashUcs2Class0", "03001234567", QString::fromUtf16(u"\u0641\u0644\u06CC\u0634"), MessageKind::Flash, false, 0, Coding::Ucs2,
         {"0011000B813000214365F70018A7080641064406CC0634"}},
        {"FlashTooLongSplitsInClass0Parts", "+923001234567", QString(161, u'x'), MessageKind::Flash, true, 12, Coding::Gsm7,
         {"0071000C912903103254760010A7A00500030C0201F0783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1",
          "0071000C912903103254760010A70F0500030C0202F0783C1E8FC7E301"}},
        {"StatusReportBit", "+923001234567", QString::fromUtf16(u"Report"), MessageKind::Text, true, 0, Coding::Gsm7,
         {"0031000C912903103254760000A706D232FC2DA703"}},
        {"StatusReportOnEveryPart", "03001234567", QString(200, u'r'), MessageKind::Multipart, true, 13, Coding::Gsm7,
         {"0071000B813000214365F70000A7A00500030D0201E472B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE5",
          "0071000B813000214365F70000A7360500030D0202E472B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E97CBE572B95C2E9703"}},
        {"OddDigitCountUnknownType", "12345", QString::fromUtf16(u"Hi"), MessageKind::Text, false, 0, Coding::Gsm7,
         {"00110005812143F50000A702C834"}},
        {"TwentyDigitsInternational", "+12345678901234567890", QString::fromUtf16(u"Hi"), MessageKind::Text, false, 0, Coding::Gsm7,
         {"0011001491214365870921436587090000A702C834"}},
        {"EmptyText", "03001234567", QString::fromUtf16(u""), MessageKind::Text, false, 0, Coding::Gsm7,
         {"0011000B813000214365F70000A700"}},
        {"EmptyFlash", "03001234567", QString::fromUtf16(u""), MessageKind::Flash, false, 0, Coding::Gsm7,
         {"0011000B813000214365F70010A700"}},
        {"GreekAndAccentsStayGsm", "03001234567", QString::fromUtf16(u"\u0394\u03A6\u0393\u039B\u03A9\u03A0\u03A8\u03A3\u0398\u039E@\u00A3$\u00A5\u00E8\u00E9\u00F9\u00EC\u00F2\u00C7\u00D8\u00F8\u00C5\u00E5\u00C6\u00E6\u00DF\u00C9\u00A4\u00A1\u00C4\u00D6\u00D1\u00DC\u00A7\u00BF\u00E4\u00F6\u00F1\u00FC\u00E0_"), MessageKind::Text, false, 0, Coding::Gsm7,
         {"0011000B813000214365F70000A72A10C98452B15C30190D202018100A860322B160381E9C8EE743026EB95DEF17BCE7F7FDFF08"}},
    };
    // clang-format on
}

} // namespace

TEST(PduEncode, Vectors)
{
    for (const EncodeVector &v : encodeVectors()) {
        SCOPED_TRACE(v.name);
        SubmitRequest req;
        req.destination = QString::fromLatin1(v.destination);
        req.text = v.text;
        req.kind = v.kind;
        req.statusReport = v.statusReport;
        req.concatReference = v.reference;
        const EncodeResult r = encodeSubmit(req);
        // ASSERT leaves the whole test body, so a rejected row also keeps the rows after it from
        // running.
        ASSERT_EQ(r.status, EncodeStatus::Ok);
        EXPECT_EQ(r.coding, v.coding);
        // Has to hold before the loop, which uses one index for both lists; with more parts than
        // expected strings, v.hex[i] would run off the end.
        ASSERT_EQ(r.parts.size(), v.hex.size());
        for (int i = 0; i < r.parts.size(); ++i) {
            EXPECT_EQ(QString::fromLatin1(r.parts[i].hex), v.hex[i]) << "part " << i + 1;
            // AT+CMGS takes the TPDU length: all octets after the empty SMSC octet.
            EXPECT_EQ(r.parts[i].tpduLength, r.parts[i].hex.size() / 2 - 1) << "part " << i + 1;
        }
        const TextInfo info = analyseText(v.text);
        EXPECT_EQ(info.coding, v.coding);
        // analyseText sees the text but not the kind, so its count is what splitting would give.
        // It is compared for the kinds that may be split: 161 x sent as Flash give 2 on both
        // sides.
        if (v.kind != MessageKind::Text) {
            EXPECT_EQ(info.parts, v.hex.size());
        }
    }
}

// The cases pin down one optional plus in first place, then 1 to 20 digits. Nothing is stripped or
// repaired: a space, a hyphen or a second plus makes the number invalid. The empty string has its
// own status, NoRecipient, but a lone plus is InvalidRecipient.
TEST(PduEncode, RecipientChecks)
{
    struct Case
    {
        const char *destination;
        EncodeStatus status;
    };
    // clang-format off
    const Case cases[] = {
        {"", EncodeStatus::NoRecipient},
        {"+", EncodeStatus::InvalidRecipient},
        {"0300ABC4567", EncodeStatus::InvalidRecipient},
        {"+123456789012345678901", EncodeStatus::InvalidRecipient}, // 21 digits
        {"123456789012345678901", EncodeStatus::InvalidRecipient},
        {" 03001234567", EncodeStatus::InvalidRecipient},
        {"0300 1234567", EncodeStatus::InvalidRecipient},
        {"++923001234567", EncodeStatus::InvalidRecipient},
        {"92300+1234567", EncodeStatus::InvalidRecipient},
        {"0300-1234567", EncodeStatus::InvalidRecipient},
        {"+12345678901234567890", EncodeStatus::Ok},
        {"0", EncodeStatus::Ok},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.destination);
        SubmitRequest req;
        req.destination = QString::fromLatin1(c.destination);
        req.text = QStringLiteral("Hi");
        const EncodeResult r = encodeSubmit(req);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.parts.isEmpty(), c.status != EncodeStatus::Ok);
        // The yes-or-no helper must agree with the encoder; NoRecipient and InvalidRecipient both
        // map to false.
        EXPECT_EQ(isValidRecipient(req.destination), c.status == EncodeStatus::Ok);
    }
    // Arabic-Indic digits are digits to Unicode but not to the network.
    EXPECT_FALSE(isValidRecipient(QString::fromUtf16(u"\u0660\u0663\u0660\u0660")));
}

// Both inputs are bad, so the status shows which check comes first. With a valid recipient, 500
// letters would give TextTooLong here.
TEST(PduEncode, RecipientIsCheckedBeforeTheText)
{
    SubmitRequest req;
    req.destination = QStringLiteral("abc");
    req.text = QString(500, u'a');
    EXPECT_EQ(encodeSubmit(req).status, EncodeStatus::InvalidRecipient);
    req.destination.clear();
    EXPECT_EQ(encodeSubmit(req).status, EncodeStatus::NoRecipient);
}

// A text over the limit is refused, not shortened or split. The limit counts septets rather than
// characters, so an opening brace uses up two, and Arabic letters switch it to 70 UTF-16 units.
TEST(PduEncode, TextKindNeverCutsALongText)
{
    struct Case
    {
        QString text;
        EncodeStatus status;
    };
    // clang-format off
    const Case cases[] = {
        {QString(160, u'a'), EncodeStatus::Ok},
        {QString(161, u'a'), EncodeStatus::TextTooLong},
        {QString(159, u'a') + QChar(u'{'), EncodeStatus::TextTooLong}, // 161 septets
        {QString(158, u'a') + QChar(u'{'), EncodeStatus::Ok},          // 160 septets
        {QString(70, QChar(0x0633)), EncodeStatus::Ok},
        {QString(71, QChar(0x0633)), EncodeStatus::TextTooLong},
    };
    // clang-format on
    for (const Case &c : cases) {
        // The size is in UTF-16 units, not septets, so 160 letters and 159 letters plus a brace
        // both trace as 160; the expected status tells them apart.
        SCOPED_TRACE(c.text.size());
        SubmitRequest req;
        req.destination = QStringLiteral("03001234567");
        // The kind stays at its default, which has to act as MessageKind::Text here: Multipart or
        // Flash would split the 161 letters and return Ok.
        req.text = c.text;
        const EncodeResult r = encodeSubmit(req);
        EXPECT_EQ(r.status, c.status);
        // A refused text must leave no parts behind, so a caller can't send the first 160 septets
        // as if they were the message.
        EXPECT_EQ(r.parts.size(), c.status == EncodeStatus::Ok ? 1 : 0);
    }
}

// The concatenation header holds the part count in one octet, so 255 is the most it can state. At
// 153 septets per part that is 39015 letters; one more needs part 256.
TEST(PduEncode, AtMost255Parts)
{
    SubmitRequest req;
    req.destination = QStringLiteral("03001234567");
    req.kind = MessageKind::Multipart;
    req.text = QString(255 * 153, u'a');
    const EncodeResult ok = encodeSubmit(req);
    ASSERT_EQ(ok.status, EncodeStatus::Ok);
    EXPECT_EQ(ok.parts.size(), 255);
    req.text.append(u'a');
    const EncodeResult tooMany = encodeSubmit(req);
    EXPECT_EQ(tooMany.status, EncodeStatus::TooManyParts);
    // The text is refused as a whole; the 255 parts that would fit aren't returned.
    EXPECT_TRUE(tooMany.parts.isEmpty());
}

// The validity octet stands just before the user data length. Bits 3 and 4 of the first octet,
// 0x11, hold 2, which announces the relative format with its single octet. The rest is the same in
// both PDUs: 02 81 21 is the number 12, and 01 41 is one septet holding A.
TEST(PduEncode, ValidityPeriodIsRelative)
{
    SubmitRequest req;
    req.destination = QStringLiteral("12");
    req.text = QStringLiteral("A");
    // validityPeriod hasn't been set yet, so this pins the default, A7, which the PDUs in the
    // vector table carry as well.
    EXPECT_EQ(encodeSubmit(req).parts.at(0).hex, QByteArray("0011000281210000A70141"));
    req.validityPeriod = 0xFF;
    EXPECT_EQ(encodeSubmit(req).parts.at(0).hex, QByteArray("0011000281210000FF0141"));
}

// The part count can't be had by dividing the units, because a pair that would be cut moves on
// whole. In the escape row 152 + 2 + 152 is 306 septets, exactly 2 * 153, yet the parts take 152,
// 153 and 1. The surrogate row splits its 134 units into 66, 67 and 1.
TEST(PduAnalyse, UnitsAndParts)
{
    struct Case
    {
        const char *name;
        QString text;
        Coding coding;
        // Septets for Gsm7, UTF-16 code units for Ucs2. An escaped character or a surrogate pair
        // counts as two, so [x] gives 2 + 1 + 2 = 5.
        int units;
        // What one SMS holds without a header, 160 or 70, even when the text is split and a part
        // holds only 153 or 67.
        int capacity;
        int parts;
    };
    // clang-format off
    const Case cases[] = {
        {"empty", QString(), Coding::Gsm7, 0, 160, 1},
        {"plain", QStringLiteral("Hello"), Coding::Gsm7, 5, 160, 1},
        {"escapes count two", QStringLiteral("[x]"), Coding::Gsm7, 5, 160, 1},
        {"160 septets", QString(160, u'a'), Coding::Gsm7, 160, 160, 1},
        {"161 septets", QString(161, u'a'), Coding::Gsm7, 161, 160, 2},
        {"306 septets", QString(306, u'a'), Coding::Gsm7, 306, 160, 2},
        {"307 septets", QString(307, u'a'), Coding::Gsm7, 307, 160, 3},
        // 152 + an escape pair that cannot end part 1 + 152: part 2 would take 154 septets.
        {"escape pushed over", QString(152, u'a') + QChar(u'^') + QString(152, u'b'), Coding::Gsm7, 306, 160, 3},
        {"urdu", QString::fromUtf16(u"\u0633\u0644\u0627\u0645"), Coding::Ucs2, 4, 70, 1},
        {"one non-GSM char", QString(100, u'a') + QChar(0x0633), Coding::Ucs2, 101, 70, 2},
        {"70 units", QString(70, QChar(0x0633)), Coding::Ucs2, 70, 70, 1},
        {"134 units", QString(134, QChar(0x0633)), Coding::Ucs2, 134, 70, 2},
        {"135 units", QString(135, QChar(0x0633)), Coding::Ucs2, 135, 70, 3},
        {"surrogate pushed over", QString(66, QChar(0x0633)) + QString::fromUtf16(u"\U0001F600") + QString(66, QChar(0x0633)),
         Coding::Ucs2, 134, 70, 3},
        {"lower-case c cedilla is not GSM", QString::fromUtf16(u"\u00E7"), Coding::Ucs2, 1, 70, 1},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TextInfo info = analyseText(c.text);
        EXPECT_EQ(info.coding, c.coding);
        EXPECT_EQ(info.units, c.units);
        EXPECT_EQ(info.singleCapacity, c.capacity);
        EXPECT_EQ(info.parts, c.parts);
        SubmitRequest req;
        req.destination = QStringLiteral("03001234567");
        req.text = c.text;
        req.kind = MessageKind::Multipart;
        // The real split must give the number that analyseText announced. No row expects 0, so a
        // failed encoding with its empty part list shows up here too.
        EXPECT_EQ(encodeSubmit(req).parts.size(), c.parts);
    }
}
