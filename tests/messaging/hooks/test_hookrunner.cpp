// Real hook programs, small shell scripts written by each test: the fields reach them byte for byte and
// never as commands, a hung one is killed at its timeout with what it started, and every failure is
// logged while the hooks after it still run.
#include "messaging/hooks/hookrunner.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>

namespace {

using hooks::Event;
using hooks::HookConfig;
using hooks::HookRunner;
using testsupport::readAll;
using testsupport::writeFile;

// Quotes, semicolons, command substitutions and line breaks: what a reply could hold to break out of
// a command line built with a shell.
QString hostileText(const QString &dir)
{
    // Each touch would leave a file named dollar, backtick, and or pipe in dir if a shell ever ran
    // the text, and the test looks for those files. QString::arg replaces every %1 but leaves %%s
    // as it stands, both percent signs included. The letters and the emoji make sure that
    // characters of two and four UTF-8 bytes are covered.
    return QStringLiteral(
               "It's \"fine\"; $(touch %1/dollar) `touch %1/backtick` && touch %1/and | touch %1/pipe\n"
               "second line\r\n$HOME ${PATH} \\ * ? ~ \u0622\u067e \U0001F600 %%s\t end")
        .arg(dir);
}

// Keeps the scripts and the log in one temporary folder, which is also the data folder given to
// the runner. What the scripts record goes to out/ below it.
class HookRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("out")));
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString out() const { return path(QStringLiteral("out")); }
    QString logPath() const { return path(QStringLiteral("HookLog.txt")); }

    // An executable script of the user's own.
    QString script(const QString &name, const QByteArray &body)
    {
        const QString p = path(name);
        EXPECT_TRUE(testsupport::writeScript(p, body));
        return p;
    }

    // Each variable named, byte for byte and a line end (printenv's), in a file of that name under out/.
    QString recorder()
    {
        // The shell creates the output file before printenv runs, so for a variable that is not
        // set the empty file is removed again. A missing file therefore means the variable never
        // reached the hook, while an empty value leaves a file. The folder to write to is the
        // first argument, so each configuration has to pass out() first.
        return script(QStringLiteral("record.sh"),
                      "for v in EVENT NUMBER TEXT DEVICE TIME DATA_DIR SMS_PIN SMS_GATEWAY_PASSWORD; do\n"
                      "  printenv \"BRENVIK_$v\" > \"$1/$v\" || rm -f \"$1/$v\"\n"
                      "done\n"
                      "printf '%s' \"$PWD\" > \"$1/PWD\"\n"
                      "printf '%s|' \"$@\" > \"$1/ARGS\"\n");
    }
    // What the recorder wrote of a variable, without printenv's line end.
    QByteArray field(const char *name) const
    {
        // Takes off one line end at most, so line breaks that belong to the value itself still
        // count in a comparison.
        QByteArray bytes = readAll(QDir(out()).filePath(QLatin1String(name)));
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        return bytes;
    }

    // Sets up a runner with a hook for a single event; the other events have none. The 30 s
    // default is far longer than these scripts need, so a test about timeouts passes its own.
    void configure(HookRunner &runner, Event event, const QString &program, const QStringList &args,
                   int timeout = 30)
    {
        HookConfig config;
        config.timeoutSecs = timeout;
        // The commands are indexed by the event's numeric value.
        config.commands.at(size_t(event)) = {program, args};
        runner.configure(config, m_dir.path(), logPath());
    }

    QTemporaryDir m_dir;
};

