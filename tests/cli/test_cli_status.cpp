// brenvik-sms status against simulated modems on pseudo-terminals: each modem's health as JSON and text,
// today's count from the sends before it, the balance by USSD in each writing, and the answers that do
// not come (a silent network, a modem gone) reported with the exit status instead of a hang.
#include "tests/support/cliprogram.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include "recipients/runlock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace {

using testsupport::crlfLines;
using testsupport::ModemSimProcess;
using testsupport::numbersFrom;
using testsupport::ProgramResult;
using testsupport::writeFile;

const QString kProgram = QStringLiteral(BRENVIK_SMS_BIN);

class CliStatus : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    ProgramResult run_(const QStringList &args) { return run(args); }
    ProgramResult run(QStringList args)
    {
        args << QStringLiteral("--data-dir") << m_dir.path() << QStringLiteral("--log")
             << path(QStringLiteral("GsmLog.txt"));
        return testsupport::runProgram(kProgram, args, m_dir.path(), testsupport::cleanEnvironment(), 90000);
    }

    // modems.ini in the data folder: one group a port, each with these lines.
    void writePool(const QStringList &ports, const QString &lines)
    {
        QByteArray ini;
        for (int i = 0; i < ports.size(); ++i)
            ini += QStringLiteral("[modem-%1]\nport=%2\n%3\n").arg(i + 1).arg(ports.at(i), lines).toUtf8();
        ASSERT_TRUE(writeFile(path(QStringLiteral("modems.ini")), ini));
    }

    static QJsonArray modemsOf(const ProgramResult &r)
    {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
        return doc.object().value(QStringLiteral("modems")).toArray();
    }

    QTemporaryDir m_dir;
};

