// hooks.ini through the real program against the modem simulator: the hooks of replies, opt-outs and a
// run's end get their fields unchanged and never as commands, a hung hook is killed while the run goes
// on, and a hooks.ini others may write to stops everything before a message is read or sent.
#include "tests/support/cliprogram.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX

namespace {

using testsupport::crlfLines;
using testsupport::ModemSimProcess;
using testsupport::numbersFrom;
using testsupport::ProgramResult;
using testsupport::readAll;
using testsupport::writeFile;

const QString kProgram = QStringLiteral(BRENVIK_SMS_BIN);

// What a reply may hold to break out of a command line a shell reads; the hook runs in the data folder,
// so a command that ran would leave its file there.
const QString kHostile = QStringLiteral("It's \"ok\"; $(touch pwned) `touch tick`\nline 2 && rm -rf .");

using Event = QMap<QString, QByteArray>;

class CliHooks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("events")));
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    ProgramResult run(QStringList args)
    {
        args << QStringLiteral("--data-dir") << m_dir.path() << QStringLiteral("--log")
             << path(QStringLiteral("GsmLog.txt")) << QStringLiteral("--sent")
             << path(QStringLiteral("Sent.txt"));
        return testsupport::runProgram(kProgram, args, m_dir.path(), testsupport::cleanEnvironment(), 120000);
    }

    QString script(const QString &name, const QByteArray &body)
    {
        const QString p = path(name);
        EXPECT_TRUE(testsupport::writeScript(p, body));
        return p;
    }

    // Each event in a folder of its own under events/, a file a variable, and how often the records
    // named its number (or the sent record's lines) as it ran.
    QString recorder()
    {
        return script(QStringLiteral("record.sh"),
                      "d=$(mktemp -d \"$1/event.XXXXXX\") || exit 1\n"
                      "for v in EVENT NUMBER TEXT DEVICE KIND END TOTAL SENT REFUSED REASON; do\n"
                      "  printenv \"BRENVIK_$v\" > \"$d/$v\" || rm -f \"$d/$v\"\n"
                      "done\n"
                      // What the records held when the hook ran (it runs in the data folder).
                      "grep -cF -- \"$BRENVIK_NUMBER\" Inbox.csv > \"$d/IN_INBOX\"\n"
                      "grep -cF -- \"$BRENVIK_NUMBER\" OptOut.txt > \"$d/IN_OPTOUT\"\n"
                      "grep -c . Sent.txt > \"$d/SENT_LINES\"\n"
                      "exit 0\n");
    }

    void writeHooks(const QByteArray &lines)
    {
        ASSERT_TRUE(writeFile(path(QStringLiteral("hooks.ini")), lines));
        ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("hooks.ini")),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }

    // The events the recorder saw, each variable without printenv's line end.
    QList<Event> events() const
    {
        QList<Event> all;
        const QDir dir(path(QStringLiteral("events")));
        for (const QString &one : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            Event e;
            const QDir d(dir.filePath(one));
            for (const QString &name : d.entryList(QDir::Files)) {
                QByteArray v = readAll(d.filePath(name));
                if (v.endsWith('\n'))
                    v.chop(1);
                e.insert(name, v);
            }
            all.append(e);
        }
        return all;
    }
    QList<Event> eventsOf(const QByteArray &kind, const QByteArray &number = QByteArray()) const
    {
        QList<Event> of;
        for (const Event &e : events()) {
            if (e.value(QStringLiteral("EVENT")) == kind
                && (number.isEmpty() || e.value(QStringLiteral("NUMBER")) == number))
                of.append(e);
        }
        return of;
    }

    void expectNothingRan() const
    {
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("pwned"))));
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("tick"))));
        EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("hooks.ini"))));
    }

    QTemporaryDir m_dir;
};

