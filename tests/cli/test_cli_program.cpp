// brenvik-sms send and devices, run as the real program against the modem simulator.
#include "tests/support/cliprogram.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace {

using testsupport::ModemSimProcess;
using testsupport::readAll;
using testsupport::writeFile;

// The build must define BRENVIK_SMS_BIN as a string literal, because QStringLiteral makes its data
// at compile time and cannot take a runtime value. The tests start the program at this path as a
// separate process, so they judge it by what a user sees: exit status, the two output streams and
// the files it leaves.
const QString kProgram = QStringLiteral(BRENVIK_SMS_BIN);

using Result = testsupport::ProgramResult;
using testsupport::cleanEnvironment;
using testsupport::crlfLines;
using testsupport::crlfSplit;
using testsupport::numbersFrom;

// Binds the helper to kProgram. The two signal tests do not use it: they need the process while it
// still runs, and so drive QProcess themselves. The default environment is built anew at each
// call, so a variable one test inserts cannot reach another.
Result runProgram(const QStringList &args, const QString &workDir,
                  const QProcessEnvironment &env = cleanEnvironment())
{
    // The qualifier is needed: inside this function the plain name finds the wrapper itself, which
    // does not take these four arguments.
    return testsupport::runProgram(kProgram, args, workDir, env);
}

// GoogleTest builds a new fixture for each test, so each has its own folder, which doubles as the
// program's working directory. That matters because the program puts Sent.txt in the working
// directory when no --sent is given. The tests share one reading of the exit status: 0 when the
// run ended well, 1 when a started run could not go on, 2 when the command line or an input file
// was refused.
class CliProgram : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with paths in
    // a folder that was not created.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString dir() const { return m_dir.path(); }

    // Besides building the arguments, this writes the list file, so a second call with the same
    // name replaces the list. No --sent is given, which leaves the record at Sent.txt in the
    // working directory. Options can be appended with <<, since the list is returned by value.
    QStringList sendArgs(const QString &device, const QString &listName, const QStringList &numbers)
    {
        // EXPECT and not ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns something.
        EXPECT_TRUE(writeFile(path(listName), crlfLines(numbers)));
        return {QStringLiteral("send"),
                QStringLiteral("-d"),
                device,
                QStringLiteral("-m"),
                QStringLiteral("Meeting at 10"),
                QStringLiteral("-l"),
                path(listName),
                QStringLiteral("--log"),
                path(QStringLiteral("GsmLog.txt"))};
    }

    // Removes the folder with its contents when the fixture is destroyed, after the test body's
    // simulators and processes have gone out of scope.
    QTemporaryDir m_dir;
};

TEST_F(CliProgram, SendsEveryNumberThroughTheSimulatorAndRecordsEachOne)
{
    ModemSimProcess sim({}, path(QStringLiteral("record.txt")));
    ASSERT_FALSE(sim.path().isEmpty());
    // The digits follow the prefix 0300, so this gives 03001234567 up to 03001234571, in ascending
    // order.
    const QStringList numbers = numbersFrom(1234567, 5);

    const Result r = runProgram(sendArgs(sim.path(), QStringLiteral("list.txt"), numbers), dir());

    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.outLines();
    ASSERT_EQ(lines.size(), 5) << r.out.toStdString();
    for (int i = 0; i < 5; ++i) {
        // A prefix match: the line must begin with the number, a tab and the result, while the
        // reference that follows is left open.
        EXPECT_TRUE(lines[i].startsWith(numbers[i] + QStringLiteral("\tSUCCESS, MessageReference = ")))
            << lines[i].toStdString();
    }
    // Compared byte for byte, so this checks the CR LF line ends and the order as well as the
    // numbers.
    EXPECT_EQ(readAll(path(QStringLiteral("Sent.txt"))), crlfLines(numbers));
    // The simulator's own account of what it took. Comparing it with the list catches a program
    // that prints and records a success without sending.
    EXPECT_EQ(sim.destinations(), numbers);
    // The summary goes to the error stream, which keeps standard output to one result line per
    // number for scripts to read.
    EXPECT_TRUE(r.err.contains(QStringLiteral("sent 5, skipped 0, left 0"))) << r.err.toStdString();
}

