// hooks.ini as the operator writes it: the commands split as documented, mistakes refused with the file,
// line and key named, and a file or program others could change refused before any hook runs.
#include "messaging/hooks/hookconfig.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

using hooks::Event;
using hooks::HookConfig;
using testsupport::writeFile;

// A hooks.ini text that has to parse, with the event whose key it sets and the program and
// arguments expected to come out of the split.
struct ParseCase
{
    // Becomes the last part of the test's name, so it has to be unique within the suite and hold
    // only letters, digits and underscores, as GoogleTest demands of parameter names.
    const char *name;
    QByteArray text;
    Event event;
    QString program;
    QStringList arguments;
};
// Named by its case in the test list.
void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

class HookParse : public ::testing::TestWithParam<ParseCase>
{};

TEST_P(HookParse, SplitsTheCommandAsDocumented)
{
    // A refused text stops the test at the ASSERT, with the parser's own message, so the
    // comparisons below look at a command only after a successful parse.
    const ParseCase &c = GetParam();
    HookConfig config;
    QString error;
    ASSERT_TRUE(hooks::parseHooks(QStringLiteral("hooks.ini"), c.text, &config, &error))
        << error.toStdString();
    EXPECT_EQ(config.command(c.event).program, c.program);
    EXPECT_EQ(config.command(c.event).arguments, c.arguments);
}

