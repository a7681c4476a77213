// Daily counts per SIM: kept across restarts, new at local midnight, a damaged file reported.
#include "messaging/pool/dailycounts.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <gtest/gtest.h>

using namespace pool;
using testsupport::readExisting;
using testsupport::writeFile;

namespace {

// Fifteen digits, so simIdentity() would give this back as it stands. The other constant has the
// form it gives when there is no usable IMSI: "port:" and then the port's name. Between them the
// tests cover both kinds of key that the file holds.
const QString kImsi = QStringLiteral("410010123456789");
const QString kPortSim = QStringLiteral("port:/dev/ttyUSB1");

// No time zone is given, so Qt takes the date and time as local time. The clock and the expected
// midnights are both built here and so agree in whatever zone the tests run.
QDateTime localTime(int y, int m, int d, int h, int min, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s));
}

// GoogleTest builds a new fixture for each test, so each starts with an empty folder and no counts
// file. A restart is played by making a second DailyCounts on the same path().
class DailyCountsTest : public ::testing::Test
{
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("DailyCounts.txt")); }
    // The function handed out reads the member each time it is called, not once when it is made. A
    // test can therefore move time for a DailyCounts that already exists by assigning to now. It
    // holds a pointer to the fixture, which outlives every counter made in a test body.
    DailyCounts::Clock clock()
    {
        return [this] { return now; };
    }
    // Mid-afternoon, so that a test can go on by an hour and still be on the same day.
    QDateTime now = localTime(2026, 3, 4, 14, 30);

private:
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(DailyCountsTest, CountsPerSimAndSurvivesARestart)
{
    QString error;
    {
        // The inner block ends this object before the file is read. While a run lives its messages
        // may stand in the file as appended lines; the totals checked below are what is left once
        // it has ended.
        DailyCounts counts(path(), clock());
        ASSERT_TRUE(counts.load(&error)) << error.toStdString();
        // No file exists yet. load() takes that as a day with nothing sent, not as an error.
        EXPECT_EQ(counts.count(kImsi), 0);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(counts.add(kImsi, &error)) << error.toStdString();
        ASSERT_TRUE(counts.add(kPortSim, &error)) << error.toStdString();
        EXPECT_EQ(counts.count(kImsi), 3);
        EXPECT_EQ(counts.count(kPortSim), 1);
    }
    // The date comes first, then one line for each SIM with its total. The text is matched as one
    // piece, so the order of these lines is checked as well.
    EXPECT_TRUE(
        readExisting(path()).contains("date=2026-03-04\n" + kImsi.toUtf8() + "=3\nport:/dev/ttyUSB1=1\n"));

    // From 14:30 to 15:30 on the same date: a new process an hour later must carry on from the old
    // totals.
    now = now.addSecs(3600);
    DailyCounts again(path(), clock());
    ASSERT_TRUE(again.load(&error)) << error.toStdString();
    EXPECT_EQ(again.count(kImsi), 3);
    EXPECT_EQ(again.count(kPortSim), 1);
    EXPECT_EQ(again.count(QStringLiteral("port:/dev/ttyUSB9")), 0);
    // The three sends read from the file and this one make 4, so add() builds on the loaded total
    // and does not start from its own.
    ASSERT_TRUE(again.add(kImsi, &error));
    EXPECT_EQ(again.count(kImsi), 4);
}

