// modem-sim against gammu, a general-purpose GSM client: it must identify the modem and send through it.
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using testsupport::ModemSimProcess;

struct GammuRun
{
    int exitCode = -1;
    QByteArray output;
};

GammuRun gammu(const QString &config, const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStandardPaths::findExecutable(QStringLiteral("gammu")),
            QStringList {QStringLiteral("-c"), config} + arguments);
    GammuRun run;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        run.output = "gammu did not finish";
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.output = p.readAll();
    return run;
}

TEST(Gammu, IdentifiesAndSendsThroughTheSimulator)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gammu")).isEmpty())
        GTEST_SKIP() << "gammu is not installed";
    ModemSimProcess sim;
    ASSERT_FALSE(sim.path().isEmpty());
    const QString config = sim.dirPath(QStringLiteral("gammurc"));
    ASSERT_TRUE(testsupport::writeFile(config, "[gammu]\ndevice = " + sim.path().toLocal8Bit()
                                                   + "\nconnection = at\n"));
    const GammuRun identify = gammu(config, {QStringLiteral("identify")});
    EXPECT_EQ(identify.exitCode, 0) << identify.output.toStdString();
    EXPECT_TRUE(identify.output.contains("356938035643809")) << identify.output.toStdString();

    const GammuRun send = gammu(config, {QStringLiteral("sendsms"), QStringLiteral("TEXT"),
                                         QStringLiteral("+923001234567"), QStringLiteral("-text"),
                                         QStringLiteral("Hello")});
    EXPECT_EQ(send.exitCode, 0) << send.output.toStdString();
    const QList<QJsonObject> records = sim.records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value(QStringLiteral("destination")).toString(), QStringLiteral("+923001234567"));
    EXPECT_EQ(records[0].value(QStringLiteral("text")).toString(), QStringLiteral("Hello"));
}

} // namespace
