// Recorded modem conversations (tests/messaging/data/*.txt) replayed against the driver. Each file is
// one conversation or quirk; a scripted device checks what the driver writes and answers what the modem said.
//
//   # comment
//   = type multipart|flash|text      message type for the following sends
//   = send NUMBER TEXT               runs a send ({N*c} in TEXT stands for N times c)
//   = pin PIN                        runs a PIN entry
//   = expect code N | reference N | pdus N | destination NUMBER   checks the operation just run
//   = log hides TEXT | log shows TEXT                             checks the log file at the end
//   > LINE      the driver writes LINE and CR          ~ REGEX   the same, matched as a pattern
//   P           the driver writes a PDU in hex and Ctrl-Z
//   < LINE      the modem answers CR LF LINE CR LF     << RAW    the modem sends RAW (\r \n \xHH) as one piece
#include "messaging/modemdriver.h"
#include "messaging/smserrors.h"
#include "tests/messaging/scripteddevice.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Check
{
    QString what;
    QString value;
    int line;
};

struct Operation
{
    QString kind; // "send" or "pin"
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

QByteArray unescape(const QByteArray &raw)
{
    QByteArray out;
    for (int i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 >= raw.size()) {
            out.append(raw[i]);
            continue;
        }
        const char c = raw[++i];
        if (c == 'r')
            out.append('\r');
        else if (c == 'n')
            out.append('\n');
        else if (c == 's')
            out.append(' ');
        else if (c == 'x' && i + 2 < raw.size()) {
            out.append(char(raw.mid(i + 1, 2).toInt(nullptr, 16)));
            i += 2;
        } else
            out.append(c);
    }
    return out;
}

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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        t.error = QStringLiteral("cannot read ") + path;
        return t;
    }
    pdu::MessageKind type = pdu::MessageKind::Text;
    int number = 0;
    for (QByteArray line : file.readAll().split('\n')) {
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        const QByteArray rest = line.mid(line.indexOf(' ') + 1);
        if (line.startsWith("= ")) {
            const QStringList words = QString::fromUtf8(rest).split(QLatin1Char(' '));
            const QString d = words.value(0);
            if (d == QLatin1String("type")) {
                const QString v = words.value(1);
                type = v == QLatin1String("multipart") ? pdu::MessageKind::Multipart
                       : v == QLatin1String("flash")   ? pdu::MessageKind::Flash
                                                       : pdu::MessageKind::Text;
            } else if (d == QLatin1String("send") || d == QLatin1String("pin")) {
                Operation op;
                op.kind = d;
                op.argument = words.value(1);
                op.text = expandText(words.mid(2).join(QLatin1Char(' ')));
                op.type = type;
                op.line = number;
                t.operations << op;
            } else if (d == QLatin1String("expect") && !t.operations.isEmpty()) {
                t.operations.last().checks
                    << Check {words.value(1), words.mid(2).join(QLatin1Char(' ')), number};
            } else if (d == QLatin1String("log")) {
                t.logChecks << Check {words.value(1), words.mid(2).join(QLatin1Char(' ')), number};
            } else {
                t.error = QStringLiteral("line %1: unknown directive").arg(number);
            }
        } else if (line.startsWith("> ")) {
            t.script->steps << ScriptStep {ScriptStep::Expect, rest, number};
        } else if (line.startsWith("~ ")) {
            t.script->steps << ScriptStep {ScriptStep::ExpectRegex, rest, number};
        } else if (line == "P") {
            t.script->steps << ScriptStep {ScriptStep::ExpectPdu, {}, number};
        } else if (line.startsWith("<< ")) {
            t.script->steps << ScriptStep {ScriptStep::Answer, unescape(line.mid(3)), number};
        } else if (line.startsWith("< ")) {
            t.script->steps << ScriptStep {ScriptStep::Answer, "\r\n" + rest + "\r\n", number};
        } else {
            t.error = QStringLiteral("line %1: cannot read \"%2\"").arg(number).arg(QString::fromUtf8(line));
        }
    }
    return t;
}

std::vector<std::string> transcriptFiles()
{
    std::vector<std::string> names;
    const QDir dir(QStringLiteral(TRANSCRIPT_DIR));
    for (const QString &name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name))
        names.push_back(name.toStdString());
    return names;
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
    int opens = 0;
    auto script = t.script;
    sms::ModemDriver driver([&opens, script](const QString &, int, int *code) -> std::unique_ptr<QIODevice> {
        // The conversation is one connection; a second open means the driver dropped it.
        if (opens++ > 0) {
            *code = sms::PortNotFound;
            return nullptr;
        }
        *code = sms::Success;
        return std::make_unique<ScriptedDevice>(script);
    });
    sms::Timeouts timeouts;
    timeouts.commandMs = timeouts.promptMs = timeouts.sendMs = 300;
    driver.setTimeouts(timeouts);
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

INSTANTIATE_TEST_SUITE_P(Recorded, TranscriptTest, ::testing::ValuesIn(transcriptFiles()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param.substr(0, info.param.rfind('.'));
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
