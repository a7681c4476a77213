// The conversation log: masking, owner-only file, no symbolic links, a size bound, and a broken log never
// fails a send but is reported. Sends go to the in-process demo modem (the simulator inside this process).
#include "messaging/modem/atparser.h"
#include "messaging/device/smsdevice.h"
#include "messaging/modem/smslog.h"
#include "tests/support/files.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using testsupport::readAll;

// The text of each line after its time stamp and direction, for one direction ("" for all).
QList<QByteArray> bodies(const QByteArray &log, const QByteArray &direction = {})
{
    QList<QByteArray> out;
    for (const QByteArray &line : log.split('\n')) {
        // An entry starts with 23 characters of time stamp and a blank; the direction fills
        // positions 24 to 26 and the text begins at 28. Anything shorter, such as the empty piece
        // after the last line end, is no entry. An entry with an empty text is exactly 28 long and
        // still counts, which the PIN echo cases rely on.
        if (line.size() < 28)
            continue;
        if (direction.isEmpty() || line.mid(24, 3) == direction)
            out << line.mid(28);
    }
    return out;
}

// Runs one whole send and leaves the checks to the caller. Send has finished when it returns, so
// GetLastError and the log can be read straight away. All settings are made anew, so one object
// can send several times to different logs.
void sendOne(GsmOut &out, const QString &logPath)
{
    out.SetDevice(QStringLiteral("demo"));
    out.SetLogFile(logPath);
    out.SetRecipient(QStringLiteral("03001234567"));
    out.SetMessageText(QStringLiteral("Logged"));
    out.Send();
}

TEST(Log, EveryLineBothWaysWithTimestamps)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GsmLog.txt"));
    GsmOut out;
    sendOne(out, path);
    ASSERT_EQ(out.GetLastError(), 0);
    // The same object opens the same path a second time, so the counts below show whether the
    // first send's lines survived.
    sendOne(out, path);
    const QByteArray log = readAll(path);
    EXPECT_TRUE(log.contains("--> AT+CMGF=0"));
    EXPECT_TRUE(log.contains("<-- +CPIN: READY"));
    EXPECT_EQ(log.count("--> AT+CMGS="), 2); // appended, not replaced
    EXPECT_EQ(log.count("<-- +CMGS: "), 2);
    // Trimmed first, as the last line end would otherwise leave an empty piece that fails the
    // pattern.
    for (const QByteArray &line : log.trimmed().split('\n'))
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (-->|<--|---) "))
                        .match(QString::fromLatin1(line))
                        .hasMatch())
            << line.toStdString();
}

TEST(Log, PinMaskedInBothDirections)
{
    QTemporaryDir dir;
    sms::SmsLog log;
    log.setPath(dir.filePath(QStringLiteral("pin.txt")));
    // begin opens the file and must succeed before lines are logged; end closes it before the test
    // reads it.
    ASSERT_TRUE(log.begin());
    log.sent("AT+CPIN=\"8642\"");
    log.received("AT+CPIN=\"8642\""); // the modem's echo
    log.sent("AT+CPIN=\"13572468\",\"8642\"");
    log.end();
    const QByteArray text = readAll(log.path());
    // No secret was set on this log, so the masking here rests on the form of the command alone.
    EXPECT_FALSE(text.contains("8642"));
    EXPECT_FALSE(text.contains("13572468"));
    // One match for each line: the PUK line has two masked values, but only the first follows the
    // command name.
    EXPECT_EQ(text.count("AT+CPIN=\"****\""), 3);
}

TEST(Log, CreatedForTheOwnerOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GsmLog.txt"));
    GsmOut out;
    sendOne(out, path);
    ASSERT_TRUE(QFileInfo::exists(path));
    // Takes away the owner's read and write rights, which Qt also lists as the current user's, and
    // nothing may remain, not even a right to execute.
    EXPECT_EQ(QFile::permissions(path)
                  & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                      | QFileDevice::WriteUser),
              QFileDevice::Permissions());
}