TEST_F(HookRunnerTest, FieldsArriveByteForByteAndNothingInThemRuns)
{
    const QString text = hostileText(m_dir.path());
    // Put into this process's own environment, where a hook would inherit them if they were not
    // held back. The recorder asks for both by name.
    qputenv("BRENVIK_SMS_PIN", "4321");
    qputenv("BRENVIK_SMS_GATEWAY_PASSWORD", "secret");
    {
        HookRunner runner;
        configure(runner, Event::Receive, recorder(),
                  {out(), QStringLiteral("two words"), QStringLiteral("$(id)")});
        runner.fire(Event::Receive, {{QStringLiteral("NUMBER"), QStringLiteral("+923001234567")},
                                     {QStringLiteral("TEXT"), text},
                                     {QStringLiteral("DEVICE"), QStringLiteral("/dev/ttyUSB0")}});
        // Firing only hands the hook over. The recorded files, the failure count and the log are
        // complete after finish(), so nothing is checked before it.
        runner.finish();
        EXPECT_EQ(runner.failures(), 0) << readAll(logPath()).toStdString();
    }
    // The environment belongs to the whole test process, so the variables are taken out again
    // before later tests run.
    qunsetenv("BRENVIK_SMS_PIN");
    qunsetenv("BRENVIK_SMS_GATEWAY_PASSWORD");
    EXPECT_EQ(field("TEXT"), text.toUtf8());
    EXPECT_EQ(field("EVENT"), QByteArray("receive"));
    EXPECT_EQ(field("NUMBER"), QByteArray("+923001234567"));
    EXPECT_EQ(field("DEVICE"), QByteArray("/dev/ttyUSB0"));
    EXPECT_EQ(field("DATA_DIR"), m_dir.path().toUtf8());
    // The hook's working directory is the data folder. The canonical path is compared because the
    // temporary folder may itself be reached through a link. PWD and ARGS are written without a
    // line end, so they are read whole rather than through field().
    EXPECT_EQ(readAll(QDir(out()).filePath(QStringLiteral("PWD"))),
              QFileInfo(m_dir.path()).canonicalFilePath().toUtf8());
    EXPECT_TRUE(QDateTime::fromString(QString::fromUtf8(field("TIME")), Qt::ISODate).isValid())
        << field("TIME").toStdString();
    // The recorder puts a bar after each argument, so this shows that "two words" arrived as one
    // argument and that $(id) was passed on as plain text.
    EXPECT_EQ(readAll(QDir(out()).filePath(QStringLiteral("ARGS"))),
              (out() + QStringLiteral("|two words|$(id)|")).toUtf8());
    // The program's own secrets stay with it.
    EXPECT_FALSE(QFileInfo::exists(QDir(out()).filePath(QStringLiteral("SMS_PIN"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(out()).filePath(QStringLiteral("SMS_GATEWAY_PASSWORD"))));
    // The names that the touch commands in hostileText would have created.
    for (const char *made : {"dollar", "backtick", "and", "pipe"})
        EXPECT_FALSE(QFileInfo::exists(path(QLatin1String(made)))) << made;
    const QString log = QString::fromUtf8(readAll(logPath()));
    EXPECT_TRUE(log.contains(
        QStringLiteral("\treceive\t%1\texited with status 0").arg(path(QStringLiteral("record.sh")))))
        << log.toStdString();
}

TEST_F(HookRunnerTest, ANulInTheTextCannotCutItShort)
{
    HookRunner runner;
    configure(runner, Event::Receive, recorder(), {out()});
    // Environment values are C strings, so a raw NUL would end the text after the a.
    runner.fire(Event::Receive,
                {{QStringLiteral("TEXT"), QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")}});
    runner.finish();
    // The NUL arrives as U+FFFD, the three bytes EF BF BD. The literal is in two pieces because a
    // b straight after \xBD would be read as another hex digit.
    EXPECT_EQ(field("TEXT"), QByteArray("a\xEF\xBF\xBD"
                                        "b"));
}

// Signal 0 sends nothing and just asks whether the process can be signalled. Failure with ESRCH
// means there is no such process; any other error, such as a lack of permission, means it still
// exists.
bool gone(qint64 pid)
{
    // Dead, or dead and not yet reaped by whoever inherited it.
    if (::kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    // The state letter follows the command name, which stands in parentheses and may hold some
    // itself, so the last one is searched for. In "123 (sleep) Z 1" it is at index 10 and the
    // state at 12. Z is a zombie: dead, but not yet reaped.
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

TEST_F(HookRunnerTest, AHungHookIsKilledWithWhatItStartedAndTheNextStillRuns)
{
    HookConfig config;
    // Applies to both hooks below. The first would last 600 s, so it is sure to hit this limit.
    config.timeoutSecs = 1;
    // A script whose child holds on: killing the script alone would leave the sleep behind.
    config.commands.at(size_t(Event::Report)) = {
        script(QStringLiteral("hang.sh"), "sleep 600 &\necho $! > \"$1/child\"\nwait\n"), {out()}};
    config.commands.at(size_t(Event::RunEnd)) = {recorder(), {out()}};
    HookRunner runner;
    runner.configure(config, m_dir.path(), logPath());
    QStringList said;
    QObject::connect(&runner, &HookRunner::said, [&said](const QString &line) { said << line; });
    // Both are fired before either has finished, so the second has to wait behind the hung one and
    // must still get its turn.
    runner.fire(Event::Report, {{QStringLiteral("NUMBER"), QStringLiteral("03001234567")}});
    runner.fire(Event::RunEnd, {{QStringLiteral("NUMBER"), QStringLiteral("after")}});
    runner.finish();

    EXPECT_EQ(runner.failures(), 1);
    // One line for two hooks: the one that succeeds says nothing. Fatal, because first() must not
    // be called on an empty list.
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said.first(),
              QStringLiteral("report %1: killed at the timeout of 1 s").arg(path(QStringLiteral("hang.sh"))));
    EXPECT_EQ(field("NUMBER"), QByteArray("after"));
    const qint64 child = readAll(QDir(out()).filePath(QStringLiteral("child"))).trimmed().toLongLong();
    // toLongLong gives 0 when the file holds no number, and kill with pid 0 would address the
    // test's own process group instead of the child.
    ASSERT_GT(child, 0);
    // SIGKILL is not instant: wait for it to take, for as long as a slow machine needs.
    for (int i = 0; i < 200 && !gone(child); ++i)
        QThread::msleep(50);
    // The loop ends as soon as the child is gone or after 200 waits of 50 ms, about 10 s, so this
    // check is what decides.
    EXPECT_TRUE(gone(child)) << child;
    const QString log = QString::fromUtf8(readAll(logPath()));
    EXPECT_TRUE(log.contains(
        QStringLiteral("\treport\t%1\tkilled at the timeout of 1 s\n").arg(path(QStringLiteral("hang.sh")))))
        << log.toStdString();
}

// One way for a hook to fail, and how the log has to put it.
struct FailureCase
{
    const char *name;
    QByteArray body; // empty: no program there at all
    const char *logged;
};
// Named by its case in the test list.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class HookFailure : public HookRunnerTest, public ::testing::WithParamInterface<FailureCase>
{};

// The failure has to show in three places, the count, the said signal and the log, and must not
// keep the opt-in hook fired after it from running.
TEST_P(HookFailure, IsLoggedAndTheNextHookStillRuns)
{
    const FailureCase &c = GetParam();
    const QString failing = c.body.isEmpty() ? path(QStringLiteral("missing.sh"))
                                             : script(QStringLiteral("fail.sh"), c.body);
    HookConfig config;
    config.commands.at(size_t(Event::OptOut)) = {failing, {}};
    config.commands.at(size_t(Event::OptIn)) = {recorder(), {out()}};
    HookRunner runner;
    runner.configure(config, m_dir.path(), logPath());
    QStringList said;
    QObject::connect(&runner, &HookRunner::said, [&said](const QString &line) { said << line; });
    runner.fire(Event::OptOut, {{QStringLiteral("NUMBER"), QStringLiteral("+923000000001")}});
    runner.fire(Event::OptIn, {{QStringLiteral("NUMBER"), QStringLiteral("+923000000002")}});
    runner.finish();

    // A program that could not be started counts as a failure just like one that ran and failed.
    EXPECT_EQ(runner.failures(), 1);
    // Both placeholders are filled in one call, so a percent sign in the path cannot be taken for
    // a placeholder.
    const QString expected = QStringLiteral("opt-out %1: %2").arg(failing, QLatin1String(c.logged));
    ASSERT_EQ(said.size(), 1);
    // Only the beginning is compared, which leaves room for details after the reason.
    EXPECT_TRUE(said.first().startsWith(expected)) << said.first().toStdString();
    const QString log = QString::fromUtf8(readAll(logPath()));
    EXPECT_TRUE(log.contains(QStringLiteral("\topt-out\t%1\t%2").arg(failing, QLatin1String(c.logged))))
        << log.toStdString();
    EXPECT_EQ(field("NUMBER"), QByteArray("+923000000002"));
}

// The Crash script sends SIGSEGV to its own shell, so the process ends by a signal and not with an
// exit status.
INSTANTIATE_TEST_SUITE_P(Ways, HookFailure,
                         ::testing::Values(FailureCase {"Missing", QByteArray(), "not run: no such program"},
                                           FailureCase {"NonZeroExit", "echo 'no CRM today' >&2\nexit 3\n",
                                                        "exited with status 3"},
                                           FailureCase {"Crash", "kill -SEGV $$\n", "crashed"}),
                         [](const ::testing::TestParamInfo<FailureCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(HookRunnerTest, WhatAFailingHookSaysIsLoggedOnOneLine)
{
    HookRunner runner;
    // The doubled backslashes reach the script's printf as \n and \033, so a real line break and a
    // real escape character come out on standard error.
    configure(runner, Event::Receive,
              script(QStringLiteral("fail.sh"), "printf 'no CRM\\n\\033[2Jtoday' >&2\nexit 3\n"), {});
    runner.fire(Event::Receive, {});
    runner.finish();
    const QByteArray log = readAll(logPath());
    // A line break passed through from the hook would split the entry, and the log holds one line
    // per hook. The readable words have to survive, while the escape character must not.
    EXPECT_EQ(log.count('\n'), 1) << log.toStdString();
    EXPECT_FALSE(log.contains('\x1b')) << log.toStdString();
    EXPECT_TRUE(log.contains("exited with status 3")) << log.toStdString();
    EXPECT_TRUE(log.contains("no CRM")) << log.toStdString();
}

// All twenty are fired without waiting for any. The script appends its number to one file, so
// hooks that overtook one another would leave the lines out of order.
TEST_F(HookRunnerTest, HooksRunOneAtATimeInTheOrderOfTheirEvents)
{
    HookRunner runner;
    configure(runner, Event::OptOut,
              script(QStringLiteral("append.sh"), "printf '%s\\n' \"$BRENVIK_NUMBER\" >> \"$1/order\"\n"),
              {out()});
    QByteArray expected;
    for (int i = 0; i < 20; ++i) {
        runner.fire(Event::OptOut, {{QStringLiteral("NUMBER"), QString::number(i)}});
        expected += QByteArray::number(i) + '\n';
    }
    runner.finish();
    EXPECT_EQ(readAll(QDir(out()).filePath(QStringLiteral("order"))), expected);
    EXPECT_EQ(runner.failures(), 0);
}

TEST_F(HookRunnerTest, HooksBeyondTheBoundAreNotRunAndLoggedSo)
{
    HookRunner runner;
    // The first holds the lane while the others queue up behind it.
    configure(
        runner, Event::Report,
        script(QStringLiteral("first-hangs.sh"), "[ \"$BRENVIK_NUMBER\" = 0 ] && exec sleep 600\nexit 0\n"),
        {}, 1);
    // Number 0 is running and kMaxWaiting more fit in the queue behind it, which makes kMaxWaiting
    // + 1, so the last of these kMaxWaiting + 2 finds it full. The others leave at once with
    // status 0 when their turn comes.
    for (int i = 0; i < HookRunner::kMaxWaiting + 2; ++i)
        runner.fire(Event::Report, {{QStringLiteral("NUMBER"), QString::number(i)}});
    runner.finish();
    const QString log = QString::fromUtf8(readAll(logPath()));
    EXPECT_EQ(
        log.count(QStringLiteral("\tnot run: %1 hooks were waiting already\n").arg(HookRunner::kMaxWaiting)),
        1);
    // The hook holding the lane ends by its 1 s timeout, after which the queue drains.
    EXPECT_EQ(log.count(QStringLiteral("\tkilled at the timeout of 1 s\n")), 1);
    // Every hook fired has its line, run or not.
    EXPECT_EQ(log.count(QLatin1Char('\n')), HookRunner::kMaxWaiting + 2);
}

TEST_F(HookRunnerTest, AFullLogMakesWayForANewOne)
{
    // One byte more than 10 MiB, 10485761 bytes in all.
    const QByteArray old(10 * 1024 * 1024 + 1, 'x');
    ASSERT_TRUE(writeFile(logPath(), old));
    HookRunner runner;
    configure(runner, Event::Receive, recorder(), {out()});
    runner.fire(Event::Receive, {});
    runner.finish();
    // The old log is kept whole under the suffix .1, and the new one starts with this hook's line
    // alone.
    EXPECT_EQ(readAll(logPath() + QStringLiteral(".1")), old);
    const QByteArray log = readAll(logPath());
    EXPECT_EQ(log.count('\n'), 1);
    EXPECT_TRUE(log.contains("\treceive\t")) << log.toStdString();
}

// An event with no command leaves no trace at all: the opt-out recorder does not run in its place,
// and not even a log file is created.
TEST_F(HookRunnerTest, AnEventWithoutAHookRunsNothing)
{
    HookRunner runner;
    configure(runner, Event::OptOut, recorder(), {out()});
    runner.fire(Event::Receive, {{QStringLiteral("NUMBER"), QStringLiteral("1")}});
    runner.finish();
    EXPECT_FALSE(QFileInfo::exists(QDir(out()).filePath(QStringLiteral("NUMBER"))));
    EXPECT_FALSE(QFileInfo::exists(logPath()));
}

TEST_F(HookRunnerTest, LoadRefusesAWorldWritableFileAndRunsNothing)
{
    // The recorder itself is a good program, so without the refusal it would run and leave a
    // NUMBER file behind.
    ASSERT_TRUE(writeFile(path(QStringLiteral("hooks.ini")),
                          "on-receive = " + recorder().toUtf8() + " " + out().toUtf8() + "\n"));
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("hooks.ini")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ReadOther | QFileDevice::WriteOther));
    HookRunner runner;
    QString error;
    EXPECT_FALSE(runner.load(m_dir.path(), &error));
    EXPECT_TRUE(error.contains(path(QStringLiteral("hooks.ini")))) << error.toStdString();
    // Fired in spite of the failed load: a runner whose configuration was refused has to stay
    // without hooks.
    runner.fire(Event::Receive, {{QStringLiteral("NUMBER"), QStringLiteral("1")}});
    runner.finish();
    EXPECT_FALSE(QFileInfo::exists(QDir(out()).filePath(QStringLiteral("NUMBER"))));
}

} // namespace
#endif
