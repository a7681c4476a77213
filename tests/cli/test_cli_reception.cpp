// Delivery reports, replies and opt-outs through the real program against the modem simulator.
#include "tests/support/cliprogram.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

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

// One folder serves as data folder, working directory and home of all the records, so what one run
// of the program writes is what the next one reads. Most tests rely on this: they send, then
// receive, then look at the CSV and text files.
class CliReception : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Takes the arguments by value, since it adds to them. The list must not be empty, because its
    // first entry is taken as the command.
    ProgramResult run(QStringList args)
    {
        // The reports command is run without these two options. It finds the delivery record from
        // the --sent file, beside which the record lies.
        if (args.first() != QLatin1String("reports"))
            args << QStringLiteral("--data-dir") << m_dir.path() << QStringLiteral("--log") << path(QStringLiteral("GsmLog.txt"));
        return testsupport::runProgram(kProgram, args, m_dir.path(), testsupport::cleanEnvironment(), 120000);
    }

    // Rewrites list.txt at each call, so the last call decides what is sent. The device stands
    // right after -d, which the pool test relies on when it takes the pair out again.
    QStringList sendArgs(const QString &device, const QStringList &numbers, const QString &text = QStringLiteral("Reports please"))
    {
        EXPECT_TRUE(writeFile(path(QStringLiteral("list.txt")), crlfLines(numbers)));
        return {QStringLiteral("send"), QStringLiteral("-d"), device, QStringLiteral("-m"), text,
                QStringLiteral("-l"), path(QStringLiteral("list.txt")), QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))};
    }

    // The latest status of each number in the delivery record.
    QMap<QString, QString> statuses() const
    {
        // Rows are read from top to bottom and a later one replaces an earlier one for the same
        // number, so the map ends with the latest status. A number without a row gives an empty
        // string from value().
        QMap<QString, QString> out;
        const QStringList rows = crlfSplit(readAll(path(QStringLiteral("DeliveryReports.csv"))));
        // Row 0 holds the column names.
        for (qsizetype i = 1; i < rows.size(); ++i) {
            // A plain split is enough here: the status is the fifth field, and the quoted words,
            // which may hold commas, come after it.
            const QStringList f = rows.at(i).split(QLatin1Char(','));
            if (f.size() >= 5)
                out[f.at(0)] = f.at(4);
        }
        return out;
    }

public:
    // Lets receiveUntil, which is not a member, start the program, as run() itself is protected.
    ProgramResult runReceive(const QStringList &args) { return run(args); }

protected:
    // The program as on a full disk: no file it writes may grow past 512 octets (ulimit -f, the signal
    // such a write raises ignored, so that the write fails and the program sees why).
    ProgramResult runOnAFullDisk(QStringList args)
    {
        // The same options that run() adds. This path does not go through run(), so a change there
        // must be made here too.
        args << QStringLiteral("--data-dir") << m_dir.path() << QStringLiteral("--log")
             << path(QStringLiteral("GsmLog.txt"));
        // The three prepends work backwards, so the shell receives -c, the script, the program and
        // then its arguments. With -c the first word after the script becomes $0 and the rest $@,
        // which is how the script runs the program with its arguments unchanged.
        args.prepend(kProgram);
        // exec replaces the shell, so the exit status is the program's own. The limit and the
        // ignored signal both carry over to it.
        args.prepend(QStringLiteral("trap '' XFSZ; ulimit -f 1 && exec \"$0\" \"$@\""));
        args.prepend(QStringLiteral("-c"));
        return testsupport::runProgram(QStringLiteral("/bin/sh"), args, m_dir.path(),
                                       testsupport::cleanEnvironment(), 120000);
    }

    // Removed with all the records when the test's fixture is destroyed.
    QTemporaryDir m_dir;
};