TEST(Log, AnExistingLogIsMadeOwnerOnly)
{
    // Someone may have made the file in the shared temporary folder first, readable by all.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GsmLog.txt"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier\n");
    }
    // Set explicitly, because the umask decides the rights of a newly made file.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ReadGroup | QFileDevice::ReadOther
                                                | QFileDevice::WriteOther));
    GsmOut out;
    sendOne(out, path);
    EXPECT_EQ(out.GetLastError(), 0);
    EXPECT_EQ(QFile::permissions(path)
                  & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                     | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(readAll(path).startsWith("earlier\n"));
    // "earlier\n" is 8 bytes, so a longer file proves that the send was logged to it and not just
    // that the old text was kept.
    EXPECT_GT(readAll(path).size(), 8);
}

#ifdef Q_OS_UNIX
TEST(Log, AFifoInPlaceOfTheLogDoesNotHangTheSend)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GsmLog.txt"));
    // Opening a FIFO for writing normally blocks until some process opens it for reading, and here
    // none does. The send must get past it and still succeed.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    GsmOut out;
    out.setTimeouts(2000, 2000, 2000);
    sendOne(out, path);
    EXPECT_EQ(out.GetLastError(), 0);
}
#endif

TEST(Log, SymbolicLinkRefusedAndSendGoesOn)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("victim.txt"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious\n");
    }
    const QString link = dir.filePath(QStringLiteral("GsmLog.txt"));
    // The target exists and is writable, so following the link would work; only a check for the
    // link itself keeps the log out of it.
    ASSERT_TRUE(QFile::link(target, link));
    GsmOut out;
    sendOne(out, link);
    EXPECT_EQ(out.GetLastError(), 0);
    EXPECT_EQ(readAll(target), QByteArray("precious\n"));

    // A dangling link would create its target: refused as well.
    const QString dangling = dir.filePath(QStringLiteral("dangling.txt"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("created-through-link.txt")), dangling));
    sendOne(out, dangling);
    EXPECT_EQ(out.GetLastError(), 0);
    // Asks for the target by its own name, since a look through the dangling link would say
    // nothing about who created it.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("created-through-link.txt"))));
}

TEST(Log, UnwritableLogNeverFailsASend)
{
    QTemporaryDir dir;
    GsmOut out;
    // Three ways to have no log: a folder that doesn't exist, a path that is a folder, and an
    // empty path. None may change the result of the send.
    sendOne(out, dir.filePath(QStringLiteral("missing-folder/GsmLog.txt")));
    EXPECT_EQ(out.GetLastError(), 0);
    sendOne(out, dir.path()); // a folder, not a file
    EXPECT_EQ(out.GetLastError(), 0);
    sendOne(out, QString()); // no log at all
    EXPECT_EQ(out.GetLastError(), 0);
}

// The modem's side of a PIN entry, byte by byte as it arrived, and what the log must show of it.
struct PinEchoCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ from the others.
    const char *name;
    QByteArray pin;
    // Each chunk is fed on its own, so a chunk may end in the middle of a line or of the PIN.
    QList<QByteArray> chunks;
    QList<QByteArray> logged; // the received lines as logged
};

class PinEcho : public ::testing::TestWithParam<PinEchoCase>
{};

TEST_P(PinEcho, NoPartOfThePinReachesTheLog)
{
    const PinEchoCase &c = GetParam();
    QTemporaryDir dir;
    sms::SmsLog log;
    log.setPath(dir.filePath(QStringLiteral("GsmLog.txt")));
    ASSERT_TRUE(log.begin());
    // Set after begin and before the first line. It catches digits that no longer stand in a
    // recognisable PIN command, which masking by the command's form can't find.
    log.setSecret(c.pin);
    // As the driver does: the command, then the answer split into lines as it comes.
    log.sent("AT+CPIN=\"" + c.pin + '"');
    at::AnswerReader reader;
    // Lines are logged after each chunk and not at the end, so the log meets a PIN that is still
    // incomplete, as it would in a real conversation.
    for (const QByteArray &chunk : c.chunks) {
        reader.feed(chunk);
        QByteArray line;
        while (reader.nextLine(&line))
            log.received(line);
    }
    log.end();
    const QByteArray text = readAll(log.path());
    // The sent command shows the same four stars for a PIN of 4 and of 8 digits.
    EXPECT_EQ(bodies(text, "-->"), QList<QByteArray> {"AT+CPIN=\"****\""});
    // Lists are compared whole: a line whose digits were all taken out must still appear, as an
    // empty entry.
    EXPECT_EQ(bodies(text, "<--"), c.logged) << text.toStdString();
    EXPECT_FALSE(text.contains(c.pin));
}