TEST_F(DailyCountsTest, StartsAgainAtLocalMidnightWhileRunning)
{
    now = localTime(2026, 3, 4, 23, 59, 59);
    DailyCounts counts(path(), clock());
    QString error;
    ASSERT_TRUE(counts.load(&error));
    ASSERT_TRUE(counts.add(kImsi, &error));
    ASSERT_TRUE(counts.add(kPortSim, &error));
    EXPECT_EQ(counts.count(kImsi), 1);
    EXPECT_EQ(counts.nextReset(), localTime(2026, 3, 5, 0, 0));

    now = localTime(2026, 3, 5, 0, 0);
    EXPECT_EQ(counts.count(kImsi), 0);
    EXPECT_EQ(counts.nextReset(), localTime(2026, 3, 6, 0, 0));
    ASSERT_TRUE(counts.add(kImsi, &error));
    EXPECT_EQ(counts.count(kImsi), 1);
    EXPECT_EQ(counts.count(kPortSim), 0);
    // The old day is gone from the file too.
    const QByteArray written = readExisting(path());
    EXPECT_TRUE(written.contains("date=2026-03-05\n")) << written.constData();
    EXPECT_FALSE(written.contains("2026-03-04")) << written.constData();
    EXPECT_FALSE(written.contains("\n" + kPortSim.toUtf8() + '=')) << written.constData();
    // The last hour's sends still hold the pace after a restart past midnight.
    EXPECT_TRUE(written.contains("sent-at:" + kPortSim.toUtf8() + '=')) << written.constData();
}

TEST_F(DailyCountsTest, AnEarlierDaysFileIsDroppedOnLoad)
{
    // Yesterday's file is sound, only old, so load() succeeds and the 480 is dropped. Compare a
    // file dated after today, which is refused as damaged.
    ASSERT_TRUE(writeFile(path(), "date=2026-03-03\n" + kImsi.toUtf8() + "=480\n"));
    DailyCounts counts(path(), clock());
    QString error;
    ASSERT_TRUE(counts.load(&error)) << error.toStdString();
    EXPECT_EQ(counts.count(kImsi), 0);
    ASSERT_TRUE(counts.add(kImsi, &error));
    EXPECT_EQ(counts.count(kImsi), 1);
}

TEST_F(DailyCountsTest, ReadsCrLfAndCommentsAndSimsWithEquals)
{
    // The date has to be the first line that says something: a comment may stand before it, and
    // blank lines may follow. A count line is split at its last equals sign, so
    // "port:weird=name=12" is the SIM "port:weird=name" with a count of 12. The carriage returns
    // must not end up in the number.
    ASSERT_TRUE(writeFile(path(), "# note\r\ndate=2026-03-04\r\n\r\nport:weird=name=12\r\n" + kImsi.toUtf8()
                                      + "=7\r\n"));
    DailyCounts counts(path(), clock());
    QString error;
    ASSERT_TRUE(counts.load(&error)) << error.toStdString();
    EXPECT_EQ(counts.count(QStringLiteral("port:weird=name")), 12);
    EXPECT_EQ(counts.count(kImsi), 7);
}

// One unreadable file and the reason expected for it. The first field becomes part of the test's
// name, so it may hold only letters, digits and underscores and must be unique within its table.
struct DamagedCase
{
    const char *what;
    const char *contents;
    const char *reason;
};

// It has a folder and a clock of its own and does not use the fixture above. Both tables of
// damaged files, this one and the one for send times, run through the same test.
class DamagedCounts : public ::testing::TestWithParam<DamagedCase>
{};

