#include "recipients/durableio.h"
#include "recipients/sendledger.h"
#include "tests/support/files.h"
#include "tests/support/journalsession.h"
#include "recipients/workingfiles.h"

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

namespace {

QStringList restoreList(const QString &dataDir, ListJournal::Restored *info = nullptr)
{
    JournalSession s(dataDir);
    EXPECT_TRUE(s.restore());
    if (info)
        *info = s.info;
    return s.list.toStringList();
}

} // namespace

TEST(SentRecord, FirstRecordReplacesThenAppends)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Sent.txt");
    ASSERT_TRUE(writeFile(path, "old1\r\nold2\r\n"));
    QString error;
    {
        SentRecord sent(path);
        EXPECT_EQ(readExisting(path), QByteArray("old1\r\nold2\r\n"));  // untouched until a number is sent
        ASSERT_TRUE(sent.record("03001234567", &error)) << error.toStdString();
        EXPECT_EQ(readExisting(path), QByteArray("03001234567\r\n"));
        ASSERT_TRUE(sent.record("03001234568", &error));
        ASSERT_TRUE(sent.record("03001234569", &error));
        EXPECT_EQ(readExisting(path), QByteArray("03001234567\r\n03001234568\r\n03001234569\r\n"));
    }
    SentRecord nextSession(path);
    ASSERT_TRUE(nextSession.record("03450000001", &error));
    EXPECT_EQ(readExisting(path), QByteArray("03450000001\r\n"));
}

TEST(SentRecord, ResumeRepairsTornLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sent.txt");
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
    const QString path = dir.filePath("no/such/Sent.txt");
    SentRecord sent(path);
    QString error;
    EXPECT_FALSE(sent.record("1", &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path))) << error.toStdString();
}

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

TEST(SendLedger, SendLoopAndInFlightReport)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(snapshotPath(dir.path()), "N1\r\nN2\r\nN3\r\nN2\r\n"));
    const QString sentPath = dir.filePath("Sent.txt");
    {
        NumberListModel list, sent;
        auto ledger = SendLedger::forDataDir(list, dir.path(), sentPath, &sent);
        ListJournal::Restored info;
        QString error, number;
        ASSERT_TRUE(ledger->restore(&info, &error)) << error.toStdString();
        ASSERT_TRUE(ledger->beginAttempt(&number, &error));
        EXPECT_EQ(number, "N1");
        EXPECT_FALSE(ledger->beginAttempt(&number, &error));  // one number at a time
        ASSERT_TRUE(ledger->confirmFirst(&error)) << error.toStdString();
        ASSERT_TRUE(ledger->beginAttempt(&number, &error));
        EXPECT_EQ(number, "N2");
        ASSERT_TRUE(ledger->failFirst(&error));  // refused: stays first
        EXPECT_EQ(list.toStringList(), QStringList({"N2", "N3", "N2"}));
        EXPECT_EQ(sent.toStringList(), QStringList({"N1"}));
        ASSERT_TRUE(ledger->beginAttempt(&number, &error));
        ASSERT_TRUE(ledger->confirmFirst(&error));
        ASSERT_TRUE(ledger->beginAttempt(&number, &error));
        EXPECT_EQ(number, "N3");
        list.append(QString("added during the run"));
        // The program dies while the modem has N3.
    }
    EXPECT_EQ(readExisting(sentPath), QByteArray("N1\r\nN2\r\n"));
    bool has = false;
    QString entry, error;
    ASSERT_TRUE(ListJournal::inFlightIn(journalPath(dir.path()), &has, &entry, &error));
    EXPECT_TRUE(has);
    EXPECT_EQ(entry, "N3");
    for (const bool operatorSaysSent : {false, true}) {
        SCOPED_TRACE(operatorSaysSent);
        NumberListModel list;
        auto ledger = SendLedger::forDataDir(list, dir.path(), sentPath);
        ListJournal::Restored info;
        ASSERT_TRUE(ledger->restore(&info, &error));
        // Restoring again (e.g. a second crash before deciding) still names it.
        ASSERT_TRUE(info.hasInFlight);
        EXPECT_EQ(info.inFlight, "N3");
        EXPECT_EQ(list.toStringList(), QStringList({"N3", "N2", "added during the run"}));
        QString number;
        EXPECT_FALSE(ledger->beginAttempt(&number, &error));
        if (!operatorSaysSent) {
            // First round: the operator leaves the decision open and the program ends.
            ASSERT_TRUE(ledger->checkpoint(&error));
            continue;
        }
        ASSERT_TRUE(ledger->resolveInFlight(true, &error));
        EXPECT_EQ(list.toStringList(), QStringList({"N2", "added during the run"}));
        // It went out in the earlier session: it joins that session's record, which stays.
        EXPECT_EQ(readExisting(sentPath), QByteArray("N1\r\nN2\r\nN3\r\n"));
        ASSERT_TRUE(ledger->beginAttempt(&number, &error));
        EXPECT_EQ(number, "N2");
        ASSERT_TRUE(ledger->failFirst(&error));
        ASSERT_TRUE(ledger->checkpoint(&error));
    }
    ListJournal::Restored info;
    EXPECT_EQ(restoreList(dir.path(), &info), QStringList({"N2", "added during the run"}));
    EXPECT_FALSE(info.hasInFlight);
}

