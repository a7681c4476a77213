// Delivery reports, replies and opt-outs through the real program against the modem simulator.
#include "tests/support/cliprogram.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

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

// Bytes that would drive a terminal or break the one-line-per-item form: controls (C0, DEL, C1),
// line and paragraph separators and direction controls, anywhere but the tabs and line ends of the
// form itself.
QString rawControlsIn(const QString &text)
{
    QStringList found;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n')
            continue;
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            found << QStringLiteral("U+%1").arg(uint(u), 4, 16, QLatin1Char('0'));
    }
    return found.join(QLatin1Char(' '));
}

} // namespace

TEST_F(CliReception, AHostileReplyIsOneEscapedLineAndForgesNothing)
{
    ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    const QString hostile = QStringLiteral(
                                "\x1b]0;owned\x07hello\nopt-out\t+923001112233\r\nreply\t+1\tforged\t")
                            + QChar(0) + QStringLiteral("after the NUL\u2028\u202Eevil\x1b[2J");
    ASSERT_TRUE(sim.deliver({
        QJsonObject {{"from", "+923001112233"}, {"text", hostile}, {"coding", "ucs2"}},
        QJsonObject {{"from", "+923004445566"}, {"text", "Thanks"}},
    }));
    const ProgramResult r = run({QStringLiteral("receive"), QStringLiteral("-d"), sim.path(),
                                 QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // One line an item, each with the fields of its kind, nothing raw.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(QLatin1Char('\n')));
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^reply\t[^\t]+\t[^\t]*$"))).size(), 2)
        << r.out.toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("opt-out")).size() == 1 && lines.first().startsWith("reply\t"))
        << "the forged line stays inside the reply: " << r.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("reply\t+923004445566\tThanks"))) << r.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("reply\t+923001112233\t\"\\x1b]0;owned\\x07hello\\nopt-out\\t+"
                                              "923001112233\\r\\nreply\\t+1\\tforged\\t"
                                              "\\x00after the NUL\\u2028\\u202eevil\\x1b[2J\"")))
        << r.out.toStdString();
    EXPECT_EQ(rawControlsIn(r.out), QString());
    EXPECT_EQ(rawControlsIn(r.err), QString());
    // Not a stop, and no forged opt-out either.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("OptOut.txt"))));
}

TEST_F(CliReception, ReportWordsFromTheRecordAreEscapedInItsCsv)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("Sent.txt")), "03001234567\r\n"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("DeliveryReports.csv")),
                          "number,device,references,sent at,status,status in words,reported at\r\n"
                          "03001234567,gateway,7,2026-03-01T12:00:00+05:00,failed,"
                          "\"\x1b]0;owned\x07\nfailed\tforged\",2026-03-01T12:00:05+05:00\r\n"));
    const ProgramResult r = run({QStringLiteral("reports"), QStringLiteral("--csv"), QStringLiteral("--sent"),
                                 path(QStringLiteral("Sent.txt"))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList rows = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(rows.at(1).contains(QStringLiteral("\\x1b]0;owned\\x07\\nfailed\\tforged")))
        << r.out.toStdString();
    EXPECT_EQ(rawControlsIn(QString(r.out).remove(QLatin1Char('\r'))), QString());
}

TEST_F(CliReception, AnEmptyStopWordFileIsRefusedByItsName)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("optout-words.txt")), "# stop words, one a line\r\n\r\n"));
    ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    ASSERT_TRUE(sim.deliver({QJsonObject {{"from", "+923001234567"}, {"text", "STOP"}}}));
    const QString file = QDir::toNativeSeparators(path(QStringLiteral("optout-words.txt")));

    const ProgramResult r = run({QStringLiteral("receive"), QStringLiteral("-d"), sim.path(),
                                 QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(file)) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();

    const ProgramResult s = run(sendArgs(sim.path(), {QStringLiteral("03001234568")})
                                << QStringLiteral("--report"));
    EXPECT_EQ(s.status, 2) << s.err.toStdString();
    EXPECT_TRUE(s.err.contains(file)) << s.err.toStdString();
    EXPECT_FALSE(s.err.contains(QStringLiteral("delivery record"))) << s.err.toStdString();
    EXPECT_TRUE(sim.destinations().isEmpty());
}

TEST_F(CliReception, AFaultyNumberPlanFileStopsSendAndReceive)
{
    ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    // The operator is in the United Kingdom; a misspelt key would leave Pakistan's plan in force and
    // 07700900123 would no longer be the opted-out +447700900123.
    ASSERT_TRUE(writeFile(path(QStringLiteral("OptOut.txt")), "+447700900123\r\n"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("numbers.ini")), "country_code=44\ntrunk-prefix=0\n"));
    const ProgramResult s = run(sendArgs(sim.path(), {QStringLiteral("07700900123")}));
    EXPECT_EQ(s.status, 2) << s.err.toStdString();
    EXPECT_TRUE(s.err.contains(QStringLiteral("numbers.ini"))
                && s.err.contains(QStringLiteral("country_code")))
        << s.err.toStdString();
    EXPECT_TRUE(sim.destinations().isEmpty());

#ifdef Q_OS_UNIX
    // A pipe in its place would hold both commands for ever.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("numbers.ini"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("numbers.ini"))).constData(), 0600), 0);
    const ProgramResult again = run(sendArgs(sim.path(), {QStringLiteral("07700900123")}));
    EXPECT_EQ(again.status, 2) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains(QStringLiteral("not a regular file"))) << again.err.toStdString();
    const ProgramResult r = run({QStringLiteral("receive"), QStringLiteral("-d"), sim.path(),
                                 QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("numbers.ini"))) << r.err.toStdString();
    EXPECT_TRUE(sim.destinations().isEmpty());
#endif
}