// A PIN cut by line ends is masked where it begins, and its other digits vanish from the later
// lines: "4", "7", "1", "1" are logged as "****" and three empty texts. An unrelated RING in
// between stays and doesn't end the match. For PIN 1121 the text 11121 holds it from the second
// digit on, so 1**** remains. A 47 followed by other numbers stays readable, while a 471 that is
// the last thing received is masked.
INSTANTIATE_TEST_SUITE_P(
    Log, PinEcho,
    ::testing::Values(
        PinEchoCase {"RingInsideTheCommandName",
                     "4711",
                     {"AT+CP\r\nRING\r\nIN=\"4711\"\r\r\nOK\r\n"},
                     {"AT+CP", "RING", "IN=\"****\"", "OK"}},
        PinEchoCase {"RingBetweenTheDigits",
                     "4711",
                     {"AT+CPIN=\"47\r\nRING\r\n11\"\r\r\nOK\r\n"},
                     {"AT+CPIN=\"****\"", "RING", "\"", "OK"}},
        PinEchoCase {"EchoGluedToAnAnswer",
                     "4711",
                     {"\r\n+CPIN: SIM PIN AT+CPIN=\"4711\"\r\r\nOK\r\n"},
                     {"+CPIN: SIM PIN AT+CPIN=\"****\"", "OK"}},
        PinEchoCase {
            "BarePinGluedToAnError", "4711", {"\r\n+CME ERROR: 16 4711\r\n"}, {"+CME ERROR: 16 ****"}},
        PinEchoCase {"SplitOverChunksAtALineEnd",
                     "4711",
                     {"AT+CPIN=\"47\r", "\n11\"\r\n", "\r\nOK\r\n"},
                     {"AT+CPIN=\"****\"", "\"", "OK"}},
        PinEchoCase {"OneDigitAChunkAndALine",
                     "4711",
                     {"4\r", "7\r", "1\r", "1\r\n", "OK\r\n"},
                     {"****", "", "", "", "OK"}},
        PinEchoCase {"LongPinSameMask",
                     "12345678",
                     {"+CPIN: SIM PIN 1234\r\n", "5678\r\n"},
                     {"+CPIN: SIM PIN ****", ""}},
        PinEchoCase {
            "RepeatedDigitsStillFound", "1121", {"+CMTI: \"SM\",11121\r\n"}, {"+CMTI: \"SM\",1****"}},
        PinEchoCase {"OtherNumbersPass",
                     "4711",
                     {"+CMTI: \"SM\",47\r\n+CMTI: \"SM\",3\r\n+CME ERROR: 16\r\n"},
                     {"+CMTI: \"SM\",47", "+CMTI: \"SM\",3", "+CME ERROR: 16"}},
        PinEchoCase {
            "ABeginningLeftAtTheEndIsMasked", "4711", {"+CMTI: \"SM\",471\r\n"}, {"+CMTI: \"SM\",****"}}),
    [](const ::testing::TestParamInfo<PinEchoCase> &info) { return std::string(info.param.name); });

TEST(Log, ThePinIsForgottenWhenTheOperationEnds)
{
    QTemporaryDir dir;
    sms::SmsLog log;
    log.setPath(dir.filePath(QStringLiteral("GsmLog.txt")));
    ASSERT_TRUE(log.begin());
    log.setSecret("4711");
    log.received("4711");
    // end has to drop the secret, or a later number that happens to equal the PIN would be masked
    // in the log.
    log.end();
    ASSERT_TRUE(log.begin());
    log.received("+CMGS: 4711"); // a later operation's number, not the PIN's echo
    log.end();
    // Both operations went to the same file: the first number masked, the second in clear.
    EXPECT_EQ(bodies(readAll(log.path()), "<--"), (QList<QByteArray> {"****", "+CMGS: 4711"}));
}