TEST_P(DamagedCounts, IsReportedAndNeverWrittenOver)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DailyCounts.txt"));
    ASSERT_TRUE(writeFile(path, GetParam().contents));
    // The clock stands at noon on the date most of the tables use, which the message for a file
    // from the future quotes as today.
    DailyCounts counts(path, [] { return localTime(2026, 3, 4, 12, 0); });
    QString error;
    EXPECT_FALSE(counts.load(&error));
    // The whole message is compared: the path in the platform's own notation, the reason from the
    // table, and what the user can do about it.
    const QString expected = QStringLiteral("Damaged daily counts file ") + QDir::toNativeSeparators(path)
                             + QStringLiteral(": ") + QString::fromUtf8(GetParam().reason)
                             + QStringLiteral(
                                 "; correct it, or delete it to start every SIM's count of today from zero");
    EXPECT_EQ(error, expected);

    // After a failed load() the object stays unusable: add() gives the same message again and
    // leaves the file byte for byte as it was, so the user can still correct it by hand.
    QString addError;
    EXPECT_FALSE(counts.add(kImsi, &addError));
    EXPECT_EQ(addError, expected);
    EXPECT_EQ(readExisting(path), QByteArray(GetParam().contents));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedCounts,
    ::testing::Values(
        DamagedCase {"Empty", "", "no date=YYYY-MM-DD line"},
        DamagedCase {"NoDate", "410010123456789=3\n", "line 1: the first line must be date=YYYY-MM-DD"},
        DamagedCase {"BadDate", "date=2026-02-30\n", "line 1: \"2026-02-30\" is not a date"},
        DamagedCase {"Garbage", "date=2026-03-04\n\x01\x02garbage\n", "line 2: not <SIM>=<count>"},
        DamagedCase {"CountNotANumber", "date=2026-03-04\nport:COM3=many\n",
                     "line 2: \"many\" is not a count"},
        DamagedCase {"NegativeCount", "date=2026-03-04\nport:COM3=-2\n", "line 2: \"-2\" is not a count"},
        DamagedCase {"CutShort", "date=2026-03-04\nport:COM3=\n", "line 2: \"\" is not a count"},
        DamagedCase {"CountedTwice", "date=2026-03-04\nport:COM3=2\n\nport:COM3=5\n",
                     "line 4: port:COM3 is counted twice"},
        DamagedCase {"SecondDate", "date=2026-03-04\ndate=2026-03-03\n", "line 2: \"date\" is not a SIM"},
        DamagedCase {"FromTheFuture", "date=2026-03-05\nport:COM3=1\n",
                     "dated 2026-03-05, after today (2026-03-04): is the clock right?"}),
    [](const ::testing::TestParamInfo<DamagedCase> &info) { return std::string(info.param.what); });

