// brenvik-sms send through a pool of simulated modems, as the real program on pseudo-terminals.
#include "tests/support/cliprogram.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <QThread>

#include <csignal>
#include <functional>
#include <memory>

namespace {

using testsupport::crlfLines;
using testsupport::crlfSplit;
using testsupport::ModemSimProcess;
using testsupport::numbersFrom;
using testsupport::ProgramResult;
using testsupport::readAll;
using testsupport::writeFile;

const QString kProgram = QStringLiteral(BRENVIK_SMS_BIN);

class CliPool : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Starts `count` simulated modems with these options; their paths join the pool.
    ModemSimProcess &modems(QStringList options, int count = 1)
    {
        options << QStringLiteral("--count") << QString::number(count);
        m_sims.push_back(std::make_unique<ModemSimProcess>(
            options, path(QStringLiteral("record-%1.jsonl").arg(m_sims.size()))));
        EXPECT_EQ(m_sims.back()->paths().size(), count);
        m_devices << m_sims.back()->paths();
        return *m_sims.back();
    }

    QStringList sendArgs(const QStringList &numbers, const QStringList &extra = {})
    {
        EXPECT_TRUE(writeFile(path(QStringLiteral("list.txt")), crlfLines(numbers)));
        QStringList args {QStringLiteral("send"),     QStringLiteral("-m"),         QStringLiteral("Pool test"),
                          QStringLiteral("-l"),       path(QStringLiteral("list.txt")),
                          QStringLiteral("--sent"),   path(QStringLiteral("Sent.txt")),
                          QStringLiteral("--log"),    path(QStringLiteral("GsmLog.txt")),
                          QStringLiteral("--data-dir"), m_dir.path(),
                          QStringLiteral("--timeout"), QStringLiteral("2")};
        for (const QString &d : std::as_const(m_devices))
            args << QStringLiteral("-d") << d;
        return args + extra;
    }

    ProgramResult run(const QStringList &args)
    {
        return testsupport::runProgram(kProgram, args, m_dir.path(), testsupport::cleanEnvironment(), 120000);
    }

    QStringList sentLines() const { return crlfSplit(readAll(path(QStringLiteral("Sent.txt")))); }

    // Every message any modem accepted, with the modem that took it.
    QList<QJsonObject> accepted() const
    {
        QList<QJsonObject> out;
        for (const auto &sim : m_sims) {
            for (const QJsonObject &r : sim->records()) {
                if (r.value(QStringLiteral("cmsError")).toInt() == 0)
                    out << r;
            }
        }
        return out;
    }

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<ModemSimProcess>> m_sims;
    QStringList m_devices;
};

QString destination(const QJsonObject &r)
{
    return r.value(QStringLiteral("destination")).toString();
}

TEST_F(CliPool, FourModemsShareTwoHundredNumbersEachSentOnce)
{
    ModemSimProcess &sim = modems({QStringLiteral("--send-ms"), QStringLiteral("20")}, 4);
    const QStringList numbers = numbersFrom(5100001, 200);
    const ProgramResult r = run(sendArgs(numbers));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    QMap<QString, int> times;
    for (const QJsonObject &rec : accepted())
        ++times[destination(rec)];
    for (const QString &n : numbers)
        EXPECT_EQ(times.value(n), 1) << n.toStdString();
    EXPECT_EQ(times.size(), numbers.size());
    QStringList sent = sentLines();
    EXPECT_EQ(QSet<QString>(sent.begin(), sent.end()), QSet<QString>(numbers.begin(), numbers.end()));
    EXPECT_EQ(sent.size(), numbers.size());
    EXPECT_EQ(r.outLines().size(), numbers.size());

    // The work is spread: with equal modems, none does much less than its share.
    for (int m = 0; m < 4; ++m)
        EXPECT_GE(sim.records(m).size(), 35) << "modem " << m << " idled while numbers waited";
}

