// brenvik-sms send in time, as the real program against simulated modems: a sending window that opens a
// few seconds after the start, a run killed while paused and resumed, a pace checked against the
// simulator's own timestamps, and the settings it refuses before anything is sent.
#include "tests/support/cliprogram.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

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

// "HH:MM:SS-HH:MM:SS" from `from` to `to` on the local clock.
QString rangeOf(const QDateTime &from, const QDateTime &to)
{
    const QString f = QStringLiteral("HH:mm:ss");
    return from.toString(f) + QLatin1Char('-') + to.toString(f);
}

class CliTime : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    ModemSimProcess &modems(const QStringList &options, int count)
    {
        m_sim = std::make_unique<ModemSimProcess>(
            options + QStringList {QStringLiteral("--count"), QString::number(count)},
            path(QStringLiteral("record.jsonl")));
        EXPECT_EQ(m_sim->paths().size(), count);
        return *m_sim;
    }

    QStringList sendArgs(const QStringList &numbers, const QStringList &extra = {})
    {
        EXPECT_TRUE(writeFile(path(QStringLiteral("list.txt")), crlfLines(numbers)));
        QStringList args {QStringLiteral("send"),
                          QStringLiteral("-m"),
                          QStringLiteral("On time"),
                          QStringLiteral("-l"),
                          path(QStringLiteral("list.txt")),
                          QStringLiteral("--sent"),
                          path(QStringLiteral("Sent.txt")),
                          QStringLiteral("--log"),
                          path(QStringLiteral("GsmLog.txt")),
                          QStringLiteral("--data-dir"),
                          m_dir.path(),
                          QStringLiteral("--timeout"),
                          QStringLiteral("2")};
        if (m_sim) {
            for (const QString &d : m_sim->paths())
                args << QStringLiteral("-d") << d;
        }
        return args + extra;
    }

    ProgramResult run(const QStringList &args)
    {
        return testsupport::runProgram(kProgram, args, m_dir.path(), testsupport::cleanEnvironment(), 120000);
    }

    // How many times the simulator accepted a message to each number.
    QMap<QString, int> acceptedTimes() const
    {
        QMap<QString, int> times;
        for (const QJsonObject &r : m_sim->records()) {
            if (r.value(QStringLiteral("cmsError")).toInt() == 0)
                ++times[r.value(QStringLiteral("destination")).toString()];
        }
        return times;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<ModemSimProcess> m_sim;
};

TEST_F(CliTime, AWindowThatOpensSecondsAfterTheStartPausesThenSendsEachNumberOnce)
{
    modems({QStringLiteral("--send-ms"), QStringLiteral("20")}, 2);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime opens = now.addSecs(3).addMSecs(-now.time().msec());
    const QStringList numbers = numbersFrom(6200001, 8);
    const ProgramResult r = run(
        sendArgs(numbers, {QStringLiteral("--window"), rangeOf(opens, opens.addSecs(600))}));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    EXPECT_TRUE(r.err.contains(QStringLiteral("brenvik-sms: Paused until ")
                               + QLocale::c().toString(opens, QStringLiteral("ddd HH:mm:ss"))
                               + QStringLiteral(" (sending window)")))
        << r.err.toStdString();
    EXPECT_EQ(r.err.count(QStringLiteral("Paused until")), 1) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QStringLiteral("brenvik-sms: sending again.")), 1) << r.err.toStdString();
    for (const QJsonObject &rec : m_sim->records()) {
        EXPECT_GE(qint64(rec.value(QStringLiteral("at")).toDouble()), opens.toMSecsSinceEpoch())
            << "nothing before it opened";
    }
    const QMap<QString, int> times = acceptedTimes();
    EXPECT_EQ(times.size(), numbers.size());
    for (const QString &n : numbers) {
        EXPECT_EQ(times.value(n), 1) << n.toStdString();
    }
}

TEST_F(CliTime, ARunKilledWhilePausedIsResumedWithNothingTwiceAndNothingLost)
{
    modems({QStringLiteral("--send-ms"), QStringLiteral("150")}, 1);
    const QStringList numbers = numbersFrom(6300001, 30);
    // Open now, closing in two seconds: part of the list goes, then the run waits for tomorrow.
    const QDateTime now = QDateTime::currentDateTime();
    QProcess p;
    p.setProcessEnvironment(testsupport::cleanEnvironment());
    p.setWorkingDirectory(m_dir.path());
    p.start(kProgram,
            sendArgs(numbers, {QStringLiteral("--window"), rangeOf(now.addSecs(-5), now.addSecs(2))}));
    ASSERT_TRUE(p.waitForStarted());
    QByteArray err;
    QElapsedTimer waited;
    waited.start();
    while (!err.contains("Paused until") && waited.elapsed() < 60000 && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        err += p.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("Paused until")) << err.constData();
    const int before = int(m_sim->records().size());
    EXPECT_GT(before, 0);
    EXPECT_LT(before, numbers.size());
    p.kill();
    p.waitForFinished();

    const ProgramResult r = run(sendArgs(numbers, {QStringLiteral("--skip-sent")}));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QMap<QString, int> times = acceptedTimes();
    for (const QString &n : numbers) {
        EXPECT_EQ(times.value(n), 1) << n.toStdString();
    }
    QStringList sent = crlfSplit(readAll(path(QStringLiteral("Sent.txt"))));
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, numbers);
}

