// Recorded modem conversations (tests/messaging/modem/data/*.txt) replayed against the driver. Each file is
// one conversation or quirk; a scripted device checks what the driver writes and answers what the modem said
// (its lines are in transcriptsupport.h). The directives:
//
//   = type multipart|flash|text      message type for the following sends
//   = send NUMBER TEXT               runs a send ({N*c} in TEXT stands for N times c)
//   = pin PIN                        runs a PIN entry
//   = restart [PIN]                  runs a soft reset to come back into a run, with the PIN it may need
//   = expect code N | reference N | pdus N | destination NUMBER   checks the operation just run
//   = log hides TEXT | log shows TEXT                             checks the log file at the end
#include "tests/messaging/modem/transcriptsupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using transcript::Check;

struct Operation
{
    QString kind; // "send", "pin" or "restart"
    QString argument; // number or PIN
    QString text;
    pdu::MessageKind type = pdu::MessageKind::Text;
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

QString expandText(const QString &text)
{
    static const QRegularExpression repeat(QStringLiteral("\\{(\\d+)\\*(.)\\}"));
    QString out = text;
    QRegularExpressionMatch m;
    while ((m = repeat.match(out)).hasMatch())
        out.replace(m.capturedStart(), m.capturedLength(),
                    QString(m.captured(1).toInt(), m.captured(2).at(0)));
    return out;
}

Transcript load(const QString &path)
{
    Transcript t;
    pdu::MessageKind type = pdu::MessageKind::Text;
    t.error = transcript::read(path, t.script.get(), [&t, &type](const QStringList &words, int number) {
        const QString d = words.value(0);
        if (d == QLatin1String("type")) {
            const QString v = words.value(1);
            type = v == QLatin1String("multipart") ? pdu::MessageKind::Multipart
                   : v == QLatin1String("flash")   ? pdu::MessageKind::Flash
                                                   : pdu::MessageKind::Text;
        } else if (d == QLatin1String("send") || d == QLatin1String("pin") || d == QLatin1String("restart")) {
            Operation op;
            op.kind = d;
            op.argument = words.value(1);
            op.text = expandText(words.mid(2).join(QLatin1Char(' ')));
            op.type = type;
            op.line = number;
            t.operations << op;
        } else if (d == QLatin1String("expect") && !t.operations.isEmpty()) {
            t.operations.last().checks << Check {words.value(1), words.mid(2).join(QLatin1Char(' ')), number};
        } else if (d == QLatin1String("log")) {
            t.logChecks << Check {words.value(1), words.mid(2).join(QLatin1Char(' ')), number};
        } else {
            return false;
        }
        return true;
    });
    return t;
}

class TranscriptTest : public ::testing::TestWithParam<std::string>
{};

TEST_P(TranscriptTest, DriverFollowsTheConversation)
{
    const Transcript t = load(QStringLiteral(TRANSCRIPT_DIR "/") + QString::fromStdString(GetParam()));
    ASSERT_TRUE(t.error.isEmpty()) << t.error.toStdString();
    ASSERT_FALSE(t.operations.isEmpty());

    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("GsmLog.txt"));
    auto script = t.script;
    sms::ModemDriver driver(transcript::openerFor(script));
    driver.setTimeouts(transcript::shortTimeouts());
    const sms::DeviceSettings device {QStringLiteral("scripted"), 0, logPath};

    for (const Operation &op : t.operations) {
        SCOPED_TRACE("operation on line " + std::to_string(op.line));
        const int pdusBefore = int(script->pdus.size());
        int code = 0;
        int reference = 0;
        if (op.kind == QLatin1String("send")) {
            const sms::SendOutcome outcome = driver.send(device, {op.argument, op.text, op.type, false, {}});
            code = outcome.code;
            reference = outcome.reference;
        } else if (op.kind == QLatin1String("restart")) {
            code = driver.restart(device, {op.argument, {}});
        } else {
            code = driver.submitPin(device, op.argument);
        }
        for (const Check &c : op.checks) {
            SCOPED_TRACE("check on line " + std::to_string(c.line));
            if (c.what == QLatin1String("code"))
                EXPECT_EQ(code, c.value.toInt()) << smsErrorDescription(code).toStdString();
            else if (c.what == QLatin1String("reference"))
                EXPECT_EQ(reference, c.value.toInt());
            else if (c.what == QLatin1String("pdus"))
                EXPECT_EQ(script->pdus.size() - pdusBefore, c.value.toInt());
            else if (c.what == QLatin1String("destination")) {
                ASSERT_GT(script->pdus.size(), pdusBefore);
                for (int i = pdusBefore; i < script->pdus.size(); ++i) {
                    const pdu::DecodeResult d = pdu::decodeSubmit(script->pdus[i]);
                    ASSERT_TRUE(d.ok) << d.error.toStdString();
                    EXPECT_EQ(d.submit.destination, c.value);
                }
            } else
                ADD_FAILURE() << "unknown check " << c.what.toStdString();
        }
    }
    EXPECT_TRUE(script->failures.isEmpty()) << script->failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(script->finished()) << "the transcript goes on at step " << script->next;

    driver.close();
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logText = log.readAll();
    for (const Check &c : t.logChecks) {
        SCOPED_TRACE("log check on line " + std::to_string(c.line));
        if (c.what == QLatin1String("hides"))
            EXPECT_FALSE(logText.contains(c.value.toUtf8())) << logText.toStdString();
        else
            EXPECT_TRUE(logText.contains(c.value.toUtf8())) << logText.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Recorded, TranscriptTest,
                         ::testing::ValuesIn(transcript::files(QStringLiteral(TRANSCRIPT_DIR))),
                         transcript::testName);

} // namespace