TEST_F(CliPool, FailingModemsLeaveTheRunAndTheOthersFinishTheList)
{
    modems({QStringLiteral("--send-ms"), QStringLiteral("20")}, 2);
    ModemSimProcess &silent = modems({QStringLiteral("--send-ms"), QStringLiteral("20"),
                                      QStringLiteral("--silent-after"), QStringLiteral("3")});
    ModemSimProcess &noSim = modems({QStringLiteral("--send-ms"), QStringLiteral("20"),
                                     QStringLiteral("--sim-fails-after"), QStringLiteral("3")});
    const QStringList numbers = numbersFrom(5200001, 60);
    const ProgramResult r = run(sendArgs(numbers));
    // A number left in flight keeps the run from counting as complete.
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("out of the run: %1").arg(silent.path()))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("out of the run: %1: ERROR 24310").arg(noSim.path())))
        << r.err.toStdString();

    // The silent modem's number may have gone out: it is named, not sent again.
    const QRegularExpression inFlight(QStringLiteral("in flight: (\\d+) \\(([^)]*)\\)"));
    const QRegularExpressionMatch m = inFlight.match(r.err);
    ASSERT_TRUE(m.hasMatch()) << r.err.toStdString();
    const QString held = m.captured(1);
    EXPECT_EQ(m.captured(2), silent.path());

    QMap<QString, int> times;
    for (const QJsonObject &rec : accepted())
        ++times[destination(rec)];
    const QStringList sent = sentLines();
    for (const QString &n : numbers) {
        if (n == held) {
            EXPECT_FALSE(sent.contains(n));
            EXPECT_LE(times.value(n), 1);
            continue;
        }
        // The one the SIM-less modem was refused for went back to the list and out through another.
        EXPECT_EQ(times.value(n), 1) << n.toStdString();
        EXPECT_EQ(sent.count(n), 1) << n.toStdString();
    }
    EXPECT_TRUE(r.err.contains(QStringLiteral("sent 59, skipped 0, left 0."))) << r.err.toStdString();

    // A resumed run names it and sends nothing again.
    modems({}, 1);
    const ProgramResult again = run(sendArgs(numbers, {QStringLiteral("--skip-sent")}));
    // Named once, as the run begins; skipped with the others already sent, as its line says.
    EXPECT_EQ(again.err.count(QStringLiteral("in flight: %1").arg(held)), 1) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains(QStringLiteral("sent 0, skipped 60, left 0."))) << again.err.toStdString();
}

TEST_F(CliPool, RefusedNumbersGoToTheFailedRecordAndTheRunGoesOn)
{
    const QStringList numbers = numbersFrom(5300001, 12);
    const QString bad = numbers.at(4);
    struct Case
    {
        const char *name;
        int modems;
        QStringList extra;
    } cases[] = {
        {"pool", 3, {}},
        {"one modem with --keep-going", 1, {QStringLiteral("--keep-going")}},
    };
    for (const Case &c : cases) {
        QFile::remove(path(QStringLiteral("Failed.txt")));
        QFile::remove(path(QStringLiteral("Sent.txt")));
        m_sims.clear();
        m_devices.clear();
        modems({QStringLiteral("--fail"), bad + QStringLiteral(":1")}, c.modems);
        const ProgramResult r = run(sendArgs(numbers, c.extra));
        EXPECT_EQ(r.status, 1) << c.name << r.err.toStdString();
        const QStringList failed = crlfSplit(readAll(path(QStringLiteral("Failed.txt"))));
        ASSERT_EQ(failed.size(), 1) << c.name;
        // The number, a tab and the result line the run showed for it.
        EXPECT_TRUE(failed.first().startsWith(bad + QStringLiteral("\tERROR 24001 : ")))
            << c.name << ": " << failed.first().toStdString();
        EXPECT_TRUE(failed.first().contains(QStringLiteral("Unassigned (unallocated) number")))
            << failed.first().toStdString();
        EXPECT_EQ(sentLines().size(), numbers.size() - 1) << c.name;
        EXPECT_FALSE(sentLines().contains(bad)) << c.name;
    }

    // Without --keep-going one modem stops at the refusal, as it always did.
    QFile::remove(path(QStringLiteral("Failed.txt")));
    m_sims.clear();
    m_devices.clear();
    modems({QStringLiteral("--fail"), bad + QStringLiteral(":1")}, 1);
    const ProgramResult single = run(sendArgs(numbers));
    EXPECT_EQ(single.status, 1);
    EXPECT_EQ(sentLines().size(), 4);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Failed.txt"))));
}

