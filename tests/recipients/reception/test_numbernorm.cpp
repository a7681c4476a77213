// One form for a number however it was written; anything else stays itself and matches no number.
#include "recipients/reception/numbernorm.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace reception;

// Feeds written numbers to normalizeNumber and numbers.ini files to loadNumberPlanSettings, and
// compares the results with tables of expected values. The first tests need no files: text goes in
// and the normal form comes out. The later ones put something named numbers.ini into a fresh
// temporary folder, load it, and look at either the plan or the error text. NumberPlanSettings
// joins the two halves: loading fills it, and normalizeNumber reads its country code and trunk
// prefix to complete national forms. The tests share no state, so they can run in any order.
TEST(NumberNorm, WrittenFormsOfOneNumber)
{
    // Rows for one number share one expected string, because two numbers count as equal when their
    // normal forms are equal strings. "0092-300-1234567" loses its dashes, its leading 00 becomes
    // a plus, and the result is +923001234567.
    const struct
    {
        const char *raw;
        const char *normalised;
    } cases[] = {
        // The four ways a Pakistani mobile number is written, with blanks, dashes and brackets.
        {"03001234567", "+923001234567"},
        {"+923001234567", "+923001234567"},
        {"00923001234567", "+923001234567"},
        {"923001234567", "+923001234567"},
        {" 0300 1234567 ", "+923001234567"},
        {"0300-1234567", "+923001234567"},
        {"(0300) 123-45-67", "+923001234567"},
        {"+92 300 1234567", "+923001234567"},
        {"+92.300.1234567", "+923001234567"},
        {"0092-300-1234567", "+923001234567"},
        {"\t923001234567\r\n", "+923001234567"},
        // Extended Arabic-Indic digits, and a left-to-right mark copied with the number.
        {"\u06F0\u06F3\u06F0\u06F0\u06F1\u06F2\u06F3\u06F4\u06F5\u06F6\u06F7", "+923001234567"},
        {"\u200E+92 300 1234567", "+923001234567"},
        // Other countries, written internationally.
        {"+447700900123", "+447700900123"},
        {"00447700900123", "+447700900123"},
        // Service codes stay digits; too short to be a national number after 0 or 92.
        {"8558", "8558"},
        {"80-80", "8080"},
        {"92555", "92555"},
        {"0345", "0345"},
        // Not numbers: the text itself, trimmed.
        {"  Telenor ", "Telenor"},
        {"Jazz Info", "Jazz Info"},
        {"0300123456x", "0300123456x"},
        {"92+3001234567", "92+3001234567"},
        {"++923001234567", "++923001234567"},
        {"+", "+"},
        {"", ""},
        {"   ", ""},
        {"+03001234567", "+03001234567"}, // no country code starts with 0
        {"+9230012345678901", "+9230012345678901"}, // 16 digits: longer than any number
        {"0092", "0092"}, // a country code alone
        {"+92 8558", "+92 8558"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw);
        // The expected +92 results rest on a default-constructed plan having country code 92 and
        // trunk prefix 0. The input is decoded as UTF-8 because some rows hold Arabic-Indic digits
        // and an invisible mark, which Latin-1 would turn into several wrong characters each.
        EXPECT_EQ(normalizeNumber(QString::fromUtf8(c.raw), NumberPlanSettings()),
                  QString::fromUtf8(c.normalised));
    }
}

TEST(NumberNorm, NonNumbersNeverEqualANumber)
{
    const QStringList numbers = {"03001234567", "+923001234567", "8558", "+447700900123"};
    // Several of these are near misses. Dropping the stray plus from "92+3001234567", or cutting
    // "+9230012345678901" to twelve digits, would give exactly +923001234567, so repairing bad
    // input instead of keeping it would make one of the comparisons below fail.
    const QStringList others = {"Telenor",           "0300123456x",   "+03001234567",
                                "+9230012345678901", "92+3001234567", ""};
    for (const QString &other : others) {
        for (const QString &number : numbers)
            EXPECT_NE(normalizeNumber(other), normalizeNumber(number)) << other.toStdString();
    }
}