TEST_F(CliReception, ReportsAfterTheRunAreMatchedToEachNumber)
{
    const QStringList numbers = numbersFrom(8100001, 50);
    // Spread over the list, so that reports matched to a neighbouring number would be noticed.
    const QStringList failing {numbers.at(3), numbers.at(17), numbers.at(41)};
    // Reports come 300 ms after their message, so many are still on their way when the last number
    // goes out. The wait at the end of the run has to collect them.
    QStringList options {QStringLiteral("--report-delay-ms"), QStringLiteral("300")};
    for (const QString &n : failing)
        options << QStringLiteral("--report") << n + QStringLiteral(":failed");
    ModemSimProcess sim(options, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());

    const ProgramResult r = run(sendArgs(sim.path(), numbers)
                                << QStringLiteral("--report") << QStringLiteral("--wait-reports") << QStringLiteral("1"));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QMap<QString, QString> status = statuses();
    // Checks each of the fifty by itself. Totals alone would still be right if two numbers had
    // swapped their reports.
    for (const QString &n : numbers)
        EXPECT_EQ(status.value(n), failing.contains(n) ? QStringLiteral("failed") : QStringLiteral("delivered")) << n.toStdString();

    const ProgramResult summary = run({QStringLiteral("reports"), QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))});
    EXPECT_EQ(summary.status, 0);
    // 50 - 3 = 47. The match is exact, line break included, as scripts may read this line.
    EXPECT_EQ(summary.out, QStringLiteral("sent 50, delivered 47, failed 3, pending 0\n"));
}

TEST_F(CliReception, AMultipartMessageIsDeliveredWhenEveryPartIs)
{
    // The second number's reports say that the network is still trying, which must not be taken as
    // a final result.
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
    // Each number has one status although its message went out in two parts. A part in UCS-2 holds
    // 67 characters, so the 100 letters split into 67 and 33.
    const QMap<QString, QString> status = statuses();
    EXPECT_EQ(status.value(numbers.at(0)), QStringLiteral("delivered"));
    EXPECT_EQ(status.value(numbers.at(1)), QStringLiteral("pending"));
    // Two parts each: the first is delivered only with its second part's report.
    const QByteArray record = readAll(path(QStringLiteral("DeliveryReports.csv")));
    // The record grows by a row for each change and keeps the earlier ones, which is why its rows
    // can be counted.
    EXPECT_EQ(record.count("03008200001,"), 3) << record.toStdString(); // awaiting, one part, both parts
}

TEST_F(CliReception, RepliesAreKeptOnceAndAStopOptsTheSenderOut)
{
    ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    // Non-Latin text with its own punctuation, long enough to need several parts, so a fault in
    // joining or in the character set would change it visibly.
    const QString urdu = QStringLiteral("آپ کا پیغام مل گیا، شکریہ۔ ہم کل آپ سے رابطہ کریں گے اور تفصیل بتائیں گے۔ ")
                             .repeated(2);
    // The last of the three parts arrives first, so the reply must be put together by part number
    // and not by arrival. The stop has mixed case, spaces and a line break around it, none of
    // which may keep it from being recognised.
    ASSERT_TRUE(sim.deliver({
        QJsonObject {{"from", "+923001112233"}, {"text", urdu}, {"parts", 3}, {"order", QJsonArray {2, 0, 1}}},
        QJsonObject {{"from", "+923001234567"}, {"text", "  sToP \n"}},
    }));
    const ProgramResult r = run({QStringLiteral("receive"), QStringLiteral("-d"), sim.path(), QStringLiteral("--delete"),
                                 QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // The whole text on one line shows that the parts were joined in the right order before
    // anything was printed.
    EXPECT_TRUE(r.out.contains(QStringLiteral("reply\t+923001112233\t") + urdu)) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("opt-out\t+923001234567"))) << r.out.toStdString();
    // Deleted: exactly the four parts read.
    EXPECT_EQ(sim.deletions().size(), 4);

    const QString inbox = QString::fromUtf8(readAll(path(QStringLiteral("Inbox.csv"))));
    // Three parts make one row, not three.
    EXPECT_EQ(inbox.count(QStringLiteral("+923001112233")), 1);
    EXPECT_TRUE(inbox.contains(urdu));

    // Read twice (the same messages again, not deleted this time): each kept once.
    ASSERT_TRUE(sim.deliver({QJsonObject {{"from", "+923001234567"}, {"text", "  sToP \n"}}}));
    // Without --delete the message stays in the modem, so a later receive can meet it again.
    run({QStringLiteral("receive"), QStringLiteral("-d"), sim.path(), QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))});
    // A second stop from the same number adds no second line.
    EXPECT_EQ(crlfSplit(readAll(path(QStringLiteral("OptOut.txt")))), QStringList({"+923001234567"}));

    // The next run skips 03001234567: the same number written the national way.
    const ProgramResult next = run(sendArgs(sim.path(), {QStringLiteral("03001234567"), QStringLiteral("03001234568")}));
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    EXPECT_TRUE(next.out.contains(QStringLiteral("03001234567\tSKIPPED (opted out)")));
    // The exact list: the opted-out number got nothing and its neighbour was still served.
    EXPECT_EQ(sim.destinations(), QStringList({"03001234568"}));
}