// A failure the network gives for no known cause (+CMS ERROR: 500) counts against the number as well as
// the modem: the number is given up after its tries, and no modem leaves for it.
TEST_F(CliPool, ANumberFailingForNoKnownCauseIsGivenUpAndNoModemLeaves)
{
    const QStringList numbers = numbersFrom(5310001, 40);
    const QString bad = numbers.at(2);
    struct Case
    {
        const char *name;
        int modems;
        QStringList extra;
        int tries;
    } cases[] = {
        {"pool of four", 4, {}, 2},
        {"pool of three, three tries", 3, {QStringLiteral("--number-tries"), QStringLiteral("3")}, 3},
        {"one modem with --keep-going", 1, {QStringLiteral("--keep-going")}, 2},
    };
    for (const Case &c : cases) {
        QFile::remove(path(QStringLiteral("Failed.txt")));
        QFile::remove(path(QStringLiteral("Sent.txt")));
        QFile::remove(path(QStringLiteral("DailyCounts.txt")));
        m_sims.clear();
        m_devices.clear();
        QFile::remove(path(QStringLiteral("record-0.jsonl"))); // each case's modems record afresh
        ModemSimProcess &sim = modems({QStringLiteral("--fail"), bad + QStringLiteral(":500")}, c.modems);
        const ProgramResult r = run(sendArgs(numbers, c.extra));
        EXPECT_EQ(r.status, 1) << c.name << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("out of the run"))) << c.name << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("sent 39, skipped 0, left 0. Refused 1")))
            << c.name << r.err.toStdString();
        const QStringList failed = crlfSplit(readAll(path(QStringLiteral("Failed.txt"))));
        ASSERT_EQ(failed.size(), 1) << c.name;
        EXPECT_TRUE(failed.first().startsWith(bad + QStringLiteral("\tERROR 24500 : ")))
            << failed.first().toStdString();
        EXPECT_EQ(sentLines().size(), numbers.size() - 1) << c.name;
        // Each try on a modem of its own while there are others.
        QSet<int> triedOn;
        int tries = 0;
        for (const QJsonObject &rec : sim.records()) {
            if (destination(rec) == bad) {
                ++tries;
                triedOn.insert(rec.value(QStringLiteral("modem")).toInt());
            }
        }
        EXPECT_EQ(tries, c.tries) << c.name;
        EXPECT_EQ(triedOn.size(), c.modems == 1 ? 1 : c.tries) << c.name;
    }
}

TEST_F(CliPool, AModemFailingEveryNumberLeavesOnlyAfterSeveralNumbers)
{
    // One modem alone: the first numbers have their tries and go to the failed record; then, with
    // failures on three numbers in a row, the modem leaves.
    const QStringList numbers = numbersFrom(5320001, 8);
    QStringList failAll;
    for (const QString &n : numbers)
        failAll << QStringLiteral("--fail") << n + QStringLiteral(":500");
    modems(failAll, 1);
    const ProgramResult r = run(sendArgs(numbers, {QStringLiteral("--keep-going")}));
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("No modem is left"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("sent 0, skipped 0, left 6. Refused 2")))
        << r.err.toStdString();
    EXPECT_EQ(crlfSplit(readAll(path(QStringLiteral("Failed.txt")))).size(), 2);
}

// Every message through a SIM is counted, so that a cap set later sees what went before it: a pool's
// modem and one modem sending alone alike (once only a pool's were).
TEST_F(CliPool, MessagesSentWithoutACapCountAgainstALaterCap)
{
    ModemSimProcess &sim = modems({}, 1);
    const QList<QStringList> ways {{QStringLiteral("--keep-going")}, {}};
    int sent = 0;
    for (const QStringList &way : ways) {
        SCOPED_TRACE(way.join(QLatin1Char(' ')).toStdString());
        QFile::remove(path(QStringLiteral("DailyCounts.txt")));
        const ProgramResult first = run(sendArgs(numbersFrom(5410001, 5), way));
        ASSERT_EQ(first.status, 0) << first.err.toStdString();
        EXPECT_TRUE(readAll(path(QStringLiteral("DailyCounts.txt"))).contains("=5"));

        const ProgramResult capped =
            run(sendArgs(numbersFrom(5410101, 5), way + QStringList {QStringLiteral("--daily-cap"), QStringLiteral("3")}));
        EXPECT_EQ(capped.status, 3) << capped.err.toStdString();
        sent += 5;
        EXPECT_EQ(sim.records().size(), sent);
    }
}

