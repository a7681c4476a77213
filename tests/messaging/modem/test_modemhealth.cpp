// The health answers' parsers (+CSQ, +CREG, +COPS, +CUSD) and the USSD text's decoding (TS 23.038 5):
// the forms real modems send, sloppy ones among them, and the refusals that name their field.
#include "messaging/modem/modemhealth.h"
#include "messaging/modem/smserrors.h"

#include <gtest/gtest.h>

using namespace sms;

namespace {

// One +CSQ line and what must come of it. A row with ok true gives the three readings; a row with
// ok false gives only errorHas, a piece the error text must contain, and its zeros are never
// compared.
struct SignalCase
{
    const char *line;
    bool ok;
    int rssi;
    int dbm;
    int bars;
    const char *errorHas;
};

class SignalTest : public ::testing::TestWithParam<SignalCase>
{};

// Parses the row's line, then derives dBm and bars from the parsed rssi rather than from the text.
// The ASSERT ends the case when the verdict is wrong, so no reading is compared after an
// unexpected refusal.
TEST_P(SignalTest, ReadsRssiAsDbmAndBars)
{
    const SignalCase &c = GetParam();
    SignalQuality q;
    QString error;
    ASSERT_EQ(parseSignalQuality(c.line, &q, &error), c.ok) << error.toStdString();
    if (!c.ok) {
        EXPECT_TRUE(error.contains(QLatin1String(c.errorHas))) << error.toStdString();
        // 99 is the value a fresh SignalQuality starts with. "+CSQ: 20,8" has a good rssi and
        // fails on its second field, so the parser may store nothing until the whole line has
        // passed.
        EXPECT_EQ(q.rssi, 99) << "left alone";
        return;
    }
    EXPECT_EQ(q.rssi, c.rssi);
    EXPECT_EQ(signalDbm(q.rssi), c.dbm);
    EXPECT_EQ(signalBars(q.rssi), c.bars);
}

// The dBm column follows -113 + 2 * rssi: 20 gives -73 and 31 gives -51. The rows also pin the
// bars near their edges: 1 still gives none and 2 gives one, 20 gives four and 22 gives five. For
// 99 the formula does not apply: dBm is 0 and bars is -1, which keeps unknown apart from the 0
// bars of a very weak signal.
INSTANTIATE_TEST_SUITE_P(
    Csq, SignalTest,
    ::testing::Values(
        SignalCase {"+CSQ: 20,99", true, 20, -73, 4, ""}, SignalCase {"+CSQ: 0,0", true, 0, -113, 0, ""},
        SignalCase {"+CSQ: 1,99", true, 1, -111, 0, ""}, SignalCase {"+CSQ: 2,99", true, 2, -109, 1, ""},
        SignalCase {"+CSQ: 12,3", true, 12, -89, 3, ""}, SignalCase {"+CSQ: 22,99", true, 22, -69, 5, ""},
        SignalCase {"+CSQ: 31,99", true, 31, -51, 5, ""},
        // Unknown: no dBm, no bars.
        SignalCase {"+CSQ: 99,99", true, 99, 0, -1, ""},
        // Blanks and a lower-case prefix, as sloppy modems send them; the value alone.
        SignalCase {"+csq:  17 , 99 ", true, 17, -79, 4, ""}, SignalCase {"9,99", true, 9, -95, 2, ""},
        SignalCase {"+CSQ: 32,99", false, 0, 0, 0, "<rssi>: 32 is beyond 0..31 or 99"},
        SignalCase {"+CSQ: 20,8", false, 0, 0, 0, "<ber>"},
        SignalCase {"+CSQ: x,99", false, 0, 0, 0, "<rssi>: \"x\" is not a number"},
        SignalCase {"+CSQ: 20", false, 0, 0, 0, "1 fields"}));

// One +CREG line, the form the caller says it has, and the fields expected. In accepted rows -1
// stands for a field the line did not carry; in refused rows the zeros are fillers.
struct RegistrationCase
{
    const char *line;
    RegistrationForm form;
    bool ok;
    int n;
    int stat;
    int lac;
    // Wider than lac because a cell identity may take eight hex digits, and those can go past a
    // 32-bit int.
    qint64 ci;
    int act;
    const char *errorHas;
};

class RegistrationTest : public ::testing::TestWithParam<RegistrationCase>
{};

TEST_P(RegistrationTest, ReadsBothForms)
{
    const RegistrationCase &c = GetParam();
    Registration r;
    QString error;
    ASSERT_EQ(parseRegistration(c.line, c.form, &r, &error), c.ok) << c.line << ": " << error.toStdString();
    if (!c.ok) {
        EXPECT_TRUE(error.contains(QLatin1String(c.errorHas))) << error.toStdString();
        // Refused lines leave the state unknown even where <stat> itself was readable, as in
        // "+CREG: 2,1,\"00C3\"", which fails only at the missing <ci>.
        EXPECT_EQ(r.stat, -1);
        return;
    }
    EXPECT_EQ(r.n, c.n);
    EXPECT_EQ(r.stat, c.stat);
    EXPECT_EQ(r.lac, c.lac);
    EXPECT_EQ(r.ci, c.ci);
    EXPECT_EQ(r.act, c.act);
}

// Short names to keep the table's rows readable. A Query answer has <n> in front of <stat>, an
// Unsolicited line starts at <stat>, and Either leaves the parser to find out which it has.
constexpr auto Q = RegistrationForm::Query;
constexpr auto U = RegistrationForm::Unsolicited;
constexpr auto E = RegistrationForm::Either;

// The same text can mean two things: "+CREG: 1" is state 1 as Unsolicited, but as Query the 1 is
// <n> and <stat> is missing. With Either the number and look of the fields decide: one field is
// <stat>, two plain numbers are <n> and <stat>, and in 5,"1A2B","3C4D" the quoted second field
// shows that 5 is the state. Cell codes are hexadecimal with or without quotes, so "00C3" is 0xC3,
// or 195. Empty codes read as -1, not as 0.
INSTANTIATE_TEST_SUITE_P(
    Creg, RegistrationTest,
    ::testing::Values(
        RegistrationCase {"+CREG: 0,1", Q, true, 0, 1, -1, -1, -1, ""},
        RegistrationCase {"+CREG: 2,5,\"00C3\",\"A1B2\"", Q, true, 2, 5, 0xC3, 0xA1B2, -1, ""},
        RegistrationCase {"+CREG: 2,1,\"00C3\",\"01A1B2C3\",7", Q, true, 2, 1, 0xC3, 0x01A1B2C3, 7, ""},
        RegistrationCase {"+CREG: 1", U, true, -1, 1, -1, -1, -1, ""},
        RegistrationCase {"+CREG: 1,\"00C3\",\"A1B2\"", U, true, -1, 1, 0xC3, 0xA1B2, -1, ""},
        // Told apart by their fields when the caller does not know which it is.
        RegistrationCase {"+CREG: 2", E, true, -1, 2, -1, -1, -1, ""},
        RegistrationCase {"+CREG: 0,3", E, true, 0, 3, -1, -1, -1, ""},
        RegistrationCase {"+CREG: 5,\"1A2B\",\"3C4D\"", E, true, -1, 5, 0x1A2B, 0x3C4D, -1, ""},
        RegistrationCase {"+CREG: 2,1,\"1A2B\",\"3C4D\"", E, true, 2, 1, 0x1A2B, 0x3C4D, -1, ""},
        // Unquoted cell codes, and the empty places of a modem that knows no cell yet.
        RegistrationCase {"+CREG: 2,1,00C3,A1B2", Q, true, 2, 1, 0xC3, 0xA1B2, -1, ""},
        RegistrationCase {"+CREG: 2,2,\"\",\"\"", Q, true, 2, 2, -1, -1, -1, ""},
        RegistrationCase {"+CREG: 0,11", Q, false, 0, 0, 0, 0, 0, "<stat>: 11 is beyond 0..10"},
        RegistrationCase {"+CREG: 4,1", Q, false, 0, 0, 0, 0, 0, "<n>: 4 is beyond 0..3"},
        RegistrationCase {"+CREG: 2,1,\"00C3\"", Q, false, 0, 0, 0, 0, 0, "<ci>: missing"},
        RegistrationCase {"+CREG: 2,1,\"XYZ\",\"A1B2\"", Q, false, 0, 0, 0, 0, 0, "<lac>: \"XYZ\""},
        RegistrationCase {"+CREG: 2,1,\"00C3\",\"123456789\"", Q, false, 0, 0, 0, 0, 0, "<ci>"},
        RegistrationCase {"+CREG: 1", Q, false, 0, 0, 0, 0, 0, "<stat>: missing"},
        RegistrationCase {"+CREG: 2,1,\"00C3", Q, false, 0, 0, 0, 0, 0, "never closed"}));

TEST(Registration, WordsForEachState)
{
    EXPECT_EQ(registrationText(1), QStringLiteral("registered (home)"));
    EXPECT_EQ(registrationText(5), QStringLiteral("registered (roaming)"));
    EXPECT_EQ(registrationText(2), QStringLiteral("searching"));
    EXPECT_EQ(registrationText(3), QStringLiteral("registration denied"));
    EXPECT_EQ(registrationText(0), QStringLiteral("not registered"));
    EXPECT_EQ(registrationText(-1), QStringLiteral("unknown"));
    Registration r;
    // Runs over the whole range the parser accepts for <stat>. 4 and 8 fall between registered
    // states, so a simple "5 or more" test in registered() would be wrong.
    for (int stat = 0; stat <= 10; ++stat) {
        r.stat = stat;
        EXPECT_EQ(r.registered(), stat == 1 || stat == 5 || stat == 6 || stat == 7 || stat == 9 || stat == 10)
            << stat;
    }
}

// A line may stop after the mode, which leaves format and act at -1 and the name empty. Once a
// format is given the name must follow and may not be empty. Only a missing access technology is
// tolerated there, again as -1.
TEST(Operator, ReadsModeFormatNameAndAccess)
{
    struct Case
    {
        const char *line;
        bool ok;
        int mode;
        int format;
        const char *name;
        int act;
        const char *errorHas;
    } cases[] = {
        {"+COPS: 0,0,\"Brenvik Net\",7", true, 0, 0, "Brenvik Net", 7, ""},
        {"+COPS: 0,2,\"41001\"", true, 0, 2, "41001", -1, ""},
        {"+COPS: 0", true, 0, -1, "", -1, ""}, // not registered
        {"+COPS: 1,0,Telco One", true, 1, 0, "Telco One", -1, ""}, // unquoted
        {"+COPS: 0,0,\"Net, Inc\"", true, 0, 0, "Net, Inc", -1, ""}, // a comma inside the quotes
        {"+COPS: 5", false, 0, 0, "", 0, "<mode>: 5"},
        {"+COPS: 0,3,\"X\"", false, 0, 0, "", 0, "<format>: 3"},
        {"+COPS: 0,0", false, 0, 0, "", 0, "2 fields"},
        {"+COPS: 0,0,\"\"", false, 0, 0, "", 0, "<oper>: empty"},
    };
    for (const Case &c : cases) {
        NetworkOperator o;
        QString error;
        // All rows share this one test, so a wrong verdict here also skips the rows after it; the
        // streamed line tells which row it was.
        ASSERT_EQ(parseOperator(c.line, &o, &error), c.ok) << c.line << ": " << error.toStdString();
        if (!c.ok) {
            EXPECT_TRUE(error.contains(QLatin1String(c.errorHas))) << error.toStdString();
            continue;
        }
        EXPECT_EQ(o.mode, c.mode) << c.line;
        EXPECT_EQ(o.format, c.format) << c.line;
        EXPECT_EQ(o.name, QString::fromUtf8(c.name)) << c.line;
        EXPECT_EQ(o.act, c.act) << c.line;
    }
}

// One +CUSD line with the status, text and language expected. The language is empty unless the
// coding scheme or the start of the text names one.
struct UssdCase
{
    const char *line;
    bool ok;
    int status;
    const char *text; // UTF-8
    const char *language;
    const char *errorHas;
};

class UssdTest : public ::testing::TestWithParam<UssdCase>
{};

TEST_P(UssdTest, DecodesAsTheSchemeSays)
{
    const UssdCase &c = GetParam();
    UssdAnswer a;
    QString error;
    ASSERT_EQ(parseUssd(c.line, &a, &error), c.ok) << c.line << ": " << error.toStdString();
    if (!c.ok) {
        EXPECT_TRUE(error.contains(QLatin1String(c.errorHas))) << error.toStdString();
        return;
    }
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.text.toStdString(), std::string(c.text));
    EXPECT_EQ(a.language.toStdString(), std::string(c.language));
}