// ThreeQuotesAreOne traced: the first quote opens the argument, the three after "say " give one
// literal quote, and of the four after hi three give another and the last closes, leaving say "hi"
// as a single argument. Single quotes group nothing and stay in the text. PathCleaned folds
// local/.. and the doubled slash, so the program compares as /usr/bin/hook. An empty value is no
// mistake: it parses and leaves the program empty.
INSTANTIATE_TEST_SUITE_P(
    Lines, HookParse,
    ::testing::Values(ParseCase {"ProgramAndArguments",
                                 "on-receive = /usr/local/bin/crm-hook --sms\n",
                                 Event::Receive,
                                 QStringLiteral("/usr/local/bin/crm-hook"),
                                 {QStringLiteral("--sms")}},
                      // QSettings would have eaten the quotes and made a list of a,b.
                      ParseCase {
                          "QuotesAndCommasStay",
                          "on-report=/opt/x \"two words\" a,b 'single'\n",
                          Event::Report,
                          QStringLiteral("/opt/x"),
                          {QStringLiteral("two words"), QStringLiteral("a,b"), QStringLiteral("'single'")}},
                      ParseCase {"ThreeQuotesAreOne",
                                 "on-opt-out = /bin/x \"say \"\"\"hi\"\"\"\"\n",
                                 Event::OptOut,
                                 QStringLiteral("/bin/x"),
                                 {QStringLiteral("say \"hi\"")}},
                      ParseCase {"NothingOfAShellIsSpecial",
                                 "on-opt-in = /bin/x $(id) `id` ;rm\n",
                                 Event::OptIn,
                                 QStringLiteral("/bin/x"),
                                 {QStringLiteral("$(id)"), QStringLiteral("`id`"), QStringLiteral(";rm")}},
                      ParseCase {"CommentsBomAndCrLf",
                                 "\xEF\xBB\xBF# hooks\r\n; also a comment\r\n\r\non-run-end = /a/b\r\n",
                                 Event::RunEnd,
                                 QStringLiteral("/a/b"),
                                 {}},
                      ParseCase {"PathCleaned",
                                 "on-receive = /usr/local/../bin//hook\n",
                                 Event::Receive,
                                 QStringLiteral("/usr/bin/hook"),
                                 {}},
                      ParseCase {"EmptyRunsNothing", "on-receive =\n", Event::Receive, QString(), {}}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

// One config goes through both parses on purpose. The first leaves a receive hook in it, and the
// second text has only a timeout, so any() being false at the end shows that a successful parse
// replaces the earlier commands rather than adding to them.
TEST(HookParse, TimeoutDefaultsAndIsSet)
{
    HookConfig config;
    QString error;
    ASSERT_TRUE(hooks::parseHooks(QStringLiteral("hooks.ini"), "on-receive = /bin/true\n", &config, &error));
    EXPECT_EQ(config.timeoutSecs, HookConfig::kDefaultTimeoutSecs);
    ASSERT_TRUE(hooks::parseHooks(QStringLiteral("hooks.ini"), "timeout = 5\n", &config, &error));
    EXPECT_EQ(config.timeoutSecs, 5);
    EXPECT_FALSE(config.any());
}

// A text that has to be refused, with a fragment the message must contain.
struct RefusalCase
{
    const char *name;
    QByteArray text;
    const char *said;
};
// Named by its case in the test list.
void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class HookRefusal : public ::testing::TestWithParam<RefusalCase>
{};

// Refusal is all or nothing. The message has to start with the file name as it was passed in and a
// line number, and the caller's config has to come out as it went in, even when earlier lines of
// the text were good.
TEST_P(HookRefusal, NamesTheFileLineAndReason)
{
    const RefusalCase &c = GetParam();
    HookConfig config;
    config.timeoutSecs = 7; // left alone on refusal
    QString error;
    EXPECT_FALSE(hooks::parseHooks(QStringLiteral("/data/hooks.ini"), c.text, &config, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("/data/hooks.ini: line "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String(c.said))) << error.toStdString();
    EXPECT_EQ(config.timeoutSecs, 7);
    // Matters most for TwiceGiven, whose first line is a valid hook: /bin/a must not have reached
    // the config by the time the second line is refused.
    EXPECT_FALSE(config.any());
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, HookRefusal,
    ::testing::Values(
        RefusalCase {"Group", "[hooks]\non-receive = /bin/x\n", "line 1: no [name] groups"},
        RefusalCase {"MisspeltKey", "# x\non-recieve = /bin/x\n", "line 2: on-recieve: unknown key"},
        RefusalCase {"NoEquals", "on-receive /bin/x\n", "not key = value"},
        RefusalCase {"BareName", "on-receive = crm-hook --sms\n", "no full path"},
        RefusalCase {"RelativePath", "on-receive = ./crm-hook\n", "no full path"},
        RefusalCase {"OpenQuote", "on-report = /bin/x \"never closed\n", "a double quote is not closed"},
        RefusalCase {"OnlyQuotes", "on-report = \"\"\n", "no program is named"},
        RefusalCase {"TwiceGiven", "on-receive = /bin/a\non-receive = /bin/b\n",
                     "line 2: on-receive: given twice"},
        RefusalCase {"TimeoutZero", "timeout = 0\n", "not a number of seconds from 1 to 3600"},
        RefusalCase {"TimeoutHuge", "timeout = 99999\n", "not a number of seconds"},
        RefusalCase {"TimeoutWords", "timeout = ten\n", "not a number of seconds"},
        RefusalCase {"ControlCharacter", "on-receive = /bin/x \x1b[2J\n", "a control character"}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// Gives each test a temporary folder of its own as the data folder, holding hooks.ini and the
// programs it names, removed with the fixture.
class HookFiles : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test goes on with a folder that
    // was not created.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString ini() const { return path(QStringLiteral("hooks.ini")); }
    // An executable script of the user's own, mode 0700.
    QString script(const QString &name)
    {
        const QString p = path(name);
        // EXPECT rather than ASSERT, because the fatal macros return without a value and so cannot
        // be used in a function that returns one.
        EXPECT_TRUE(writeFile(p, "#!/bin/sh\nexit 0\n"));
        // Sets the whole mode, leaving no bits for group or others, whatever the umask gave the
        // new file. Tests that need a shared program widen it afterwards.
        EXPECT_TRUE(QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                 | QFileDevice::ExeOwner));
        return p;
    }
    // Takes the folder, not the file: loadHooks finds hooks.ini in it by itself.
    bool load(HookConfig *config, QString *error) { return hooks::loadHooks(m_dir.path(), config, error); }

    // On Unix QTemporaryDir creates the folder with mode 0700, so a refusal for an open folder
    // comes from one the test opened itself.
    QTemporaryDir m_dir;
};

// A missing hooks.ini is a success with an empty config, not an error.
TEST_F(HookFiles, NoFileIsNoHooks)
{
    HookConfig config;
    QString error;
    ASSERT_TRUE(load(&config, &error)) << error.toStdString();
    EXPECT_FALSE(config.any());
}

TEST_F(HookFiles, AFileOfTheOwnersOwnIsRead)
{
    const QString hook = script(QStringLiteral("hook.sh"));
    // The path is written in double quotes, which the split takes off again, so the program below
    // equals the bare path.
    ASSERT_TRUE(writeFile(ini(), "on-receive = \"" + hook.toUtf8() + "\" --sms\ntimeout = 3\n"));
    HookConfig config;
    QString error;
    ASSERT_TRUE(load(&config, &error)) << error.toStdString();
    EXPECT_EQ(config.command(Event::Receive).program, hook);
    EXPECT_EQ(config.command(Event::Receive).arguments, QStringList {QStringLiteral("--sms")});
    EXPECT_EQ(config.timeoutSecs, 3);
}

#ifdef Q_OS_UNIX
// The one write permission, for group or for others, that a test adds to a file or folder
// otherwise kept to its owner.
struct SharedCase
{
    const char *name;
    QFileDevice::Permissions others;
};
// Named by its case in the test list.
void PrintTo(const SharedCase &c, std::ostream *os)
{
    *os << c.name;
}

// Joins the parameter to the HookFiles fixture through WithParamInterface. TestWithParam would
// bring in a second ::testing::Test base.
class HookSharedFile : public HookFiles, public ::testing::WithParamInterface<SharedCase>
{};

TEST_P(HookSharedFile, IsRefusedNamingItAndNoHookIsRead)
{
    const QString hook = script(QStringLiteral("hook.sh"));
    ASSERT_TRUE(writeFile(ini(), "on-receive = " + hook.toUtf8() + "\n"));
    // Done after the text is written, giving mode 0602 or 0620. The script stays at 0700, so the
    // refusal can only be about hooks.ini itself.
    ASSERT_TRUE(
        QFile::setPermissions(ini(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | GetParam().others));
    HookConfig config;
    QString error;
    EXPECT_FALSE(load(&config, &error));
    EXPECT_FALSE(config.any());
    EXPECT_TRUE(error.startsWith(ini() + QStringLiteral(": refused, no hook runs: "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("others may write to it"))) << error.toStdString();
}

TEST_P(HookSharedFile, AProgramOthersMayWriteIsRefused)
{
    const QString hook = script(QStringLiteral("hook.sh"));
    // Mode 0702 or 0720: the program can still be run by its owner, so the extra write bit is what
    // gets it refused.
    ASSERT_TRUE(QFile::setPermissions(hook, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ExeOwner | GetParam().others));
    ASSERT_TRUE(writeFile(ini(), "on-report = " + hook.toUtf8() + "\n"));
    HookConfig config;
    QString error;
    EXPECT_FALSE(load(&config, &error));
    // For a program the message carries the key and the program's path, so the operator knows
    // which line of hooks.ini to look at.
    EXPECT_TRUE(error.contains(QStringLiteral("on-report: refused, no hook runs: ") + hook))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("others may write to it"))) << error.toStdString();
}

TEST_P(HookSharedFile, AFolderOthersMayWriteIsRefused)
{
    // The folder has to exist before script() writes into it, and it is opened to others only
    // after that.
    QDir(m_dir.path()).mkdir(QStringLiteral("bin"));
    const QString bin = path(QStringLiteral("bin"));
    const QString hook = script(QStringLiteral("bin/hook.sh"));
    ASSERT_TRUE(QFile::setPermissions(bin, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ExeOwner | GetParam().others));
    ASSERT_TRUE(writeFile(ini(), "on-report = " + hook.toUtf8() + "\n"));
    HookConfig config;
    QString error;
    EXPECT_FALSE(load(&config, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("its folder %1 is open to others").arg(bin)))
        << error.toStdString();
}

// A folder further up that others may write to lets them rename the folders below it and put their
// own in its place; one with the sticky bit (as /tmp) lets none but the owner rename what is in it.
TEST_P(HookSharedFile, AFolderFurtherUpOthersMayWriteIsRefusedUnlessSticky)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("shared/bin")));
    const QString shared = path(QStringLiteral("shared"));
    const QString hook = script(QStringLiteral("shared/bin/hook.sh"));
    // Only the upper folder gets the extra bit. The message has to name this one, not the bin
    // folder that holds the script.
    ASSERT_TRUE(QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ExeOwner | GetParam().others));
    // Reached through a link in the shared folder too: the link's folder is what may be swapped.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("shared/bin")), path(QStringLiteral("shared/link"))));
    // Both spellings lead to the same script, once by its real path and once through the link, and
    // both have to be refused on account of the shared folder.
    for (const QString &named : {hook, path(QStringLiteral("shared/link/hook.sh"))}) {
        ASSERT_TRUE(writeFile(ini(), "on-report = " + named.toUtf8() + "\n"));
        HookConfig config;
        QString error;
        EXPECT_FALSE(load(&config, &error)) << named.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("the folder %1 above it is open to others").arg(shared)))
            << error.toStdString();
        // The check also works without a hooks.ini: programProblem returns the reason as text, and
        // an empty string means no problem was found.
        EXPECT_FALSE(hooks::programProblem({hook, {}}).isEmpty());
    }
    const QByteArray sharedPath = QFile::encodeName(shared);
    // The sticky bit is the leading 01000. QFile's permissions have no flag for it, hence chmod.
    // The write bit for others or group stays set, so the mode differs from the refused one in
    // more than stickiness, but is no less open.
    const mode_t mode = GetParam().others == QFileDevice::WriteOther ? 01777 : 01770;
    ASSERT_EQ(::chmod(sharedPath.constData(), mode), 0);
    // Written again because the loop left hooks.ini naming the script through the link.
    ASSERT_TRUE(writeFile(ini(), "on-report = " + hook.toUtf8() + "\n"));
    HookConfig config;
    QString error;
    EXPECT_TRUE(load(&config, &error)) << error.toStdString();
}

