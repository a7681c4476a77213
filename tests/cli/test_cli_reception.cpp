// Delivery reports, replies and opt-outs through the real program against the modem simulator.
#include "tests/support/cliprogram.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

using testsupport::crlfLines;
using testsupport::crlfSplit;
using testsupport::ModemSimProcess;
using testsupport::numbersFrom;
using testsupport::ProgramResult;
using testsupport::readAll;
using testsupport::writeFile;

const QString kProgram = QStringLiteral(BRENVIK_SMS_BIN);

class CliReception : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    ProgramResult run(QStringList args)
    {
        if (args.first() != QLatin1String("reports"))
            args << QStringLiteral("--data-dir") << m_dir.path() << QStringLiteral("--log") << path(QStringLiteral("GsmLog.txt"));
        return testsupport::runProgram(kProgram, args, m_dir.path(), testsupport::cleanEnvironment(), 120000);
    }

    QStringList sendArgs(const QString &device, const QStringList &numbers, const QString &text = QStringLiteral("Reports please"))
    {
        EXPECT_TRUE(writeFile(path(QStringLiteral("list.txt")), crlfLines(numbers)));
        return {QStringLiteral("send"), QStringLiteral("-d"), device, QStringLiteral("-m"), text,
                QStringLiteral("-l"), path(QStringLiteral("list.txt")), QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))};
    }

    // The latest status of each number in the delivery record.
    QMap<QString, QString> statuses() const
    {
        QMap<QString, QString> out;
        const QStringList rows = crlfSplit(readAll(path(QStringLiteral("DeliveryReports.csv"))));
        for (qsizetype i = 1; i < rows.size(); ++i) {
            const QStringList f = rows.at(i).split(QLatin1Char(','));
            if (f.size() >= 5)
                out[f.at(0)] = f.at(4);
        }
        return out;
    }

    // The program as on a full disk: no file it writes may grow past 512 octets (ulimit -f, the signal
    // such a write raises ignored, so that the write fails and the program sees why).
    ProgramResult runOnAFullDisk(QStringList args)
    {
        args << QStringLiteral("--data-dir") << m_dir.path() << QStringLiteral("--log")
             << path(QStringLiteral("GsmLog.txt"));
        args.prepend(kProgram);
        args.prepend(QStringLiteral("trap '' XFSZ; ulimit -f 1 && exec \"$0\" \"$@\""));
        args.prepend(QStringLiteral("-c"));
        return testsupport::runProgram(QStringLiteral("/bin/sh"), args, m_dir.path(),
                                       testsupport::cleanEnvironment(), 120000);
    }

    QTemporaryDir m_dir;
};

TEST_F(CliReception, ReportsAfterTheRunAreMatchedToEachNumber)
{
    const QStringList numbers = numbersFrom(8100001, 50);
    const QStringList failing {numbers.at(3), numbers.at(17), numbers.at(41)};
    QStringList options {QStringLiteral("--report-delay-ms"), QStringLiteral("300")};
    for (const QString &n : failing)
        options << QStringLiteral("--report") << n + QStringLiteral(":failed");
    ModemSimProcess sim(options, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());

    const ProgramResult r = run(sendArgs(sim.path(), numbers)
                                << QStringLiteral("--report") << QStringLiteral("--wait-reports") << QStringLiteral("1"));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QMap<QString, QString> status = statuses();
    for (const QString &n : numbers)
        EXPECT_EQ(status.value(n), failing.contains(n) ? QStringLiteral("failed") : QStringLiteral("delivered")) << n.toStdString();

    const ProgramResult summary = run({QStringLiteral("reports"), QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))});
    EXPECT_EQ(summary.status, 0);
    EXPECT_EQ(summary.out, QStringLiteral("sent 50, delivered 47, failed 3, pending 0\n"));
}