TEST_F(CliPool, TheRateHoldsAcrossARestart)
{
    ModemSimProcess &sim = modems({}, 1);
    const QStringList rate {QStringLiteral("--keep-going"), QStringLiteral("--rate"),
                            QStringLiteral("3/min")};
    const ProgramResult first = run(sendArgs(numbersFrom(5420001, 3), rate));
    ASSERT_EQ(first.status, 0) << first.err.toStdString();

    // Started again at once: the minute of the first run's three is not over.
    QProcess p;
    p.setProcessEnvironment(testsupport::cleanEnvironment());
    p.setWorkingDirectory(m_dir.path());
    p.start(kProgram, sendArgs(numbersFrom(5420101, 3), rate));
    ASSERT_TRUE(p.waitForStarted(5000));
    QThread::msleep(3000);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 130) << p.readAllStandardError().toStdString();
    EXPECT_EQ(sim.records().size(), 3);
}

// Counts that are damaged, or could be read but never written, are the data folder's configuration:
// refused before anything is sent, with the usage status.
TEST_F(CliPool, DailyCountsThatCannotBeKeptStopTheRunBeforeItStarts)
{
    const QString counts = path(QStringLiteral("DailyCounts.txt"));
    const QString elsewhere = path(QStringLiteral("elsewhere.txt"));
    ASSERT_TRUE(writeFile(elsewhere,
                          QByteArray("date=") + QDate::currentDate().toString(Qt::ISODate).toUtf8() + "\n"));
    struct Case
    {
        const char *name;
        std::function<bool()> make;
        const char *says;
    } cases[] = {
        {"damaged", [&] { return writeFile(counts, "date=2026-13-45\n"); }, "Damaged daily counts file"},
        {"symbolic link", [&] { return QFile::link(elsewhere, counts); }, "it is a symbolic link"},
        {"folder", [&] { return QDir().mkdir(counts); }, "it is not a regular file"},
    };
    ModemSimProcess &sim = modems({}, 2);
    for (const Case &c : cases) {
        QFile::remove(counts);
        QDir(counts).removeRecursively();
        ASSERT_TRUE(c.make()) << c.name;
        const ProgramResult r = run(sendArgs(numbersFrom(5430001, 4)));
        EXPECT_EQ(r.status, 2) << c.name << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << c.name << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Nothing was sent."))) << c.name;
    }
    EXPECT_TRUE(sim.records().isEmpty());
}

TEST_F(CliPool, AModemNeverExceedsItsRate)
{
    ModemSimProcess &sim = modems({}, 2);
    QProcess p;
    p.setProcessEnvironment(testsupport::cleanEnvironment());
    p.setWorkingDirectory(m_dir.path());
    p.start(kProgram, sendArgs(numbersFrom(5400001, 20), {QStringLiteral("--rate"), QStringLiteral("3/min")}));
    ASSERT_TRUE(p.waitForStarted(5000));
    // Three each go at once; the fourth would have to wait a minute.
    QThread::msleep(3000);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 130) << p.readAllStandardError().toStdString();
    for (int m = 0; m < 2; ++m)
        EXPECT_EQ(sim.records(m).size(), 3) << "modem " << m;
    EXPECT_EQ(sentLines().size(), 6);
}

TEST_F(CliPool, ADailyCapHoldsAcrossRunsOfTheSameDay)
{
    ModemSimProcess &sim = modems({}, 2);
    const QStringList numbers = numbersFrom(5400101, 16);
    const QStringList cap {QStringLiteral("--daily-cap"), QStringLiteral("3")};
    const ProgramResult first = run(sendArgs(numbers, cap));
    EXPECT_EQ(first.status, 3) << first.err.toStdString();
    EXPECT_TRUE(first.err.contains(QStringLiteral("Every modem rests at its daily cap; 10 numbers are left")))
        << first.err.toStdString();
    EXPECT_TRUE(first.err.contains(QDate::currentDate().addDays(1).toString(Qt::ISODate)))
        << first.err.toStdString();
    for (int m = 0; m < 2; ++m)
        EXPECT_EQ(sim.records(m).size(), 3) << "modem " << m;
    EXPECT_EQ(sentLines().size(), 6);

    // The same SIMs the same day: still resting, nothing sent, the rest of the list intact.
    const ProgramResult second = run(sendArgs(numbers, cap + QStringList {QStringLiteral("--skip-sent")}));
    EXPECT_EQ(second.status, 3) << second.err.toStdString();
    EXPECT_EQ(sim.records(0).size() + sim.records(1).size(), 6);
    EXPECT_EQ(sentLines().size(), 6);
}