TEST(NumberNorm, PlanSettingsDecideTheNationalForms)
{
    // The same text is tried under different plans. With 44 and 0, "07700 900123" loses its blank
    // and its one leading 0 and gets +44 in front. "03001234567" becomes +443001234567 under that
    // plan, but stays as written when either the country code or the trunk prefix is empty.
    const struct
    {
        const char *countryCode;
        const char *trunkPrefix;
        const char *raw;
        const char *normalised;
    } cases[] = {
        {"44", "0", "07700 900123", "+447700900123"},
        {"44", "0", "447700900123", "+447700900123"},
        {"44", "0", "03001234567", "+443001234567"},
        {"44", "0", "+923001234567", "+923001234567"}, // international forms do not depend on the plan
        {"92", "", "03001234567", "03001234567"}, // no trunk prefix: only the country code makes it full
        {"92", "", "923001234567", "+923001234567"},
        {"", "0", "03001234567", "03001234567"}, // no country code: a national form cannot be completed
        {"", "0", "0092 300 1234567", "+923001234567"},
    };
    for (const auto &c : cases) {
        // The first operand has to be a std::string, since two C strings cannot be joined with a
        // plus sign.
        SCOPED_TRACE(std::string(c.countryCode) + "/" + c.trunkPrefix + " " + c.raw);
        // Both fields are set for each row, so an empty string in the table replaces the default
        // instead of leaving it in force.
        NumberPlanSettings plan;
        plan.countryCode = QString::fromLatin1(c.countryCode);
        plan.trunkPrefix = QString::fromLatin1(c.trunkPrefix);
        EXPECT_EQ(normalizeNumber(QString::fromLatin1(c.raw), plan), QString::fromLatin1(c.normalised));
    }
}

TEST(NumberPlanSettings, ReadFromTheDataFolderWithPakistansAsDefaults)
{
    // The last two columns are compared only when ok is true. "one key" shows that an absent key
    // and an empty one differ: the missing country code falls back to 92, while the empty trunk
    // prefix is kept as empty. An empty country code, by contrast, is refused.
    const struct
    {
        const char *name;
        const char *file; // nullptr: no numbers.ini
        bool ok;
        const char *countryCode;
        const char *trunkPrefix;
    } cases[] = {
        {"no file", nullptr, true, "92", "0"},
        {"both", "country-code=44\ntrunk-prefix=0\n", true, "44", "0"},
        {"one key", "trunk-prefix=\n", true, "92", ""},
        {"not digits", "country-code=+44\n", false, "", ""},
        {"no country", "country-code=\n", false, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row keeps one row's file out of the next, so a row without a file
        // really has none.
        QTemporaryDir dir;
        if (c.file) {
            // QFile buffers what is written, and its destructor flushes and closes. Keeping f
            // inside this block makes sure that the bytes are on disk before the loader opens the
            // same path.
            QFile f(dir.filePath(QStringLiteral("numbers.ini")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.file);
        }
        NumberPlanSettings plan;
        QString error;
        EXPECT_EQ(loadNumberPlanSettings(dir.path(), &plan, &error), c.ok) << error.toStdString();
        if (c.ok) {
            EXPECT_EQ(plan.countryCode, QString::fromLatin1(c.countryCode));
            EXPECT_EQ(plan.trunkPrefix, QString::fromLatin1(c.trunkPrefix));
        } else {
            EXPECT_TRUE(error.contains(QStringLiteral("numbers.ini"))) << error.toStdString();
        }
    }
}

namespace {

// A numbers.ini that must be refused, not read as Pakistan's plan.
struct HostilePlanFile
{
    const char *name;
    // A QByteArray can hold zero bytes in the middle, which the BinaryJunk row needs.
    QByteArray contents; // written as the file unless `make` says otherwise
    // Chooses what is put at the path of numbers.ini. The contents are used only for File; the
    // other kinds test what the loader does before there is any text to read.
    enum class Make { File, Folder, Pipe, LinkToNothing } make;
    const char *named; // in the message besides the file: the key or group at fault
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay in the
// same namespace as the struct. Without it, a parameter would be printed as raw bytes.
void PrintTo(const HostilePlanFile &c, std::ostream *os)
{
    *os << c.name;
}

class NumberPlanRefusal : public ::testing::TestWithParam<HostilePlanFile>
{};

} // namespace

TEST_P(NumberPlanRefusal, NamesTheFileAndLeavesThePlanAlone)
{
    // The body runs once for each row of the table below, with a new folder each time.
    const HostilePlanFile &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("numbers.ini"));
    switch (c.make) {
    // The braces are needed because a later case label may not jump past the initialisation of f.
    // They also close the file before the loader runs.
    case HostilePlanFile::Make::File: {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.contents);
        break;
    }
    case HostilePlanFile::Make::Folder:
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("numbers.ini")));
        break;
    case HostilePlanFile::Make::Pipe:
#ifdef Q_OS_UNIX
        // Opened for reading, a pipe without a writer would never answer: the test would hang.
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
#else
        // GTEST_SKIP returns from the test, so control does not fall through into the next case.
        GTEST_SKIP() << "no named pipes in the file system here";
#endif
    case HostilePlanFile::Make::LinkToNothing:
        // gone.ini is never created. A plain existence test follows the link and answers no, which
        // would look like the permitted missing file and yield the default plan; the loader has to
        // tell the two apart.
        ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone.ini")), path));
        break;
    }
    NumberPlanSettings plan;
    // 44 differs from the default 92, so the last check catches a refusal that resets the plan as
    // well as one that fills in part of the file.
    plan.countryCode = QStringLiteral("44");
    QString error;
    EXPECT_FALSE(loadNumberPlanSettings(dir.path(), &plan, &error));
    EXPECT_TRUE(error.startsWith(QDir::toNativeSeparators(path) + QStringLiteral(": ")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String(c.named))) << error.toStdString();
    // Two rows carry a raw escape character, one in a key and one in a value. Copied unchanged
    // into the message, it could drive the terminal that shows the error.
    EXPECT_FALSE(error.contains(QChar(0x1b))) << "escaped";
    EXPECT_EQ(plan.countryCode, QStringLiteral("44")) << "left alone";
}