TEST_F(CliTime, EachModemKeepsItsRandomGapByTheSimulatorsClock)
{
    modems({}, 2);
    const QStringList numbers = numbersFrom(6400001, 16);
    const ProgramResult r = run(sendArgs(numbers, {QStringLiteral("--gap-min"), QStringLiteral("0.15"),
                                                   QStringLiteral("--gap-max"), QStringLiteral("0.4")}));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(acceptedTimes().size(), numbers.size());
    QList<qint64> gaps;
    for (int m = 0; m < 2; ++m) {
        const QList<QJsonObject> records = m_sim->records(m);
        for (qsizetype i = 1; i < records.size(); ++i)
            gaps.append(qint64(records[i].value(QStringLiteral("at")).toDouble())
                        - qint64(records[i - 1].value(QStringLiteral("at")).toDouble()));
    }
    ASSERT_GE(gaps.size(), 10);
    const auto [least, most] = std::minmax_element(gaps.begin(), gaps.end());
    // What the modem's own exchange adds or takes between two messages is a few milliseconds.
    EXPECT_GE(*least, 130);
    EXPECT_LE(*most, 600);
    EXPECT_GT(*most - *least, 40) << "the gaps vary";
}

struct TimeRefusal
{
    const char *what;
    QStringList args;
    const char *says;
};

class CliTimeRefusals : public CliTime, public ::testing::WithParamInterface<TimeRefusal>
{};

TEST_P(CliTimeRefusals, AreRefusedWithStatusTwoNamingTheOptionAndNothingIsSent)
{
    modems({}, 1);
    const TimeRefusal &c = GetParam();
    const ProgramResult r = run(sendArgs(numbersFrom(6500001, 2), c.args));
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    EXPECT_TRUE(m_sim->records().isEmpty());
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliTimeRefusals,
    ::testing::Values(
        TimeRefusal {
            "HoursPastTheDay", {"--window", "25:00-26:00"}, "--window: \"25:00-26:00\" is not a range"},
        TimeRefusal {"AnEmptyRange",
                     {"--window", "08:00-21:00,09:00-09:00"},
                     "--window: \"09:00-09:00\" is an empty range"},
        TimeRefusal {"NoDays", {"--days", ","}, "--days: no day is given"},
        TimeRefusal {"AnUnknownDay", {"--days", "Mon-Fryday"}, "--days: \"Mon-Fryday\" is not a day"},
        TimeRefusal {"AStartThatIsNoTime", {"--start-at", "soon"}, "--start-at: \"soon\" is not a time"},
        TimeRefusal {"ANegativeGap", {"--gap-min=-1"}, "--gap-min takes a number of seconds"},
        TimeRefusal {
            "AGapMinOverItsMax", {"--gap-min", "3", "--gap-max", "1.5"}, "--gap-min is over --gap-max"},
        TimeRefusal {
            "AnHourlyLimitOfNone", {"--rate-hour", "0"}, "--rate-hour takes a number of messages an hour"},
        TimeRefusal {"WaitingWithNoCap", {"--wait"}, "--wait waits for the SIMs' daily caps"},
        TimeRefusal {
            "AGatewayRateWithoutAGateway", {"--gateway-rate", "5"}, "--gateway-rate is a gateway's"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(CliTime, APoolFileWithAGapMinOverItsMaxIsRefusedNamingFileGroupAndKey)
{
    modems({}, 1);
    ASSERT_TRUE(writeFile(path(QStringLiteral("modems.ini")),
                          "[m1]\nport=" + m_sim->path().toUtf8() + "\ngap-min=4\ngap-max=2\n"));
    QStringList args = sendArgs(numbersFrom(6600001, 2));
    args.erase(std::remove(args.begin(), args.end(), m_sim->path()), args.end());
    args.removeAll(QStringLiteral("-d"));
    args << QStringLiteral("--pool") << path(QStringLiteral("modems.ini"));
    const ProgramResult r = run(args);
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("modems.ini: [m1] gap-min: gap-min is over gap-max")))
        << r.err.toStdString();
    EXPECT_TRUE(m_sim->records().isEmpty());
}

} // namespace
