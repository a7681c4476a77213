// keywords.ini through the real program against the modem simulator: stops, starts and help asked for,
// their replies sent back once, every change of the opt-out list logged, and the lists an operator
// brings imported and exported.
#include "tests/support/cliprogram.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

using testsupport::crlfLines;
using testsupport::crlfSplit;
using testsupport::ModemSimProcess;
using testsupport::ProgramResult;
using testsupport::readAll;
using testsupport::writeFile;

const QString kProgram = QStringLiteral(BRENVIK_SMS_BIN);
const QString kStopReply = QStringLiteral("Brenvik: you will get no more messages. Reply START to return.");
const QString kStartReply = QStringLiteral("Brenvik: welcome back, reply STOP to opt out.");
// Urdu: "For help call 042-111". Not in the GSM alphabet: it goes as UCS-2.
const QString kHelpReply = QStringLiteral("مدد کے لیے 042-111 پر کال کریں");

class CliKeywords : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(
            writeFile(path("keywords.ini"),
                      QStringLiteral("[stop]\nreply = \"%1\"\n[start]\nreply = \"%2\"\n[help]\nreply = %3\n")
                          .arg(kStopReply, kStartReply, kHelpReply)
                          .toUtf8()));
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    ProgramResult run(QStringList args)
    {
        // A --data-dir of the test's own comes first: the last one given counts.
        args.insert(1, QStringLiteral("--data-dir=") + m_dir.path());
        if (args.first() != QLatin1String("optout"))
            args << QStringLiteral("--log") << path(QStringLiteral("GsmLog.txt")) << QStringLiteral("--sent")
                 << path(QStringLiteral("Sent.txt"));
        return testsupport::runProgram(kProgram, args, m_dir.path(), testsupport::cleanEnvironment(), 120000);
    }
    ProgramResult receive(const QString &device, bool deleteAfter = true)
    {
        QStringList args {QStringLiteral("receive"), QStringLiteral("-d"), device};
        if (deleteAfter)
            args << QStringLiteral("--delete");
        return run(args);
    }
    ProgramResult send(const QString &device, const QStringList &numbers)
    {
        EXPECT_TRUE(writeFile(path(QStringLiteral("list.txt")), crlfLines(numbers)));
        return run({QStringLiteral("send"), QStringLiteral("-d"), device, QStringLiteral("-m"),
                    QStringLiteral("Sale today"), QStringLiteral("-l"), path(QStringLiteral("list.txt"))});
    }
    // The replies the simulator took, in order: destination, coding and text of each.
    static QStringList replies(const ModemSimProcess &sim,
                               const QString &except = QStringLiteral("Sale today"))
    {
        QStringList out;
        for (const QJsonObject &r : sim.records()) {
            if (r.value(QStringLiteral("text")).toString() != except)
                out << r.value(QStringLiteral("destination")).toString() + QLatin1Char(' ')
                           + r.value(QStringLiteral("coding")).toString() + QLatin1Char(' ')
                           + r.value(QStringLiteral("text")).toString();
        }
        return out;
    }
    static QJsonObject message(const char *from, const QString &text, int minutesAgo)
    {
        const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
        return {{"from", from}, {"text", text}, {"scts", at.toString(Qt::ISODate)}};
    }
    QStringList optOutLog() const { return crlfSplit(readAll(path(QStringLiteral("OptOutLog.csv")))).mid(1); }

    QTemporaryDir m_dir;
};