// Polls `receive` (each of `runs` in turn) until `done` holds or the tries run out: the simulator's
// reports come on its own clock.
template<typename Done>
bool receiveUntil(CliReception &t, const QList<QStringList> &runs, Done done)
{
    // Sixty tries with 250 ms between them give at least 15 s, well over the 4 s report delay that
    // the callers ask of the simulator.
    for (int attempt = 0; attempt < 60; ++attempt) {
        // Every command runs before the condition is tested, so with two modems both are read in
        // each round.
        for (const QStringList &args : runs)
            t.runReceive(args);
        if (done())
            return true;
        QThread::msleep(250);
    }
    // Only reports that time ran out. The caller prints the record, which tells more about what
    // was missing.
    return false;
}

TEST_F(CliReception, ReportsThatComeAfterTheRunAreKeptForALaterReceive)
{
    // Every report comes well after the run without --wait-reports has ended.
    ModemSimProcess sim({QStringLiteral("--report-delay-ms"), QStringLiteral("4000"),
                         QStringLiteral("--report"), QStringLiteral("03008300002:failed")},
                        path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    const QStringList numbers = numbersFrom(8300001, 3);
    // No --wait-reports, so the run ends while the reports are still to come and they have to wait
    // in the modem.
    const ProgramResult r = run(sendArgs(sim.path(), numbers) << QStringLiteral("--report"));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // The warning that AModemThatKeepsNoReportsIsNamedOnceAtTheEnd looks for. This modem does
    // store reports, so it must not appear.
    EXPECT_FALSE(r.err.contains(QStringLiteral("would not keep"))) << r.err.toStdString();

    const QStringList receive {
        QStringLiteral("receive"),  QStringLiteral("-d"),     sim.path(),
        QStringLiteral("--delete"), QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))};
    // Waits until no number is pending. A number with no row gives an empty string, which ends the
    // wait too but then fails the exact comparisons below.
    const bool reported = receiveUntil(*this, {receive}, [&] {
        const QMap<QString, QString> s = statuses();
        return s.value(numbers.at(0)) != QLatin1String("pending")
               && s.value(numbers.at(1)) != QLatin1String("pending")
               && s.value(numbers.at(2)) != QLatin1String("pending");
    });
    EXPECT_TRUE(reported) << readAll(path(QStringLiteral("DeliveryReports.csv"))).toStdString();
    const QMap<QString, QString> status = statuses();
    EXPECT_EQ(status.value(numbers.at(0)), QStringLiteral("delivered"));
    EXPECT_EQ(status.value(numbers.at(1)), QStringLiteral("failed"));
    EXPECT_EQ(status.value(numbers.at(2)), QStringLiteral("delivered"));
}

TEST_F(CliReception, ReportsAfterARunOfThePoolAreMatchedToTheirModemByReceive)
{
    // One simulator offers two ports, so the messages of the pool's run are spread over two
    // modems, each with its own reports.
    ModemSimProcess sim({QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--report-delay-ms"),
                         QStringLiteral("4000")},
                        path(QStringLiteral("record.jsonl")));
    ASSERT_EQ(sim.paths().size(), 2);
    // The data folder's pool: its runs keep each message under the modem's name.
    const QString ini = path(QStringLiteral("modems.ini"));
    // The run knows these modems by their section names, while receive below is given ports. The
    // reports match only if receive finds the name of its port in this file.
    ASSERT_TRUE(writeFile(ini, QStringLiteral("[modem-1]\nport=%1\n\n[modem-2]\nport=%2\n")
                                   .arg(sim.paths().at(0), sim.paths().at(1))
                                   .toUtf8()));
    QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QStringList numbers = numbersFrom(8600001, 4);
    QStringList args = sendArgs(sim.path(), numbers);
    // The order of these two lines matters. The device is found by its place after -d, so it has
    // to go first. With -d already gone, indexOf would give -1 and position 0, the word send,
    // would be removed.
    args.removeAt(args.indexOf(QStringLiteral("-d")) + 1);
    args.removeAll(QStringLiteral("-d"));
    const ProgramResult r = run(args << QStringLiteral("--pool") << ini << QStringLiteral("--report"));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    QList<QStringList> receives;
    // A receive for each port, since a report waits in the modem that sent the message.
    for (const QString &port : sim.paths())
        receives << QStringList {QStringLiteral("receive"), QStringLiteral("-d"), port, QStringLiteral("--delete"),
                                 QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))};
    const bool reported = receiveUntil(*this, receives, [&] {
        const QMap<QString, QString> s = statuses();
        // Asks for delivered and not merely for something other than pending, so a number without
        // a row keeps the loop going.
        return std::all_of(numbers.cbegin(), numbers.cend(),
                           [&](const QString &n) { return s.value(n) == QLatin1String("delivered"); });
    });
    EXPECT_TRUE(reported) << readAll(path(QStringLiteral("DeliveryReports.csv"))).toStdString();
}

