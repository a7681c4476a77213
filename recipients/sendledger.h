// Durable record keeping of a send run, shared by the window and the command line.
//
// Three pieces:
//  - SentRecord: the sent file ("Sent.txt"). The first number of a program session replaces the
//    file atomically; each later one is appended and flushed to the disk before record() returns,
//    so recording costs the same whatever was sent before. A torn last line (crash mid-append)
//    is cut off when a file is resumed and ignored by readNumbers().
//  - ListJournal: an append-only journal beside the sending list file ("SendingList.journal").
//    It starts with a base record (the list as of the last checkpoint, plus a fingerprint of the
//    snapshot file), then holds every edit of the list (append, remove at, clear) and every send
//    attempt ("attempt" before the number goes to the modem, "sent" or "failed" after). Attempt
//    and outcome records are flushed to the disk before returning; edits are handed to the
//    system at once and reach the disk with the next synced record. Every record carries a
//    CRC-32, so a torn or damaged tail is recognised and dropped on replay.
//    checkpoint() writes the snapshot file atomically and then replaces the journal atomically
//    with a new base; restore() rebuilds the list from snapshot + journal, reports the number
//    in flight (attempted, no outcome), and checkpoints.
//  - SendLedger: the two tied to the sending list for a send loop:
//      beginAttempt() -> hand the number to the modem -> confirmFirst() or failFirst().
#pragma once

#include "numberlist.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

namespace ledger {

// Default names in the data folder.
QString snapshotPath(const QString &dataDir);   // dataDir/SendingList.txt
QString journalPath(const QString &dataDir);    // dataDir/SendingList.journal
// The journal the command line keeps beside its sent file: sentPath + ".journal".
QString journalBeside(const QString &sentPath);

class SentRecord
{
public:
    enum class Mode {
        Replace,  // the first number of this session replaces what an earlier run left
        Resume,   // numbers are appended to what is there (after repairing a torn tail)
    };

    explicit SentRecord(const QString &path, Mode mode = Mode::Replace);
    ~SentRecord();
    SentRecord(const SentRecord &) = delete;
    SentRecord &operator=(const SentRecord &) = delete;

    QString path() const { return m_path; }
    int recordedThisSession() const { return m_recorded; }
    // Bytes of whole lines in the file once this session's record has started; -1 before.
    qint64 committedSize() const { return m_started ? m_size : -1; }

    // number + CR LF, durable on return. False with *error naming the file and reason.
    bool record(const QString &number, QString *error);
    // Starts this session's record now instead of at its first number: Replace empties the
    // file (atomically), Resume repairs a torn tail. For a run that must not leave an earlier
    // run's record looking like its own, should it stop before its first number.
    bool beginSession(QString *error);
    // The same for a number of an earlier session: appended to what the file holds (unless it
    // is its last line already), without starting this session's record, which still replaces
    // the file at its first number.
    bool recordInEarlier(const QString &number, QString *error);

    // Every complete line of a sent file; an unterminated last line is a torn write and is
    // left out (*tornTail tells). A missing file gives an empty list and true.
    static bool readNumbers(const QString &path, QStringList *out, QString *error,
                            bool *tornTail = nullptr);
    // The same as compact entries, read in pieces; *committedSize is the length of the whole
    // lines, which attempts in the journal are measured against.
    static bool readEntries(const QString &path, EntryBlock *out, qint64 *committedSize,
                            QString *error);

private:
    bool start(QString *error);
    // Replaces the file atomically with `bytes` and keeps it open for appending.
    bool replaceWith(const QByteArray &bytes, QString *error);

    QString m_path;
    Mode m_mode;
    QFile m_file;
    bool m_started = false;
    int m_recorded = 0;
    qint64 m_size = 0;
};

class ListJournal
{
public:
    struct Restored
    {
        bool hasInFlight = false;
        QString inFlight;            // the number handed to the modem without a recorded answer
        bool usedJournal = false;    // the list came from journal replay (not the snapshot alone)
        bool droppedTornTail = false;// a damaged or torn last record was ignored
        int replayedRecords = 0;
    };

    // snapshotPath may be empty: then only the journal holds the list (command line use).
    ListJournal(const QString &journalPath, const QString &snapshotPath);
    ~ListJournal();
    ListJournal(const ListJournal &) = delete;
    ListJournal &operator=(const ListJournal &) = delete;

    QString journalPath() const { return m_journalPath; }
    QString snapshotPath() const { return m_snapshotPath; }

    // Replaces the list's contents with the restored list, attaches this journal to it and
    // checkpoints. A missing snapshot file is created empty.
    bool restore(NumberListModel &list, Restored *info, QString *error);

