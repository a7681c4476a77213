// brenvik-sms send through a pool whose modem goes silent and comes back, as the real program against
// modem-sim on pseudo-terminals: the lines of each attempt, the summary's count, the pool file's keys and
// the command line's, and a modem that comes back on another terminal found through its stable name.
#include "tests/support/cliprogram.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::crlfLines;
using testsupport::crlfSplit;
using testsupport::ModemSimProcess;
using testsupport::numbersFrom;
using testsupport::ProgramResult;
using testsupport::readAll;
using testsupport::writeFile;

// The build hands the path over as a macro, so these tests start the finished executable as a
// child process and judge it by its exit code, its output and its files.
const QString kProgram = QStringLiteral(BRENVIK_SMS_BIN);
// The moving modem is started without --imsi, and the link it makes in the --by-id folder has to
// carry exactly this name, or the first test stops at its check of the link.
const QString kLinkName = QStringLiteral("usb-Brenvik_BMS-1_410010000000001-if00-port0");

// Each test gets a fresh fixture, so the list, the pool file, the sent record, the log and the
// simulators' records of one test are never seen by another.
class CliComeback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests can take the folder
        // for granted.
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("serial/by-id")));
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString byId() const { return path(QStringLiteral("serial/by-id")); }

    // Starts a simulator that lives until the fixture goes. The reference stays valid when more
    // are started, since the vector holds pointers and only those move as it grows. The record's
    // number is the count before the push: record-0.jsonl, then record-1.jsonl.
    ModemSimProcess &modem(const QStringList &options)
    {
        m_sims.push_back(std::make_unique<ModemSimProcess>(
            options, path(QStringLiteral("record-%1.jsonl").arg(m_sims.size()))));
        // The helper returns a value, so an ASSERT, which returns nothing, would not compile here.
        EXPECT_FALSE(m_sims.back()->path().isEmpty());
        return *m_sims.back();
    }
    // A healthy modem that rests after three messages, and the one that goes silent after two, whose
    // port the pool names by `port`.
    void pool(const QString &port, const QString &retry)
    {
        const QString healthy = modem({QStringLiteral("--imsi"), QStringLiteral("410010000000009")}).path();
        // The retry text lands at the end of section [b], so its keys belong to the silent modem
        // alone. It has to bring its own line breaks, as in "retry-after=0\n"; empty text leaves
        // [b] with just its port.
        const QString ini =
            QStringLiteral("[a]\nport=%1\ndaily-cap=3\n[b]\nport=%2\n%3").arg(healthy, port, retry);
        ASSERT_TRUE(writeFile(path(QStringLiteral("modems.ini")), ini.toUtf8()));
    }
    // Writes the list anew, then blocks until the program ends. Sent.txt and GsmLog.txt keep their
    // names from call to call, so a second call in one test works beside what the first one left.
    // The extra options go after the fixed ones.
    ProgramResult send(const QStringList &numbers, const QStringList &extra = {})
    {
        EXPECT_TRUE(writeFile(path(QStringLiteral("list.txt")), crlfLines(numbers)));
        const QStringList args {QStringLiteral("send"),
                                QStringLiteral("-m"),
                                QStringLiteral("Back again"),
                                QStringLiteral("-l"),
                                path(QStringLiteral("list.txt")),
                                QStringLiteral("--sent"),
                                path(QStringLiteral("Sent.txt")),
                                QStringLiteral("--log"),
                                path(QStringLiteral("GsmLog.txt")),
                                QStringLiteral("--data-dir"),
                                m_dir.path(),
                                QStringLiteral("--timeout"),
                                QStringLiteral("1"),
                                QStringLiteral("--pool"),
                                path(QStringLiteral("modems.ini"))};
        return testsupport::runProgram(kProgram, args + extra, m_dir.path(), testsupport::cleanEnvironment(),
                                       120000);
    }
    // Every destination any modem accepted, and how often.
    QMap<QString, int> accepted() const
    {
        // Adds up over all simulators, so a number taken once by each of two modems shows as 2. A
        // record without a cmsError field reads as 0 and counts as accepted.
        QMap<QString, int> times;
        for (const auto &sim : m_sims) {
            for (const QJsonObject &r : sim->records()) {
                if (r.value(QStringLiteral("cmsError")).toInt() == 0)
                    ++times[r.value(QStringLiteral("destination")).toString()];
            }
        }
        return times;
    }

    // Declared before the simulators, so it is destroyed after them: the folder with their records
    // and links is removed only once they are gone.
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<ModemSimProcess>> m_sims;
};