TEST(SentRecord, EarlierSessionNumberThenThisSessionsFirstReplaces)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Sent.txt");
    ASSERT_TRUE(writeFile(path, "A\r\nB"));   // torn tail of a crashed append
    QString error;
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

TEST(SendLedger, ThisSessionsUnconfirmedNumberCountedAsSentStaysInItsRecord)
{
    // The modem took X without confirming it, in this session, as the run's first number.
    QTemporaryDir dir;
    const QString sentPath = dir.filePath("Sent.txt");
    ASSERT_TRUE(writeFile(sentPath, "OLD\r\n"));
    ASSERT_TRUE(writeFile(snapshotPath(dir.path()), "X\r\nY\r\n"));
    NumberListModel list, sent;
    auto ledger = SendLedger::forDataDir(list, dir.path(), sentPath, &sent);
    ListJournal::Restored info;
    QString error, number;
    ASSERT_TRUE(ledger->restore(&info, &error));
    ASSERT_TRUE(ledger->beginAttempt(&number, &error));
    ASSERT_TRUE(ledger->resolveInFlight(true, &error));
    ASSERT_TRUE(ledger->beginAttempt(&number, &error));
    ASSERT_TRUE(ledger->confirmFirst(&error));
    EXPECT_EQ(readExisting(sentPath), QByteArray("X\r\nY\r\n"));
    EXPECT_EQ(sent.toStringList(), QStringList({"X", "Y"}));
}

TEST(SendLedger, KeptInFlightStaysForLaterRun)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(snapshotPath(dir.path()), "N1\r\nN2\r\n"));
    QString error, number;
    {
        NumberListModel list;
        auto ledger = SendLedger::forDataDir(list, dir.path(), dir.filePath("Sent.txt"));
        ListJournal::Restored info;
        ASSERT_TRUE(ledger->restore(&info, &error));
        ASSERT_TRUE(ledger->beginAttempt(&number, &error));
    }
    NumberListModel list;
    auto ledger = SendLedger::forDataDir(list, dir.path(), dir.filePath("Sent.txt"));
    ListJournal::Restored info;
    ASSERT_TRUE(ledger->restore(&info, &error));
    ASSERT_TRUE(info.hasInFlight);
    ASSERT_TRUE(ledger->resolveInFlight(false, &error));
    EXPECT_EQ(list.toStringList(), QStringList({"N1", "N2"}));
    ASSERT_TRUE(ledger->beginAttempt(&number, &error));
    EXPECT_EQ(number, "N1");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Sent.txt")));
}

TEST(SendLedger, JournalOnlyForCommandLine)
{
    QTemporaryDir dir;
    const QString sentPath = dir.filePath("run-sent.txt");
    QString error, number;
    {
        NumberListModel list;
        list.append(QStringList({"A", "B"}));
        SendLedger ledger(list, journalBeside(sentPath), QString(), sentPath, SentRecord::Mode::Resume);
        ASSERT_TRUE(ledger.start(&error)) << error.toStdString();
        ASSERT_TRUE(ledger.beginAttempt(&number, &error));
        ASSERT_TRUE(ledger.confirmFirst(&error));
        ASSERT_TRUE(ledger.beginAttempt(&number, &error));
    }
    bool has = false;
    QString entry;
    ASSERT_TRUE(ListJournal::inFlightIn(journalBeside(sentPath), &has, &entry, &error));
    EXPECT_TRUE(has);
    EXPECT_EQ(entry, "B");
    QStringList sentNumbers;
    ASSERT_TRUE(SentRecord::readNumbers(sentPath, &sentNumbers, &error));
    EXPECT_EQ(sentNumbers, QStringList({"A"}));
}