// The scheme alone does not settle how the string is written: under 15 it may be packed septets,
// plain text or UCS2 hex, so the parser also has to look at the string. Under 17 the first two
// octets hold the language: 65 37 unpacks to "en", and 0048 0069 0021 0021 is "Hi!!". Under 72,
// seven hex digits make no whole octets and pass as text, while six make three octets, which
// cannot be UCS2 and are refused. Without quotes the last comma parts the scheme from the text.
INSTANTIATE_TEST_SUITE_P(
    Cusd, UssdTest,
    ::testing::Values(
        // "Your balance is 12.50" packed in septets, as most modems hand it over.
        UssdCase {"+CUSD: 0,\"D9775D0E1287D961F7B80C4ACF413199AB0603\",15", true, 0, "Your balance is 12.50",
                  "", ""},
        // Seven characters leave seven spare bits: the CR there is padding, not text.
        UssdCase {"+CUSD: 0,\"C7F79B2CCE971B\",15", true, 0, "Goodbye", "", ""},
        // The same answer as plain text, where the modem converts it to its character set.
        UssdCase {"+CUSD: 0,\"Balance: 1,234.50 PKR\",15", true, 0, "Balance: 1,234.50 PKR", "", ""},
        // Digits that happen to be hex stay what they are.
        UssdCase {"+CUSD: 0,\"1234\",15", true, 0, "1234", "", ""},
        // UCS2 (dcs 72): Cyrillic and Arabic balances come so.
        UssdCase {"+CUSD: 0,\"04110430043B0430043D0441003A002000310030\",72", true, 0, "Баланс: 10", "", ""},
        UssdCase {"+CUSD: 0,\"0631063506CC062F\",72", true, 0, "رصید", "", ""},
        // A 7-bit answer the modem gave as UCS2 hex (AT+CSCS="UCS2").
        UssdCase {"+CUSD: 0,\"004F004B0020003500300030\",15", true, 0, "OK 500", "", ""},
        // English named by the scheme (group 0000), and by the text (0001 0000: "en" and CR first).
        UssdCase {"+CUSD: 0,\"Top up done\",1", true, 0, "Top up done", "en", ""},
        UssdCase {"+CUSD: 0,\"6577035966B3DF\",16", true, 0, "Hello", "en", ""},
        // UCS2 after a packed two-letter language (0001 0001).
        UssdCase {"+CUSD: 1,\"65370048006900210021\",17", true, 1, "Hi!!", "en", ""},
        // 8-bit data (group 1111 bit 2) in hex.
        UssdCase {"+CUSD: 2,\"4F4B\",244", true, 2, "OK", "", ""},
        // No text: not supported, or the network timed out.
        UssdCase {"+CUSD: 4", true, 4, "", "", ""}, UssdCase {"+CUSD: 5", true, 5, "", "", ""},
        // No scheme: the 7-bit default.
        UssdCase {"+CUSD: 0,\"D9775D0E1287D961F7B80C4ACF413199AB0603\"", true, 0, "Your balance is 12.50", "",
                  ""},
        // A sloppy modem that leaves the quotes off a text with commas.
        UssdCase {"+CUSD: 0,Balance 5,00,15", true, 0, "Balance 5,00", "", ""},
        UssdCase {"+CUSD: 6,\"x\",15", false, 0, "", "", "<m>: 6 is beyond 0..5"},
        UssdCase {"+CUSD: 0,\"x\",256", false, 0, "", "", "<dcs>: 256"},
        UssdCase {"+CUSD: 0,\"0041004\",72", true, 0, "0041004", "", ""}, // odd hex: taken as it is
        UssdCase {"+CUSD: 0,\"004100\",72", false, 0, "", "", "3 octets of UCS2"},
        UssdCase {"+CUSD: 0,\"x\",99", false, 0, "", "", "compressed"},
        UssdCase {"+CUSD: 0,\"x\",148", false, 0, "", "", "user data header"},
        UssdCase {"+CUSD: 0,\"open", false, 0, "", "", "never closed"}));