TEST_F(CliProgram, AnErrorStopsAtThatNumberAndResumeSendsTheRestOnce)
{
    // Two runs share this list: numbers[2], which is 03007000003, fails in the first and must go
    // out in the second.
    const QStringList numbers = numbersFrom(7000001, 5);
    {
        // The value is the number and an error code joined by a colon. The braces around this run
        // end the simulator before the next starts, and the separate record file keeps the first
        // run's messages out of the second's destinations.
        ModemSimProcess sim({QStringLiteral("--fail"), numbers[2] + QStringLiteral(":500")},
                            path(QStringLiteral("record1.txt")));
        ASSERT_FALSE(sim.path().isEmpty());
        const Result r = runProgram(sendArgs(sim.path(), QStringLiteral("list.txt"), numbers), dir());

        EXPECT_EQ(r.status, 1) << r.err.toStdString();
        const QStringList lines = r.outLines();
        // Two successes and the error make three lines. The fourth and fifth numbers were not
        // tried and get no line.
        ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
        EXPECT_TRUE(lines[2].startsWith(numbers[2] + QStringLiteral("\tERROR "))) << lines[2].toStdString();
        // mid(0, 2) is the two confirmed numbers. Were the failed one recorded too, the resume
        // would skip it and its message would be lost.
        EXPECT_EQ(readAll(path(QStringLiteral("Sent.txt"))), crlfLines(numbers.mid(0, 2)));
        // The failed number counts as left, not as sent: 2 + 0 + 3 = 5.
        EXPECT_TRUE(r.err.contains(QStringLiteral("sent 2, skipped 0, left 3"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(numbers[2])) << r.err.toStdString();
    }
    {
        ModemSimProcess sim({}, path(QStringLiteral("record2.txt")));
        QStringList args = sendArgs(sim.path(), QStringLiteral("list.txt"), numbers);
        // Without this option the run would count as fresh and start the record again, as the next
        // test shows.
        args << QStringLiteral("--skip-sent");
        const Result r = runProgram(args, dir());

        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        const QStringList lines = r.outLines();
        // A resume reports on the whole list: two skipped and three sent.
        ASSERT_EQ(lines.size(), 5) << r.out.toStdString();
        EXPECT_EQ(lines[0], numbers[0] + QStringLiteral("\tSKIPPED"));
        EXPECT_EQ(lines[1], numbers[1] + QStringLiteral("\tSKIPPED"));
        // The resume begins with the number that failed, so mid(2) holds numbers three to five.
        EXPECT_EQ(sim.destinations(), numbers.mid(2));
        // The resumed run adds to the record and does not replace it, so the two runs together
        // leave the full list in order.
        EXPECT_EQ(readAll(path(QStringLiteral("Sent.txt"))), crlfLines(numbers));
        EXPECT_TRUE(r.err.contains(QStringLiteral("sent 3, skipped 2, left 0"))) << r.err.toStdString();
    }
}

TEST_F(CliProgram, AFreshRunThatStopsAtOnceLeavesNoEarlierNumbersToSkip)
{
    // Yesterday's run left its record; today's fresh run fails on its first number. A resume
    // must then send today's message to everyone, not skip yesterday's numbers.
    const QStringList numbers = numbersFrom(7100001, 3);
    // Holds the same three numbers as the list, the worst case: if these lines outlived the failed
    // run, the resume would have nobody left to send to.
    ASSERT_TRUE(writeFile(path(QStringLiteral("Sent.txt")), crlfLines(numbers)));
    {
        ModemSimProcess sim({QStringLiteral("--fail"), numbers[0] + QStringLiteral(":500")},
                            path(QStringLiteral("record1.txt")));
        const Result r = runProgram(sendArgs(sim.path(), QStringLiteral("list.txt"), numbers), dir());
        EXPECT_EQ(r.status, 1) << r.err.toStdString();
        // The fresh run must clear the old lines even though it has no confirmed number to put in
        // their place.
        EXPECT_EQ(readAll(path(QStringLiteral("Sent.txt"))), QByteArray());
    }
    ModemSimProcess sim({}, path(QStringLiteral("record2.txt")));
    const Result r = runProgram(
        sendArgs(sim.path(), QStringLiteral("list.txt"), numbers) << QStringLiteral("--skip-sent"), dir());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // All three are expected. Stale lines in the record would show up here as missing
    // destinations.
    EXPECT_EQ(sim.destinations(), numbers);
}

// Files that would hang the program, exhaust its memory or write to the terminal through its
// messages: refused with status 2, a short message, no control character, nothing sent.
TEST_F(CliProgram, SpecialOversizedAndHostileFilesGiveStatusTwoAndStayShort)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("list.txt")), "03001234567\r\n"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("msg.txt")), "Hello\r\n"));
    // 300 KB, far more than a text message can hold, so the size alone must be enough to refuse
    // it.
    ASSERT_TRUE(writeFile(path(QStringLiteral("big-msg.txt")), QByteArray(300 * 1024, 'a')));
    // The first sequence sets a terminal's window title and ends with BEL, the second clears the
    // screen. A program that quoted the bad line as it stands would carry both out on the
    // operator's terminal.
    const QByteArray hostile = "\x1b]0;owned\x07\x1b[2J";
    // The first line is a good number and the second is not, so the refusal has to come from
    // reading the list through before the first message leaves. The 512 KB of digits check that an
    // error does not quote the line in full.
    ASSERT_TRUE(writeFile(path(QStringLiteral("hostile.txt")),
                          "03001234567\r\n" + hostile + QByteArray(512 * 1024, '9') + "\r\n"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("huge-line.txt")), QByteArray(10 * 1024 * 1024, '9') + "\r\n"));
    const QString list = path(QStringLiteral("list.txt"));
    const QString msg = path(QStringLiteral("msg.txt"));
    // Reading this device never reaches an end of file, so a program that reads until the end
    // would run on and fill its memory.
    QStringList specials {QStringLiteral("/dev/zero")};