    // Starts a fresh journal for the list as it is (nothing restored) and attaches it.
    bool start(NumberListModel &list, QString *error);

    // Snapshot file (when there is one) written atomically, journal replaced by a new base.
    // A number in flight stays recorded as in flight.
    bool checkpoint(const NumberListModel &list, QString *error);

    // Edit records, written by NumberListModel when this journal is attached.
    void recordAppend(const EntryBlock &block);
    void recordRemoveAt(int index);
    void recordClear();

    // Send records, each on the disk before returning. An attempt is always of the first entry;
    // sentSizeBefore is the sent file's committedSize() (-1: unknown), so that a later look can
    // tell whether the number reached the sent file before the program stopped.
    bool recordAttempt(const QString &entry, qint64 sentSizeBefore);
    bool recordSent();   // the entry in flight, at the position it holds now (if still listed)
    bool recordFailed();

    bool hasInFlight() const { return m_hasInFlight; }
    QString inFlight() const { return m_inFlight; }
    // Where the number in flight stands in the list now; -1 once an edit removed it.
    int inFlightIndex() const { return m_inFlightIndex; }

    // Bytes in the journal file: a caller may checkpoint between runs when it grows large.
    qint64 journalSize() const { return m_file.isOpen() ? m_file.size() : 0; }

    // Sticky: once a record could not be written, the journal no longer describes the list.
    bool failed() const { return m_failed; }
    QString errorString() const { return m_error; }

    // What a journal file says about the attempts since its base, without changing anything.
    struct AttemptInfo
    {
        QString entry;
        qint64 sentSizeBefore = -1;   // -1: unknown (an older journal, or no record started)
    };
    struct Outcomes
    {
        QList<AttemptInfo> confirmed;   // in the order the device confirmed them
        bool hasInFlight = false;
        AttemptInfo inFlight;
    };
    static bool inspect(const QString &journalPath, Outcomes *out, QString *error);

    // The number in flight at the end of a journal file, without changing anything.
    static bool inFlightIn(const QString &journalPath, bool *hasInFlight, QString *entry,
                           QString *error);

private:
    bool writeRecord(char type, const QByteArray &payload, bool sync);
    bool openForAppend(QString *error);
    void fail(const QString &reason);
    void clearInFlight();

    QString m_journalPath;
    QString m_snapshotPath;
    QFile m_file;
    bool m_failed = false;
    QString m_error;
    bool m_hasInFlight = false;
    QString m_inFlight;
    int m_inFlightIndex = -1;
    qint64 m_inFlightSentSize = -1;
};

class SendLedger
{
public:
    // sentList, when given, receives each confirmed number (the window's sent list).
    SendLedger(NumberListModel &sending, const QString &journalPath, const QString &snapshotPath,
               const QString &sentPath, SentRecord::Mode sentMode,
               NumberListModel *sentList = nullptr);
    // The window's arrangement: SendingList.txt and its journal in dataDir, sentPath for Sent.txt.
    static std::unique_ptr<SendLedger> forDataDir(NumberListModel &sending, const QString &dataDir,
                                                  const QString &sentPath,
                                                  NumberListModel *sentList = nullptr);

    bool restore(ListJournal::Restored *info, QString *error);
    bool start(QString *error);
    bool checkpoint(QString *error);

    // Records the attempt of the first entry and gives it in *entry. Refused when the list is
    // empty, when a number is still in flight (see resolveInFlight) or the journal has failed.
    bool beginAttempt(QString *entry, QString *error);
    // The modem confirmed it: recorded in the sent file, journaled as sent, and the first
    // entry removed (when it is still the attempted one). The entry leaves the list even when
    // a write fails; the result then is false with the reason.
    bool confirmFirst(QString *error);
    // The modem refused it: journaled as failed; the entry stays first in the list.
    bool failFirst(QString *error);
    // The operator's decision about a number in flight (reported at restore, or left by a run
    // whose modem took it without confirming): sent (recorded as a confirmed number and removed;
    // one of an earlier session joins that session's record, not this one's sent list) or not
    // sent (kept in the list for a later run).
    bool resolveInFlight(bool wasSent, QString *error);

    bool hasInFlight() const { return m_journal.hasInFlight(); }
    QString inFlight() const { return m_journal.inFlight(); }

    ListJournal &journal() { return m_journal; }
    SentRecord &sentRecord() { return m_sent; }
    NumberListModel &sendingList() { return m_sending; }

private:
    bool confirmInFlight(bool earlierSession, QString *error);

    bool m_inFlightFromEarlier = false;

    NumberListModel &m_sending;
    NumberListModel *m_sentList;
    ListJournal m_journal;
    SentRecord m_sent;
};

} // namespace ledger
