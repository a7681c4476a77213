// The ledger of a send run: the sent file and the journal tied to the sending list.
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
        EXPECT_FALSE(ledger->beginAttempt(&number, &error)); // one number at a time
        ASSERT_TRUE(ledger->confirmFirst(&error)) << error.toStdString();
        ASSERT_TRUE(ledger->beginAttempt(&number, &error));
        EXPECT_EQ(number, "N2");
        ASSERT_TRUE(ledger->failFirst(&error)); // refused: stays first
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
class KilledLedger : public ::testing::Test
{
protected:
    void SetUp() override
    {
        original = batch(100);
        QString error;
        ASSERT_TRUE(workfiles::WorkingFiles::SaveListAs(snapshotPath(dataDir), original, &error));
    }

    // Numbers for the list, topped up when it runs low so that the helper always has work when it
    // is killed; some repeat, and repeats are sent again, counted by position.
    QStringList batch(int n)
    {
        QStringList b;
        for (int i = 0; i < n; ++i, ++nextNumber) {
            b << QStringLiteral("0300%1").arg(nextNumber % 37 == 5 ? 1 : nextNumber, 7, 10, QLatin1Char('0'));
            if (nextNumber % 50 == 7)
                b << b.last();
        }
        return b;
    }

    // Starts the helper and kills it after a random pause; true when it was killed.
    bool runAndKill(QRandomGenerator &rng)
    {
        QProcess helper;
        helper.start(LEDGER_CRASH_HELPER, {dataDir, confirmedPath});
        EXPECT_TRUE(helper.waitForStarted());
        QThread::msleep(rng.bounded(3, 45));
        const bool killed = helper.state() != QProcess::NotRunning;
        if (killed)
            helper.kill();
        EXPECT_TRUE(helper.waitForFinished());
        if (helper.exitStatus() == QProcess::NormalExit) {
            EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
        }
        return killed;
    }

    // After a kill: the modem saw the list in order and nothing twice; the restored list is the
    // original less the numbers the ledger saw confirmed; a number in flight is decided as the
    // operator would after asking the modem.
    void restoreAndCheck(NumberListModel &list, SendLedger &ledger)
    {
        QString error;
        QStringList confirmed;
        ASSERT_TRUE(SentRecord::readNumbers(confirmedPath, &confirmed, &error));
        const qsizetype c = confirmed.size();
        ASSERT_EQ(confirmed, original.mid(0, c));

        ListJournal::Restored info;
        ASSERT_TRUE(ledger.restore(&info, &error)) << error.toStdString();
        const QStringList restored = list.toStringList();
        const qsizetype removed = original.size() - restored.size();
        ASSERT_EQ(restored, original.mid(removed));
        if (!info.hasInFlight) {
            ASSERT_EQ(removed, c); // every confirmed number was recorded
            return;
        }
        ++inFlightReports;
        ASSERT_FALSE(restored.isEmpty());
        EXPECT_EQ(info.inFlight, restored.first());
        // Either the modem never confirmed it, or it did and the run died before recording.
        ASSERT_TRUE(removed == c || removed == c - 1);
        if (removed == c - 1) {
            EXPECT_EQ(confirmed.last(), info.inFlight);
        }
        ASSERT_TRUE(ledger.resolveInFlight(removed == c - 1, &error)) << error.toStdString();
    }

    // The sent file holds a run of confirmed numbers, never a torn line.
    void checkSentFile(const NumberListModel &list)
    {
        QString error;
        QStringList sentNumbers;
        bool torn = false;
        ASSERT_TRUE(SentRecord::readNumbers(dir.filePath("Sent.txt"), &sentNumbers, &error, &torn));
        EXPECT_FALSE(torn);
        if (sentNumbers.isEmpty())
            return;
        const QStringList allConfirmed = original.mid(0, original.size() - list.count());
        bool contiguous = false;
        for (qsizetype k = 0; k + sentNumbers.size() <= allConfirmed.size() && !contiguous; ++k)
            contiguous = allConfirmed.mid(k, sentNumbers.size()) == sentNumbers;
        EXPECT_TRUE(contiguous);
    }

    QTemporaryDir dir;
    const QString dataDir = dir.path();
    const QString confirmedPath = dir.filePath("modem-confirmed.txt");
    QStringList original; // every number ever put on the list, in order
    int nextNumber = 0;
    int inFlightReports = 0;
};

