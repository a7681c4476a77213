// The driver (GsmOut) against modem-sim running in its own process, through a pseudo-terminal opened as a
// serial port. What the modem received is read back from the simulator's record file.
#include "messaging/modem/atparser.h"
#include "messaging/pdu/smsdeliver.h"
#include "messaging/pdu/smspdu.h"
#include "messaging/device/smsdevice.h"
#include "messaging/modem/smserrors.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QSerialPort>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::ModemSimProcess;

struct Sender
{
    GsmOut out;
    explicit Sender(const QString &device, int speed = 0)
    {
        out.SetDevice(device);
        out.SetDeviceSpeed(speed);
        out.SetMessageType(SmsConstants().TextMessageType());
    }
    int send(const QString &number, const QString &text)
    {
        out.SetRecipient(number);
        out.SetMessageText(text);
        out.Send();
        return out.GetLastError();
    }
};

// Sends `command` and CR on the terminal at `path` and returns what came back up to the final result;
// empty when the terminal does not open.
QByteArray ask(const QString &path, const QByteArray &command)
{
    QSerialPort port(path);
    if (!port.open(QIODevice::ReadWrite))
        return {};
    port.write(command + "\r");
    port.waitForBytesWritten(5000);
    QByteArray got;
    const QDeadlineTimer guard(10000); // against a hang, not a measurement
    while (!got.contains("OK\r\n") && !got.contains("ERROR") && !guard.hasExpired()) {
        if (port.waitForReadyRead(100))
            got += port.readAll();
    }
    return got;
}

TEST(ModemSimPty, SendsWithReferencesAndTheModemGetsEveryMessage)
{
    ModemSimProcess sim;
    ASSERT_FALSE(sim.path().isEmpty());
    Sender s(sim.path(), 115200);
    s.out.SetLogFile(sim.dirPath(QStringLiteral("GsmLog.txt")));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(s.send(QStringLiteral("0300123456%1").arg(i), QStringLiteral("Message %1").arg(i)), 0);
        EXPECT_EQ(s.out.GetMessageReference(), i);
    }
    const QList<QJsonObject> records = sim.records();
    ASSERT_EQ(records.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].value(QStringLiteral("destination")).toString(),
                  QStringLiteral("0300123456%1").arg(i));
        EXPECT_EQ(records[i].value(QStringLiteral("text")).toString(), QStringLiteral("Message %1").arg(i));
        EXPECT_EQ(records[i].value(QStringLiteral("reference")).toInt(), i);
    }
}

TEST(ModemSimPty, CmsErrorForOneNumberOnly)
{
    ModemSimProcess sim({QStringLiteral("--fail"), QStringLiteral("+923001234567:500")});
    Sender s(sim.path());
    EXPECT_EQ(s.send(QStringLiteral("+923001234567"), QStringLiteral("Refused")), 24500);
    EXPECT_EQ(s.send(QStringLiteral("+923001234568"), QStringLiteral("Accepted")), 0);
}

TEST(ModemSimPty, SilentModemTimesOutAndTheNextSendTriesAgain)
{
    ModemSimProcess sim({QStringLiteral("--silent-after"), QStringLiteral("1")});
    Sender s(sim.path());
    s.out.setTimeouts(400, 400, 400);
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("First")), 0);
    // The modem took the second message and fell silent: it may have gone out.
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("Second")), sms::Unconfirmed);
    // The port was closed; the next send reopens it and meets the same silence.
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("Third")), sms::Timeout);
    EXPECT_EQ(sim.records().size(), 1);
}

TEST(ModemSimPty, WrongPinThenRightPin)
{
    ModemSimProcess sim({QStringLiteral("--pin"), QStringLiteral("8642")});
    Sender s(sim.path());
    const QString log = sim.dirPath(QStringLiteral("GsmLog.txt"));
    s.out.SetLogFile(log);
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("Locked")), sms::SimPinRequired);
    s.out.SubmitPin(QStringLiteral("9753"));
    EXPECT_EQ(s.out.GetLastError(), sms::PinRefused);
    s.out.SubmitPin(QStringLiteral("8642"));
    EXPECT_EQ(s.out.GetLastError(), 0);
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("Unlocked")), 0);
    ASSERT_EQ(sim.records().size(), 1);
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_EQ(text.count("--> AT+CPIN=\"****\""), 2);
    EXPECT_FALSE(text.contains("8642"));
    EXPECT_FALSE(text.contains("9753"));
}