TEST(Log, MaskingCoversEveryPinCommandOfALine)
{
    EXPECT_EQ(at::maskSecrets("+CPIN: SIM PIN AT+CPIN=\"4711\""),
              QByteArray("+CPIN: SIM PIN AT+CPIN=\"****\""));
    // The search must go on past the first AT+CPIN, which is a query without a value, to reach the
    // one that sets the PIN.
    EXPECT_EQ(at::maskSecrets("AT+CPIN? AT+CPIN=4711"), QByteArray("AT+CPIN? AT+CPIN=\"****\""));
    EXPECT_EQ(at::maskSecrets("+CPIN: READY +CPIN: READY"), QByteArray("+CPIN: READY +CPIN: READY"));
}

// Notes of `count` lines "line NN" into a log bounded at `maxBytes`, `perOperation` lines between
// each opening and closing of the file (all in one operation when 0).
void writeLines(const QString &path, qint64 maxBytes, int count, int perOperation = 0)
{
    sms::SmsLog log;
    log.setPath(path);
    log.setMaxBytes(maxBytes);
    for (int i = 0; i < count; ++i) {
        if (i == 0 || (perOperation > 0 && i % perOperation == 0)) {
            // A failed ASSERT leaves only this helper, which has to return void for it; the
            // calling test goes on.
            ASSERT_TRUE(log.begin());
        }
        // Two digits keep all lines the same length: 28 characters in front, 7 of text and the
        // line end make 36 bytes.
        log.note(QStringLiteral("line %1").arg(i, 2, 10, QLatin1Char('0')));
        // Checked after each line, so a failed move shows at the line that caused it.
        EXPECT_TRUE(log.problem().isEmpty()) << log.problem().toStdString();
        if (perOperation > 0 && (i + 1) % perOperation == 0)
            log.end();
    }
    log.end();
}

bool ownerOnly(const QString &path)
{
    return (QFile::permissions(path)
            & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
               | QFileDevice::WriteOther))
           == QFileDevice::Permissions();
}

// Both files bounded, the newest lines in the current one, the earlier file ending where it begins.
void expectRotated(const QString &path)
{
    const QByteArray current = readAll(path);
    const QByteArray earlier = readAll(path + QStringLiteral(".1"));
    // Eight lines of 36 bytes make 288 and a ninth would make 324, so the file has to move aside
    // before the line that would cross the bound is written.
    EXPECT_LE(current.size(), 300);
    EXPECT_LE(earlier.size(), 300);
    // Just one earlier file is kept; each move replaces the one before.
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".2")));
    EXPECT_TRUE(bodies(current).last() == "line 29");
    // The earlier file ends where the current one begins; the oldest lines are gone.
    const int first = bodies(current).first().mid(5).toInt();
    EXPECT_EQ(bodies(earlier).last(),
              QStringLiteral("line %1").arg(first - 1, 2, 10, QLatin1Char('0')).toLatin1());
    EXPECT_FALSE(bodies(earlier).contains("line 00"));
    // The new file must get its restricted rights as well, not just the first one.
    EXPECT_TRUE(ownerOnly(path));
    EXPECT_TRUE(ownerOnly(path + QStringLiteral(".1")));
}

TEST(Log, ALogPastItsSizeMovesToDotOneAndANewOneStarts)
{
    // One long operation, and many short ones that each open the file where the last one left it.
    for (const int perOperation : {0, 1, 4}) {
        SCOPED_TRACE(perOperation);
        // A new folder for each round, or the files of the round before would count towards the
        // bound.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("GsmLog.txt"));
        // With 0 the move happens while the log is in use. With 1 and 4 the size found on opening
        // has to be counted, or short operations would never reach the bound.
        writeLines(path, 300, 30, perOperation); // each line is 36 bytes: three files' worth
        expectRotated(path);
    }
}