TEST_F(CliKeywords, StopStartAndHelpAreAnsweredOnceAndTheNextRunsFollowTheList)
{
    ModemSimProcess sim({}, path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    ASSERT_TRUE(sim.deliver({message("+923001234567", QStringLiteral("STOP"), 30),
                             message("+923002222222", QStringLiteral(" stop "), 29),
                             message("+923003333333", QStringLiteral("Stop please"), 28),
                             message("+923004444444", QStringLiteral("HELP"), 27)}));
    const ProgramResult first = receive(sim.path());
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("opt-out\t+923001234567\n"))) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("opt-out\t+923002222222\n"))) << first.out.toStdString();
    EXPECT_FALSE(first.out.contains(QStringLiteral("opt-out\t+923003333333"))) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("help\t+923004444444\n"))) << first.out.toStdString();
    EXPECT_EQ(crlfSplit(readAll(path(QStringLiteral("OptOut.txt")))),
              QStringList({"+923001234567", "+923002222222"}));
    EXPECT_EQ(replies(sim),
              QStringList({"+923001234567 gsm7 " + kStopReply, "+923002222222 gsm7 " + kStopReply,
                           "+923004444444 ucs2 " + kHelpReply}));

    // The same number stops again the same day, and a help is read twice (left in the memory): no reply
    // goes a second time.
    ASSERT_TRUE(sim.deliver({message("+923001234567", QStringLiteral("stop"), 10),
                             message("+923005555555", QStringLiteral("info"), 9)}));
    ASSERT_EQ(receive(sim.path(), false).status, 0);
    const ProgramResult again = receive(sim.path(), false);
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_EQ(replies(sim).size(), 4);
    EXPECT_EQ(replies(sim).last(), "+923005555555 ucs2 " + kHelpReply);
    const QString record = QString::fromUtf8(readAll(path(QStringLiteral("Replies.csv"))));
    EXPECT_TRUE(record.contains(QStringLiteral("the stop reply went to this number today already")))
        << record.toStdString();
    EXPECT_EQ(record.count(QStringLiteral(",sent,")), 4) << record.toStdString();
    // Counted against the SIM's day like any message.
    int counted = 0;
    for (const QString &line :
         QString::fromUtf8(readAll(path(QStringLiteral("DailyCounts.txt")))).split(u'\n')) {
        // "SIM=N" once folded, "+SIM=TIME" for each message appended since.
        if (line.startsWith(QLatin1Char('+')))
            ++counted;
        else if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))
                 && !line.startsWith(QLatin1String("date")) && !line.startsWith(QLatin1String("sent-at:")))
            counted += line.section(QLatin1Char('='), -1).toInt();
    }
    EXPECT_EQ(counted, 4) << readAll(path(QStringLiteral("DailyCounts.txt"))).toStdString();
    // Never in the sending list's record.
    EXPECT_FALSE(readAll(path(QStringLiteral("Sent.txt"))).contains("923004444444"));

    // The next run skips both stops, written the national way.
    const ProgramResult skipping = send(sim.path(), {"03001234567", "03002222222", "03003333333"});
    EXPECT_EQ(skipping.status, 0) << skipping.err.toStdString();
    EXPECT_TRUE(skipping.out.contains(QStringLiteral("03001234567\tSKIPPED (opted out)")));
    EXPECT_TRUE(skipping.out.contains(QStringLiteral("03002222222\tSKIPPED (opted out)")));
    EXPECT_EQ(sim.destinations().filter(QStringLiteral("03")), QStringList({"03003333333"}));

    // START takes the first off again, answered once; the run after sends to it.
    ASSERT_TRUE(sim.deliver({message("+923001234567", QStringLiteral("Start"), 1)}));
    const ProgramResult start = receive(sim.path());
    ASSERT_EQ(start.status, 0) << start.err.toStdString();
    EXPECT_TRUE(start.out.contains(QStringLiteral("opt-in\t+923001234567\n"))) << start.out.toStdString();
    EXPECT_EQ(replies(sim).last(), "+923001234567 gsm7 " + kStartReply);
    EXPECT_EQ(crlfSplit(readAll(path(QStringLiteral("OptOut.txt")))), QStringList({"+923002222222"}));
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("Sent.txt"))));
    const ProgramResult sending = send(sim.path(), {"03001234567", "03002222222"});
    EXPECT_EQ(sending.status, 0) << sending.err.toStdString();
    EXPECT_EQ(sim.destinations().filter(QStringLiteral("03")), QStringList({"03003333333", "03001234567"}));

    // Every change, with the text it came from and the modem it came through.
    const QStringList log = optOutLog();
    ASSERT_EQ(log.size(), 3) << log.join('\n').toStdString();
    const QString device = QStringLiteral(",") + sim.path();
    EXPECT_TRUE(log.at(0).endsWith(QStringLiteral(",'+923001234567,out,STOP") + device))
        << log.at(0).toStdString();
    EXPECT_TRUE(log.at(1).endsWith(QStringLiteral(",'+923002222222,out, stop ") + device))
        << log.at(1).toStdString();
    EXPECT_TRUE(log.at(2).endsWith(QStringLiteral(",'+923001234567,in,Start") + device))
        << log.at(2).toStdString();
}