TEST_F(KilledLedger, EveryNumberOnceAndNoneLost)
{
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int kills = 0;
    for (int round = 0; kills < 24 && round < 80; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        kills += runAndKill(rng) ? 1 : 0;
        NumberListModel list;
        // Lives through the top-up below, which it journals like any edit of the window.
        auto ledger = SendLedger::forDataDir(list, dataDir, dir.filePath("Sent.txt"));
        restoreAndCheck(list, *ledger);
        checkSentFile(list);
        if (HasFatalFailure())
            return;
        if (list.count() < 60) {
            const QStringList more = batch(60);
            list.append(more);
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
    QString error;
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
        list.append(QStringList({QString::fromUtf8("\xEF\xBB\xBF"
                                                   "03001111111"),
                                 QString::fromUtf8("0300\xEF\xBB\xBF"
                                                   "2222222")}));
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
        int removeWhileInFlight; // -1: no edit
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
    rlimit old {};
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

// Several numbers in flight at once, each in a slot, confirmed in any order and in batches.
class SlotLedger : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(writeFile(snapshotPath(dir.path()), "A\r\nB\r\nC\r\nD\r\nE\r\n"));
        open();
    }
    void open()
    {
        ledgerPtr.reset();
        list = std::make_unique<NumberListModel>();
        sent = std::make_unique<NumberListModel>();
        ledgerPtr = SendLedger::forDataDir(*list, dir.path(), dir.filePath("Sent.txt"), sent.get());
        ASSERT_TRUE(ledgerPtr->restore(&info, &error)) << error.toStdString();
    }
    SendLedger &ledger() { return *ledgerPtr; }
    QStringList sentFile() const
    {
        QStringList lines;
        SentRecord::readNumbers(dir.filePath("Sent.txt"), &lines, nullptr);
        return lines;
    }

    QTemporaryDir dir;
    std::unique_ptr<NumberListModel> list, sent;
    std::unique_ptr<SendLedger> ledgerPtr;
    ListJournal::Restored info;
    QString error;
};

TEST_F(SlotLedger, OutcomesInAnyOrderLeaveTheRightEntries)
{
    // A..E; slots hold B (1), D (3) and A (0); C is refused for its own sake while they wait.
    ASSERT_TRUE(ledger().reserveSlot(1, 1, "modem-1", &error));
    ASSERT_TRUE(ledger().reserveSlot(2, 3, "modem-2", &error));
    ASSERT_TRUE(ledger().reserveSlot(3, 0, "modem-3", &error));
    ASSERT_TRUE(ledger().reserveSlot(4, 2, "modem-4", &error));
    ASSERT_TRUE(ledger().recordAttempts({1, 2, 3, 4}, &error));
    ASSERT_TRUE(ledger().refuseSlot(4, "ERROR 24001 : Unassigned (unallocated) number", &error)) << error.toStdString();
    // D and A confirmed together, then B; the entries move as earlier ones leave.
    ASSERT_TRUE(ledger().confirmSlots({2, 3}, &error)) << error.toStdString();
    EXPECT_EQ(list->toStringList(), QStringList({"B", "E"}));
    ASSERT_TRUE(ledger().confirmSlots({1}, &error));
    EXPECT_EQ(list->toStringList(), QStringList({"E"}));
    EXPECT_EQ(sent->toStringList(), QStringList({"D", "A", "B"}));
    EXPECT_EQ(sentFile(), QStringList({"D", "A", "B"}));
    EXPECT_EQ(readAll(ledger().failedPath()), QByteArray("C\tERROR 24001 : Unassigned (unallocated) number\r\n"));

    // The journal says the same after a crash: replay gives the same list and nothing in flight.
    ledgerPtr.reset();
    open();
    EXPECT_EQ(list->toStringList(), QStringList({"E"}));
    EXPECT_TRUE(info.inFlightAll.isEmpty());
}

TEST_F(SlotLedger, OnlyRecordedSlotsAreInFlightAfterACrash)
{
    // Slot 1 reached the body prompt (recorded); slot 2 never did; slot 3 was released (not sent).
    ASSERT_TRUE(ledger().reserveSlot(1, 0, "modem-1", &error));
    ASSERT_TRUE(ledger().reserveSlot(2, 1, "modem-2", &error));
    ASSERT_TRUE(ledger().reserveSlot(3, 2, "modem-3", &error));
    ASSERT_TRUE(ledger().recordAttempts({1, 3}, &error));
    ASSERT_TRUE(ledger().releaseSlot(3, &error));
    list->removeAt(1); // the operator removes B while A is out: A's place is kept
    ledgerPtr.reset(); // the program dies here

    open();
    ASSERT_EQ(info.inFlightAll.size(), 1);
    EXPECT_EQ(info.inFlightAll.first().entry, "A");
    EXPECT_EQ(info.inFlightAll.first().holder, "modem-1");
    EXPECT_EQ(list->toStringList(), QStringList({"A", "C", "D", "E"}));

    ListJournal::Outcomes outcomes;
    ASSERT_TRUE(ListJournal::inspect(journalPath(dir.path()), &outcomes, &error));
    ASSERT_EQ(outcomes.inFlightSlots.size(), 1);
    EXPECT_EQ(outcomes.inFlightSlots.first().entry, "A");

    // Counted as sent: it joins the earlier record and leaves the list.
    ASSERT_TRUE(ledger().resolveSlotsInFlight(true, &error)) << error.toStdString();
    EXPECT_EQ(list->toStringList(), QStringList({"C", "D", "E"}));
    EXPECT_EQ(sentFile(), QStringList({"A"}));
    ledgerPtr.reset();
    open();
    EXPECT_TRUE(info.inFlightAll.isEmpty());
    EXPECT_EQ(list->toStringList(), QStringList({"C", "D", "E"}));
}

TEST_F(SlotLedger, ConfirmedBeforeTheSentFileHadItsLineIsOwedAtResume)
{
    // The journal says confirmed with the sent file's length before each line: a line that never
    // reached the file is found by length, whatever other slots wrote meanwhile.
    ASSERT_TRUE(ledger().reserveSlot(1, 0, "m1", &error));
    ASSERT_TRUE(ledger().reserveSlot(2, 1, "m2", &error));
    ASSERT_TRUE(ledger().recordAttempts({1, 2}, &error));
    ASSERT_TRUE(ledger().confirmSlots({2, 1}, &error));
    ListJournal::Outcomes outcomes;
    ASSERT_TRUE(ListJournal::inspect(journalPath(dir.path()), &outcomes, &error));
    ASSERT_EQ(outcomes.confirmed.size(), 2);
    EXPECT_EQ(outcomes.confirmed.at(0).entry, "B");
    EXPECT_EQ(outcomes.confirmed.at(0).sentSizeBefore, 0);
    EXPECT_EQ(outcomes.confirmed.at(1).entry, "A");
    EXPECT_EQ(outcomes.confirmed.at(1).sentSizeBefore, 3); // after "B\r\n"
}