// The crash guarantee: a helper runs the send loop and is killed (SIGKILL) at random moments.
TEST(SendLedger, SurvivesKillAtRandomPoints)
{
    QTemporaryDir dir;
    const QString dataDir = dir.path();
    const QString confirmedPath = dir.filePath("modem-confirmed.txt");
    // Every number ever put on the list, in order; the list is topped up when it runs low so that
    // the helper always has work when it is killed.
    QStringList original;
    int nextNumber = 0;
    const auto batch = [&nextNumber](int n) {
        QStringList b;
        for (int i = 0; i < n; ++i, ++nextNumber) {
            b << QStringLiteral("0300%1").arg(nextNumber % 37 == 5 ? 1 : nextNumber, 7, 10, QLatin1Char('0'));
            if (nextNumber % 50 == 7)
                b << b.last();  // repeats are sent again, counted by position
        }
        return b;
    };
    original = batch(100);
    QString error;
    ASSERT_TRUE(workfiles::WorkingFiles::SaveListAs(snapshotPath(dataDir), original, &error));

    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int inFlightReports = 0;
    int kills = 0;
    for (int round = 0; kills < 24 && round < 80; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QProcess helper;
        helper.start(LEDGER_CRASH_HELPER, {dataDir, confirmedPath});
        ASSERT_TRUE(helper.waitForStarted());
        QThread::msleep(rng.bounded(3, 45));
        if (helper.state() != QProcess::NotRunning) {
            helper.kill();
            ++kills;
        }
        ASSERT_TRUE(helper.waitForFinished());
        if (helper.exitStatus() == QProcess::NormalExit) {
            ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
        }

        QStringList confirmed;
        ASSERT_TRUE(SentRecord::readNumbers(confirmedPath, &confirmed, &error));
        const qsizetype c = confirmed.size();
        // The modem saw the list in order and nothing twice.
        ASSERT_EQ(confirmed, original.mid(0, c));

        NumberListModel list;
        auto ledger = SendLedger::forDataDir(list, dataDir, dir.filePath("Sent.txt"));
        ListJournal::Restored info;
        ASSERT_TRUE(ledger->restore(&info, &error)) << error.toStdString();
        const QStringList restored = list.toStringList();
        const qsizetype removed = original.size() - restored.size();
        // The restored list is the original less the numbers the ledger saw confirmed, in order.
        ASSERT_EQ(restored, original.mid(removed));
        if (info.hasInFlight) {
            ++inFlightReports;
            ASSERT_FALSE(restored.isEmpty());
            EXPECT_EQ(info.inFlight, restored.first());
            // Either the modem never confirmed it, or it did and the run died before recording.
            ASSERT_TRUE(removed == c || removed == c - 1);
            if (removed == c - 1) {
                EXPECT_EQ(confirmed.last(), info.inFlight);
            }
            // The operator checks with the modem and decides.
            ASSERT_TRUE(ledger->resolveInFlight(removed == c - 1, &error)) << error.toStdString();
        } else {
            // Every confirmed number was recorded, and none is left on the list.
            ASSERT_EQ(removed, c);
        }
        // The sent file holds a run of confirmed numbers, never a torn line.
        QStringList sentNumbers;
        bool torn = false;
        ASSERT_TRUE(SentRecord::readNumbers(dir.filePath("Sent.txt"), &sentNumbers, &error, &torn));
        EXPECT_FALSE(torn);
        if (!sentNumbers.isEmpty()) {
            const QStringList allConfirmed = original.mid(0, original.size() - list.count());
            bool contiguous = false;
            for (qsizetype k = 0; k + sentNumbers.size() <= allConfirmed.size() && !contiguous; ++k)
                contiguous = allConfirmed.mid(k, sentNumbers.size()) == sentNumbers;
            EXPECT_TRUE(contiguous);
        }
        if (list.count() < 60) {
            const QStringList more = batch(60);
            list.append(more);  // journaled like any edit of the window
            original += more;
        }
    }
    std::printf("[ crash test ] seed %u, %d kills, %d in-flight reports\n", seed, kills, inFlightReports);
    ASSERT_GE(kills, 20);

    // Let a last run finish: every number was sent exactly once.
    QProcess helper;
    helper.start(LEDGER_CRASH_HELPER, {dataDir, confirmedPath});
    ASSERT_TRUE(helper.waitForFinished(60000));
    ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
    QStringList confirmed;
    ASSERT_TRUE(SentRecord::readNumbers(confirmedPath, &confirmed, &error));
    EXPECT_EQ(confirmed, original);
    EXPECT_TRUE(restoreList(dataDir).isEmpty());
}