// Runs every HookSharedFile test once for each kind of sharing.
INSTANTIATE_TEST_SUITE_P(Modes, HookSharedFile,
                         ::testing::Values(SharedCase {"WorldWritable", QFileDevice::WriteOther},
                                           SharedCase {"GroupWritable", QFileDevice::WriteGroup}),
                         [](const ::testing::TestParamInfo<SharedCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(HookFiles, AProgramThatCannotRunIsRefused)
{
    const QString plain = path(QStringLiteral("plain.sh"));
    ASSERT_TRUE(writeFile(plain, "#!/bin/sh\n"));
    // Mode 0600: readable and private to the owner, so the missing execute bit is the only thing
    // to refuse.
    ASSERT_TRUE(QFile::setPermissions(plain, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(writeFile(ini(), "on-run-end = " + plain.toUtf8() + "\n"));
    HookConfig config;
    QString error;
    EXPECT_FALSE(load(&config, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not executable"))) << error.toStdString();
}
#endif

// A program that does not exist is no reason to refuse the configuration, unlike one that exists
// and cannot run. Loading succeeds, and the problem shows when programProblem is asked about the
// command.
TEST_F(HookFiles, AProgramNotThereYetIsLeftToTheLog)
{
    ASSERT_TRUE(writeFile(ini(), "on-receive = " + path(QStringLiteral("later.sh")).toUtf8() + "\n"));
    HookConfig config;
    QString error;
    ASSERT_TRUE(load(&config, &error)) << error.toStdString();
    EXPECT_EQ(hooks::programProblem(config.command(Event::Receive)), QStringLiteral("no such program"));
}

TEST_F(HookFiles, AFolderInItsPlaceIsRefused)
{
    // Something is there under the right name, so this is not the case of a missing file: it has
    // to be an error rather than no hooks.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("hooks.ini")));
    HookConfig config;
    QString error;
    EXPECT_FALSE(load(&config, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("hooks.ini: not a regular file"))) << error.toStdString();
}

} // namespace
