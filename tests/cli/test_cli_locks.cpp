// Two runs at once: the second is refused, before it writes anything, whenever it would share the
// first one's sent record, its per-SIM counts or its modem.
#include "tests/support/cliprogram.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

using testsupport::crlfLines;
using testsupport::crlfSplit;
using testsupport::ModemSimProcess;
using testsupport::numbersFrom;
using testsupport::readAll;
using testsupport::writeFile;

// Starts the real program as two processes against simulated modems and judges them by exit
// status, error text, the files they leave and what the modems received. The parameterized test
// takes one enum value for the resource the pair shares, prepares both argument lists in one
// temporary directory, waits until the first run has recorded a number, then runs the second
// against it. The order matters, since the second must start while the first is still sending. A
// separate test kills a run in mid-list and checks that a resumed run gets past the lock file left
// behind.
const QString kProgram = QStringLiteral(BRENVIK_SMS_BIN);

// What the second run shares with the first.
enum class Shared { SentRecord, SentRecordBySkipSent, Port, PoolCounts };

struct LockCase
{
    // Becomes the suffix of the test's name as well as its printed value, so GoogleTest needs it
    // unique and made of letters, digits or underscores.
    const char *name;
    Shared shared;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LockCase; without it a failing case would be shown as raw bytes.
void PrintTo(const LockCase &c, std::ostream *os)
{
    *os << c.name;
}

class CliLocks : public ::testing::TestWithParam<LockCase>
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A send of `numbers` through `devices` with its own list file, recording in `sent`.
    QStringList args(const QStringList &devices, const QString &list, const QStringList &numbers,
                     const QString &sent)
    {
        // The list file is written as a side effect of building the arguments, so a second call
        // with the same list name overwrites it. EXPECT is used because ASSERT can't return from a
        // function with a result.
        EXPECT_TRUE(writeFile(path(list), crlfLines(numbers)));
        QStringList a {QStringLiteral("send"),
                       QStringLiteral("-m"),
                       QStringLiteral("Meeting at 10"),
                       QStringLiteral("-l"),
                       path(list),
                       QStringLiteral("--sent"),
                       sent,
                       QStringLiteral("--data-dir"),
                       m_dir.path(),
                       QStringLiteral("--log"),
                       path(list + QStringLiteral(".log"))};
        // One -d for each device: a single path gives a run on one modem, two paths give a pool.
        for (const QString &d : devices)
            a << QStringLiteral("-d") << d;
        return a;
    }

    // Both runs get this directory as --data-dir, and in the PoolCounts case it is what they have
    // in common: modems, lists and sent records all differ.
    QTemporaryDir m_dir;
};

TEST_P(CliLocks, ASecondRunIsRefusedBeforeItWritesAnything)
{
    const Shared shared = GetParam().shared;
    // The first run's modem takes a while over each message, so that it is still sending.
    ModemSimProcess firstSim(
        {QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--send-ms"), QStringLiteral("150")},
        path(QStringLiteral("first-record.txt")));
    ModemSimProcess secondSim({QStringLiteral("--count"), QStringLiteral("2")},
                              path(QStringLiteral("second-record.txt")));
    ASSERT_EQ(firstSim.paths().size(), 2);
    ASSERT_EQ(secondSim.paths().size(), 2);

    const QString firstSent = path(QStringLiteral("Sent.txt"));
    // At 150 ms a message, 30 numbers take one modem about 4.5 s and a pool of two about 2.25 s;
    // the second run has to be refused within that time.
    const QStringList firstNumbers = numbersFrom(1100001, 30);
    const QStringList secondNumbers = numbersFrom(2200001, 30);
    const bool pool = shared == Shared::PoolCounts;
    const QStringList firstDevices = pool ? firstSim.paths() : QStringList {firstSim.path()};
    QStringList secondDevices = pool ? secondSim.paths() : QStringList {secondSim.path()};
    QString secondSent = path(QStringLiteral("Other.txt"));
    QStringList secondArgs;
    switch (shared) {
    case Shared::SentRecord:
        secondSent = firstSent;
        secondArgs = args(secondDevices, QStringLiteral("second.txt"), secondNumbers, secondSent);
        break;
    case Shared::SentRecordBySkipSent:
        // The same list and record spelt another way, resumed.
        secondSent = path(QStringLiteral("sub/../Sent.txt"));
        // The system resolves "sub/.." only if sub exists, so without this directory the other
        // spelling would not reach Sent.txt.
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("sub")));
        secondArgs = args(secondDevices, QStringLiteral("first.txt"), firstNumbers, secondSent);
        secondArgs << QStringLiteral("--skip-sent");
        break;
    case Shared::Port:
        secondDevices = {firstSim.path()};
        secondArgs = args(secondDevices, QStringLiteral("second.txt"), secondNumbers, secondSent);
        break;
    case Shared::PoolCounts:
        secondArgs = args(secondDevices, QStringLiteral("second.txt"), secondNumbers, secondSent);
        break;
    }

    QProcess first;
    first.setProcessEnvironment(testsupport::cleanEnvironment());
    first.setWorkingDirectory(m_dir.path());
    first.start(kProgram, args(firstDevices, QStringLiteral("first.txt"), firstNumbers, firstSent));
    ASSERT_TRUE(first.waitForStarted());
    // The first run is under way once its first number is on record.
    QDeadlineTimer deadline(30000);
    // A missing file has size 0, so the same test covers a record not yet created and one still
    // empty.
    while (QFileInfo(firstSent).size() == 0 && !deadline.hasExpired() && first.state() == QProcess::Running)
        QThread::msleep(20);
    ASSERT_GT(QFileInfo(firstSent).size(), 0) << first.readAllStandardError().toStdString();
    // Taken before the second run starts, so that the lines already recorded can be looked for,
    // unchanged and in order, at the head of the finished record.
    const QByteArray firstSentBefore = readAll(firstSent);

    const testsupport::ProgramResult second = testsupport::runProgram(kProgram, secondArgs, m_dir.path());

    EXPECT_EQ(second.status, 2) << second.err.toStdString();
    // The process id has to be read before waitForFinished below, because QProcess reports 0 once
    // the process has ended.
    EXPECT_TRUE(
        second.err.contains(QStringLiteral("in use by another run: process %1").arg(first.processId())))
        << second.err.toStdString();
    EXPECT_TRUE(second.out.isEmpty()) << second.out.toStdString();
    // In the Port case the second run is aimed at firstSim, so there the comparison of reached
    // with firstNumbers at the end is what shows that it sent nothing.
    EXPECT_TRUE(secondSim.destinations().isEmpty());
    // Holds for Port and PoolCounts. In the other two cases both names lead to the first run's
    // record, which exists by now.
    if (secondSent != firstSent && shared != Shared::SentRecordBySkipSent) {
        EXPECT_FALSE(QFileInfo::exists(secondSent));
    }

    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    // The first run's record is its own, whole: nothing of the second run's, nothing lost.
    EXPECT_TRUE(crlfSplit(readAll(firstSent)).mid(0, crlfSplit(firstSentBefore).size())
                == crlfSplit(firstSentBefore));
    // Two modems may finish out of list order, hence the sort; comparing whole lists also catches
    // a number recorded twice.
    QStringList recorded = crlfSplit(readAll(firstSent));
    recorded.sort();
    EXPECT_EQ(recorded, firstNumbers);
    // The modem's own view: a number sent twice but recorded once would show up here.
    QStringList reached = firstSim.destinations();
    reached.sort();
    EXPECT_EQ(reached, firstNumbers);
}