#ifndef _WIN32
    const QString fifo = path(QStringLiteral("fifo"));
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // here does. The file type must therefore be checked without waiting on the open.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    specials << fifo;
#endif
    struct Case
    {
        QString name;
        QStringList args;
    };
    QList<Case> cases = {
        {QStringLiteral("message file too large"),
         {QStringLiteral("-f"), path(QStringLiteral("big-msg.txt")), QStringLiteral("-l"), list}},
        {QStringLiteral("escape sequences in a long line"),
         {QStringLiteral("-f"), msg, QStringLiteral("-l"), path(QStringLiteral("hostile.txt"))}},
        {QStringLiteral("a 10 MB line"),
         {QStringLiteral("-f"), msg, QStringLiteral("-l"), path(QStringLiteral("huge-line.txt"))}},
    };
    // Each special file is tried in both roles, since the list and the message are separate
    // inputs. With the pipe that makes 3 + 2 * 2 = 7 cases, and 5 where there is no pipe.
    for (const QString &special : specials) {
        cases.append(
            {QStringLiteral("list ") + special, {QStringLiteral("-f"), msg, QStringLiteral("-l"), special}});
        cases.append({QStringLiteral("message ") + special,
                      {QStringLiteral("-f"), special, QStringLiteral("-l"), list}});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // The demo device stands in for a modem, so a case that was wrongly accepted would send at
        // once and leave the named record, which the last check looks for.
        const Result r = runProgram(QStringList {QStringLiteral("send"), QStringLiteral("-d"),
                                                 QStringLiteral("demo"), QStringLiteral("--sent"),
                                                 path(QStringLiteral("Sent.txt"))}
                                        + c.args,
                                    dir());
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        // The limit holds for inputs of up to 10 MB, so the message can quote no more than a short
        // piece of a line.
        EXPECT_LT(r.err.size(), 600) << r.err.left(600).toStdString();
        EXPECT_FALSE(r.err.contains(QChar(0x1b)));
        EXPECT_FALSE(r.err.contains(QChar(0x07)));
        // The cases share one folder and nothing removes this file between them, so a record made
        // by one case fails the later ones as well. Look at the first failure.
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("Sent.txt"))));
    }
}

// A message file's text goes out as it stands, without the line break(s) that end the file.
TEST_F(CliProgram, AMessageFileSendsItsTextWithoutItsLastLineBreak)
{
    // 159 characters, one below the 160 that a single message holds in the GSM alphabet. Keeping
    // LF CR LF from the file would make 162 and push the text past one message.
    const QString gsm159 = QString(158, QLatin1Char('a')) + QLatin1Char('.');
    // Exactly 70 characters outside the GSM alphabet, the most that one UCS-2 message holds. If
    // the final CR LF were kept, the text would be 72 long: too much for one message, or two parts
    // with --multipart.
    const QString urdu70 = QString(69, QChar(0x0628)) + QChar(0x06D4);
    const struct
    {
        const char *name;
        QByteArray file;
        QString sent;
        QStringList flags;
        // The number of messages the simulator must have recorded. The --multipart case expects 1
        // too, which shows that the option does not split a text that fits.
        int parts;
    } cases[] = {
        {"159 characters ending in LF", gsm159.toUtf8() + "\n", gsm159, {}, 1},
        {"ending in LF and CR LF", gsm159.toUtf8() + "\n\r\n", gsm159, {}, 1},
        {"70 Urdu characters ending in CR LF", urdu70.toUtf8() + "\r\n", urdu70, {}, 1},
        {"with --multipart, still one message", urdu70.toUtf8() + "\r\n", urdu70, {QStringLiteral("--multipart")}, 1},
        {"two lines keep the break between them", "Line one\r\nLine two\r\n", QStringLiteral("Line one\r\nLine two"), {}, 1},
    };
    // Serves both as the counter for file names and as the digits of the phone number, so each
    // case has files and a number of its own.
    int first = 4400001;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator for each case, because the record count below is checked from zero.
        ModemSimProcess sim({}, path(QStringLiteral("record-%1.txt").arg(first)));
        ASSERT_FALSE(sim.path().isEmpty());
        ASSERT_TRUE(writeFile(path(QStringLiteral("msg.txt")), c.file));
        // The increment happens here, so this case's Sent file carries the next number:
        // record-4400001.txt goes with Sent-4400002.txt, and the message goes to 03004400001.
        const QString number = QStringLiteral("0300%1").arg(first++);
        const Result r = runProgram(QStringList {QStringLiteral("send"), QStringLiteral("-d"), sim.path(),
                                                 QStringLiteral("-f"), path(QStringLiteral("msg.txt")),
                                                 QStringLiteral("--sent"), path(QStringLiteral("Sent-%1.txt").arg(first)),
                                                 QStringLiteral("--log"), path(QStringLiteral("GsmLog.txt")), number}
                                        + c.flags,
                                    dir());
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QList<QJsonObject> records = sim.records();
        // Fatal, because first() on an empty list is not allowed.
        ASSERT_EQ(records.size(), c.parts);
        EXPECT_EQ(records.first().value(QStringLiteral("text")).toString(), c.sent);
    }
}

