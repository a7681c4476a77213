// Recorded modem conversations about health and balance (tests/messaging/modem/data/health/*.txt) replayed
// against the driver. The lines are those of test_transcripts.cpp, and:
//
//   = health                  reads signal, registration, network and IMSI
//   = ussd CODE WAIT_MS       sends the USSD code and waits up to WAIT_MS for the answer
//   = expect code N           the operation's result code
//   = expect signal DBM|unknown, = expect bars N, = expect registration STAT, = expect operator NAME,
//   = expect imsi DIGITS      what the health reading gave (an empty value: nothing)
//   = expect status M, = expect text TEXT (\n for a line end)    what the USSD answer gave
//   = log shows TEXT | log hides TEXT                              the log file at the end
#include "tests/messaging/modem/transcriptsupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using transcript::Check;

struct Operation
{
    QStringList words;
    QList<Check> checks;
    int line = 0;
};

struct Transcript
{
    std::shared_ptr<Script> script = std::make_shared<Script>();
    QList<Operation> operations;
    QList<Check> logChecks;
    QString error;
};

Transcript load(const QString &path)
{
    Transcript t;
    t.error = transcript::read(path, t.script.get(), [&t](const QStringList &words, int number) {
        const QString d = words.value(0);
        if (d == QLatin1String("health") || d == QLatin1String("ussd")) {
            t.operations << Operation {words, {}, number};
        } else if (d == QLatin1String("log")) {
            t.logChecks << Check {words.value(1), words.mid(2).join(QLatin1Char(' ')), number};
        } else if (d == QLatin1String("expect") && !t.operations.isEmpty()) {
            const QByteArray value = words.mid(2).join(QLatin1Char(' ')).toUtf8();
            t.operations.last().checks
                << Check {words.value(1), QString::fromUtf8(transcript::unescape(value)), number};
        } else {
            return false;
        }
        return true;
    });
    return t;
}

QString shownSignal(const sms::ModemHealth &h)
{
    return h.signal.known() ? QString::number(sms::signalDbm(h.signal.rssi)) : QStringLiteral("unknown");
}

class HealthTranscriptTest : public ::testing::TestWithParam<std::string>
{};

TEST_P(HealthTranscriptTest, DriverFollowsTheConversation)
{
    const Transcript t = load(QStringLiteral(TRANSCRIPT_DIR "/health/") + QString::fromStdString(GetParam()));
    ASSERT_TRUE(t.error.isEmpty()) << t.error.toStdString();
    ASSERT_FALSE(t.operations.isEmpty());

    QTemporaryDir dir;
    auto script = t.script;
    sms::ModemDriver driver(transcript::openerFor(script));
    driver.setTimeouts(transcript::shortTimeouts());
    const sms::DeviceSettings device {QStringLiteral("scripted"), 0,
                                      dir.filePath(QStringLiteral("GsmLog.txt"))};

    for (const Operation &op : t.operations) {
        SCOPED_TRACE("operation on line " + std::to_string(op.line));
        sms::ModemHealth health;
        sms::UssdAnswer ussd;
        const int code = op.words[0] == QLatin1String("health")
                             ? driver.readHealth(device, &health)
                             : driver.queryUssd(device, op.words.value(1), op.words.value(2).toInt(), &ussd);
        for (const Check &c : op.checks) {
            SCOPED_TRACE("check on line " + std::to_string(c.line));
            const std::string want = c.value.toStdString();
            if (c.what == QLatin1String("code")) {
                EXPECT_EQ(code, c.value.toInt()) << smsErrorDescription(code).toStdString();
            } else if (c.what == QLatin1String("signal")) {
                EXPECT_EQ(shownSignal(health).toStdString(), want);
            } else if (c.what == QLatin1String("bars")) {
                EXPECT_EQ(sms::signalBars(health.signal.rssi), c.value.toInt());
            } else if (c.what == QLatin1String("registration")) {
                EXPECT_EQ(health.registration.stat, c.value.toInt());
            } else if (c.what == QLatin1String("operator")) {
                EXPECT_EQ(health.network.name.toStdString(), want);
            } else if (c.what == QLatin1String("imsi")) {
                EXPECT_EQ(health.imsi.toStdString(), want);
            } else if (c.what == QLatin1String("status")) {
                EXPECT_EQ(ussd.status, c.value.toInt());
            } else if (c.what == QLatin1String("text")) {
                EXPECT_EQ(ussd.text.toStdString(), want);
            } else {
                ADD_FAILURE() << "unknown check " << c.what.toStdString();
            }
        }
    }
    QFile log(device.logFile);
    const QByteArray logText = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    for (const Check &c : t.logChecks) {
        SCOPED_TRACE("log check on line " + std::to_string(c.line));
        EXPECT_EQ(logText.contains(c.value.toUtf8()), c.what == QLatin1String("shows"))
            << logText.toStdString();
    }
    EXPECT_TRUE(script->failures.isEmpty()) << script->failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(script->finished()) << "the transcript goes on at step " << script->next;
    EXPECT_TRUE(driver.isOpen()) << "a reading or a balance query never drops the line";
}

INSTANTIATE_TEST_SUITE_P(Recorded, HealthTranscriptTest,
                         ::testing::ValuesIn(transcript::files(QStringLiteral(TRANSCRIPT_DIR "/health"))),
                         transcript::testName);

} // namespace
