// The sent file: replaced at a session's first number, appended and synced after, torn tails cut.
#include "recipients/durableio.h"
#include "recipients/sendledger.h"
#include "recipients/workingfiles.h"
#include "tests/support/files.h"
#include "tests/support/journalsession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace ledger;
using namespace testsupport;

// A record object in the default mode stands for one session: its first number replaces whatever
// the file holds, and later numbers go after it.
TEST(SentRecord, FirstRecordReplacesThenAppends)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Sent.txt");
    ASSERT_TRUE(writeFile(path, "old1\r\nold2\r\n"));
    QString error;
    {
        SentRecord sent(path);
        EXPECT_EQ(readExisting(path), QByteArray("old1\r\nold2\r\n")); // untouched until a number is sent
        ASSERT_TRUE(sent.record("03001234567", &error)) << error.toStdString();
        EXPECT_EQ(readExisting(path), QByteArray("03001234567\r\n"));
        ASSERT_TRUE(sent.record("03001234568", &error));
        ASSERT_TRUE(sent.record("03001234569", &error));
        EXPECT_EQ(readExisting(path), QByteArray("03001234567\r\n03001234568\r\n03001234569\r\n"));
    }
    // A new object starts over, so its first number wipes the three lines of the session before.
    SentRecord nextSession(path);
    ASSERT_TRUE(nextSession.record("03450000001", &error));
    EXPECT_EQ(readExisting(path), QByteArray("03450000001\r\n"));
}

TEST(SentRecord, ResumeRepairsTornLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sent.txt");
    // The last seven bytes have no CR LF, so they count as torn. Reading leaves them out and
    // raises the flag, and Resume cuts the file back to its first six bytes before C is added;
    // without the cut the last line would read 0300123C.
    ASSERT_TRUE(writeFile(path, "A\r\nB\r\n0300123"));
    QStringList numbers;
    QString error;
    bool torn = false;
    ASSERT_TRUE(SentRecord::readNumbers(path, &numbers, &error, &torn));
    EXPECT_TRUE(torn);
    EXPECT_EQ(numbers, QStringList({"A", "B"}));
    SentRecord sent(path, SentRecord::Mode::Resume);
    ASSERT_TRUE(sent.record("C", &error)) << error.toStdString();
    EXPECT_EQ(readExisting(path), QByteArray("A\r\nB\r\nC\r\n"));
    // A torn first line leaves nothing of it; a missing file is simply started.
    ASSERT_TRUE(writeFile(path, "03"));
    SentRecord again(path, SentRecord::Mode::Resume);
    ASSERT_TRUE(again.record("D", &error));
    EXPECT_EQ(readExisting(path), QByteArray("D\r\n"));
    SentRecord fresh(dir.filePath("new.txt"), SentRecord::Mode::Resume);
    ASSERT_TRUE(fresh.record("E", &error));
    EXPECT_EQ(readExisting(dir.filePath("new.txt")), QByteArray("E\r\n"));
}

TEST(SentRecord, FailureNamesFile)
{
    QTemporaryDir dir;
    // The folders above the file do not exist and are not made, so the write fails. The error
    // shows the path with native separators, hence the conversion before comparing.
    const QString path = dir.filePath("no/such/Sent.txt");
    SentRecord sent(path);
    QString error;
    EXPECT_FALSE(sent.record("1", &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path))) << error.toStdString();
}

TEST(SentRecord, EarlierSessionNumberThenThisSessionsFirstReplaces)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Sent.txt");
    ASSERT_TRUE(writeFile(path, "A\r\nB")); // torn tail of a crashed append
    QString error;
    // Even in the default mode recordInEarlier keeps A, cuts the torn B and appends C. It does not
    // use up the session's first number, so recording D below still replaces the file.
    SentRecord record(path);
    ASSERT_TRUE(record.recordInEarlier(QStringLiteral("C"), &error)) << error.toStdString();
    EXPECT_EQ(readExisting(path), QByteArray("A\r\nC\r\n"));
    // Recorded already by the session that died: not twice.
    ASSERT_TRUE(record.recordInEarlier(QStringLiteral("C"), &error));
    EXPECT_EQ(readExisting(path), QByteArray("A\r\nC\r\n"));
    ASSERT_TRUE(record.record(QStringLiteral("D"), &error));
    ASSERT_TRUE(record.record(QStringLiteral("E"), &error));
    EXPECT_EQ(readExisting(path), QByteArray("D\r\nE\r\n"));
    // Once the session owns the file, an earlier-session number is simply appended.
    ASSERT_TRUE(record.recordInEarlier(QStringLiteral("F"), &error));
    EXPECT_EQ(readExisting(path), QByteArray("D\r\nE\r\nF\r\n"));
}

TEST(SentRecord, CountingGivesAsManyNumbersAsReadingThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Sent.txt");
    // A line end that straddles the pieces the file is read in, and lines of every kind.
    QByteArray straddling((1 << 20) - 1, '7');
    straddling += "\r\n03001\r\n";
    // Only a CR LF pair ends a line, and bytes after the last pair make the file torn. So 03001,
    // CR LF, 03002, CR counts one number and is torn, while an empty line counts as a number.
    const struct
    {
        const char *name;
        QByteArray file;
        qint64 count;
        bool torn;
    } cases[] = {
        {"empty", "", 0, false},
        {"one", "03001\r\n", 1, false},
        {"torn tail", "03001\r\n0300", 1, true},
        {"torn CR", "03001\r\n03002\r", 1, true},
        {"empty line", "03001\r\n\r\n", 2, false},
        {"lone CR and LF are no line ends", "03001\r03002\n03003\r\n", 1, false},
        {"CR CR LF", "03001\r\r\n", 1, false},
        {"straddling a piece", straddling, 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path, c.file));
        QStringList numbers;
        QString error;
        bool tornRead = false;
        ASSERT_TRUE(SentRecord::readNumbers(path, &numbers, &error, &tornRead));
        // Starting at -1 shows that the call has set the count, even where the right answer is 0.
        qint64 count = -1;
        bool torn = false;
        ASSERT_TRUE(SentRecord::countNumbers(path, &count, &error, &torn)) << error.toStdString();
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(count, numbers.size());
        EXPECT_EQ(torn, c.torn);
        EXPECT_EQ(torn, tornRead);
    }
    qint64 count = -1;
    QString error;
    // A missing file is success with no numbers, while a folder at the path is an error that names
    // it.
    EXPECT_TRUE(SentRecord::countNumbers(dir.filePath("missing.txt"), &count, &error));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(SentRecord::countNumbers(dir.path(), &count, &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(dir.path()))) << error.toStdString();
}