TEST_F(CliProgram, ListWithLfLineEndsSendsEveryNumber)
{
    // Bare LF with no CR, as text files have on Unix. A reader that split on CR LF alone would
    // take the whole file for one entry.
    ASSERT_TRUE(writeFile(path(QStringLiteral("lf.txt")), "03001234561\n03001234562\n03001234563\n"));
    // A named --sent is honoured in demo mode, so the record can be read here.
    // DemoSendsWithAThrowawayRecord leaves the option out and expects no file.
    const Result r = runProgram({QStringLiteral("send"), QStringLiteral("--demo"), QStringLiteral("-m"),
                                 QStringLiteral("hi"), QStringLiteral("-l"), path(QStringLiteral("lf.txt")),
                                 QStringLiteral("--sent"), path(QStringLiteral("Sent.txt"))},
                                dir());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.outLines();
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("03001234563\tSUCCESS"))) << lines[2].toStdString();
    // The record has CR LF whatever line ends the list had.
    EXPECT_EQ(readAll(path(QStringLiteral("Sent.txt"))),
              QByteArray("03001234561\r\n03001234562\r\n03001234563\r\n"));
}

// The device confirmed a number that the sent file never got (a full disk): the journal beside
// the file knows it, so a resume records it and does not send it again.
TEST_F(CliProgram, ConfirmedNumberMissingFromTheSentFileIsNotSentAgain)
{
    const QStringList numbers = numbersFrom(7200001, 4);
    const QString sent = path(QStringLiteral("Sent.txt"));
    {
        // The fourth number fails so that the run stops early, with three numbers confirmed and
        // its journal still beside the sent file.
        ModemSimProcess sim({QStringLiteral("--fail"), numbers[3] + QStringLiteral(":500")},
                            path(QStringLiteral("record1.txt")));
        const Result r = runProgram(sendArgs(sim.path(), QStringLiteral("list.txt"), numbers)
                                        << QStringLiteral("--sent") << sent,
                                    dir());
        EXPECT_EQ(r.status, 1) << r.err.toStdString();
        // The rest of the test builds on these three lines, so a different record ends it here.
        ASSERT_EQ(readAll(sent), crlfLines(numbers.mid(0, 3)));
    }
    // The third number's line never reached the file.
    ASSERT_TRUE(writeFile(sent, crlfLines(numbers.mid(0, 2))));
    // The journal is left as the first run wrote it. It is now the one place that still knows of
    // the third number.
    ModemSimProcess sim({}, path(QStringLiteral("record2.txt")));
    const Result r = runProgram(sendArgs(sim.path(), QStringLiteral("list.txt"), numbers)
                                    << QStringLiteral("--sent") << sent << QStringLiteral("--skip-sent"),
                                dir());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // mid(3) is the fourth number alone. The third is missing from the sent file and must still
    // not go out again.
    EXPECT_EQ(sim.destinations(), numbers.mid(3));
    EXPECT_TRUE(r.err.contains(numbers[2] + QStringLiteral(" was confirmed by the device in an earlier run")))
        << r.err.toStdString();
    // The resume adds the third number from the journal and then the fourth, which restores the
    // list's order.
    EXPECT_EQ(readAll(sent), crlfLines(numbers));
}