TEST(ModemSimPty, UnsolicitedCodesSplitAnswersAndBarePrompt)
{
    ModemSimProcess sim(
        {QStringLiteral("--urc"), QStringLiteral("--split"), QStringLiteral("--bare-prompt")});
    Sender s(sim.path());
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("One")), 0);
    EXPECT_EQ(s.out.GetMessageReference(), 0);
    EXPECT_EQ(s.send(QStringLiteral("03001234568"), QStringLiteral("Two")), 0);
    EXPECT_EQ(s.out.GetMessageReference(), 1);
    EXPECT_EQ(sim.records().size(), 2);
}

TEST(ModemSimPty, OkWithoutReferenceIsSuccessWithoutReference)
{
    ModemSimProcess sim({QStringLiteral("--no-reference")});
    Sender s(sim.path());
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("Bare OK")), sms::SuccessNoReference);
}

TEST(ModemSimPty, LongTextInPartsThroughThePort)
{
    ModemSimProcess sim;
    Sender s(sim.path());
    s.out.SetMessageType(SmsConstants().MultipartMessageType());
    const QString text = QString(160, QLatin1Char('x')) + QStringLiteral(" and more");
    EXPECT_EQ(s.send(QStringLiteral("+923001234567"), text), 0);
    const QList<QJsonObject> records = sim.records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].value(QStringLiteral("text")).toString()
                  + records[1].value(QStringLiteral("text")).toString(),
              text);
    EXPECT_EQ(s.out.GetMessageReference(), records[1].value(QStringLiteral("reference")).toInt());
}

TEST(ModemSimPty, ThreeModemsEachOnItsTerminalWithItsImsiAndItsRecords)
{
    ModemSimProcess sim({QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--imsi"),
                         QStringLiteral("410010000000008")});
    const QStringList paths = sim.paths();
    ASSERT_EQ(paths.size(), 3);
    EXPECT_EQ(paths[0], sim.path());
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(ask(paths[i], "AT").endsWith("\r\nOK\r\n"));
        EXPECT_TRUE(
            ask(paths[i], "AT+CIMI").contains("\r\n" + QByteArray::number(410010000000008LL + i) + "\r\n"));
    }
    // The last modem first: the index in each record is the modem's, not the order of arrival.
    for (int i = 2; i >= 0; --i) {
        Sender s(paths[i]);
        EXPECT_EQ(s.send(QStringLiteral("0300100000%1").arg(i), QStringLiteral("From modem %1").arg(i)), 0)
            << i;
    }
    const QList<QJsonObject> records = sim.records();
    ASSERT_EQ(records.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].value(QStringLiteral("modem")).toInt(-1), 2 - i);
        EXPECT_GT(records[i].value(QStringLiteral("at")).toInteger(), 0);
        const QList<QJsonObject> own = sim.records(i);
        ASSERT_EQ(own.size(), 1);
        EXPECT_EQ(own[0].value(QStringLiteral("destination")).toString(),
                  QStringLiteral("0300100000%1").arg(i));
        EXPECT_EQ(own[0].value(QStringLiteral("text")).toString(), QStringLiteral("From modem %1").arg(i));
    }
    // Taken one after the other: each record no earlier than the one before it.
    EXPECT_LE(records[0].value(QStringLiteral("at")).toInteger(),
              records[1].value(QStringLiteral("at")).toInteger());
    EXPECT_LE(records[1].value(QStringLiteral("at")).toInteger(),
              records[2].value(QStringLiteral("at")).toInteger());
}