// Of the 10 numbers the healthy modem may take 3 and one is lost in flight. The 9 sent can
// therefore be reached only if the moving modem sends at least 6, far beyond the 2 it manages
// before it falls silent.
TEST_F(CliComeback, AModemBackOnAnotherTerminalIsFoundThroughItsStableName)
{
    // The stable name is what the pool file names: the link moves when the modem restarts.
    ModemSimProcess &moving = modem(
        {QStringLiteral("--silent-after"), QStringLiteral("2"), QStringLiteral("--back-on-reset"),
         QStringLiteral("--new-port-on-restart"), QStringLiteral("--by-id"), byId()});
    const QString link = QDir(byId()).filePath(kLinkName);
    // Shows that the link leads to the modem's first terminal before the run. Without it, the
    // opposite check after the run could pass on a link that never pointed there.
    ASSERT_EQ(QFileInfo(link).canonicalFilePath(), QFileInfo(moving.path()).canonicalFilePath());
    // The wait is counted in minutes, so 0 lets the test go on at once. The number of attempts is
    // not set here; the "of 3" in the expected lines is the program's default.
    pool(link, QStringLiteral("retry-after=0\n"));
    const QStringList numbers = numbersFrom(6100001, 10);
    const ProgramResult r = send(numbers);

    EXPECT_NE(QFileInfo(link).canonicalFilePath(), QFileInfo(moving.path()).canonicalFilePath())
        << "the modem came back on another terminal";
    EXPECT_TRUE(r.err.contains(QStringLiteral("b coming back: attempt 1 of 3 to come back")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("b back: back in the run after attempt 1 of 3")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("coming back: b came back (1 attempt).")))
        << r.err.toStdString();
    // The body it swallowed as it fell silent stays in flight; every other number is sent once.
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("sent 9, skipped 0, left 0."))) << r.err.toStdString();
    const QMap<QString, int> times = accepted();
    // The map's size is the number of distinct destinations; the loop below then rules out a
    // second delivery of any of them.
    EXPECT_EQ(times.size(), 9);
    for (auto it = times.cbegin(); it != times.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    EXPECT_GT(moving.records().size(), 2) << "it sent again after it came back";
    EXPECT_EQ(crlfSplit(readAll(path(QStringLiteral("Sent.txt")))).size(), 9);
}

// One row of the table: where the retry settings are given, and how many attempts must follow from
// them.
struct RetryCase
{
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *what;
    const char *poolKeys; // the silent modem's own
    QStringList extra; // on the command line
    int attempts; // made before it stays out
};

// Adds the table's parameter to the fixture, so the cases share its pool() and send() helpers.
class CliRetrySettings : public CliComeback, public ::testing::WithParamInterface<RetryCase>
{};