// An entry is the same entry in the model, the ledger, the journal and the files: a byte-order
// mark inside a line (files glued together) is no part of it.
TEST(SendLedger, ByteOrderMarkInsideAnEntryIsConfirmedAndLeaves)
{
    QTemporaryDir dir;
    const QString sentPath = dir.filePath("Sent.txt");
    NumberListModel list;
    ListJournal::Restored info;
    QString error, number;
    {
        SendLedger ledger(list, journalBeside(sentPath), QString(), sentPath, SentRecord::Mode::Replace);
        ASSERT_TRUE(ledger.start(&error)) << error.toStdString();
        list.append(QStringList({QString::fromUtf8("\xEF\xBB\xBF" "03001111111"),
                                 QString::fromUtf8("0300\xEF\xBB\xBF" "2222222")}));
        EXPECT_EQ(list.toStringList(), QStringList({"03001111111", "03002222222"}));
        for (const char *expected : {"03001111111", "03002222222"}) {
            ASSERT_TRUE(ledger.beginAttempt(&number, &error)) << error.toStdString();
            EXPECT_EQ(number, expected);
            ASSERT_TRUE(ledger.confirmFirst(&error)) << error.toStdString();
        }
        EXPECT_EQ(list.count(), 0);
    }
    EXPECT_EQ(readExisting(sentPath), QByteArray("03001111111\r\n03002222222\r\n"));
    NumberListModel again;
    ListJournal journal(journalBeside(sentPath), QString());
    ASSERT_TRUE(journal.restore(again, &info, &error)) << error.toStdString();
    EXPECT_EQ(again.count(), 0);
    EXPECT_FALSE(info.hasInFlight);
}

// The run confirms the entry it sent, wherever edits made during the send moved it; one removed
// meanwhile takes no other entry with it, even one with the same text.
TEST(SendLedger, ConfirmedEntryLeavesByPosition)
{
    const struct
    {
        const char *name;
        QStringList list;
        int removeWhileInFlight;   // -1: no edit
        QStringList left;
    } cases[] = {
        {"no edit", {"A", "A", "B"}, -1, {"A", "B"}},
        {"the number in flight removed", {"A", "A", "B"}, 0, {"A", "B"}},
        {"a later one removed", {"A", "A", "B"}, 1, {"B"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString sentPath = dir.filePath("Sent.txt");
        NumberListModel list;
        SendLedger ledger(list, journalBeside(sentPath), QString(), sentPath, SentRecord::Mode::Replace);
        QString error, number;
        ASSERT_TRUE(ledger.start(&error));
        list.append(c.list);
        ASSERT_TRUE(ledger.beginAttempt(&number, &error));
        if (c.removeWhileInFlight >= 0)
            list.removeAt(c.removeWhileInFlight);
        ASSERT_TRUE(ledger.confirmFirst(&error)) << error.toStdString();
        EXPECT_EQ(list.toStringList(), c.left);
        // The journal replays to the same list.
        NumberListModel replayed;
        ListJournal journal(journalBeside(sentPath), QString());
        ListJournal::Restored info;
        ledger.journal().checkpoint(list, &error);
        ASSERT_TRUE(journal.restore(replayed, &info, &error));
        EXPECT_EQ(replayed.toStringList(), c.left);
    }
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
    ASSERT_TRUE(writeFile(sentPath, "A\r\nB\r"));   // B's line torn by the crash
    ASSERT_TRUE(SentRecord::readEntries(sentPath, &sent, &size, &error));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].toString(), "A");
    EXPECT_EQ(size, 3);
}

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>