TEST(ModemSimPty, EachModemOfAPoolCountsItsOwnCap)
{
    ModemSimProcess sim({QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--daily-cap"),
                         QStringLiteral("1"), QStringLiteral("--send-ms"), QStringLiteral("20")});
    ASSERT_EQ(sim.paths().size(), 2);
    {
        Sender first(sim.paths()[0]);
        Sender second(sim.paths()[1]);
        EXPECT_EQ(first.send(QStringLiteral("03001000001"), QStringLiteral("One")), 0);
        EXPECT_EQ(first.send(QStringLiteral("03001000002"), QStringLiteral("Two")), sms::CmsErrorBase + 8);
        // The other modem's SIM has sent nothing yet.
        EXPECT_EQ(second.send(QStringLiteral("03001000003"), QStringLiteral("Three")), 0);
    } // the ports closed, for ask() to open them
    // Barred, not gone: the first modem's SIM is still there.
    EXPECT_TRUE(ask(sim.paths()[0], "AT+CPIN?").contains("+CPIN: READY"));
    ASSERT_EQ(sim.records(0).size(), 2);
    EXPECT_EQ(sim.records(0)[1].value(QStringLiteral("cmsError")).toInt(), 8);
    ASSERT_EQ(sim.records(1).size(), 1);
    EXPECT_EQ(sim.records(1)[0].value(QStringLiteral("cmsError")).toInt(), 0);
}

TEST(ModemSimPty, MissingPortGivesItsCodeWithoutWaiting)
{
    ModemSimProcess sim;
    Sender s(sim.dirPath(QStringLiteral("ttyNothing")));
    s.out.setTimeouts(60000, 60000, 60000);
    EXPECT_EQ(s.send(QStringLiteral("03001234567"), QStringLiteral("Nowhere")), sms::PortNotFound);
    s.out.SubmitPin(QStringLiteral("1234"));
    EXPECT_EQ(s.out.GetLastError(), sms::PortNotFound);
    s.out.SetDevice(QString());
    s.out.Send();
    EXPECT_EQ(s.out.GetLastError(), sms::NoDevice);
}

// A host's side of the terminal, for the receiving commands GsmOut does not send.
class Terminal
{
public:
    explicit Terminal(const QString &path) : m_port(path) { m_port.open(QIODevice::ReadWrite); }
    bool isOpen() const { return m_port.isOpen(); }

    // Sends `command` and CR; everything that came up to the end of `until` (the final result by default).
    QByteArray ask(const QByteArray &command, const QByteArray &until = {})
    {
        m_port.write(command + "\r");
        m_port.waitForBytesWritten(5000);
        return until.isEmpty() ? readUntil(
                   [](const QByteArray &got) { return got.contains("\r\nOK\r\n") || got.contains("ERROR"); })
                               : readUntil([&](const QByteArray &got) { return got.contains(until); });
    }
    // What came until `count` lines start with `prefix`.
    QByteArray waitFor(const QByteArray &prefix, int count)
    {
        return readUntil([&](const QByteArray &got) { return got.count("\n" + prefix) >= count; });
    }

private:
    template<typename Done>
    QByteArray readUntil(Done done)
    {
        QByteArray got;
        const QDeadlineTimer guard(10000); // against a hang, not a measurement
        while (!done(got) && !guard.hasExpired()) {
            if (m_port.waitForReadyRead(100))
                got += m_port.readAll();
        }
        return got;
    }

    QSerialPort m_port;
};

// The lines after each header that starts with `prefix`: the PDUs of a listing or of +CDS codes.
QByteArrayList pdusAfter(const QByteArray &output, const QByteArray &prefix)
{
    QByteArrayList lines;
    for (const QByteArray &line : output.split('\n')) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    QByteArrayList out;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].startsWith(prefix))
            out << lines[i + 1];
    }
    return out;
}