TEST_F(CliReception, AModemThatKeepsNoReportsIsNamedOnceAtTheEnd)
{
    ModemSimProcess sim(
        {QStringLiteral("--no-stored-reports"), QStringLiteral("--report-delay-ms"), QStringLiteral("4000")},
        path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    // Three messages ask for reports, so a warning given at each message would be counted three
    // times below.
    const ProgramResult r = run(sendArgs(sim.path(), numbersFrom(8400001, 3)) << QStringLiteral("--report"));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QStringLiteral("would not keep delivery reports")), 1) << r.err.toStdString();
    // The port is named, so that an operator with several modems knows which one is meant.
    EXPECT_TRUE(r.err.contains(sim.path())) << r.err.toStdString();
    // Said among the closing lines, just before the summary.
    EXPECT_LT(r.err.indexOf(QStringLiteral("would not keep")),
              r.err.indexOf(QStringLiteral("brenvik-sms: sent 3,")));
    // Losing the reports is no reason to stop: all three messages still go out.
    EXPECT_EQ(sim.destinations().size(), 3);
}

// One set-up for the test below. The name ends up in the test's own name, the other two fields
// choose how the program is run.
struct ReplyCase
{
    const char *name;
    int modems;
    bool report;
};

// GoogleTest finds this by argument type and then prints the name instead of the raw bytes of the
// struct. It has to stay in the namespace of ReplyCase to be found.
void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

// CliReception is already a test class, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class CliReplyDuringRun : public CliReception, public ::testing::WithParamInterface<ReplyCase>
{};

TEST_P(CliReplyDuringRun, AStopThatComesDuringTheRunLeavesItsNumberUnsent)
{
    const ReplyCase c = GetParam();
    const QStringList numbers = numbersFrom(8500001, 20);
    // Number 15 of 20, 03008500015. The stop comes after the third message, which gives the
    // program time to read it before this number's turn, in the pool as well.
    const QString stopping = numbers.at(14);
    // The reply comes from the number written the international way, after the third message.
    ModemSimProcess sim({QStringLiteral("--count"), QString::number(c.modems),
                         QStringLiteral("--reply-after"),
                         QStringLiteral("3:+92") + stopping.mid(1) + QStringLiteral(":Stop")},
                        path(QStringLiteral("record.jsonl")));
    // Fatal, as the loop below reads the other ports from this list.
    ASSERT_EQ(sim.paths().size(), c.modems);
    QStringList args = sendArgs(sim.path(), numbers);
    // Starts at 1 because sendArgs has already named the first port. Repeating -d makes the run
    // use the modems together.
    for (qsizetype i = 1; i < sim.paths().size(); ++i)
        args << QStringLiteral("-d") << sim.paths().at(i);
    if (c.report)
        args << QStringLiteral("--report");
    const ProgramResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    EXPECT_TRUE(r.out.contains(stopping + QStringLiteral("\tSKIPPED (opted out)"))) << r.out.toStdString();
    // The stopped number counts as skipped. If it were counted as left, the run would look
    // unfinished.
    EXPECT_TRUE(r.err.contains(QStringLiteral("left 0."))) << r.err.toStdString();
    // The nineteen others. The list ascends and its numbers are equally long, so it is already in
    // the order that sort gives and can be compared with the sorted results.
    QStringList expected = numbers;
    expected.removeAll(stopping);
    QStringList sent = sim.destinations();
    // Each of the others once; a pool sends them in no fixed order.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, expected);
    // The number is stored as the sender wrote it, with +92 in place of the leading 0.
    EXPECT_EQ(crlfSplit(readAll(path(QStringLiteral("OptOut.txt")))),
              QStringList({QStringLiteral("+92") + stopping.mid(1)}));
    const QString inbox = QString::fromUtf8(readAll(path(QStringLiteral("Inbox.csv"))));
    // A single row: the reply must not be recorded twice because it came while messages were going
    // out.
    EXPECT_EQ(inbox.count(QStringLiteral("+92") + stopping.mid(1)), 1) << inbox.toStdString();
    EXPECT_TRUE(inbox.contains(QStringLiteral("Stop"))) << inbox.toStdString();
    // The record must not hold the stopped number, as that would claim it had received the
    // message.
    QStringList recorded = crlfSplit(readAll(path(QStringLiteral("Sent.txt"))));
    recorded.removeAll(QString());
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, expected);
}