// A sent file that cannot be written stops a resumed run before anything goes out.
TEST_F(CliProgram, UnwritableSentFileStopsAResumeBeforeTheFirstNumber)
{
    const QStringList numbers = numbersFrom(7300001, 2);
    const QString target = path(QStringLiteral("elsewhere.txt"));
    ASSERT_TRUE(writeFile(target, "precious\r\n"));
    // On Unix this makes Sent.txt a symbolic link to the other file. No --sent is given below, so
    // the program meets the link under its default record name.
    ASSERT_TRUE(QFile::link(target, path(QStringLiteral("Sent.txt"))));
    ModemSimProcess sim({}, path(QStringLiteral("record.txt")));
    const Result r = runProgram(
        sendArgs(sim.path(), QStringLiteral("list.txt"), numbers) << QStringLiteral("--skip-sent"), dir());
    // Status 1 and not 2: the arguments are in order, and it is the record that cannot be kept.
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("symbolic link"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Nothing was sent"))) << r.err.toStdString();
    EXPECT_TRUE(sim.destinations().isEmpty());
    // Writing through the link would have added numbers to a file that is not a sent record, so
    // its content must be unchanged.
    EXPECT_EQ(readAll(target), QByteArray("precious\r\n"));
}

// One refused command line, with a piece of text that its error message must contain.
struct BadUsage
{
    const char *name;
    QStringList args;
    // Looked for anywhere in the error stream, ignoring case, so a message can be reworded as long
    // as it keeps this piece.
    const char *says;
};

TEST_F(CliProgram, BadUsageAndUnreadableInputGiveStatusTwoAndSendNothing)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("list.txt")), "03001234567\r\n"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("msg.txt")), "Hello\r\n"));
    // A lone line break: the file exists and can be read but holds no entry, which must count the
    // same as giving no numbers.
    ASSERT_TRUE(writeFile(path(QStringLiteral("empty.txt")), "\r\n"));
    // The fault is on the second line, after a good number, and the message must give that line's
    // position.
    ASSERT_TRUE(writeFile(path(QStringLiteral("bad-list.txt")), "03001234567\r\nnot a number\r\n"));
    QDir(dir()).mkdir(QStringLiteral("folder"));
    const QString list = path(QStringLiteral("list.txt"));
    const QString msg = path(QStringLiteral("msg.txt"));
    const QString missing = path(QStringLiteral("missing.txt"));
    // The long texts sit just past a limit. 161 letters exceed the 160 of one GSM message and 71
    // Urdu letters exceed the 70 of one UCS-2 message. In the escapes case each brace costs two
    // septets, so its 150 + 11 = 161 characters take 150 + 22 = 172 septets. The flash case needs
    // two parts, which --multipart would otherwise allow.
    const QList<BadUsage> cases = {
        {"unknown option", {"send", "-d", "demo", "-m", "hi", "--colour", "03001234567"}, "colour"},
        {"no device", {"send", "-m", "hi", "03001234567"}, "no device"},
        {"no message", {"send", "-d", "demo", "03001234567"}, "no message"},
        {"two messages", {"send", "-d", "demo", "-m", "hi", "-f", msg, "03001234567"}, "two messages"},
        {"no numbers", {"send", "-d", "demo", "-m", "hi"}, "no numbers"},
        {"empty list",
         {"send", "-d", "demo", "-m", "hi", "-l", path(QStringLiteral("empty.txt"))},
         "no numbers"},
        {"missing message file", {"send", "-d", "demo", "-f", missing, "-l", list}, "message file"},
        {"message file is a folder",
         {"send", "-d", "demo", "-f", path(QStringLiteral("folder")), "-l", list},
         "message file"},
        {"missing list file", {"send", "-d", "demo", "-m", "hi", "-l", missing}, "list file"},
        {"speed not a number", {"send", "-d", "demo", "-s", "fast", "-m", "hi", "03001234567"}, "speed"},
        {"entry not a number",
         {"send", "-d", "demo", "-m", "hi", "-l", path(QStringLiteral("bad-list.txt"))},
         "line 2"},
        {"message too long",
         {"send", "-d", "demo", "-m", QString(161, QLatin1Char('x')), "03001234567"},
         "161"},
        {"unknown command", {"sned", "-d", "demo"}, "sned"},
        {"unicode past one message", {"send", "-d", "demo", "-m", QString(71, QChar(0x0628)), "03001234567"}, "70"},
        {"escapes past one message",
         {"send", "-d", "demo", "-m", QString(150, QLatin1Char('x')) + QString(11, QLatin1Char('{')), "03001234567"},
         "161"},
        {"flash of two parts",
         {"send", "-d", "demo", "--flash", "--multipart", "-m", QString(71, QChar(0x0628)), "03001234567"},
         "flash"},
    };
    for (const BadUsage &c : cases) {
        const Result r = runProgram(c.args, dir());
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.says), Qt::CaseInsensitive))
            << c.name << ": " << r.err.toStdString();
        // Refusals speak on the error stream alone, so a script reading standard output gets no
        // line to mistake for a result.
        EXPECT_TRUE(r.out.isEmpty()) << c.name << ": " << r.out.toStdString();
        // As the cases share the folder, a record left by one also fails those after it.
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("Sent.txt")))) << c.name;
    }
}