TEST_F(CliStatus, JsonTellsEachModemAndItsCountToday)
{
    ModemSimProcess sim({"--count", "2", "--signal", "12", "--registration", "5", "--operator", "Roam Tel"});
    ASSERT_EQ(sim.paths().size(), 2);
    writePool(sim.paths(), QStringLiteral("daily-cap=50"));
    // Three messages first, so that today's counts are the pool's own.
    ASSERT_TRUE(writeFile(path(QStringLiteral("list.txt")), crlfLines(numbersFrom(100, 3))));
    const ProgramResult sent = run({"send", "-m", "Count me", "-l", path("list.txt"), "--pool",
                                    path("modems.ini"), "--sent", path("Sent.txt")});
    ASSERT_EQ(sent.status, 0) << sent.err.toStdString();

    const ProgramResult r = run({"status", "--json"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonArray modems = modemsOf(r);
    ASSERT_EQ(modems.size(), 2);
    int sentToday = 0;
    for (int i = 0; i < 2; ++i) {
        const QJsonObject m = modems.at(i).toObject();
        SCOPED_TRACE(QJsonDocument(m).toJson().toStdString());
        EXPECT_EQ(m.value("name").toString(), QStringLiteral("modem-%1").arg(i + 1));
        EXPECT_EQ(m.value("port").toString(), sim.paths().at(i));
        EXPECT_EQ(m.value("code").toInt(-1), 0);
        EXPECT_TRUE(m.value("problem").isNull());
        const QJsonObject signal = m.value("signal").toObject();
        EXPECT_EQ(signal.value("rssi").toInt(), 12);
        EXPECT_EQ(signal.value("dbm").toInt(), -89);
        EXPECT_EQ(signal.value("bars").toInt(), 3);
        const QJsonObject registration = m.value("registration").toObject();
        EXPECT_EQ(registration.value("stat").toInt(), 5);
        EXPECT_EQ(registration.value("text").toString(), QStringLiteral("registered (roaming)"));
        EXPECT_TRUE(registration.value("registered").toBool());
        EXPECT_EQ(m.value("operator").toString(), QStringLiteral("Roam Tel"));
        EXPECT_EQ(m.value("imsi").toString(), QStringLiteral("41001000000000%1").arg(i + 1));
        EXPECT_EQ(m.value("dailyCap").toInt(), 50);
        const int today = m.value("sentToday").toInt(-1);
        EXPECT_GE(today, 0);
        EXPECT_EQ(m.value("capLeft").toInt(-1), 50 - today);
        EXPECT_EQ(m.value("state").toString(), QStringLiteral("ready"));
        EXPECT_FALSE(m.contains("balance")) << "asked only with --balance";
        sentToday += today;
    }
    EXPECT_EQ(sentToday, 3);
}

TEST_F(CliStatus, TextNamesEachPartAndACapReachedRests)
{
    ModemSimProcess sim({"--signal", "99", "--registration", "2"});
    ASSERT_FALSE(sim.path().isEmpty());
    writePool({sim.path()}, QStringLiteral("daily-cap=1"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("list.txt")), crlfLines(numbersFrom(200, 1))));
    run({"send", "-m", "One", "-l", path("list.txt"), "--pool", path("modems.ini"), "--sent",
         path("Sent.txt")});

    const ProgramResult r = run({"status", "--pool", path("modems.ini")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 5) << r.out.toStdString();
    EXPECT_EQ(lines.at(0), QStringLiteral("modem-1 (%1): resting").arg(sim.path()));
    EXPECT_TRUE(r.out.contains(QStringLiteral("  signal:     unknown\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("  network:    searching\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("  SIM:        410010000000001\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("  sent today: 1 of 1 (0 left)\n"))) << r.out.toStdString();
}

struct BalanceCase
{
    const char *coding;
    const char *answer; // UTF-8
};

class CliBalance : public CliStatus, public ::testing::WithParamInterface<BalanceCase>
{};

TEST_P(CliBalance, TheNetworksAnswerDecoded)
{
    const BalanceCase &c = GetParam();
    ModemSimProcess sim(
        {"--ussd-coding", c.coding, "--ussd-answer", QString::fromUtf8(c.answer), "--ussd-delay-ms", "300"});
    ASSERT_FALSE(sim.path().isEmpty());
    writePool({sim.path()}, QStringLiteral("ussd-balance=*123#"));
    const ProgramResult r = run({"status", "--balance", "--json"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonArray modems = modemsOf(r);
    ASSERT_EQ(modems.size(), 1);
    const QJsonObject balance = modems.at(0).toObject().value("balance").toObject();
    EXPECT_EQ(balance.value("code").toInt(-1), 0);
    EXPECT_EQ(balance.value("ussd").toString(), QStringLiteral("*123#"));
    EXPECT_EQ(balance.value("status").toInt(-1), 0);
    EXPECT_EQ(balance.value("text").toString().toStdString(), std::string(c.answer));
    EXPECT_TRUE(balance.value("error").isNull());
}

INSTANTIATE_TEST_SUITE_P(Codings, CliBalance,
                         ::testing::Values(BalanceCase {"packed", "Your balance is 12.50"},
                                           BalanceCase {"text", "Balance: 7.25, valid to 31.01"},
                                           BalanceCase {"ucs2", "Баланс: 10 руб."},
                                           BalanceCase {"ucs2", "رصيدك 50 ريال"}));

TEST_F(CliStatus, ABalanceThatNeverComesIsReportedNotWaitedFor)
{
    ModemSimProcess sim({"--ussd-silent"});
    ASSERT_FALSE(sim.path().isEmpty());
    const ProgramResult r = run(
        {"status", "-d", sim.path(), "--balance", "--ussd", "*100#", "--ussd-wait", "1", "--json"});
    ASSERT_EQ(r.status, 1) << "-1 would be a hang: " << r.err.toStdString();
    const QJsonObject m = modemsOf(r).at(0).toObject();
    EXPECT_EQ(m.value("code").toInt(-1), 0) << "the modem itself answered";
    const QJsonObject balance = m.value("balance").toObject();
    EXPECT_EQ(balance.value("code").toInt(), 23152);
    EXPECT_TRUE(balance.value("text").isNull());
    EXPECT_EQ(balance.value("error").toString(), QStringLiteral("ERROR 23152 : No USSD answer came in time"));

    // The modem stays usable: the next question is answered.
    const ProgramResult again = run({"status", "-d", sim.path(), "--json"});
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
}

TEST_F(CliStatus, NotSupportedAndAModemGoneAreSaid)
{
    ModemSimProcess unsupported({"--ussd-status", "4"});
    ModemSimProcess gone({"--silent-after", "0"});
    ASSERT_FALSE(unsupported.path().isEmpty());
    ASSERT_FALSE(gone.path().isEmpty());
    const ProgramResult r = run({"status", "-d", unsupported.path(), "-d", gone.path(), "--balance", "--ussd",
                                 "*123#", "--timeout", "1", "--json"});
    ASSERT_EQ(r.status, 1) << r.err.toStdString();
    const QJsonArray modems = modemsOf(r);
    ASSERT_EQ(modems.size(), 2);
    EXPECT_EQ(modems.at(0).toObject().value("balance").toObject().value("code").toInt(), 23151);
    const QJsonObject silent = modems.at(1).toObject();
    EXPECT_EQ(silent.value("state").toString(), QStringLiteral("out"));
    EXPECT_EQ(silent.value("code").toInt(), 23102);
    EXPECT_EQ(silent.value("problem").toString(),
              QStringLiteral("ERROR 23102 : The device did not answer in time"));
    EXPECT_TRUE(silent.value("signal").toObject().value("dbm").isNull());
}

TEST_F(CliStatus, APortARunHoldsIsNotAsked)
{
    ModemSimProcess sim;
    ASSERT_FALSE(sim.path().isEmpty());
    ledger::RunLocks run; // as a send run holds its modems' ports
    QString error;
    ASSERT_TRUE(run.lockPort(sim.path(), &error)) << error.toStdString();
    const ProgramResult r = run_({"status", "-d", sim.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("brenvik-sms status: "))) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    run.release();
    EXPECT_EQ(run_({"status", "-d", sim.path()}).status, 0);
}

TEST_F(CliStatus, ThePoolsPinUnlocksTheSimFirst)
{
    ModemSimProcess sim({"--pin", "4321"});
    ASSERT_FALSE(sim.path().isEmpty());
    writePool({sim.path()}, QStringLiteral("pin=4321"));
    QFile::setPermissions(path(QStringLiteral("modems.ini")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const ProgramResult r = run({"status", "--json"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonObject m = modemsOf(r).at(0).toObject();
    EXPECT_EQ(m.value("state").toString(), QStringLiteral("ready"));
    EXPECT_EQ(m.value("imsi").toString(), QStringLiteral("410010000000001"));
    EXPECT_FALSE(r.out.contains(QLatin1String("4321"))) << "the PIN is never shown";
    EXPECT_FALSE(r.err.contains(QLatin1String("4321")));
}

TEST_F(CliStatus, ASimThatWantsItsPinIsSaidSo)
{
    ModemSimProcess sim({"--pin", "4321"});
    ASSERT_FALSE(sim.path().isEmpty());
    const ProgramResult r = run({"status", "-d", sim.path(), "--json"});
    ASSERT_EQ(r.status, 1) << r.err.toStdString();
    const QJsonObject m = modemsOf(r).at(0).toObject();
    EXPECT_EQ(m.value("state").toString(), QStringLiteral("SIM locked"));
    EXPECT_EQ(m.value("code").toInt(), 23116);
    EXPECT_EQ(m.value("problem").toString(), QStringLiteral("ERROR 23116 : SIM PIN required"));
    EXPECT_EQ(m.value("signal").toObject().value("dbm").toInt(), -73) << "what needs no SIM is still read";
    EXPECT_TRUE(m.value("imsi").isNull());
}

TEST_F(CliStatus, UsageErrors)
{
    writePool({QStringLiteral("/dev/null")}, QStringLiteral("ussd-balance=*1#"));
    const struct
    {
        QStringList args;
        const char *says;
    } cases[] = {
        {{"status", "--pool", path("modems.ini"), "-d", "/dev/ttyUSB0"},
         "--pool and -d cannot be given together"},
        {{"status", "-d", "/dev/ttyUSB0", "--balance", "--ussd", "*1#\";AT"}, "--ussd takes digits"},
        {{"status", "-d", "/dev/ttyUSB0", "--ussd-wait", "0"}, "--ussd-wait takes 1 to 3600 seconds"},
        {{"status", "--pool", path("missing.ini")}, "missing.ini"},
        {{"status", "extra"}, "unexpected argument"}};
    for (const auto &c : cases) {
        const ProgramResult r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
    }
}

} // namespace