TEST_F(CliHooks, ReceiveHandsEachReplyAndOptOutToItsHookUnchanged)
{
    const QString hook = recorder();
    const QString folder = path(QStringLiteral("events"));
    writeHooks(QStringLiteral("on-receive = %1 %2\non-opt-out = \"%1\" \"%2\"\n").arg(hook, folder).toUtf8());
    ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    ASSERT_TRUE(sim.deliver({QJsonObject {{"from", "+923001112233"}, {"text", kHostile}},
                             QJsonObject {{"from", "+923001234567"}, {"text", "Stop"}}}));

    const ProgramResult r = run(
        {QStringLiteral("receive"), QStringLiteral("-d"), sim.path(), QStringLiteral("--delete")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    const QList<Event> hostile = eventsOf("receive", "+923001112233");
    ASSERT_EQ(hostile.size(), 1) << r.err.toStdString();
    EXPECT_EQ(hostile.first().value(QStringLiteral("TEXT")), kHostile.toUtf8());
    EXPECT_EQ(hostile.first().value(QStringLiteral("DEVICE")), sim.path().toUtf8());
    EXPECT_EQ(hostile.first().value(QStringLiteral("KIND")), QByteArray());
    ASSERT_EQ(eventsOf("receive", "+923001234567").size(), 1);
    const QList<Event> optOut = eventsOf("opt-out");
    ASSERT_EQ(optOut.size(), 1);
    EXPECT_EQ(optOut.first().value(QStringLiteral("NUMBER")), QByteArray("+923001234567"));
    EXPECT_EQ(optOut.first().value(QStringLiteral("TEXT")), QByteArray("Stop"));
    // Each hook ran once what it was told of was on the disk.
    EXPECT_EQ(hostile.first().value(QStringLiteral("IN_INBOX")), QByteArray("1"));
    EXPECT_EQ(optOut.first().value(QStringLiteral("IN_INBOX")), QByteArray("1"));
    EXPECT_EQ(optOut.first().value(QStringLiteral("IN_OPTOUT")), QByteArray("1"));
    EXPECT_EQ(events().size(), 3);
    expectNothingRan();
    EXPECT_EQ(QString::fromUtf8(readAll(path(QStringLiteral("HookLog.txt"))))
                  .count(QStringLiteral("\texited with status 0")),
              3);

    // Read again: nothing new, no hook again.
    const ProgramResult again = run({QStringLiteral("receive"), QStringLiteral("-d"), sim.path()});
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_EQ(events().size(), 3);
}

TEST_F(CliHooks, ARunGoesOnPastAHungHookAndItsEndIsTold)
{
    const QString folder = path(QStringLiteral("events"));
    const QString hang = script(QStringLiteral("hang.sh"), "sleep 600 &\nwait\n");
    writeHooks(QStringLiteral("timeout = 1\non-receive = %1\non-run-end = %2 %3\n")
                   .arg(hang, recorder(), folder)
                   .toUtf8());
    // A reply comes in during the run, after the second message.
    ModemSimProcess sim(
        {QStringLiteral("--reply-after"), QStringLiteral("2:+923009998877:Hello; $(touch pwned)")},
        path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    const QStringList numbers = numbersFrom(8300001, 5);
    ASSERT_TRUE(writeFile(path(QStringLiteral("list.txt")), crlfLines(numbers)));

    const ProgramResult r = run({QStringLiteral("send"), QStringLiteral("-d"), sim.path(),
                                 QStringLiteral("-m"), QStringLiteral("Hooks"), QStringLiteral("-l"),
                                 path(QStringLiteral("list.txt"))});
    // A failed hook is no failed run.
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(sim.destinations(), numbers);
    EXPECT_TRUE(r.err.contains(QStringLiteral("hook: receive %1: killed at the timeout of 1 s").arg(hang)))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("1 hook failed (%1)").arg(path(QStringLiteral("HookLog.txt")))))
        << r.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(readAll(path(QStringLiteral("Inbox.csv"))))
                    .contains(QStringLiteral("+923009998877")));

    const QList<Event> end = eventsOf("run-end");
    ASSERT_EQ(end.size(), 1) << r.err.toStdString();
    EXPECT_EQ(end.first().value(QStringLiteral("END")), QByteArray("completed"));
    EXPECT_EQ(end.first().value(QStringLiteral("TOTAL")), QByteArray("5"));
    EXPECT_EQ(end.first().value(QStringLiteral("SENT")), QByteArray("5"));
    EXPECT_EQ(end.first().value(QStringLiteral("REFUSED")), QByteArray("0"));
    EXPECT_EQ(end.first().value(QStringLiteral("SENT_LINES")), QByteArray("5"));
    expectNothingRan();
}