TEST(Log, ALinkAtTheEarlierNameIsReplacedNotFollowed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GsmLog.txt"));
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious\n");
    }
    // The link waits at the very name the full log is moved to. A rename replaces the link itself,
    // while writing to that name would go through it into the target.
    ASSERT_TRUE(QFile::link(victim, path + QStringLiteral(".1")));
    // Ten lines are enough for one move: eight fill the file and the ninth starts a new one.
    writeLines(path, 300, 10);
    EXPECT_EQ(readAll(victim), QByteArray("precious\n"));
    EXPECT_FALSE(QFileInfo(path + QStringLiteral(".1")).isSymLink());
    // The oldest line shows that the entry at this name is now the moved log.
    EXPECT_TRUE(readAll(path + QStringLiteral(".1")).contains("line 00"));
}

TEST(Log, ALogThatCannotBeMovedAsideStopsAndSaysWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GsmLog.txt"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("GsmLog.txt.1/full"))); // rename cannot replace it
    sms::SmsLog log;
    log.setPath(path);
    log.setMaxBytes(300);
    ASSERT_TRUE(log.begin());
    // Twenty lines would make 720 bytes, well past the bound, so the move is tried and fails on
    // the way.
    for (int i = 0; i < 20; ++i)
        log.note(QStringLiteral("line %1").arg(i, 2, 10, QLatin1Char('0')));
    // The reason names the path that stood in the way, which is not the log's own path.
    EXPECT_TRUE(log.problem().contains(QStringLiteral("GsmLog.txt.1"))) << log.problem().toStdString();
    log.end();
    // If the log can't be moved it stops growing; the bound counts for more than the later lines.
    EXPECT_LE(readAll(path).size(), 300);
}

#ifdef Q_OS_UNIX
TEST(Log, AFileSwappedInWhileInUseIsNotMoved)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GsmLog.txt"));
    sms::SmsLog log;
    log.setPath(path);
    log.setMaxBytes(300);
    ASSERT_TRUE(log.begin());
    log.note(QStringLiteral("first"));
    // On Unix an open file stays open under its new name, so the log goes on writing to moved.txt
    // while its path soon names a different file.
    ASSERT_TRUE(QFile::rename(path, dir.filePath(QStringLiteral("moved.txt"))));
    {
        QFile other(path);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("someone else's\n");
    }
    // Enough lines to reach the bound. Before the move the log has to notice that its path no
    // longer names the file it has open, or it would rename the other one.
    for (int i = 0; i < 20; ++i)
        log.note(QStringLiteral("line %1").arg(i, 2, 10, QLatin1Char('0')));
    EXPECT_FALSE(log.problem().isEmpty());
    log.end();
    // The other file is neither moved nor written to.
    EXPECT_EQ(readAll(path), QByteArray("someone else's\n"));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".1")));
}
#endif

TEST(Log, TheDefaultBoundIsTenMebibytes)
{
    // An earlier log just under the bound: the next send's first line pushes it over, so it moves aside.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GsmLog.txt"));
    const qint64 bound = 10 * 1024 * 1024;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Gives the file its size without writing megabytes. The 10 bytes left are fewer than the
        // start of any entry, so the first line can't fit.
        ASSERT_TRUE(f.resize(bound - 10));
    }
    GsmOut out;
    sendOne(out, path);
    EXPECT_EQ(out.GetLastError(), 0);
    // The exact old size proves that nothing was added before the move.
    EXPECT_EQ(QFileInfo(path + QStringLiteral(".1")).size(), bound - 10);
    EXPECT_GT(QFileInfo(path).size(), 0);
    // Far below the bound: the new file holds this one send and none of the old content.
    EXPECT_LT(QFileInfo(path).size(), 100000);
    EXPECT_TRUE(readAll(path).contains("--> AT+CMGS="));
}

using Reports = std::vector<std::pair<QString, QString>>;