// Sends each text through the encoder in all three writings and back through the decoder, which
// gets only the string and the scheme and is not told the writing.
TEST(UssdText, EncodesWhatItDecodes)
{
    // Chosen for their lengths and characters. "Goodbye" fills 49 of 56 bits and needs padding,
    // while "12345678" fills its 56 bits exactly. The euro sign and the brackets come from the GSM
    // extension table and take two septets each. As plain text "12345678" also looks like hex and
    // must still come back unchanged.
    const QStringList texts = {QStringLiteral("Your balance is 12.50"), QStringLiteral("Goodbye"),
                               QStringLiteral("Saldo: 5€ [bonus]"), QStringLiteral("12345678")};
    for (const QString &text : texts) {
        for (const UssdWriting w : {UssdWriting::PackedHex, UssdWriting::PlainText, UssdWriting::Ucs2Hex}) {
            QByteArray str;
            int dcs = -1;
            QString error;
            ASSERT_TRUE(encodeUssdText(text, w, &str, &dcs, &error)) << error.toStdString();
            // Packed hex and plain text share scheme 15, so the decoder has to tell these two
            // apart by the string alone.
            EXPECT_EQ(dcs, w == UssdWriting::Ucs2Hex ? 72 : 15);
            QString back;
            ASSERT_TRUE(decodeUssdText(str, dcs, &back, nullptr, &error)) << error.toStdString();
            EXPECT_EQ(back, text) << str.toStdString() << " written " << int(w);
        }
    }
    QByteArray str;
    int dcs = 0;
    QString error;
    // Cyrillic has no place in the 7-bit alphabet. The encoder must refuse it with a reason
    // instead of replacing letters; UCS2 is the writing that can carry such a text.
    EXPECT_FALSE(encodeUssdText(QStringLiteral("Баланс"), UssdWriting::PackedHex, &str, &dcs, &error));
    EXPECT_TRUE(error.contains(QLatin1String("not in the GSM 7-bit alphabet"))) << error.toStdString();
}