// A full disk after the device confirmed: the number is named with the system's reason, and the
// sent file keeps no torn line.
TEST(SendLedger, UnrecordableConfirmationNamesNumberAndReason)
{
    QTemporaryDir dir;
    const QString sentPath = dir.filePath("Sent.txt");
    NumberListModel list;
    SendLedger ledger(list, journalBeside(sentPath), QString(), sentPath, SentRecord::Mode::Resume);
    QString error, number;
    ASSERT_TRUE(ledger.sentRecord().beginSession(&error));
    ASSERT_TRUE(ledger.start(&error));
    list.append(QStringList({"03001111111", "03002222222"}));
    ASSERT_TRUE(ledger.beginAttempt(&number, &error));
    ASSERT_TRUE(ledger.confirmFirst(&error));
    ASSERT_TRUE(ledger.beginAttempt(&number, &error));

    // Files may not grow past a few bytes into the next line.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tight = old;
    tight.rlim_cur = 13 + 4;
    setrlimit(RLIMIT_FSIZE, &tight);
    const bool ok = ledger.confirmFirst(&error);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.contains("03002222222")) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(strerror(EFBIG)))) << error.toStdString();
    EXPECT_FALSE(error.contains("Unknown error")) << error.toStdString();
    EXPECT_EQ(readExisting(sentPath), QByteArray("03001111111\r\n"));
}
#endif

// Every file the program writes: never through a link, never into another user's file, and a new
// one readable by its owner only.
TEST(DurableFiles, RefusesLinksAndOthersFilesAndCreatesPrivateFiles)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("target.txt");
    ASSERT_TRUE(writeFile(target, "precious\r\n"));
    const QString link = dir.filePath("Sent.txt");
    ASSERT_TRUE(QFile::link(target, link));
    QString error;

    SentRecord replacing(link, SentRecord::Mode::Replace);
    EXPECT_FALSE(replacing.record("03001111111", &error));
    EXPECT_TRUE(error.contains("symbolic link")) << error.toStdString();
    SentRecord resuming(link, SentRecord::Mode::Resume);
    EXPECT_FALSE(resuming.beginSession(&error));
    EXPECT_TRUE(error.contains("symbolic link")) << error.toStdString();

    NumberListModel list;
    list.append(QString("03001111111"));
    ListJournal journal(link, QString());
    EXPECT_FALSE(journal.start(list, &error));
    EXPECT_FALSE(workfiles::WorkingFiles::SaveListAs(link, list, &error));
    EXPECT_EQ(readExisting(target), QByteArray("precious\r\n"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    const QFileDevice::Permissions kGroupOrOthers(0x0077);
    const QString fresh = dir.filePath("fresh.txt");
    ASSERT_TRUE(durable::writeFileAtomically(fresh, "x\r\n", &error)) << error.toStdString();
    EXPECT_EQ(int(QFileInfo(fresh).permissions() & kGroupOrOthers), 0);
    QFile appended;
    const QString fresh2 = dir.filePath("fresh.journal");
    ASSERT_TRUE(durable::openForWriting(appended, fresh2, QIODevice::WriteOnly | QIODevice::Append, &error));
    appended.close();
    EXPECT_EQ(int(QFileInfo(fresh2).permissions() & kGroupOrOthers), 0);

#ifdef Q_OS_UNIX
    // Another user's file in a shared folder: only root can make one here.
    const QString others = dir.filePath("others.txt");
    ASSERT_TRUE(writeFile(others, "theirs\r\n"));
    if (::geteuid() == 0 && ::chown(QFile::encodeName(others).constData(), 65534, 65534) == 0) {
        EXPECT_FALSE(durable::writeFileAtomically(others, "mine\r\n", &error));
        EXPECT_TRUE(error.contains("another user")) << error.toStdString();
        SentRecord theirs(others, SentRecord::Mode::Resume);
        EXPECT_FALSE(theirs.beginSession(&error));
        EXPECT_EQ(readExisting(others), QByteArray("theirs\r\n"));
    }
#endif
}