TEST_F(CliHooks, OptInByStartAndTheOperatorsChangesReachTheirHooks)
{
    const QString hook = recorder();
    const QString folder = path(QStringLiteral("events"));
    writeHooks(QStringLiteral("on-opt-out = %1 %2\non-opt-in = %1 %2\n").arg(hook, folder).toUtf8());
    ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    ASSERT_TRUE(sim.deliver({QJsonObject {{"from", "+923001234567"}, {"text", "STOP"}}}));
    ProgramResult r = run(
        {QStringLiteral("receive"), QStringLiteral("-d"), sim.path(), QStringLiteral("--delete")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    ASSERT_TRUE(sim.deliver({QJsonObject {{"from", "+923001234567"}, {"text", "start"}}}));
    r = run({QStringLiteral("receive"), QStringLiteral("-d"), sim.path(), QStringLiteral("--delete")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QList<Event> in = eventsOf("opt-in", "+923001234567");
    ASSERT_EQ(in.size(), 1) << r.err.toStdString();
    EXPECT_EQ(in.first().value(QStringLiteral("TEXT")), QByteArray("start"));
    EXPECT_EQ(in.first().value(QStringLiteral("IN_OPTOUT")), QByteArray("0"));

    const auto optout = [this](QStringList args) {
        args.prepend(QStringLiteral("optout"));
        args << QStringLiteral("--data-dir") << m_dir.path();
        return testsupport::runProgram(kProgram, args, m_dir.path(), testsupport::cleanEnvironment(), 60000);
    };
    r = optout({QStringLiteral("add"), QStringLiteral("+923007654321")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Already off the list: no change, no hook.
    r = optout({QStringLiteral("remove"), QStringLiteral("+923001234567"), QStringLiteral("+923007654321")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QList<Event> added = eventsOf("opt-out", "+923007654321");
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added.first().value(QStringLiteral("REASON")), QByteArray("added by the operator"));
    EXPECT_EQ(added.first().value(QStringLiteral("IN_OPTOUT")), QByteArray("1"));
    const QList<Event> removed = eventsOf("opt-in", "+923007654321");
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.first().value(QStringLiteral("REASON")), QByteArray("removed by the operator"));
    EXPECT_EQ(eventsOf("opt-in", "+923001234567").size(), 1);
    EXPECT_EQ(events().size(), 4);
}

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

class CliSharedHooks : public CliHooks, public ::testing::WithParamInterface<SharedCase>
{
protected:
    void writeShared()
    {
        writeHooks(QStringLiteral("on-receive = %1 %2\non-run-end = %1 %2\n")
                       .arg(recorder(), path(QStringLiteral("events")))
                       .toUtf8());
        ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("hooks.ini")), QFileDevice::ReadOwner
                                                                                 | QFileDevice::WriteOwner
                                                                                 | GetParam().others));
    }
    void expectRefused(const ProgramResult &r, const QString &command, const char *nothing)
    {
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(
            QStringLiteral("brenvik-sms %1: %2: refused, no hook runs: others may write to it")
                .arg(command, path(QStringLiteral("hooks.ini")))))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(nothing))) << r.err.toStdString();
        EXPECT_TRUE(events().isEmpty()) << events().size();
    }
};

TEST_P(CliSharedHooks, StopsAReadingBeforeAnyMessageLeavesTheModem)
{
    writeShared();
    ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    ASSERT_TRUE(sim.deliver({QJsonObject {{"from", "+923001112233"}, {"text", "hello"}}}));
    const ProgramResult r = run(
        {QStringLiteral("receive"), QStringLiteral("-d"), sim.path(), QStringLiteral("--delete")});
    expectRefused(r, QStringLiteral("receive"), "Nothing was read.");
    EXPECT_TRUE(sim.deletions().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Inbox.csv"))));
}

TEST_P(CliSharedHooks, StopsARunBeforeAnyNumberIsSent)
{
    writeShared();
    ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    const ProgramResult r = run({QStringLiteral("send"), QStringLiteral("-d"), sim.path(),
                                 QStringLiteral("-m"), QStringLiteral("Hooks"),
                                 QStringLiteral("03008300001")});
    expectRefused(r, QStringLiteral("send"), "Nothing was sent.");
    EXPECT_TRUE(sim.destinations().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CliSharedHooks,
    ::testing::Values(SharedCase {"WorldWritable", QFileDevice::WriteOther | QFileDevice::ReadOther},
                      SharedCase {"GroupWritable", QFileDevice::WriteGroup}),
    [](const ::testing::TestParamInfo<SharedCase> &info) { return std::string(info.param.name); });

} // namespace

#endif