// The code becomes part of an AT command, so the check must pass before it is sent.
TEST(UssdCode, OnlyWhatADialPadHas)
{
    for (const char *good : {"*123#", "*100*2#", "#111#", "+123"})
        EXPECT_TRUE(isUssdCode(QString::fromLatin1(good))) << good;
    // In an AT command a quote closes the string and a CR ends the line, so with either one the
    // rest would no longer be read as part of the code. The empty string is refused too.
    for (const char *bad : {"", "*123#\"", "*123#\r\nAT+CMGS=1", "*12 3#", "abc", "*123#;"})
        EXPECT_FALSE(isUssdCode(QString::fromLatin1(bad))) << bad;
    // Each character here is allowed; the length alone is the reason for the refusal.
    EXPECT_FALSE(isUssdCode(QString(161, QLatin1Char('1'))));
}

// The result code is weighed before the registration: cmeCode(11) gives "SIM locked" although stat
// is 1. With code 0 the registration decides next, and a registered modem is "resting" once its
// cap is used up. A count of -1 means nothing was counted and does not make it rest.
TEST(Health, StateOfAReading)
{
    const struct
    {
        int code;
        int stat;
        int sent;
        const char *state;
    } cases[] = {{0, 1, -1, "ready"},
                 {0, 5, 10, "ready"},
                 {0, 2, -1, "no network"},
                 {0, 3, -1, "no network"},
                 {0, 1, 100, "resting"},
                 {cmeCode(11), 1, -1, "SIM locked"},
                 {PinRefused, -1, -1, "SIM locked"},
                 {cmeCode(10), 1, -1, "no SIM"},
                 {Timeout, -1, -1, "out"},
                 {PortNotFound, -1, -1, "out"}};
    for (const auto &c : cases) {
        ModemHealth h;
        h.code = c.code;
        h.registration.stat = c.stat;
        h.sentToday = c.sent;
        // The same cap for each row, so 100 sent leaves nothing and 10 sent leaves room.
        h.dailyCap = 100;
        EXPECT_EQ(healthState(h).toStdString(), std::string(c.state)) << c.code << " " << c.stat;
    }
}

// -1 says that what is left cannot be told, which callers must keep apart from 0, a cap that is
// used up.
TEST(Health, CapLeftNeedsACapAndACount)
{
    ModemHealth h;
    EXPECT_EQ(h.capLeft(), -1);
    h.dailyCap = 100;
    EXPECT_EQ(h.capLeft(), -1) << "nothing counted";
    h.sentToday = 40;
    EXPECT_EQ(h.capLeft(), 60);
    h.sentToday = 120;
    // 100 - 120 would be -20; the result stops at 0, as a negative number could be taken for the
    // unknown -1.
    EXPECT_EQ(h.capLeft(), 0);
}

} // namespace