TEST_F(CliProgram, OptedOutNumbersAreNamedAndNeverSent)
{
    ModemSimProcess sim({}, path(QStringLiteral("record.txt")));
    ASSERT_FALSE(sim.path().isEmpty());
    // The operator's list, in any of the forms one number takes.
    ASSERT_TRUE(writeFile(path(QStringLiteral("OptOut.txt")), "+923001110002\n00923001110004\r\n"));
    const QStringList numbers = numbersFrom(1110001, 5);
    // OptOut.txt is looked up in the data folder, so the program must be told that this folder is
    // it.
    const Result r = runProgram(sendArgs(sim.path(), QStringLiteral("list.txt"), numbers)
                                    << QStringLiteral("--data-dir") << dir(),
                                dir());
    // Leaving out an opted-out number is not an error, so the run still ends with 0.
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.outLines().contains(QStringLiteral("03001110002\tSKIPPED (opted out)")));
    EXPECT_TRUE(r.outLines().contains(QStringLiteral("03001110004\tSKIPPED (opted out)")));
    EXPECT_EQ(sim.destinations(), QStringList({"03001110001", "03001110003", "03001110005"}));
    EXPECT_TRUE(r.err.contains(QStringLiteral("2 numbers are on the opt-out list"))) << r.err.toStdString();
    // The summary counts what the lines above it said.
    EXPECT_TRUE(r.err.contains(QStringLiteral("sent 3, skipped 2, left 0."))) << r.err.toStdString();
}

// Help is an answer and not an error, so it has to come on standard output, where it can be piped.
TEST_F(CliProgram, HelpAndVersionExitZero)
{
    for (const QStringList &args :
         {QStringList {"--help"}, QStringList {"--version"}, QStringList {"send", "--help"}}) {
        const Result r = runProgram(args, dir());
        EXPECT_EQ(r.status, 0) << args.join(' ').toStdString();
        EXPECT_FALSE(r.out.isEmpty());
    }
    EXPECT_TRUE(runProgram({"send", "--help"}, dir()).out.contains(QStringLiteral("--skip-sent")));
    // Tied to the program's version: moving on from 3.5 means changing this text too.
    EXPECT_TRUE(runProgram({"--version"}, dir()).out.contains(QStringLiteral("3.5")));
}

TEST_F(CliProgram, DemoSendsWithAThrowawayRecord)
{
    const Result r = runProgram({"send", "--demo", "-m", "Hello", "03001234567", "03001234568"}, dir());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    ASSERT_EQ(r.outLines().size(), 2) << r.out.toStdString();
    EXPECT_TRUE(r.outLines()[1].startsWith(QStringLiteral("03001234568\tSUCCESS, MessageReference = ")));
    // The demo confirms numbers without sending to anyone. A Sent.txt left here would make a later
    // --skip-sent run pass over people who got nothing.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Sent.txt"))));
}

TEST_F(CliProgram, DevicesListsTheDemoModem)
{
    const Result r = runProgram({"devices"}, dir());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.outLines().contains(QStringLiteral("demo"))) << r.out.toStdString();

    // A device of the data folder's pool says which modem it is.
    // One on a pseudo-terminal, which the system does not list, and a gateway are listed after them.
    ModemSimProcess sim({}, path(QStringLiteral("record.txt")));
    ASSERT_FALSE(sim.path().isEmpty());
    // One entry for each way a device can be known: demo, which the plain listing also shows; a
    // pseudo-terminal, which is in the pool file alone; and a gateway, which is an address and not
    // a port.
    ASSERT_TRUE(writeFile(path(QStringLiteral("modems.ini")),
                          QStringLiteral("[modem-1]\nport=demo\n[modem-2]\nport=%1\n[smsbox]\nport=kannel:http://127.0.0.1:13013\n")
                              .arg(sim.path())
                              .toUtf8()));
    const Result pooled = runProgram({"devices", "--data-dir", dir()}, dir());
    EXPECT_EQ(pooled.status, 0) << pooled.err.toStdString();
    EXPECT_TRUE(pooled.outLines().contains(QStringLiteral("demo\tpool: modem-1"))) << pooled.out.toStdString();
    EXPECT_TRUE(pooled.outLines().contains(sim.path() + QStringLiteral("\tpool: modem-2"))) << pooled.out.toStdString();
    EXPECT_TRUE(pooled.outLines().contains(QStringLiteral("kannel:http://127.0.0.1:13013\tpool: smsbox")))
        << pooled.out.toStdString();
    // The demo modem is both found by the program and named in the pool. The two must be merged
    // into one line.
    EXPECT_EQ(pooled.out.count(QStringLiteral("pool: modem-1")), 1) << pooled.out.toStdString();
}

