// Recorded modem conversations about receiving (tests/messaging/modem/data/receive/*.txt) replayed against the
// driver: status reports and notices in the middle of sends, their routing and acknowledgement, reading
// and deleting stored messages, listening. The lines are those of test_transcripts.cpp, and:
//
//   = report on|off                   the following sends ask for a delivery report (default off)
//   = take                            takes what the driver collected
//   = read STORAGE keep|delete [keeper [refuse INDEX...]]          reads the whole memory
//   = readat STORAGE INDEX keep|delete [keeper [refuse INDEX...]]  reads one place
//     with "keeper", each item read is offered to a keeper, which says it is kept on the disk but for
//     those at the places refused (a record that could not be written)
//   = listen MS [until N] [delete]    listens up to MS milliseconds, or until N have arrived
//   = announced                       reads what the notices collected announced, then takes everything
//   = keep-reports                    has the modem keep later status reports in its memory
//   = expect items N                  how many the operation gave
//   = expect item TEXT                the next one it gave, as describe() writes it
//   = log shows TEXT | log hides TEXT the log file at the end contains / lacks TEXT
#include "tests/messaging/modem/transcriptsupport.h"

#include <QFile>
#include <QSet>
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
    case sms::Incoming::Kind::OwnMessage:
        return where + QStringLiteral("left alone");
    case sms::Incoming::Kind::Unreadable:
        break;
    }
    return where + QStringLiteral("unreadable");
}

using transcript::Check;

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
    QList<Check> logChecks;
    QString error;
};

Transcript load(const QString &path)
{
    static const QStringList operations = {QStringLiteral("send"),      QStringLiteral("pin"),
                                           QStringLiteral("take"),      QStringLiteral("read"),
                                           QStringLiteral("readat"),    QStringLiteral("listen"),
                                           QStringLiteral("announced"), QStringLiteral("keep-reports")};
    Transcript t;
    bool report = false;
    t.error = transcript::read(path, t.script.get(), [&t, &report](const QStringList &words, int number) {
        const QString d = words.value(0);
        if (d == QLatin1String("report")) {
            report = words.value(1) == QLatin1String("on");
        } else if (operations.contains(d)) {
            t.operations << Operation {words, report, {}, number};
        } else if (d == QLatin1String("log")) {
            t.logChecks << Check {words.value(1), words.mid(2).join(QLatin1Char(' ')), number};
        } else if (d == QLatin1String("expect") && !t.operations.isEmpty()) {
            t.operations.last().checks << Check {words.value(1), words.mid(2).join(QLatin1Char(' ')), number};
        } else {
            return false;
        }
        return true;
    });
    return t;
}

struct Outcome
{
    int code = 0;
    int reference = 0;
    QList<sms::Incoming> items;
};

// The keeper the words after "keeper" describe; none without that word.
sms::KeepStored keeperOf(const QStringList &words)
{
    const int at = words.indexOf(QLatin1String("keeper"));
    if (at < 0)
        return {};
    QSet<int> refused;
    for (const QString &w : words.mid(at + 1)) {
        if (w != QLatin1String("refuse"))
            refused.insert(w.toInt());
    }
    return [refused](const sms::Incoming &in) { return !refused.contains(in.index); };
}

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
        o.code = driver.readStored(device, w.value(1), w.value(2) == QLatin1String("delete"), &o.items,
                                   keeperOf(w));
    } else if (kind == QLatin1String("readat")) {
        sms::Incoming in;
        o.code = driver.readStoredAt(device, w.value(1), w.value(2).toInt(),
                                     w.value(3) == QLatin1String("delete"), &in, keeperOf(w));
        if (o.code == sms::Success)
            o.items << in;
    } else if (kind == QLatin1String("announced")) {
        o.code = driver.readAnnounced(device);
        o.items = driver.takeIncoming();
    } else if (kind == QLatin1String("keep-reports")) {
        o.code = driver.keepReportsStored(device);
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

class ReceiveTranscriptTest : public ::testing::TestWithParam<std::string>
{};

TEST_P(ReceiveTranscriptTest, DriverFollowsTheConversation)
{
    const Transcript t = load(QStringLiteral(TRANSCRIPT_DIR "/receive/")
                              + QString::fromStdString(GetParam()));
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
    if (!t.logChecks.isEmpty()) {
        QFile log(device.logFile);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray logText = log.readAll();
        for (const Check &c : t.logChecks) {
            SCOPED_TRACE("log check on line " + std::to_string(c.line));
            EXPECT_EQ(logText.contains(c.value.toUtf8()), c.what == QLatin1String("shows"))
                << logText.toStdString();
        }
    }
    EXPECT_TRUE(script->failures.isEmpty()) << script->failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(script->finished()) << "the transcript goes on at step " << script->next;
    EXPECT_TRUE(driver.takeIncoming().isEmpty()) << "collected and never checked";
}

INSTANTIATE_TEST_SUITE_P(Recorded, ReceiveTranscriptTest,
                         ::testing::ValuesIn(transcript::files(QStringLiteral(TRANSCRIPT_DIR "/receive"))),
                         transcript::testName);

} // namespace
