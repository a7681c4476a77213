// keywords.ini: the stop, start and help words, their replies, and what a reply's text is.
#include "recipients/reception/keywords.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace reception;
using namespace testsupport;

TEST(Keywords, WithoutTheFileTheDefaultWordsAndNoReplies)
{
    QTemporaryDir dir;
    KeywordSettings s;
    QString error;
    ASSERT_TRUE(loadKeywords(dir.path(), &s, &error)) << error.toStdString();
    const struct
    {
        const char *text;
        Keyword keyword;
    } cases[] = {
        {"STOP", Keyword::Stop},         {" stop ", Keyword::Stop}, {"Stop please", Keyword::None},
        {"unsubscribe", Keyword::Stop},  {"START", Keyword::Start}, {"Unstop", Keyword::Start},
        {"subscribe\n", Keyword::Start}, {"HELP", Keyword::Help},   {"info", Keyword::Help},
        {"help me", Keyword::None},      {"", Keyword::None},       {"starting", Keyword::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(keywordOf(QString::fromUtf8(c.text), s), c.keyword);
    }
    EXPECT_TRUE(s.stop.reply.isEmpty());
    EXPECT_TRUE(s.start.reply.isEmpty());
    EXPECT_TRUE(s.help.reply.isEmpty());
    EXPECT_FALSE(s.replyToShortCodes);
}

TEST(Keywords, TheFileSetsWordsRepliesAndShortCodesAndOptOutWordsAdd)
{
    QTemporaryDir dir;
    ASSERT_TRUE(
        writeFile(dir.filePath("keywords.ini"),
                  "[stop]\nwords = STOP, QUIT\nreply = \"You are opted out, reply START to return.\"\n"
                  "[help]\nwords = HELP\nreply = Brenvik: call 042 111 or reply STOP\n"
                  "[replies]\nto-short-codes = true\n"));
    ASSERT_TRUE(writeFile(dir.filePath("optout-words.txt"), "# Urdu\n\xD8\xA8\xD9\x86\xD8\xAF\nstop\n"));
    KeywordSettings s;
    QString error;
    ASSERT_TRUE(loadKeywords(dir.path(), &s, &error)) << error.toStdString();
    EXPECT_EQ(s.stop.words, QStringList({"STOP", "QUIT", QString::fromUtf8("\xD8\xA8\xD9\x86\xD8\xAF")}));
    EXPECT_EQ(s.stop.reply, QStringLiteral("You are opted out, reply START to return."));
    EXPECT_EQ(s.help.reply, QStringLiteral("Brenvik: call 042 111 or reply STOP"));
    EXPECT_EQ(s.start.words, QStringList({"START", "UNSTOP", "SUBSCRIBE"})); // its group left out
    EXPECT_TRUE(s.replyToShortCodes);
    EXPECT_EQ(keywordOf(QStringLiteral("quit"), s), Keyword::Stop);
    EXPECT_EQ(keywordOf(QStringLiteral("end"), s), Keyword::None); // the file's words replace the defaults
    EXPECT_EQ(keywordOf(QString::fromUtf8("\xD8\xA8\xD9\x86\xD8\xAF"), s), Keyword::Stop);
}

TEST(Keywords, MistakesAreRefusedWithTheFileAndKeyNamed)
{
    const struct
    {
        const char *ini;
        const char *said;
    } cases[] = {
        {"[stopp]\nwords = STOP\n", "[stopp]: unknown group"},
        {"[stop]\nword = STOP\n", "[stop] word: unknown key"},
        {"words = STOP\n", "a key before any group"},
        {"[stop]\nwords =\n", "which would turn opt-outs off"},
        {"[start]\nwords = STOP\n", "both a stop word and a start word"},
        {"[replies]\nto-short-codes = maybe\n", "is not true or false"},
        {"[help]\nreply = a\\tb\n", "a control character"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ini);
        QTemporaryDir dir;
        ASSERT_TRUE(writeFile(dir.filePath("keywords.ini"), c.ini));
        KeywordSettings s;
        QString error;
        EXPECT_FALSE(loadKeywords(dir.path(), &s, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.said))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String("keywords.ini"))) << error.toStdString();
    }
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("keywords.ini"),
                          "[help]\nreply = " + QByteArray(kMaxReplyLength + 1, 'x') + "\n"));
    KeywordSettings s;
    QString error;
    EXPECT_FALSE(loadKeywords(dir.path(), &s, &error));
    EXPECT_TRUE(error.contains(QLatin1String("longer than"))) << error.toStdString();
}

TEST(Keywords, TheExampleFileReadsAsItSaysAndItsCommentsStayOut)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(QStringLiteral(BRENVIK_KEYWORDS_EXAMPLE), dir.filePath("keywords.ini")));
    KeywordSettings s;
    QString error;
    ASSERT_TRUE(loadKeywords(dir.path(), &s, &error)) << error.toStdString();
    const KeywordSettings d = defaultKeywords();
    EXPECT_EQ(s.stop.words, d.stop.words);
    EXPECT_EQ(s.start.words, d.start.words);
    EXPECT_EQ(s.help.words, d.help.words);
    EXPECT_EQ(s.stop.reply,
              QStringLiteral("Brenvik: you will get no more messages from us. Reply START to return."));
    EXPECT_EQ(s.help.reply,
              QStringLiteral("Brenvik Ltd, 042-111-222, info@brenvik.example. Reply STOP to opt out."));
    EXPECT_FALSE(s.replyToShortCodes);

    // A semicolon after a value starts a comment; inside quotes it is the reply's.
    ASSERT_TRUE(
        writeFile(dir.filePath("keywords.ini"),
                  "[help]\nreply = \"Call us; or write\\nto us\"\n[replies]\nto-short-codes = true ; ok\n"));
    ASSERT_TRUE(loadKeywords(dir.path(), &s, &error)) << error.toStdString();
    EXPECT_EQ(s.help.reply, QStringLiteral("Call us; or write\nto us"));
    EXPECT_TRUE(s.replyToShortCodes);
}