TEST_F(CliProgram, ThePinComesFromTheEnvironmentAndStaysOutOfTheLog)
{
    // The simulator stays up for both runs, so the right PIN is tried on a modem that has already
    // refused a wrong one.
    ModemSimProcess sim({QStringLiteral("--pin"), QStringLiteral("4729")},
                        path(QStringLiteral("record.txt")));
    ASSERT_FALSE(sim.path().isEmpty());
    const QStringList numbers = numbersFrom(5550001, 2);
    QProcessEnvironment env = cleanEnvironment();

    // The wrong PIN goes first: it must stop the run before a message leaves, which can be seen
    // only while the list of destinations is still empty.
    env.insert(QStringLiteral("BRENVIK_SMS_PIN"), QStringLiteral("1111"));
    const Result wrong = runProgram(sendArgs(sim.path(), QStringLiteral("list.txt"), numbers), dir(), env);
    EXPECT_EQ(wrong.status, 1) << wrong.err.toStdString();
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("PIN"))) << wrong.err.toStdString();
    EXPECT_TRUE(sim.destinations().isEmpty());

    env.insert(QStringLiteral("BRENVIK_SMS_PIN"), QStringLiteral("4729"));
    const Result right = runProgram(sendArgs(sim.path(), QStringLiteral("list.txt"), numbers), dir(), env);
    EXPECT_EQ(right.status, 0) << right.err.toStdString();
    EXPECT_EQ(sim.destinations(), numbers);
    const QByteArray log = readAll(path(QStringLiteral("GsmLog.txt")));
    // Without this check, the search for the PIN below would also pass if no log had been written.
    EXPECT_FALSE(log.isEmpty());
    // The phone numbers in this test must not contain these four digits, or a correct log would
    // fail.
    EXPECT_FALSE(log.contains("4729")) << log.toStdString();
    EXPECT_FALSE(right.err.contains(QStringLiteral("4729")));
}

#ifndef _WIN32
TEST_F(CliProgram, CtrlCLetsTheNumberInFlightFinishAndExits130)
{
    // The delay keeps a message on its way long enough for the signal, sent 40 ms after the first
    // result, to arrive in the middle of it.
    ModemSimProcess sim({QStringLiteral("--delay-ms"), QStringLiteral("150")},
                        path(QStringLiteral("record.txt")));
    ASSERT_FALSE(sim.path().isEmpty());
    // Thirty numbers leave plenty of the list over, so an interrupted run can be told from one
    // that simply finished.
    const QStringList numbers = numbersFrom(3000001, 30);
    QProcess p;
    p.setProcessEnvironment(cleanEnvironment());
    p.setWorkingDirectory(dir());
    p.start(kProgram, sendArgs(sim.path(), QStringLiteral("list.txt"), numbers));
    ASSERT_TRUE(p.waitForStarted(5000));
    // Interrupt once the first result is out, so that the second number is on its way.
    while (!p.canReadLine())
        ASSERT_TRUE(p.waitForReadyRead(10000));
    // Well below the simulator's 150 ms, so the second number should have started but not
    // finished.
    QThread::msleep(40);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(20000));

    // The program has to catch the signal and leave by itself. A process ended by the signal would
    // be reported as CrashExit.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // The shell's convention for an interrupted command: 128 + 2, the number of SIGINT.
    EXPECT_EQ(p.exitCode(), 130);
    const QStringList lines =
        QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The result that was waited for and the one in flight. Waiting with canReadLine consumed
    // nothing, so the first line is still in this output.
    ASSERT_GE(lines.size(), 2);
    EXPECT_LT(lines.size(), numbers.size());
    const QStringList sent = crlfSplit(readAll(path(QStringLiteral("Sent.txt"))));
    // Every number the modem took is in the record, the one in flight included.
    EXPECT_EQ(sent, numbers.mid(0, lines.size()));
    // The record must agree with the modem in both directions: no number sent but unrecorded, and
    // none recorded but unsent.
    EXPECT_EQ(sim.destinations(), sent);
    EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardError()).contains(QStringLiteral("Interrupted")));
}

