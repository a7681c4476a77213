// The sending list's journal: edits and attempts recorded, restored after a crash or a normal end.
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

TEST(ListJournal, NormalEndKeepsListAndEdits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(snapshotPath(dir.path()), "03001230001\r\n03001230002\r\n"));
    {
        JournalSession s(dir.path());
        ASSERT_TRUE(s.restore());
        EXPECT_FALSE(s.info.hasInFlight);
        EXPECT_EQ(s.list.count(), 2);
        s.list.append(QStringList({"x", "y", "z"}));
        s.list.removeAt(1);
        s.list.removeFirst();
        s.list.append(QString("A\nB"));
        ASSERT_TRUE(s.journal.checkpoint(s.list, &s.error));
        EXPECT_EQ(readExisting(snapshotPath(dir.path())), QByteArray("x\r\ny\r\nz\r\nA\nB\r\n"));
    }
    EXPECT_EQ(restoreList(dir.path()), QStringList({"x", "y", "z", "A\nB"}));
    // A clean start goes on with the same journal: edits after it survive a crash too.
    {
        JournalSession s(dir.path());
        ASSERT_TRUE(s.restore());
        s.list.removeAt(3);
        s.list.append(QString("w"));
    }
    EXPECT_EQ(restoreList(dir.path()), QStringList({"x", "y", "z", "w"}));
}

TEST(ListJournal, EditsSurviveWithoutCheckpoint)
{
    QTemporaryDir dir;
    QStringList expected;
    {
        JournalSession s(dir.path());
        ASSERT_TRUE(s.restore());
        s.list.append(QStringList({"1", "2", "3"}));
        s.list.clear();
        s.list.append(QStringList({"4", "5", "6", "7"}));
        s.list.removeAt(2);
        expected = s.list.toStringList();
        EXPECT_FALSE(s.journal.failed());
        // No checkpoint: the program dies here.
    }
    EXPECT_EQ(readExisting(snapshotPath(dir.path())), QByteArray());
    ListJournal::Restored info;
    EXPECT_EQ(restoreList(dir.path(), &info), expected);
    EXPECT_TRUE(info.usedJournal);
    EXPECT_EQ(readExisting(snapshotPath(dir.path())), QByteArray("4\r\n5\r\n7\r\n"));
}

TEST(ListJournal, TornOrDamagedTailIgnored)
{
    QTemporaryDir dir;
    {
        JournalSession s(dir.path());
        ASSERT_TRUE(s.restore());
        s.list.append(QStringList({"1", "2"}));
        s.list.append(QStringList({"3", "4"}));
    }
    const QString jp = journalPath(dir.path());
    const QByteArray whole = readExisting(jp);
    const struct
    {
        const char *name;
        QByteArray bytes;
        QStringList list;
    } cases[] = {
        {"last record cut short", whole.left(whole.size() - 3), {"1", "2"}},
        {"last record damaged", whole.left(whole.size() - 6) + "XX" + whole.right(4), {"1", "2"}},
        {"garbage after a good record", whole + "\x41\x05", {"1", "2", "3", "4"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(jp, c.bytes));
        // Put the snapshot back to the base the journal was made for.
        ASSERT_TRUE(writeFile(snapshotPath(dir.path()), ""));
        ListJournal::Restored info;
        EXPECT_EQ(restoreList(dir.path(), &info), c.list);
        EXPECT_TRUE(info.droppedTornTail);
    }
}

TEST(ListJournal, InterruptedCheckpointAppliesEditsOnce)
{
    QTemporaryDir dir;
    QStringList expected;
    {
        JournalSession s(dir.path());
        ASSERT_TRUE(s.restore());
        s.list.append(QStringList({"1", "2", "3"}));
        s.list.removeFirst();
        expected = s.list.toStringList();
        // The snapshot of a checkpoint is written, the program dies before the journal is replaced.
        ASSERT_TRUE(workfiles::WorkingFiles::SaveListAs(snapshotPath(dir.path()), s.list, &s.error));
    }
    EXPECT_EQ(restoreList(dir.path()), expected);
    EXPECT_EQ(restoreList(dir.path()), expected);
}

TEST(ListJournal, SnapshotChangedBetweenRunsWins)
{
    QTemporaryDir dir;
    {
        JournalSession s(dir.path());
        ASSERT_TRUE(s.restore());
        s.list.append(QStringList({"1", "2"}));
        ASSERT_TRUE(s.journal.checkpoint(s.list, &s.error));
    }
    ASSERT_TRUE(writeFile(snapshotPath(dir.path()), "edited\r\nby hand\r\n"));
    EXPECT_EQ(restoreList(dir.path()), QStringList({"edited", "by hand"}));
}

// What the journal tells a resume: which confirmed numbers reached the sent file, and whether the
// one in flight did.
TEST(ListJournal, InspectMeasuresAttemptsAgainstTheSentFile)
{
    QTemporaryDir dir;
    const QString sentPath = dir.filePath("Sent.txt");
    NumberListModel list;
    QString error, number;
    {
        SendLedger ledger(list, journalBeside(sentPath), QString(), sentPath, SentRecord::Mode::Resume);
        ASSERT_TRUE(ledger.sentRecord().beginSession(&error)) << error.toStdString();
        ASSERT_TRUE(ledger.start(&error));
        list.append(QStringList({"A", "B", "A"}));
        ASSERT_TRUE(ledger.beginAttempt(&number, &error));
        ASSERT_TRUE(ledger.confirmFirst(&error));
        ASSERT_TRUE(ledger.beginAttempt(&number, &error));
        // The program dies with B in flight.
    }
    ListJournal::Outcomes outcomes;
    ASSERT_TRUE(ListJournal::inspect(journalBeside(sentPath), &outcomes, &error));
    ASSERT_EQ(outcomes.confirmed.size(), 1);
    EXPECT_EQ(outcomes.confirmed[0].entry, "A");
    EXPECT_EQ(outcomes.confirmed[0].sentSizeBefore, 0);
    ASSERT_TRUE(outcomes.hasInFlight);
    EXPECT_EQ(outcomes.inFlight.entry, "B");
    EXPECT_EQ(outcomes.inFlight.sentSizeBefore, 3);

    EntryBlock sent;
    qint64 size = -1;
    ASSERT_TRUE(writeFile(sentPath, "A\r\nB\r")); // B's line torn by the crash
    ASSERT_TRUE(SentRecord::readEntries(sentPath, &sent, &size, &error));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].toString(), "A");
    EXPECT_EQ(size, 3);
}

// A list that outlives its journal goes on without it: its edits are no longer recorded, and
// nothing reaches a journal that is gone.
TEST(ListJournal, ListOutlivingItsJournalIsLetGo)
{
    QTemporaryDir dir;
    NumberListModel list;
    {
        ListJournal journal(journalPath(dir.path()), snapshotPath(dir.path()));
        ListJournal::Restored info;
        QString error;
        ASSERT_TRUE(journal.restore(list, &info, &error)) << error.toStdString();
        EXPECT_EQ(list.observer(), &journal);
        list.append(QString("03001111111"));
    }
    EXPECT_EQ(list.observer(), nullptr);
    list.append(QString("03002222222"));
    EXPECT_EQ(restoreList(dir.path()), QStringList({"03001111111"}));
}