TEST(ModemSimPty, MessagesFromTheInboxFileAndFolderAreAnnouncedListedAndDeleted)
{
    QTemporaryDir dir;
    const QString held = dir.filePath(QStringLiteral("inbox.jsonl"));
    ASSERT_TRUE(testsupport::writeFile(held, "{\"from\":\"+923001234560\",\"text\":\"Held\"}\n"));
    ModemSimProcess sim({QStringLiteral("--inbox"), held});
    ASSERT_FALSE(sim.path().isEmpty());
    Terminal host(sim.path());
    ASSERT_TRUE(host.isOpen());
    EXPECT_TRUE(host.ask("ATE0;+CMGF=0;+CNMI=2,1,0,0,0").endsWith("\r\nOK\r\n"));

    const QString reply = QString::fromUtf8("جی ہاں، میں کل آؤں گا۔ ").repeated(8);
    ASSERT_TRUE(sim.deliver({QJsonObject {{"from", "+923001234567"},
                                          {"text", reply},
                                          {"coding", "ucs2"},
                                          {"parts", 3},
                                          {"order", QJsonArray {2, 0, 1}}}}));
    const QByteArray announced = host.waitFor("+CMTI:", 3);
    QList<int> indexes;
    for (const QByteArray &line : announced.split('\n')) {
        QByteArray storage;
        int index = 0;
        if (at::parseNewMessageIndication(line, &storage, &index))
            indexes << index;
    }
    EXPECT_EQ(indexes, QList<int>({2, 3, 4})); // 1 holds the message of --inbox

    const QByteArray listing = host.ask("AT+CMGL=0");
    const QByteArrayList pdus = pdusAfter(listing, "+CMGL:");
    ASSERT_EQ(pdus.size(), 4) << listing.constData();
    pdu::DeliverMessage first;
    QString error;
    ASSERT_TRUE(pdu::decodeDeliver(pdus[0], &first, &error)) << error.toStdString();
    EXPECT_EQ(first.text, QStringLiteral("Held"));
    pdu::Reassembler joiner;
    pdu::DeliverMessage whole;
    const int sequences[] = {3, 1, 2};
    for (int i = 1; i < 4; ++i) {
        pdu::DeliverMessage part;
        ASSERT_TRUE(pdu::decodeDeliver(pdus[i], &part, &error)) << error.toStdString();
        EXPECT_EQ(part.concat.sequence, sequences[i - 1]);
        joiner.add(part, &whole);
    }
    EXPECT_EQ(whole.text, reply);
    EXPECT_EQ(whole.sender, QStringLiteral("+923001234567"));

    // A file it cannot take is set aside, and the modem goes on.
    EXPECT_FALSE(sim.deliver({QJsonObject {{"from", "+923001234567"}, {"txt", "misspelt"}}}));
    EXPECT_TRUE(host.ask("AT+CMGD=1").endsWith("\r\nOK\r\n"));
    EXPECT_TRUE(host.ask("AT+CMGD=0,1").endsWith("\r\nOK\r\n"));
    EXPECT_TRUE(host.ask("AT+CMGL=4").endsWith("\r\nOK\r\n"));
    const QList<QJsonObject> deleted = sim.deletions();
    ASSERT_EQ(deleted.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(deleted[i].value(QStringLiteral("index")).toInt(), i + 1);
        EXPECT_EQ(deleted[i].value(QStringLiteral("stat")).toInt(-1), 1);
        EXPECT_EQ(deleted[i].value(QStringLiteral("pdu")).toString().toLatin1(), pdus[i]);
    }
    EXPECT_TRUE(sim.records().isEmpty()); // events are no messages sent
}

TEST(ModemSimPty, StatusReportsForEachNumberAsTold)
{
    ModemSimProcess sim({QStringLiteral("--report"), QStringLiteral("923001234568:failed"),
                         QStringLiteral("--report-delay-ms"), QStringLiteral("0")});
    Terminal host(sim.path());
    ASSERT_TRUE(host.isOpen());
    EXPECT_TRUE(host.ask("ATE0;+CMGF=0;+CNMI=2,1,0,1,0").endsWith("\r\nOK\r\n"));
    QByteArray output;
    for (const char *number : {"+923001234567", "+923001234568"}) {
        pdu::SubmitRequest r;
        r.destination = QString::fromLatin1(number);
        r.text = QStringLiteral("Report, please");
        r.statusReport = true;
        const pdu::SubmitPart part = pdu::encodeSubmit(r).parts.value(0);
        ASSERT_TRUE(host.ask("AT+CMGS=" + QByteArray::number(part.tpduLength), "> ").endsWith("> "));
        output += host.ask(part.hex + "\x1a");
    }
    output += host.waitFor("+CDS:", 2 - int(output.count("\n+CDS:")));
    const QByteArrayList reports = pdusAfter(output, "+CDS:");
    ASSERT_EQ(reports.size(), 2) << output.constData();
    const int statuses[] = {0x00, 0x41};
    for (int i = 0; i < 2; ++i) {
        pdu::StatusReport report;
        QString error;
        ASSERT_TRUE(pdu::decodeStatusReport(reports[i], &report, &error)) << error.toStdString();
        EXPECT_EQ(report.messageReference, i);
        EXPECT_EQ(report.recipient, QStringLiteral("+92300123456%1").arg(7 + i));
        EXPECT_EQ(report.status, statuses[i]);
    }
}

} // namespace