TEST_F(CliKeywords, AStopDuringARunLeavesItsNumberOutAndIsAnsweredAtOnceThroughTheModem)
{
    ModemSimProcess sim({QStringLiteral("--reply-after"), QStringLiteral("1:+923008000005:Stop")},
                        path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    const QStringList numbers {"03008000001", "03008000002", "03008000003", "03008000004", "03008000005"};
    const ProgramResult r = send(sim.path(), numbers);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("03008000005\tSKIPPED (opted out)"))) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("the stop reply went to +923008000005")))
        << r.err.toStdString();
    EXPECT_EQ(replies(sim), QStringList({"+923008000005 gsm7 " + kStopReply}));
    // Answered while the run went on: between its numbers, before the last of them.
    QStringList order;
    for (const QJsonObject &rec : sim.records())
        order << rec.value(QStringLiteral("destination")).toString();
    EXPECT_LT(order.indexOf(QStringLiteral("+923008000005")), order.indexOf(QStringLiteral("03008000004")))
        << order.join(' ').toStdString();
    EXPECT_FALSE(sim.destinations().contains(QStringLiteral("03008000005")));
    EXPECT_FALSE(readAll(path(QStringLiteral("Sent.txt"))).contains("923008000005"));
    EXPECT_EQ(optOutLog().size(), 1);

    // The message stays in the modem's memory; reading it later answers it no second time.
    const ProgramResult later = receive(sim.path());
    EXPECT_EQ(later.status, 0) << later.err.toStdString();
    EXPECT_EQ(replies(sim).size(), 1);
    EXPECT_EQ(optOutLog().size(), 1);
}

