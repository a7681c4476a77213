// Recorded modem conversations about receiving (tests/messaging/data/receive/*.txt) replayed against the
// driver: status reports and notices in the middle of sends, their routing and acknowledgement, reading
// and deleting stored messages, listening. The lines are those of test_transcripts.cpp, and:
//
//   = report on|off                   the following sends ask for a delivery report (default off)
//   = take                            takes what the driver collected
//   = read STORAGE keep|delete        reads the whole memory
//   = readat STORAGE INDEX keep|delete   reads one place
//   = listen MS [until N] [delete]    listens up to MS milliseconds, or until N have arrived
//   = expect items N                  how many the operation gave
//   = expect item TEXT                the next one it gave, as describe() writes it
#include "messaging/modemdriver.h"
#include "messaging/smserrors.h"
#include "tests/messaging/scripteddevice.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// "SM 2 deleted: report 43 status 65 to 03001234567", "message from +923009876543: Hello back",
// "SR 5: notice of a report", "SM 4: unreadable".
QString describe(const sms::Incoming &in)
{
    QString where;
    if (in.index >= 0)
        where = QStringLiteral("%1 %2%3: ")
                    .arg(QString::fromLatin1(in.storage))
                    .arg(in.index)
                    .arg(in.deleted ? QStringLiteral(" deleted") : QString());
    switch (in.kind) {
    case sms::Incoming::Kind::StatusReport:
        return where
               + QStringLiteral("report %1 status %2 to %3")
                     .arg(in.report.messageReference)
                     .arg(in.report.status)
                     .arg(in.report.recipient);
    case sms::Incoming::Kind::Message:
        return where + QStringLiteral("message from %1: %2").arg(in.message.sender, in.message.text);
    case sms::Incoming::Kind::MessageNotice:
        return where + QStringLiteral("notice of a message");
    case sms::Incoming::Kind::ReportNotice:
        return where + QStringLiteral("notice of a report");
    case sms::Incoming::Kind::Unreadable:
        break;
    }
    return where + QStringLiteral("unreadable");
}

struct Check
{
    QString what;
    QString value;
    int line;
};

struct Operation
{
    QStringList words; // the directive and its arguments
    bool report = false;
    QList<Check> checks;
    int line = 0;
};

struct Transcript
{
    std::shared_ptr<Script> script = std::make_shared<Script>();
    QList<Operation> operations;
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

Transcript load(const QString &path)
{
    static const QStringList operations = {QStringLiteral("send"),   QStringLiteral("pin"),
                                           QStringLiteral("take"),   QStringLiteral("read"),
                                           QStringLiteral("readat"), QStringLiteral("listen")};
    Transcript t;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        t.error = QStringLiteral("cannot read ") + path;
        return t;
    }
    bool report = false;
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
            if (d == QLatin1String("report")) {
                report = words.value(1) == QLatin1String("on");
            } else if (operations.contains(d)) {
                t.operations << Operation {words, report, {}, number};
            } else if (d == QLatin1String("expect") && !t.operations.isEmpty()) {
                t.operations.last().checks
                    << Check {words.value(1), words.mid(2).join(QLatin1Char(' ')), number};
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

struct Outcome
{
    int code = 0;
    int reference = 0;
    QList<sms::Incoming> items;
};

Outcome run(sms::ModemDriver &driver, const sms::DeviceSettings &device, const Operation &op)
{
    const QStringList &w = op.words;
    const QString &kind = w[0];
    Outcome o;
    if (kind == QLatin1String("send")) {
        sms::MessageSettings message;
        message.recipient = w.value(1);
        message.text = w.mid(2).join(QLatin1Char(' '));
        message.deliveryReport = op.report;
        const sms::SendOutcome sent = driver.send(device, message);
        o.code = sent.code;
        o.reference = sent.reference;
    } else if (kind == QLatin1String("pin")) {
        o.code = driver.submitPin(device, w.value(1));
    } else if (kind == QLatin1String("take")) {
        o.items = driver.takeIncoming();
    } else if (kind == QLatin1String("read")) {
        o.code = driver.readStored(device, w.value(1), w.value(2) == QLatin1String("delete"), &o.items);
    } else if (kind == QLatin1String("readat")) {
        sms::Incoming in;
        o.code = driver.readStoredAt(device, w.value(1), w.value(2).toInt(),
                                     w.value(3) == QLatin1String("delete"), &in);
        if (o.code == sms::Success)
            o.items << in;
    } else if (kind == QLatin1String("listen")) {
        const int until = w.indexOf(QLatin1String("until"));
        const int wanted = until > 0 ? w.value(until + 1).toInt() : 0;
        sms::ListenStop enough;
        if (wanted > 0)
            enough = [wanted](const QList<sms::Incoming> &all) { return all.size() >= wanted; };
        o.code = driver.listen(device, w.value(1).toInt(), &o.items, enough,
                               w.contains(QLatin1String("delete")));
    }
    return o;
}

std::vector<std::string> transcriptFiles()
{
    std::vector<std::string> names;
    const QDir dir(QStringLiteral(TRANSCRIPT_DIR "/receive"));
    for (const QString &name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

class ReceiveTranscriptTest : public ::testing::TestWithParam<std::string>
{};

TEST_P(ReceiveTranscriptTest, DriverFollowsTheConversation)
{
    const Transcript t = load(QStringLiteral(TRANSCRIPT_DIR "/receive/")
                              + QString::fromStdString(GetParam()));
    ASSERT_TRUE(t.error.isEmpty()) << t.error.toStdString();
    ASSERT_FALSE(t.operations.isEmpty());

    QTemporaryDir dir;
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
    const sms::DeviceSettings device {QStringLiteral("scripted"), 0,
                                      dir.filePath(QStringLiteral("GsmLog.txt"))};

    for (const Operation &op : t.operations) {
        SCOPED_TRACE("operation on line " + std::to_string(op.line));
        const Outcome o = run(driver, device, op);
        int item = 0;
        for (const Check &c : op.checks) {
            SCOPED_TRACE("check on line " + std::to_string(c.line));
            if (c.what == QLatin1String("code")) {
                EXPECT_EQ(o.code, c.value.toInt()) << smsErrorDescription(o.code).toStdString();
            } else if (c.what == QLatin1String("reference")) {
                EXPECT_EQ(o.reference, c.value.toInt());
            } else if (c.what == QLatin1String("items")) {
                EXPECT_EQ(o.items.size(), c.value.toInt());
            } else if (c.what == QLatin1String("item")) {
                ASSERT_LT(item, o.items.size());
                EXPECT_EQ(describe(o.items[item]).toStdString(), c.value.toStdString())
                    << o.items[item].error.toStdString();
                ++item;
            } else {
                ADD_FAILURE() << "unknown check " << c.what.toStdString();
            }
        }
    }
    EXPECT_TRUE(script->failures.isEmpty()) << script->failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(script->finished()) << "the transcript goes on at step " << script->next;
    EXPECT_TRUE(driver.takeIncoming().isEmpty()) << "collected and never checked";
}

INSTANTIATE_TEST_SUITE_P(Recorded, ReceiveTranscriptTest, ::testing::ValuesIn(transcriptFiles()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param.substr(0, info.param.rfind('.'));
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