// The three cases cover one modem with and without reports, and two modems sending together.
INSTANTIATE_TEST_SUITE_P(Runs, CliReplyDuringRun,
                         ::testing::Values(ReplyCase {"OneModem", 1, false},
                                           ReplyCase {"OneModemWithReports", 1, true},
                                           ReplyCase {"Pool", 2, true}),
                         [](const ::testing::TestParamInfo<ReplyCase> &info) {
                             // Becomes the last part of the test's name, so the names above must
                             // be unique and made of letters and digits.
                             return std::string(info.param.name);
                         });

} // namespace

namespace {

// Bytes that would drive a terminal or break the one-line-per-item form: controls (C0, DEL, C1),
// line and paragraph separators and direction controls, anywhere but the tabs and line ends of the
// form itself.
QString rawControlsIn(const QString &text)
{
    QStringList found;
    for (const QChar c : text) {
        // Works on single UTF-16 units, which is enough because the characters looked for here
        // each fit in one.
        const char16_t u = c.unicode();
        // A carriage return is not exempt. A caller whose output has CR LF line ends must take the
        // CR out first, as the CSV test does.
        if (u == u'\t' || u == u'\n')
            continue;
        // Other_Control takes in C0, DEL and C1, for example U+001B. Other_Format takes in the
        // direction controls, such as U+202E, which shows the text after it from right to left.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            found << QStringLiteral("U+%1").arg(uint(u), 4, 16, QLatin1Char('0'));
    }
    // An empty result means that nothing was found. Otherwise a failed comparison prints the
    // characters themselves, such as U+001b U+0007.
    return found.join(QLatin1Char(' '));
}

} // namespace