TEST_F(CliPool, ANetworkThatBarsASimTakesItsModemOut)
{
    // The network's own cap, lower than ours: the refusal takes the modem out; the number goes back.
    ModemSimProcess &barred = modems({QStringLiteral("--daily-cap"), QStringLiteral("2")});
    modems({}, 1);
    const QStringList numbers = numbersFrom(5400201, 10);
    const ProgramResult r = run(sendArgs(numbers));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("out of the run: %1: ERROR 24008").arg(barred.path())))
        << r.err.toStdString();
    EXPECT_EQ(sentLines().size(), numbers.size());
}

TEST_F(CliPool, APoolFileWithAPinOthersCanReadIsRefused)
{
    modems({}, 2);
    const QString ini = path(QStringLiteral("modems.ini"));
    ASSERT_TRUE(writeFile(ini, QStringLiteral("[modem-1]\nport=%1\npin=1234\n\n[modem-2]\nport=%2\n")
                                   .arg(m_devices.at(0), m_devices.at(1))
                                   .toUtf8()));
    QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                   | QFileDevice::ReadOther);
    QStringList args = sendArgs(numbersFrom(5500001, 3));
    args.erase(std::remove(args.begin(), args.end(), QStringLiteral("-d")), args.end());
    for (const QString &d : std::as_const(m_devices))
        args.removeAll(d);
    args << QStringLiteral("--pool") << ini;
    const ProgramResult r = run(args);
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("chmod 600"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("1234")));
    EXPECT_TRUE(accepted().isEmpty());

    QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const ProgramResult ok = run(args);
    // The SIMs ask for no PIN: the one in the file is refused by the first modem, which is left
    // out; the other sends everything.
    EXPECT_EQ(sentLines().size(), 3) << ok.err.toStdString();
}

TEST_F(CliPool, KilledTwentyTimesAndResumedEachNumberGoesOutOnce)
{
    modems({QStringLiteral("--send-ms"), QStringLiteral("4")}, 3);
    const QStringList numbers = numbersFrom(5600001, 400);
    const QStringList args = sendArgs(numbers);
    const QRegularExpression inFlight(QStringLiteral("in flight: (\\d+)"));
    QSet<QString> namedInFlight;
    QRandomGenerator random(20261216);
    int kills = 0;
    int named = 0;
    bool done = false;
    for (int attempt = 0; attempt < 80 && !done; ++attempt) {
        QProcess p;
        p.setProcessEnvironment(testsupport::cleanEnvironment());
        p.setWorkingDirectory(m_dir.path());
        p.start(kProgram, attempt == 0 ? args : QStringList(args) << QStringLiteral("--skip-sent"));
        ASSERT_TRUE(p.waitForStarted(5000));
        if (kills < 20 && !p.waitForFinished(int(random.bounded(30, 150)))) {
            p.kill();
            ++kills;
        }
        if (p.state() != QProcess::NotRunning) {
            ASSERT_TRUE(p.waitForFinished(60000));
        }
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        auto it = inFlight.globalMatch(err);
        while (it.hasNext()) {
            const QString n = it.next().captured(1);
            if (!namedInFlight.contains(n))
                ++named;
            namedInFlight.insert(n);
        }
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 1
            && err.contains(QStringLiteral("ERROR 23104"))) {
            QThread::msleep(1000); // a port lock left by a kill, taken over once stale
            continue;
        }
        done = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && kills >= 20;
    }
    ASSERT_TRUE(done) << "kills: " << kills;
    // The figure the in-flight window is judged by.
    std::fprintf(stderr, "pool of 3: in flight after %d kills: %d named\n", kills, named);

    QMap<QString, int> times;
    for (const QJsonObject &rec : accepted())
        ++times[destination(rec)];
    for (const QString &n : numbers) {
        if (namedInFlight.contains(n))
            EXPECT_LE(times.value(n), 1) << n.toStdString() << " was in flight and went out twice";
        else
            EXPECT_EQ(times.value(n), 1) << n.toStdString();
    }
}

} // namespace