// The last argument turns each row's name into part of the test name, so names must be unique and
// free of blanks. Some literals are split because a hex escape takes in every hex digit after it:
// "\x7f" followed directly by "ELF" would swallow the E. QByteArrayLiteral keeps the bytes after
// an embedded zero, where conversion from a C string would stop.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberPlanRefusal,
    ::testing::Values(
        HostilePlanFile {"MisspeltKey", "country_code=44\n", HostilePlanFile::Make::File,
                         "country_code: unknown key"},
        HostilePlanFile {"KeysInAGroup", "[uk]\ncountry-code=44\ntrunk-prefix=0\n",
                         HostilePlanFile::Make::File, "[uk]: unknown group"},
        HostilePlanFile {"NestedKey", "plan/country-code=44\n", HostilePlanFile::Make::File,
                         "[plan]: unknown group"},
        HostilePlanFile {"OneGoodOneMisspelt", "country-code=44\ntrunkprefix=0\n",
                         HostilePlanFile::Make::File, "trunkprefix: unknown key"},
        HostilePlanFile {"BinaryJunk",
                         QByteArrayLiteral("\x7f"
                                           "ELF\x02\x01\x01\0\0\0\xff\xfe\n\x89PNG\r\n\x1a\n"),
                         HostilePlanFile::Make::File, ""},
        HostilePlanFile {"JunkWithAnEqualsSign", QByteArrayLiteral("\x1b[2J\x01=\x02\n"),
                         HostilePlanFile::Make::File, "unknown key"},
        HostilePlanFile {"LettersInAValue", "trunk-prefix=0x\n", HostilePlanFile::Make::File, "trunk-prefix"},
        HostilePlanFile {"ControlInAValue",
                         "country-code=4\x1b"
                         "4\n",
                         HostilePlanFile::Make::File, "country-code"},
        HostilePlanFile {"FiveDigits", "country-code=12345\n", HostilePlanFile::Make::File, "country-code"},
        HostilePlanFile {"AList", "country-code=44, 92\n", HostilePlanFile::Make::File, "country-code"},
        HostilePlanFile {"AFolder", "", HostilePlanFile::Make::Folder, "not a regular file"},
        HostilePlanFile {"APipe", "", HostilePlanFile::Make::Pipe, "not a regular file"},
        HostilePlanFile {"ALinkToNothing", "", HostilePlanFile::Make::LinkToNothing, "link to nothing"}),
    [](const ::testing::TestParamInfo<HostilePlanFile> &info) { return std::string(info.param.name); });

TEST(NumberPlanSettings, TheGeneralGroupIsTheTopOfTheFile)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("numbers.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // [General] is accepted although other groups are refused, and its keys count as top-level
    // ones. The comment line and the blanks around the equals signs must not disturb the values.
    f.write("; the United Kingdom\n[General]\ncountry-code = 44\ntrunk-prefix = 0\n");
    // Here f lives until the end of the test, so it is closed by hand to flush its buffer before
    // loading.
    f.close();
    NumberPlanSettings plan;
    QString error;
    ASSERT_TRUE(loadNumberPlanSettings(dir.path(), &plan, &error)) << error.toStdString();
    EXPECT_EQ(plan.countryCode, QStringLiteral("44"));
    EXPECT_EQ(plan.trunkPrefix, QStringLiteral("0"));
}