TEST_F(CliReception, AHostileReplyIsOneEscapedLineAndForgesNothing)
{
    ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    // The text tries to set the terminal's title, to pass for an opt-out line and a second reply,
    // to cut the text short with NUL and to reverse its direction. NUL is added on its own because
    // \x00 inside the literal would take the letters a and f of the next word as further hex
    // digits.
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
    // Two messages, two lines. A line break let through from the text would make more.
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(QLatin1Char('\n')));
    // Both lines must have exactly three fields. A tab passed on as it came would add a fourth and
    // shift what a script reads.
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^reply\t[^\t]+\t[^\t]*$"))).size(), 2)
        << r.out.toStdString();
    // The word may occur inside the reply, but the line that holds it must still begin with reply.
    EXPECT_TRUE(lines.filter(QStringLiteral("opt-out")).size() == 1 && lines.first().startsWith("reply\t"))
        << "the forged line stays inside the reply: " << r.out.toStdString();
    // Plain text is printed without quotes, so the quoted form in the next check marks a text that
    // had to be escaped.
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
    // The number has to be in the sent record, as reports shows only the messages of the record it
    // is given.
    ASSERT_TRUE(writeFile(path(QStringLiteral("Sent.txt")), "03001234567\r\n"));
    // The record is written by hand, with a quoted field that holds ESC, BEL, a line break and a
    // tab. Reading it takes a CSV parser that lets a quoted field run over a line end.
    ASSERT_TRUE(writeFile(path(QStringLiteral("DeliveryReports.csv")),
                          "number,device,references,sent at,status,status in words,reported at\r\n"
                          "03001234567,gateway,7,2026-03-01T12:00:00+05:00,failed,"
                          "\"\x1b]0;owned\x07\nfailed\tforged\",2026-03-01T12:00:05+05:00\r\n"));
    const ProgramResult r = run({QStringLiteral("reports"), QStringLiteral("--csv"), QStringLiteral("--sent"),
                                 path(QStringLiteral("Sent.txt"))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Split at CR LF, the row end of the form, so a bare LF inside a field would not change the
    // count of one heading and one row.
    const QStringList rows = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(rows.at(1).contains(QStringLiteral("\\x1b]0;owned\\x07\\nfailed\\tforged")))
        << r.out.toStdString();
    // The CR of the row ends is removed first, since rawControlsIn would report it. It lets LF and
    // tab pass, so the check above is the one that shows those two were escaped.
    EXPECT_EQ(rawControlsIn(QString(r.out).remove(QLatin1Char('\r'))), QString());
}

// Two campaigns' sent records beside one delivery record: each counts its own messages only.
TEST_F(CliReception, ReportsCountTheMessagesOfTheSentRecordNamed)
{
    // Two ways of writing a number in one file. The second must match a delivery row whatever form
    // the row has.
    ASSERT_TRUE(writeFile(path(QStringLiteral("Sent-a.txt")), "03001110001\r\n+923001110002\r\n"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("Sent-b.txt")), "03002220001\r\n"));
    // The apostrophe before +92 keeps a spreadsheet from reading the field as a formula, and it
    // has to be dropped before numbers are compared. The last row's number is in neither sent
    // record, so it must be counted in neither.
    ASSERT_TRUE(writeFile(path(QStringLiteral("DeliveryReports.csv")),
                          "number,device,references,sent at,status,status in words,reported at\r\n"
                          "03001110001,COM3,7,2026-03-01T12:00:00+05:00,delivered,Delivered,2026-03-01T12:00:05+05:00\r\n"
                          "'+923001110002,COM3,8,2026-03-01T12:00:01+05:00,failed,Failed,2026-03-01T12:00:06+05:00\r\n"
                          "03002220001,COM3,9,2026-03-02T12:00:00+05:00,pending,Awaiting report,\r\n"
                          "03009990001,COM3,10,2026-03-02T12:00:01+05:00,delivered,Delivered,2026-03-02T12:00:09+05:00\r\n"));
    const struct
    {
        const char *sent;
        const char *says;
        // Data rows only; the check adds one for the heading.
        int csvRows;
    } cases[] = {
        {"Sent-a.txt", "sent 2, delivered 1, failed 1, pending 0\n", 2},
        {"Sent-b.txt", "sent 1, delivered 0, failed 0, pending 1\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent);
        const QString sent = path(QString::fromLatin1(c.sent));
        const ProgramResult r = run({QStringLiteral("reports"), QStringLiteral("--sent"), sent});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, QString::fromLatin1(c.says));
        const ProgramResult csv = run({QStringLiteral("reports"), QStringLiteral("--csv"), QStringLiteral("--sent"), sent});
        ASSERT_EQ(csv.status, 0) << csv.err.toStdString();
        // The CSV must hold the rows that the summary counted: 2 + 1 for the first record and 1 +
        // 1 for the second.
        EXPECT_EQ(csv.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).size(), c.csvRows + 1) << csv.out.toStdString();
    }
    // A record that is not there is refused by name. Printing a count of nothing would look like a
    // campaign without messages.
    const ProgramResult missing = run({QStringLiteral("reports"), QStringLiteral("--sent"), path(QStringLiteral("Sent-c.txt"))});
    EXPECT_EQ(missing.status, 2) << missing.err.toStdString();
    EXPECT_TRUE(missing.err.contains(QStringLiteral("Sent-c.txt"))) << missing.err.toStdString();
    EXPECT_TRUE(missing.out.isEmpty());
}

