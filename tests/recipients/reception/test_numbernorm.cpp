// One form for a number however it was written; anything else stays itself and matches no number.
#include "recipients/reception/numbernorm.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace reception;

TEST(NumberNorm, WrittenFormsOfOneNumber)
{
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
        EXPECT_EQ(normalizeNumber(QString::fromUtf8(c.raw), NumberPlanSettings()),
                  QString::fromUtf8(c.normalised));
    }
}

TEST(NumberNorm, NonNumbersNeverEqualANumber)
{
    const QStringList numbers = {"03001234567", "+923001234567", "8558", "+447700900123"};
    const QStringList others = {"Telenor",           "0300123456x",   "+03001234567",
                                "+9230012345678901", "92+3001234567", ""};
    for (const QString &other : others) {
        for (const QString &number : numbers)
            EXPECT_NE(normalizeNumber(other), normalizeNumber(number)) << other.toStdString();
    }
}

TEST(NumberNorm, PlanSettingsDecideTheNationalForms)
{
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
        SCOPED_TRACE(std::string(c.countryCode) + "/" + c.trunkPrefix + " " + c.raw);
        NumberPlanSettings plan;
        plan.countryCode = QString::fromLatin1(c.countryCode);
        plan.trunkPrefix = QString::fromLatin1(c.trunkPrefix);
        EXPECT_EQ(normalizeNumber(QString::fromLatin1(c.raw), plan), QString::fromLatin1(c.normalised));
    }
}

TEST(NumberPlanSettings, ReadFromTheDataFolderWithPakistansAsDefaults)
{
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
        QTemporaryDir dir;
        if (c.file) {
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