// The modem is started without --back-on-reset, so each attempt fails. The ten numbers split into
// 3 at the healthy modem's cap, 2 from the silent one, 1 in flight and 4 left.
TEST_P(CliRetrySettings, AModemThatNeverComesBackStaysOutAfterItsAttempts)
{
    const RetryCase &c = GetParam();
    const QString silent = modem({QStringLiteral("--silent-after"), QStringLiteral("2")}).path();
    pool(silent, QString::fromLatin1(c.poolKeys));
    const ProgramResult r = send(numbersFrom(6200001, 10), c.extra);

    EXPECT_EQ(r.status, 3) << "the healthy modem rests at its cap: " << r.err.toStdString();
    // The line break is part of the pattern, so only lines that end in these words, one for each
    // attempt, are counted.
    EXPECT_EQ(int(r.err.count(QStringLiteral("to come back\n"))), c.attempts) << r.err.toStdString();
    if (c.attempts > 0) {
        EXPECT_TRUE(r.err.contains(QStringLiteral("b out: out for good"))) << r.err.toStdString();
        // The pattern stops at "attempt", which fits both "1 attempt" and "2 attempts".
        EXPECT_TRUE(
            r.err.contains(QStringLiteral("coming back: b did not come back (%1 attempt").arg(c.attempts)))
            << r.err.toStdString();
    } else {
        // With no attempts allowed, the summary must not speak of coming back at all.
        EXPECT_FALSE(r.err.contains(QStringLiteral("coming back:"))) << r.err.toStdString();
    }
    EXPECT_TRUE(r.err.contains(QStringLiteral("out of the run: b:"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("sent 5, skipped 0, left 4."))) << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliRetrySettings,
    ::testing::Values(RetryCase {"PoolFileKeys", "retry-after=0\nretry-attempts=2\n", {}, 2},
                      RetryCase {"CommandLine",
                                 "",
                                 {QStringLiteral("--retry-after"), QStringLiteral("0"),
                                  QStringLiteral("--retry-attempts"), QStringLiteral("1")},
                                 1},
                      RetryCase {"PoolFileWinsOverTheCommandLine",
                                 "retry-attempts=0\n",
                                 {QStringLiteral("--retry-after"), QStringLiteral("0"),
                                  QStringLiteral("--retry-attempts"), QStringLiteral("3")},
                                 0}),
    [](const ::testing::TestParamInfo<RetryCase> &info) { return std::string(info.param.what); });

// Exit code 2 stands for options refused up front, unlike the 1 and 3 of runs that started and did
// not finish their list.
TEST_F(CliComeback, RetryOptionsAreCheckedBeforeAnythingIsSent)
{
    const QString port = modem({}).path();
    struct Bad
    {
        QStringList args;
        QString says;
    } cases[] = {
        {{QStringLiteral("--retry-after"), QStringLiteral("soon")},
         QStringLiteral("--retry-after takes a number of minutes")},
        {{QStringLiteral("--retry-attempts"), QStringLiteral("-1")},
         QStringLiteral("--retry-attempts takes 0 to 1000")},
    };
    // No retry keys here, so the values on the command line are the only ones that can be refused.
    pool(port, QString());
    for (const Bad &b : cases) {
        const ProgramResult r = send(numbersFrom(6300001, 2), b.args);
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(b.says)) << r.err.toStdString();
    }
    // One modem alone stops at its first error: there is nothing to come back to.
    const ProgramResult alone = testsupport::runProgram(
        kProgram,
        {QStringLiteral("send"), QStringLiteral("-m"), QStringLiteral("x"), QStringLiteral("-d"), port,
         QStringLiteral("--retry-attempts"), QStringLiteral("2"), QStringLiteral("3001234567")},
        m_dir.path());
    EXPECT_EQ(alone.status, 2) << alone.err.toStdString();
    EXPECT_TRUE(alone.err.contains(QStringLiteral("needs a pool or --keep-going")))
        << alone.err.toStdString();
    // Checked once at the end, over all simulators, so it covers each of the refused runs above.
    EXPECT_TRUE(accepted().isEmpty());
}

// No --pool is given: the program finds modems.ini in the data folder by itself, which is why the
// row can carry the name modem-1.
TEST_F(CliComeback, DevicesProbeNamesEachModemsModelAndImsi)
{
    // An IMSI unlike the demo device's, so the two rows cannot be mistaken for each other.
    ModemSimProcess &sim = modem({QStringLiteral("--imsi"), QStringLiteral("410010000000042")});
    ASSERT_TRUE(writeFile(path(QStringLiteral("modems.ini")),
                          QStringLiteral("[modem-1]\nport=%1\n").arg(sim.path()).toUtf8()));
    const ProgramResult r = testsupport::runProgram(
        kProgram,
        {QStringLiteral("devices"), QStringLiteral("--probe"), QStringLiteral("--data-dir"), m_dir.path()},
        m_dir.path());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.outLines().contains(QStringLiteral("demo\tmodel: BMS-1\timsi: 410010000000001")))
        << r.out.toStdString();
    EXPECT_TRUE(r.outLines().contains(
        sim.path() + QStringLiteral("\tpool: modem-1\tmodel: BMS-1\timsi: 410010000000042")))
        << r.out.toStdString();
    EXPECT_TRUE(sim.records().isEmpty()) << "a probe sends nothing";

    // Without --probe no modem is asked anything.
    const ProgramResult plain = testsupport::runProgram(
        kProgram, {QStringLiteral("devices"), QStringLiteral("--data-dir"), m_dir.path()}, m_dir.path());
    // The whole line has to match, so this also shows that nothing follows the pool name.
    EXPECT_TRUE(plain.outLines().contains(sim.path() + QStringLiteral("\tpool: modem-1")))
        << plain.out.toStdString();
    EXPECT_FALSE(plain.out.contains(QStringLiteral("imsi:")));
}

} // namespace