TEST_F(CliReception, AnEmptyStopWordFileIsRefusedByItsName)
{
    // A comment and a blank line, so the file is there but gives no stop word. Going on would mean
    // that no reply could opt its sender out.
    ASSERT_TRUE(writeFile(path(QStringLiteral("optout-words.txt")), "# stop words, one a line\r\n\r\n"));
    ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    // A stop is waiting in the modem. It must not be read and passed over while there are no words
    // to recognise it by.
    ASSERT_TRUE(sim.deliver({QJsonObject {{"from", "+923001234567"}, {"text", "STOP"}}}));
    // The program prints the path with the system's own separators, so the expected text is
    // converted to match on Windows.
    const QString file = QDir::toNativeSeparators(path(QStringLiteral("optout-words.txt")));

    const ProgramResult r = run({QStringLiteral("receive"), QStringLiteral("-d"), sim.path(),
                                 QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(file)) << r.err.toStdString();
    // Nothing is printed for the waiting message, so the refusal came before any reply was
    // handled.
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();

    const ProgramResult s = run(sendArgs(sim.path(), {QStringLiteral("03001234568")})
                                << QStringLiteral("--report"));
    EXPECT_EQ(s.status, 2) << s.err.toStdString();
    EXPECT_TRUE(s.err.contains(file)) << s.err.toStdString();
    // With --report the run also has a delivery record to open. The message must name the word
    // file and not blame that record.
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
    // The first key is spelt with an underscore where the second has a hyphen. An unknown key must
    // stop the command and not be passed over.
    ASSERT_TRUE(writeFile(path(QStringLiteral("numbers.ini")), "country_code=44\ntrunk-prefix=0\n"));
    const ProgramResult s = run(sendArgs(sim.path(), {QStringLiteral("07700900123")}));
    EXPECT_EQ(s.status, 2) << s.err.toStdString();
    // The file and the key are both named, so that the operator can find the misspelt line.
    EXPECT_TRUE(s.err.contains(QStringLiteral("numbers.ini"))
                && s.err.contains(QStringLiteral("country_code")))
        << s.err.toStdString();
    EXPECT_TRUE(sim.destinations().isEmpty());

#ifdef Q_OS_UNIX
    // A pipe in its place would hold both commands for ever.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("numbers.ini"))));
    // mkfifo fails if the path exists, hence the removal before it. Nothing opens the pipe for
    // writing, so an ordinary open for reading would wait.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("numbers.ini"))).constData(), 0600), 0);
    const ProgramResult again = run(sendArgs(sim.path(), {QStringLiteral("07700900123")}));
    EXPECT_EQ(again.status, 2) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains(QStringLiteral("not a regular file"))) << again.err.toStdString();
    // receive reads the number plan as well, since it decides which number a stop belongs to, so
    // it must refuse the pipe in the same way.
    const ProgramResult r = run({QStringLiteral("receive"), QStringLiteral("-d"), sim.path(),
                                 QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("numbers.ini"))) << r.err.toStdString();
    EXPECT_TRUE(sim.destinations().isEmpty());
#endif
}

TEST_F(CliReception, RepliesStayInTheModemUntilTheirRecordIsOnTheDisk)
{
    ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    // The second text has a comma in it, so its row in the inbox must be quoted, as the last check
    // shows.
    ASSERT_TRUE(sim.deliver({QJsonObject {{"from", "+923001234567"}, {"text", "STOP"}},
                             QJsonObject {{"from", "+923001112233"}, {"text", "Ji, shukriya"}}}));
    // An inbox begun before the kind column, already past what the disk takes.
    QByteArray earlier = "\xEF\xBB\xBF"
                         "received at,from,text\r\n";
    // Counting from 10 to 49 keeps the seconds at two digits. The forty rows of 58 octets make
    // 2320, well over the limit of 512, so no further row can be added. The test itself has no
    // such limit and can write the file.
    for (int i = 10; i < 50; ++i)
        earlier += "2026-03-01T10:00:" + QByteArray::number(i) + "+05:00,+923009990000,an earlier reply\r\n";
    ASSERT_TRUE(writeFile(path(QStringLiteral("Inbox.csv")), earlier));
    const QStringList receive {
        QStringLiteral("receive"),  QStringLiteral("-d"),     sim.path(),
        QStringLiteral("--delete"), QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))};

    const ProgramResult full = runOnAFullDisk(receive);
    EXPECT_EQ(full.status, 1) << full.err.toStdString();
    // Once for each of the two messages, so that neither is lost without a word.
    EXPECT_EQ(full.err.count(QStringLiteral("not recorded")), 2) << full.err.toStdString();
    // The rule under test: the modem's copy is deleted only after the record is written, because
    // until then it is the only copy.
    EXPECT_TRUE(sim.deletions().isEmpty()) << "deleted though not recorded";
    // The failed attempt must not leave half a row or a shortened file behind.
    EXPECT_EQ(readAll(path(QStringLiteral("Inbox.csv"))), earlier);

    // Room again: the same messages are read, recorded, and only then deleted.
    const ProgramResult r = run(receive);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("opt-out\t+923001234567"))) << r.out.toStdString();
    // Both messages were still in the modem and are deleted now that they are recorded.
    EXPECT_EQ(sim.deletions().size(), 2);
    const QByteArray inbox = readAll(path(QStringLiteral("Inbox.csv")));
    // The old rows and their shorter heading stay as they were, and the new rows are added after
    // them.
    EXPECT_TRUE(inbox.startsWith(earlier));
    // The apostrophe keeps a spreadsheet from treating the number as a formula, and the quotes
    // keep the comma inside its field.
    EXPECT_TRUE(inbox.contains(",'+923001112233,\"Ji, shukriya\"\r\n")) << inbox.toStdString();
}