TEST_F(CliReception, AMultipartMessageIsDeliveredWhenEveryPartIs)
{
    ModemSimProcess sim({QStringLiteral("--report-delay-ms"), QStringLiteral("100"), QStringLiteral("--report"),
                         QStringLiteral("03008200002:pending")},
                        path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    const QStringList numbers {QStringLiteral("03008200001"), QStringLiteral("03008200002")};
    // 100 Urdu letters need two UCS-2 parts.
    const ProgramResult r = run(sendArgs(sim.path(), numbers, QString(100, QChar(0x0628)))
                                << QStringLiteral("--multipart") << QStringLiteral("--report") << QStringLiteral("--wait-reports")
                                << QStringLiteral("0.05"));
    // The second hears only "still trying" for its parts: after the wait the record says pending.
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QMap<QString, QString> status = statuses();
    EXPECT_EQ(status.value(numbers.at(0)), QStringLiteral("delivered"));
    EXPECT_EQ(status.value(numbers.at(1)), QStringLiteral("pending"));
    // Two parts each: the first is delivered only with its second part's report.
    const QByteArray record = readAll(path(QStringLiteral("DeliveryReports.csv")));
    EXPECT_EQ(record.count("03008200001,"), 3) << record.toStdString(); // awaiting, one part, both parts
}

TEST_F(CliReception, RepliesAreKeptOnceAndAStopOptsTheSenderOut)
{
    ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    const QString urdu = QStringLiteral("آپ کا پیغام مل گیا، شکریہ۔ ہم کل آپ سے رابطہ کریں گے اور تفصیل بتائیں گے۔ ")
                             .repeated(2);
    ASSERT_TRUE(sim.deliver({
        QJsonObject {{"from", "+923001112233"}, {"text", urdu}, {"parts", 3}, {"order", QJsonArray {2, 0, 1}}},
        QJsonObject {{"from", "+923001234567"}, {"text", "  sToP \n"}},
    }));
    const ProgramResult r = run({QStringLiteral("receive"), QStringLiteral("-d"), sim.path(), QStringLiteral("--delete"),
                                 QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("reply\t+923001112233\t") + urdu)) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("opt-out\t+923001234567"))) << r.out.toStdString();
    // Deleted: exactly the four parts read.
    EXPECT_EQ(sim.deletions().size(), 4);

    const QString inbox = QString::fromUtf8(readAll(path(QStringLiteral("Inbox.csv"))));
    EXPECT_EQ(inbox.count(QStringLiteral("+923001112233")), 1);
    EXPECT_TRUE(inbox.contains(urdu));

    // Read twice (the same messages again, not deleted this time): each kept once.
    ASSERT_TRUE(sim.deliver({QJsonObject {{"from", "+923001234567"}, {"text", "  sToP \n"}}}));
    run({QStringLiteral("receive"), QStringLiteral("-d"), sim.path(), QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))});
    EXPECT_EQ(crlfSplit(readAll(path(QStringLiteral("OptOut.txt")))), QStringList({"+923001234567"}));

    // The next run skips 03001234567: the same number written the national way.
    const ProgramResult next = run(sendArgs(sim.path(), {QStringLiteral("03001234567"), QStringLiteral("03001234568")}));
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    EXPECT_TRUE(next.out.contains(QStringLiteral("03001234567\tSKIPPED (opted out)")));
    EXPECT_EQ(sim.destinations(), QStringList({"03001234568"}));
}

} // namespace

namespace {

TEST_F(CliReception, RepliesStayInTheModemUntilTheirRecordIsOnTheDisk)
{
    ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    ASSERT_TRUE(sim.deliver({QJsonObject {{"from", "+923001234567"}, {"text", "STOP"}},
                             QJsonObject {{"from", "+923001112233"}, {"text", "Ji, shukriya"}}}));
    // An inbox begun before the kind column, already past what the disk takes.
    QByteArray earlier = "\xEF\xBB\xBF"
                         "received at,from,text\r\n";
    for (int i = 10; i < 50; ++i)
        earlier += "2026-03-01T10:00:" + QByteArray::number(i) + "+05:00,+923009990000,an earlier reply\r\n";
    ASSERT_TRUE(writeFile(path(QStringLiteral("Inbox.csv")), earlier));
    const QStringList receive {
        QStringLiteral("receive"),  QStringLiteral("-d"),     sim.path(),
        QStringLiteral("--delete"), QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))};

    const ProgramResult full = runOnAFullDisk(receive);
    EXPECT_EQ(full.status, 1) << full.err.toStdString();
    EXPECT_EQ(full.err.count(QStringLiteral("not recorded")), 2) << full.err.toStdString();
    EXPECT_TRUE(sim.deletions().isEmpty()) << "deleted though not recorded";
    EXPECT_EQ(readAll(path(QStringLiteral("Inbox.csv"))), earlier);

    // Room again: the same messages are read, recorded, and only then deleted.
    const ProgramResult r = run(receive);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("opt-out\t+923001234567"))) << r.out.toStdString();
    EXPECT_EQ(sim.deletions().size(), 2);
    const QByteArray inbox = readAll(path(QStringLiteral("Inbox.csv")));
    EXPECT_TRUE(inbox.startsWith(earlier));
    EXPECT_TRUE(inbox.contains(",'+923001112233,\"Ji, shukriya\"\r\n")) << inbox.toStdString();
}