TEST_F(CliKeywords, AReplyBetweenTheNumbersOfAListWithColumnsLeavesEachItsOwnText)
{
    ModemSimProcess sim({QStringLiteral("--reply-after"), QStringLiteral("1:+923008000009:STOP")},
                        path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    EXPECT_TRUE(writeFile(path(QStringLiteral("list.csv")),
                          "name,number\r\nAsad,03008000001\r\nBibi,03008000002\r\nNoor,03008000003\r\n"));
    const ProgramResult r = run({QStringLiteral("send"), QStringLiteral("-d"), sim.path(),
                                 QStringLiteral("-m"), QStringLiteral("Dear {name}, sale today"),
                                 QStringLiteral("-l"), path(QStringLiteral("list.csv"))});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    QStringList got;
    for (const QJsonObject &rec : sim.records())
        got << rec.value(QStringLiteral("destination")).toString() + QLatin1Char(' ')
                   + rec.value(QStringLiteral("text")).toString();
    // The reply went between the first and the second number, and took none of their texts with it.
    EXPECT_EQ(got, QStringList({"03008000001 Dear Asad, sale today", "+923008000009 " + kStopReply,
                                "03008000002 Dear Bibi, sale today", "03008000003 Dear Noor, sale today"}))
        << got.join('\n').toStdString();
}

TEST_F(CliKeywords, AReplyDuringARunKeepsItsModemUnderTheDailyCap)
{
    ModemSimProcess sim({QStringLiteral("--reply-after"), QStringLiteral("1:+923008000009:STOP")},
                        path(QStringLiteral("record.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    // Two messages a day: the stop comes after the first number, and its reply may take neither the
    // second number's place nor go past the cap.
    EXPECT_TRUE(writeFile(path(QStringLiteral("list.txt")),
                          crlfLines({"03008000001", "03008000002", "03008000003"})));
    const ProgramResult r = run({QStringLiteral("send"), QStringLiteral("-d"), sim.path(),
                                 QStringLiteral("-m"), QStringLiteral("Sale today"), QStringLiteral("-l"),
                                 path(QStringLiteral("list.txt")), QStringLiteral("--daily-cap"),
                                 QStringLiteral("2")});
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    EXPECT_EQ(sim.destinations(), QStringList({"03008000001", "03008000002"})) << r.err.toStdString();
    const QString record = QString::fromUtf8(readAll(path(QStringLiteral("Replies.csv"))));
    EXPECT_TRUE(record.contains(QStringLiteral(",not sent,the SIM is at its daily cap of 2")))
        << record.toStdString();
    EXPECT_FALSE(record.contains(QStringLiteral(",sending,"))) << record.toStdString();
}

TEST_F(CliKeywords, ImportOfACrmExportAndExportNormalised)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("crm.csv")), "\xEF\xBB\xBF"
                                                           "Name,Mobile,City\r\n"
                                                           "\"Khan, Asad\",0300-1234567,Lahore\r\n"
                                                           "Bibi,+92 301 7654321,Quetta\r\n"
                                                           "Ali,00923021111111,Multan\r\n"
                                                           "Raza,923031234567,Karachi\r\n"
                                                           "Noor,(0304) 222-3333,Sialkot\r\n"
                                                           "Same,+923001234567,Lahore\r\n"
                                                           "Nobody,,Peshawar\r\n"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("OptOut.txt")), "03059999999\r\n"));
    const ProgramResult imported = run(
        {QStringLiteral("optout"), QStringLiteral("import"), path(QStringLiteral("crm.csv"))});
    ASSERT_EQ(imported.status, 0) << imported.err.toStdString();
    EXPECT_TRUE(imported.err.contains(QStringLiteral("5 numbers put on the opt-out list")))
        << imported.err.toStdString();
    const ProgramResult exported = run({QStringLiteral("optout"), QStringLiteral("export")});
    ASSERT_EQ(exported.status, 0) << exported.err.toStdString();
    EXPECT_EQ(exported.outLines(), QStringList({"+923059999999", "+923001234567", "+923017654321",
                                                "+923021111111", "+923031234567", "+923042223333"}));
    const QStringList log = optOutLog();
    ASSERT_EQ(log.size(), 5);
    for (const QString &row : log)
        EXPECT_TRUE(row.contains(QStringLiteral(",out,imported from ") + path(QStringLiteral("crm.csv"))))
            << row.toStdString();

    // The operator's own changes, and the mistakes refused with nothing changed.
    const struct
    {
        QStringList args;
        int status;
        const char *said;
    } cases[] = {
        {{"optout", "add", "03061111111", "+92 306 1111112"}, 0, "2 numbers put on"},
        {{"optout", "add", "03061111111"}, 0, "1 was on it already"},
        {{"optout", "remove", "+923061111111"}, 0, "1 number taken off"},
        {{"optout", "remove", "+923069999999"}, 0, "1 was not on it"},
        {{"optout", "add", "0306111111x"}, 2, "is not a phone number"},
        {{"optout", "add"}, 2, "add needs at least one number"},
        {{"optout", "import"}, 2, "import needs one file"},
        {{"optout", "import", "no-such.csv"}, 2, "no such file"},
        {{"optout", "export", "extra"}, 2, "export takes no argument"},
        {{"optout", "purge"}, 2, "unknown action"},
        {{"optout"}, 2, "no action given"},
        {{"optout", "export", "--data-dir", "/nonexistent/brenvik"}, 2, "does not exist"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.said))) << r.err.toStdString();
    }
    const QStringList after = optOutLog();
    ASSERT_EQ(after.size(), 8);
    EXPECT_TRUE(after.at(5).contains(QStringLiteral(",'+923061111111,out,added by the operator,")));
    EXPECT_TRUE(after.at(7).contains(QStringLiteral(",'+923061111111,in,removed by the operator,")));
    EXPECT_EQ(run({QStringLiteral("optout"), QStringLiteral("export")}).outLines().size(), 7);
}

} // namespace