// Without a load() the totals of earlier runs are unknown, so add() refuses and the count stays 0.
// This differs from a failed write after a good load(), where the message is still counted.
TEST_F(DailyCountsTest, AddBeforeLoadCountsNothing)
{
    DailyCounts counts(path(), clock());
    QString error;
    EXPECT_FALSE(counts.add(kImsi, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(counts.count(kImsi), 0);
}

TEST_F(DailyCountsTest, FailedWriteStillCountsAndSaysSo)
{
    // The folder does not exist, so there is no file to read and load() starts from zero. Only the
    // write in add() can fail.
    const QString unwritable = QDir(path()).filePath(QStringLiteral("no-such-folder/DailyCounts.txt"));
    DailyCounts counts(unwritable, clock());
    QString error;
    ASSERT_TRUE(counts.load(&error)) << error.toStdString();
    // False here means that the count was not recorded on disk, not that it was not taken. The
    // total in memory still goes up to 1, so the running process keeps to the right number.
    EXPECT_FALSE(counts.add(kImsi, &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(unwritable))) << error.toStdString();
    EXPECT_EQ(counts.count(kImsi), 1) << "the message went out";
}

TEST_F(DailyCountsTest, RefusesSimNamesTheFileCannotHold)
{
    DailyCounts counts(path(), clock());
    QString error;
    ASSERT_TRUE(counts.load(&error));
    // Names that would not come back from the file as they went in. An empty one leaves no key,
    // "date" would be taken for the date line, "#1" for a comment, and one with a line break would
    // spill over onto a second line.
    for (const QString &sim : {QString(), QStringLiteral("date"), QStringLiteral("#1"), QStringLiteral(" 1"),
                               QStringLiteral("port:a\nb=9")}) {
        EXPECT_FALSE(counts.add(sim, &error)) << sim.toStdString();
        EXPECT_EQ(counts.count(sim), 0);
    }
    // The names are checked before anything is written: five refused calls have not even created
    // the file.
    EXPECT_FALSE(QFile::exists(path()));
}

struct ResetCase
{
    QDateTime now;
    QDateTime reset;
};

// A reset is always later than now. At 00:00 on 4 March it is 00:00 on 5 March, not the moment
// itself. The other rows cross the end of a year and reach 29 February in a leap year.
TEST(DailyCountsReset, IsTheNextLocalMidnight)
{
    const ResetCase cases[] = {
        {localTime(2026, 3, 4, 0, 0), localTime(2026, 3, 5, 0, 0)},
        {localTime(2026, 3, 4, 12, 0), localTime(2026, 3, 5, 0, 0)},
        {localTime(2026, 12, 31, 23, 59, 59), localTime(2027, 1, 1, 0, 0)},
        {localTime(2028, 2, 28, 8, 0), localTime(2028, 2, 29, 0, 0)},
    };
    for (const ResetCase &c : cases) {
        // No load() is needed: nextReset() depends only on the clock, so the path is not used.
        DailyCounts counts(QStringLiteral("unused"), [&c] { return c.now; });
        EXPECT_EQ(counts.nextReset(), c.reset) << c.now.toString(Qt::ISODate).toStdString();
    }
}

// Spaces and line ends around the IMSI are cut off first. What is left counts as an IMSI only if
// it is all digits and not too long: 15 digits pass, while 16 digits, an error word or an answer
// with its prefix still on it fall back to the port. The "port:" in front keeps the two kinds of
// key apart.
TEST(SimIdentity, ImsiWhenPlausibleElseThePort)
{
    const struct
    {
        const char *imsi;
        const char *port;
        const char *identity;
    } cases[] = {
        {"410010123456789", "/dev/ttyUSB0", "410010123456789"},
        {" 410010123456789\r", "/dev/ttyUSB0", "410010123456789"},
        {"", "/dev/ttyUSB0", "port:/dev/ttyUSB0"},
        {"ERROR", "COM3", "port:COM3"},
        {"4100101234567890", "COM3", "port:COM3"}, // 16 digits: no IMSI
        {"+CIMI: 4100", "COM3", "port:COM3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(simIdentity(QString::fromUtf8(c.imsi), QString::fromUtf8(c.port)),
                  QString::fromUtf8(c.identity))
            << c.imsi;
}

TEST_F(DailyCountsTest, KeepsTheLastMinutesSendTimesAcrossARestart)
{
    QString error;
    {
        DailyCounts counts(path(), clock());
        ASSERT_TRUE(counts.load(&error)) << error.toStdString();
        // Three sends at 14:30:00, 14:30:20 and 14:30:50. The clock then stays at the last of
        // them, so the one for the port below is also made at 14:30:50.
        for (int s : {0, 20, 50}) {
            now = localTime(2026, 3, 4, 14, 30, s);
            ASSERT_TRUE(counts.add(kImsi, &error)) << error.toStdString();
        }
        ASSERT_TRUE(counts.add(kPortSim, &error));
    }
    const QByteArray written = readExisting(path());
    EXPECT_TRUE(written.contains("date=2026-03-04\n" + kImsi.toUtf8() + "=3\nport:/dev/ttyUSB1=1\n"))
        << written.constData();
    // The send times go into lines of their own, under the SIM's name with "sent-at:" before it,
    // so the count lines keep their simple form.
    EXPECT_TRUE(written.contains("sent-at:" + kImsi.toUtf8() + "=")) << written.constData();

    // Now the three sends are 70, 50 and 20 seconds old. The day's count keeps all three, while
    // the list of ages keeps the two within the last minute, oldest first and in milliseconds.
    now = localTime(2026, 3, 4, 14, 31, 10);
    DailyCounts again(path(), clock());
    ASSERT_TRUE(again.load(&error)) << error.toStdString();
    EXPECT_EQ(again.count(kImsi), 3);
    // The send at :00 is over a minute old; those at :20 and :50 are 50 and 20 seconds old.
    EXPECT_EQ(again.recentSendAges(kImsi), (QList<qint64> {50000, 20000}));
    EXPECT_EQ(again.recentSendAges(kPortSim), (QList<qint64> {20000}));
    EXPECT_TRUE(again.recentSendAges(QStringLiteral("port:/dev/ttyUSB9")).isEmpty());

    // Past midnight the counts start again, but the last minute still counts for the rate.
    ASSERT_TRUE(writeFile(
        path(), "date=2026-03-04\n" + kImsi.toUtf8() + "=9\nsent-at:" + kImsi.toUtf8() + "="
                    + QByteArray::number(localTime(2026, 3, 4, 23, 59, 50).toMSecsSinceEpoch()) + "\n"));
    now = localTime(2026, 3, 5, 0, 0, 5);
    DailyCounts nextDay(path(), clock());
    ASSERT_TRUE(nextDay.load(&error)) << error.toStdString();
    EXPECT_EQ(nextDay.count(kImsi), 0);
    // From 23:59:50 to 00:00:05 is 15 seconds. The file's date is a day old, so its 9 is dropped,
    // but its send times are judged by their age and not by the date line.
    EXPECT_EQ(nextDay.recentSendAges(kImsi), (QList<qint64> {15000}));
}

// This can happen when the clock has been set back. The time is five minutes ahead, which would
// make an age of -300000 ms; it is given as 0, so the send still weighs on the rate.
TEST_F(DailyCountsTest, ASendDatedAfterNowIsTakenAsJustNow)
{
    ASSERT_TRUE(writeFile(path(), "date=2026-03-04\nsent-at:" + kImsi.toUtf8() + "="
                                      + QByteArray::number(now.addSecs(300).toMSecsSinceEpoch()) + "\n"));
    DailyCounts counts(path(), clock());
    QString error;
    ASSERT_TRUE(counts.load(&error)) << error.toStdString();
    EXPECT_EQ(counts.recentSendAges(kImsi), (QList<qint64> {0}));
}

// The same test as for damaged counts: one bad entry in a list of times refuses the whole file. A
// send-time line needs a SIM after its prefix, and may stand once for each SIM.
INSTANTIATE_TEST_SUITE_P(
    SendTimes, DamagedCounts,
    ::testing::Values(
        DamagedCase {"TimesNotNumbers", "date=2026-03-04\nsent-at:port:COM3=12,x\n",
                     "line 2: \"12,x\" is not a list of send times"},
        DamagedCase {"TimesOfNoSim", "date=2026-03-04\nsent-at:=12\n", "line 2: \"\" is not a SIM"},
        DamagedCase {"TimesTwice", "date=2026-03-04\nsent-at:port:COM3=1\nsent-at:port:COM3=2\n",
                     "line 3: sent-at:port:COM3 is given twice"}),
    [](const ::testing::TestParamInfo<DamagedCase> &info) { return std::string(info.param.what); });

// Counts that could be read but never written would let every SIM past its cap unseen.
TEST_F(DailyCountsTest, AFileThatCouldNeverBeWrittenIsRefusedOnLoad)
{
    // The link's target lies in a folder of its own, so that the end of the test can show that
    // nothing was written through the link.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere.txt"));
    ASSERT_TRUE(writeFile(target, "date=2026-03-04\n" + kImsi.toUtf8() + "=5\n"));
    struct Case
    {
        const char *what;
        // Puts the obstacle at the given path. A dangling link needs a case of its own: asking
        // whether the file exists follows the link and answers no, which would look like a first
        // start with no file yet.
        std::function<bool(const QString &)> make;
        const char *reason;
    } cases[] = {
        {"symbolic link", [&](const QString &p) { return QFile::link(target, p); }, "it is a symbolic link"},
        {"dangling link",
         [&](const QString &p) { return QFile::link(dir.filePath(QStringLiteral("none")), p); },
         "it is a symbolic link"},
        {"folder", [](const QString &p) { return QDir().mkdir(p); }, "it is not a regular file"},
    };
    for (const Case &c : cases) {
        // Clears what the case before left. Removing a link takes away the link and not its
        // target; a folder cannot be removed as a file, so the second call deals with that.
        QFile::remove(path());
        QDir(path()).removeRecursively();
        ASSERT_TRUE(c.make(path())) << c.what;
        DailyCounts counts(path(), clock());
        QString error;
        EXPECT_FALSE(counts.load(&error)) << c.what;
        EXPECT_EQ(error, QStringLiteral("Cannot write %1: %2")
                             .arg(QDir::toNativeSeparators(path()), QLatin1String(c.reason)))
            << c.what;
        EXPECT_FALSE(counts.add(kImsi, &error)) << c.what;
    }
    EXPECT_EQ(readExisting(target), "date=2026-03-04\n" + kImsi.toUtf8() + "=5\n");
#ifdef Q_OS_UNIX
    // Another user's file: only a superuser can make one here.
    QDir(path()).removeRecursively();
    QFile::remove(path());
    // Elsewhere this part is skipped, since the chown would fail. A superuser can write to the
    // file in spite of its owner, so the refusal must come from comparing owners and not from
    // trying to write.
    if (::geteuid() == 0) {
        ASSERT_TRUE(writeFile(path(), "date=2026-03-04\n"));
        ASSERT_EQ(::chown(QFile::encodeName(path()).constData(), 65534, 65534), 0);
        DailyCounts counts(path(), clock());
        QString error;
        EXPECT_FALSE(counts.load(&error));
        EXPECT_TRUE(error.endsWith(QStringLiteral(": it belongs to another user"))) << error.toStdString();
    }
#endif
}

// Two runs on one data folder, each with modems of its own: each message is appended, so that neither
// writes over the other's, where once the last writer's counts were all the file held.
TEST_F(DailyCountsTest, TwoRunsOnOneFileKeepEachOthersCounts)
{
    QString error;
    {
        // Both load before either has sent, so neither can know of the other's messages. If each
        // wrote out its own totals alone, one would wipe out the other's.
        DailyCounts first(path(), clock());
        DailyCounts second(path(), clock());
        ASSERT_TRUE(first.load(&error)) << error.toStdString();
        ASSERT_TRUE(second.load(&error)) << error.toStdString();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(first.add(kImsi, &error)) << error.toStdString();
            ASSERT_TRUE(second.add(kPortSim, &error)) << error.toStdString();
        }
        ASSERT_TRUE(first.add(kImsi, &error)) << error.toStdString();
        EXPECT_EQ(first.count(kImsi), 4);
        EXPECT_EQ(second.count(kPortSim), 3);

        // Read while both run: every message of both.
        DailyCounts reader(path(), clock());
        ASSERT_TRUE(reader.load(&error)) << error.toStdString();
        EXPECT_EQ(reader.count(kImsi), 4);
        EXPECT_EQ(reader.count(kPortSim), 3);
        // Each appended message carries its time as well, so the reader has the ages of all three
        // sends and not only their number.
        EXPECT_EQ(reader.recentSendAges(kPortSim).size(), 3);
    }
    // Both ended: the file holds one line a SIM again.
    EXPECT_TRUE(readExisting(path()).contains("date=2026-03-04\n" + kImsi.toUtf8() + "=4\nport:/dev/ttyUSB1=3\n"))
        << readExisting(path()).constData();
    // A plus sign at the start of a line marks a single appended message. None may be left once
    // the runs have ended, or the message would stand in the file beside the total that already
    // includes it.
    EXPECT_FALSE(readExisting(path()).contains("\n+")) << readExisting(path()).constData();
}

// A run killed while it appended left half a line: its message never went, and the rest still counts.
TEST_F(DailyCountsTest, AnAppendCutShortIsLeftOut)
{
    const QByteArray at = QByteArray::number(now.toMSecsSinceEpoch());
    // A total of 2, one whole appended line and one without its end: 2 + 1 = 3. The cut line's
    // "17" is all digits, so it is the missing line break at the end of the file that gives it
    // away.
    ASSERT_TRUE(writeFile(path(), "date=2026-03-04\n" + kImsi.toUtf8() + "=2\n+" + kImsi.toUtf8() + "=" + at
                                      + "\n+" + kImsi.toUtf8() + "=17"));
    DailyCounts counts(path(), clock());
    QString error;
    ASSERT_TRUE(counts.load(&error)) << error.toStdString();
    EXPECT_EQ(counts.count(kImsi), 3);
    // Not the last line: the file is damaged, and refused.
    ASSERT_TRUE(writeFile(path(), "date=2026-03-04\n+" + kImsi.toUtf8() + "=x\n" + kImsi.toUtf8() + "=2\n"));
    // Here the bad line does have its line break and another line follows, so it cannot be an
    // append that was cut short.
    DailyCounts damaged(path(), clock());
    EXPECT_FALSE(damaged.load(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("line 2"))) << error.toStdString();
}