TEST_F(CliReception, AReplyLeftUnfinishedIsRecordedIncompleteAfterThePartsTimeout)
{
    const struct
    {
        const char *name;
        QStringList options;
        bool recorded;
    } cases[] = {
        {"a day by default", {}, true},
        {"three days asked", {QStringLiteral("--parts-timeout"), QStringLiteral("72")}, false},
    };
    const QString twoDaysAgo = QDateTime::currentDateTimeUtc().addDays(-2).toString(
                                   QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                               + QStringLiteral("+00:00");
    const QByteArray parts =
        "\xEF\xBB\xBF"
        "kept at,received at,from,reference,reference bits,parts,part,coding,port,data\r\n";
    const QByteArray partOne = twoDaysAgo.toUtf8() + ',' + twoDaysAgo.toUtf8()
                               + ",+923001112233,7,8,3,1,text,,Part one \r\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
        ASSERT_FALSE(sim.path().isEmpty());
        QFile::remove(path(QStringLiteral("Inbox.csv")));
        ASSERT_TRUE(writeFile(path(QStringLiteral("InboxParts.csv")), parts + partOne));
        const ProgramResult r = run(QStringList {QStringLiteral("receive"), QStringLiteral("-d"), sim.path(),
                                                 QStringLiteral("--delete"), QStringLiteral("--sent"),
                                                 path(QStringLiteral("Sent.txt"))}
                                    + c.options);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QString line = QStringLiteral("reply\t+923001112233\tPart one \tincomplete, parts 1 of 3\n");
        const QByteArray inbox = readAll(path(QStringLiteral("Inbox.csv")));
        if (c.recorded) {
            EXPECT_TRUE(r.out.contains(line)) << r.out.toStdString();
            EXPECT_TRUE(inbox.contains(",'+923001112233,Part one ,\"incomplete, parts 1 of 3\"\r\n"))
                << inbox.toStdString();
            EXPECT_EQ(readAll(path(QStringLiteral("InboxParts.csv"))), parts);
        } else {
            EXPECT_FALSE(r.out.contains(QStringLiteral("+923001112233"))) << r.out.toStdString();
            EXPECT_FALSE(inbox.contains("+923001112233"));
            EXPECT_EQ(readAll(path(QStringLiteral("InboxParts.csv"))), parts + partOne);
        }
    }
}

TEST_F(CliReception, EightBitDataIsKeptInHexAndNeverPrintedRaw)
{
    ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    // Octets that a terminal would act on, were they printed as they came.
    ASSERT_TRUE(sim.deliver(
        {QJsonObject {{"from", "+923005556677"}, {"coding", "8bit"}, {"text", "\x1b[2J\x07hi"}}}));
    const ProgramResult r = run({QStringLiteral("receive"), QStringLiteral("-d"), sim.path(),
                                 QStringLiteral("--delete"), QStringLiteral("--sent"),
                                 path(QStringLiteral("Sent.txt"))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("reply\t+923005556677\t1B5B324A076869\tbinary, 7 octets\n")))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QLatin1Char('\x1b')));
    EXPECT_EQ(sim.deletions().size(), 1);
    const QByteArray inbox = readAll(path(QStringLiteral("Inbox.csv")));
    EXPECT_TRUE(inbox.contains(",'+923005556677,1B5B324A076869,\"binary, 7 octets\"\r\n"))
        << inbox.toStdString();
}

} // namespace