INSTANTIATE_TEST_SUITE_P(Shared, CliLocks,
                         ::testing::Values(LockCase {"TheSentRecord", Shared::SentRecord},
                                           LockCase {"TheListAndRecordResumed", Shared::SentRecordBySkipSent},
                                           LockCase {"TheModem", Shared::Port},
                                           LockCase {"ThePoolsCounts", Shared::PoolCounts}),
                         [](const ::testing::TestParamInfo<LockCase> &info) { return info.param.name; });

TEST(CliLocksStale, ALockLeftByAKilledRunIsTakenOver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sent = dir.filePath(QStringLiteral("Sent.txt"));
    // 40 numbers at 100 ms each take about 4 s, so a kill soon after the first record lands in
    // mid-list.
    const QStringList numbers = numbersFrom(3300001, 40);
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("list.txt")), crlfLines(numbers)));
    ModemSimProcess sim({QStringLiteral("--send-ms"), QStringLiteral("100")},
                        dir.filePath(QStringLiteral("r.txt")));
    ASSERT_FALSE(sim.path().isEmpty());
    const QStringList common {QStringLiteral("send"),
                              QStringLiteral("-d"),
                              sim.path(),
                              QStringLiteral("-m"),
                              QStringLiteral("Hello"),
                              QStringLiteral("-l"),
                              dir.filePath(QStringLiteral("list.txt")),
                              QStringLiteral("--sent"),
                              sent,
                              QStringLiteral("--data-dir"),
                              dir.path(),
                              QStringLiteral("--log"),
                              dir.filePath(QStringLiteral("GsmLog.txt"))};

    QProcess killed;
    killed.setProcessEnvironment(testsupport::cleanEnvironment());
    killed.start(kProgram, common);
    ASSERT_TRUE(killed.waitForStarted());
    QDeadlineTimer deadline(30000);
    while (QFileInfo(sent).size() == 0 && !deadline.hasExpired())
        QThread::msleep(20);
    // On Unix this is SIGKILL, which a process can't catch, so the run has no chance to remove its
    // lock.
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished());
    // Without a leftover lock the resumed run would have nothing to take over and the test would
    // prove nothing.
    ASSERT_TRUE(QFileInfo::exists(sent + QStringLiteral(".lock")));

    const testsupport::ProgramResult resumed = testsupport::runProgram(
        kProgram, QStringList(common) << QStringLiteral("--skip-sent"), dir.path());

    EXPECT_EQ(resumed.status, 0) << resumed.err.toStdString();
    // The record now holds the lines of both runs, which together must give each number exactly
    // once.
    QStringList recorded = crlfSplit(readAll(sent));
    recorded.sort();
    EXPECT_EQ(recorded, numbers);
}

} // namespace