TEST_F(CliProgram, KilledTwentyTimesAndResumedEachNumberGoesOutOnce)
{
    ModemSimProcess sim({QStringLiteral("--delay-ms"), QStringLiteral("4")},
                        path(QStringLiteral("record.txt")));
    ASSERT_FALSE(sim.path().isEmpty());
    // Enough numbers that twenty short runs should not get through the list before the kills are
    // used up.
    const QStringList numbers = numbersFrom(9100001, 500);
    const QStringList args = sendArgs(sim.path(), QStringLiteral("list.txt"), numbers)
                             << QStringLiteral("--sent") << path(QStringLiteral("S.txt"));
    // Takes the number that follows "in flight:" in a message, up to the next white space.
    const QRegularExpression inFlight(QStringLiteral("in flight: (\\S+)"));
    QStringList namedInFlight;
    auto collect = [&](const QString &err) {
        auto it = inFlight.globalMatch(err);
        while (it.hasNext())
            namedInFlight << it.next().captured(1);
    };

    // A fixed seed gives the same series of waits in each test run. Where a kill lands still
    // depends on the machine's speed.
    QRandomGenerator random(20240611);
    int kills = 0;
    int noProgressInARow = 0;
    int busyWaits = 0;
    bool done = false;
    // Sixty attempts cover the twenty killed runs and those that finish the list. A wait for a
    // busy port is not counted as one.
    for (int attempt = 0; attempt < 60 && !done; ++attempt) {
        QProcess p;
        p.setProcessEnvironment(cleanEnvironment());
        p.setWorkingDirectory(dir());
        // The shift binds tighter than the conditional, so the option is added to a copy, and for
        // later attempts alone. Were it left out of one of them, that run would count as fresh,
        // clear the record and send to people who already had the message.
        p.start(kProgram, attempt == 0 ? args : QStringList(args) << QStringLiteral("--skip-sent"));
        ASSERT_TRUE(p.waitForStarted(5000));
        // Waits 20 to 119 ms. A run that ends sooner is not counted as killed, and after the
        // twentieth kill the runs are left to finish. On Unix kill() sends SIGKILL, which a
        // process cannot catch, so nothing is tidied up or written at the end.
        if (kills < 20 && !p.waitForFinished(static_cast<int>(random.bounded(20, 120)))) {
            p.kill();
            ++kills;
        }
        // waitForFinished returns false for a process that has already ended, so asking again
        // without this test would fail a run that finished in time.
        if (p.state() != QProcess::NotRunning) {
            ASSERT_TRUE(p.waitForFinished(30000));
        }
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        collect(err);
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() != 0)
            std::fprintf(stderr, "run %d: status %d: %s", attempt, p.exitCode(),
                         err.toLocal8Bit().constData());
        // A kill that lands while the serial port's lock file is being taken over leaves it held
        // until the lock counts as stale (30 s); the port is then reported busy, and the operator
        // would try again. Wait for that here instead of counting it as a stuck device.
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 1
            && err.contains(QStringLiteral("ERROR %1 :").arg(23104)) && busyWaits < 45) {
            ++busyWaits;
            // Cancels the loop's own step, so waiting for the port uses up no attempt. The limit
            // of 45 one-second waits outlasts the 30 s of a stale lock, but it is shared by the
            // whole test.
            --attempt;
            QThread::msleep(1000);
            continue;
        }
        // A device that fails every fresh run after a kill will not recover by trying again.
        const bool noProgress = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 1
                                && err.contains(QStringLiteral("sent 0,"));
        // A killed run has no normal exit and resets the count, so the three failures must come
        // from runs that ended by themselves, one after another.
        noProgressInARow = noProgress ? noProgressInARow + 1 : 0;
        ASSERT_LT(noProgressInARow, 3)
            << "the device does not recover after a run was killed: " << err.toStdString();
        // A run that completes the list before the twentieth kill does not end the loop. The
        // resumes go on, so that the program is also killed while it only skips.
        done = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && kills >= 20;
    }
    ASSERT_TRUE(done) << "kills: " << kills;
    // The figure the in-flight window is judged by: numbers named in flight per kill.
    std::fprintf(stderr, "in flight after %d kills: %d named\n", kills, int(namedInFlight.size()));

    // Counts how often the modem took each number. This is the simulator's view, which the kills
    // do not touch, since it runs for the whole test.
    QMap<QString, int> times;
    for (const QString &d : sim.destinations())
        ++times[d];
    for (const QString &n : numbers) {
        // After a kill the program cannot know whether the modem took the number it was sending.
        // Such a number may have gone out once or not at all, provided that it was named; the
        // others must have gone out exactly once. value() gives 0 for a number that is not in the
        // map.
        if (namedInFlight.contains(n))
            EXPECT_LE(times.value(n), 1) << n.toStdString() << " was in flight and went out twice";
        else
            EXPECT_EQ(times.value(n), 1) << n.toStdString();
    }
    // The loop above looks only at the numbers of the list. This one finds a number that was sent
    // but is not in it, such as one cut short in a damaged record.
    for (const QString &d : times.keys())
        EXPECT_TRUE(numbers.contains(d)) << d.toStdString();
}
#endif

} // namespace