// Collects each logFileOff signal as (path, reason); `reports` must outlive `out`.
void watchLogReports(GsmOut &out, Reports *reports)
{
    // Passing out as the context too ties the connection to its lifetime. Only the pointer is
    // captured, so the caller's list fills as the signals come.
    QObject::connect(&out, &GsmOut::logFileOff, &out, [reports](const QString &path, const QString &reason) {
        reports->emplace_back(path, reason);
    });
}

TEST(Log, ALogThatCannotBeOpenedIsReportedOncePerPath)
{
    QTemporaryDir dir;
    Reports reports;
    GsmOut out;
    watchLogReports(out, &reports);
    const QString missing = dir.filePath(QStringLiteral("missing-folder/GsmLog.txt"));
    sendOne(out, missing);
    EXPECT_EQ(out.GetLastError(), 0);
    EXPECT_FALSE(out.logProblem().isEmpty());
    // The same path fails again, but the user has been told already, so no second signal may
    // follow.
    sendOne(out, missing);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.at(0).first, missing);
    EXPECT_EQ(reports.at(0).second, out.logProblem());

    sendOne(out, dir.filePath(QStringLiteral("GsmLog.txt")));
    // A log that opens clears the problem kept from the path before.
    EXPECT_TRUE(out.logProblem().isEmpty());
    sendOne(out, QString()); // no log wanted: nothing to report
    EXPECT_TRUE(out.logProblem().isEmpty());

    sendOne(out, dir.path());
    // Two reports in all, which also proves that the working log and the empty path above reported
    // nothing.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports.at(1).first, dir.path());
    EXPECT_FALSE(reports.at(1).second.isEmpty());

    const QString link = dir.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("GsmLog.txt")), link));
    out.SetLogFile(link);
    out.SetDevice(QStringLiteral("demo"));
    // Entering a PIN opens the log as well, so a refused log has to be reported from there just as
    // from a send.
    out.SubmitPin(QStringLiteral("1234"));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports.at(2).second, QStringLiteral("it is a symbolic link"));
}

TEST(Log, AReportComesBeforeTheOutcomeOfAnOperationStartedInTheBackground)
{
    QTemporaryDir dir;
    Reports reports;
    GsmOut out;
    watchLogReports(out, &reports);
    // Stays -1 if operationFinished never arrives, which differs from finishing with no report.
    int reportsAtFinish = -1;
    QEventLoop loop;
    // The count is taken at the moment the outcome arrives. Reading it after the loop would also
    // accept a report that came too late.
    QObject::connect(&out, &GsmOut::operationFinished, &loop, [&](int) {
        reportsAtFinish = int(reports.size());
        loop.quit();
    });
    out.SetDevice(QStringLiteral("demo"));
    // A folder can't be opened as a log, so this send is sure to have something to report.
    out.SetLogFile(dir.path());
    out.SetRecipient(QStringLiteral("03001234567"));
    out.SetMessageText(QStringLiteral("Logged"));
    // Both signals are connected before this call, so neither can be missed.
    out.BeginSend();
    // Runs until operationFinished quits it; the background send needs the events it handles.
    loop.exec();
    EXPECT_EQ(reportsAtFinish, 1);
    // The failed log is reported but doesn't become the result of the send.
    EXPECT_EQ(out.GetLastError(), 0);
}

#ifdef Q_OS_UNIX
TEST(Log, AnotherUsersLogIsReportedAsSuch)
{
    // The default log lies in the shared temporary folder: whoever makes it first owns it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to give a file to another user";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GsmLog.txt"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The test runs as root here, which could still open the file, so only a look at its owner can
    // refuse it.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    Reports reports;
    GsmOut out;
    watchLogReports(out, &reports);
    sendOne(out, path);
    EXPECT_EQ(out.GetLastError(), 0);
    ASSERT_EQ(reports.size(), 1u);
    // The reason names the owner, so the user can tell this from a missing folder or a link.
    EXPECT_EQ(reports.at(0).second, QStringLiteral("it belongs to another user"));
}
#endif

} // namespace