TEST_F(CliReception, AReplyLeftUnfinishedIsRecordedIncompleteAfterThePartsTimeout)
{
    const struct
    {
        const char *name;
        QStringList options;
        // Whether the waiting part, two days old, is past the time limit of this case.
        bool recorded;
    } cases[] = {
        {"a day by default", {}, true},
        {"three days asked", {QStringLiteral("--parts-timeout"), QStringLiteral("72")}, false},
    };
    // Two days are 48 hours: past the default of a day, within the 72 hours of the second case. It
    // is reckoned from the real clock, because the program compares it with the present time.
    const QString twoDaysAgo = QDateTime::currentDateTimeUtc().addDays(-2).toString(
                                   QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                               + QStringLiteral("+00:00");
    const QByteArray parts =
        "\xEF\xBB\xBF"
        "kept at,received at,from,reference,reference bits,parts,part,coding,port,data,sender kind\r\n";
    // Part 1 of 3, with reference 7 of 8 bits, kept by an earlier run. The row stops after its
    // data, one field short of the heading, and must still be read. The space at the end belongs
    // to the text and has to survive.
    const QByteArray partOne = twoDaysAgo.toUtf8() + ',' + twoDaysAgo.toUtf8()
                               + ",+923001112233,7,8,3,1,text,,Part one \r\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
        ASSERT_FALSE(sim.path().isEmpty());
        // The first case leaves a row in the inbox, which would make the second case's check for
        // no row fail.
        QFile::remove(path(QStringLiteral("Inbox.csv")));
        ASSERT_TRUE(writeFile(path(QStringLiteral("InboxParts.csv")), parts + partOne));
        // No message is waiting in the modem. The time limit must be applied to the parts on file
        // even when nothing new arrives.
        const ProgramResult r = run(QStringList {QStringLiteral("receive"), QStringLiteral("-d"), sim.path(),
                                                 QStringLiteral("--delete"), QStringLiteral("--sent"),
                                                 path(QStringLiteral("Sent.txt"))}
                                    + c.options);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        // A fourth field is added for an incomplete reply, so a script can tell it from a whole
        // one.
        const QString line = QStringLiteral("reply\t+923001112233\tPart one \tincomplete, parts 1 of 3\n");
        const QByteArray inbox = readAll(path(QStringLiteral("Inbox.csv")));
        if (c.recorded) {
            EXPECT_TRUE(r.out.contains(line)) << r.out.toStdString();
            EXPECT_TRUE(inbox.contains(",'+923001112233,Part one ,\"incomplete, parts 1 of 3\"\r\n"))
                << inbox.toStdString();
            // Back to the heading alone: a part that has moved to the inbox must not be recorded
            // again by the next receive.
            EXPECT_EQ(readAll(path(QStringLiteral("InboxParts.csv"))), parts);
        } else {
            EXPECT_FALSE(r.out.contains(QStringLiteral("+923001112233"))) << r.out.toStdString();
            EXPECT_FALSE(inbox.contains("+923001112233"));
            // Within the limit the file is left untouched, so the missing parts can still complete
            // the reply.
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
    // The octets in order: 1B 5B 32 4A clears a terminal's screen, 07 rings its bell, 68 69 is hi.
    // That makes seven, and the extra field tells a script that the text is hex and not words.
    EXPECT_TRUE(r.out.contains(QStringLiteral("reply\t+923005556677\t1B5B324A076869\tbinary, 7 octets\n")))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QLatin1Char('\x1b')));
    // Binary data counts as recorded like any other reply, so it is deleted from the modem.
    EXPECT_EQ(sim.deletions().size(), 1);
    const QByteArray inbox = readAll(path(QStringLiteral("Inbox.csv")));
    // The note has a comma and is therefore quoted, while the hex digits need no quotes.
    EXPECT_TRUE(inbox.contains(",'+923005556677,1B5B324A076869,\"binary, 7 octets\"\r\n"))
        << inbox.toStdString();
}
