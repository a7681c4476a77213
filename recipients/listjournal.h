// The list journal: an append-only journal beside the sending list file ("SendingList.journal").
// It starts with a base record (the list as of the last checkpoint, plus a fingerprint of the
// snapshot file), then holds every edit of the list (append, remove at, clear) and every send
// attempt ("attempt" before the number goes to the modem, "sent" or "failed" after). Attempt and
// outcome records are flushed to the disk before returning; edits are handed to the system at
// once and reach the disk with the next synced record. Every record carries a CRC-32, so a torn
// or damaged tail is recognised and dropped on replay (see journalformat.h for the bytes).
// checkpoint() writes the snapshot file atomically and then replaces the journal atomically with
// a new base; restore() rebuilds the list from snapshot + journal, reports the number in flight
// (attempted, no outcome), and checkpoints.
#pragma once

#include "recipients/numberlist.h"

#include <QFile>
#include <QList>
#include <QPointer>
#include <QString>

namespace ledger {

// Default names in the data folder.
QString snapshotPath(const QString &dataDir); // dataDir/SendingList.txt
QString journalPath(const QString &dataDir); // dataDir/SendingList.journal
// The journal the command line keeps beside its sent file: sentPath + ".journal".
QString journalBeside(const QString &sentPath);

class ListJournal final : public NumberListModel::ListObserver
{
public:
    struct Restored
    {
        bool hasInFlight = false;
        QString inFlight; // the number handed to the modem without a recorded answer
        bool usedJournal = false; // the list came from journal replay (not the snapshot alone)
        bool droppedTornTail = false; // a damaged or torn last record was ignored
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

    // Send records, each on the disk before returning. An attempt is always of the first entry;
    // sentSizeBefore is the sent file's committedSize() (-1: unknown), so that a later look can
    // tell whether the number reached the sent file before the program stopped.
    bool recordAttempt(const QString &entry, qint64 sentSizeBefore);
    bool recordSent(); // the entry in flight, at the position it holds now (if still listed)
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
        qint64 sentSizeBefore = -1; // -1: unknown (an older journal, or no record started)
    };
    struct Outcomes
    {
        QList<AttemptInfo> confirmed; // in the order the device confirmed them
        bool hasInFlight = false;
        AttemptInfo inFlight;
    };
    static bool inspect(const QString &journalPath, Outcomes *out, QString *error);

    // The number in flight at the end of a journal file, without changing anything.
    static bool inFlightIn(const QString &journalPath, bool *hasInFlight, QString *entry, QString *error);

private:
    // Edit records, written as the attached list is told of its edits.
    void appended(const EntryBlock &block) override;
    void removedAt(int index) override;
    void cleared() override;

    bool writeRecord(char type, const QByteArray &payload, bool sync);
    bool openForAppend(QString *error);
    void fail(const QString &reason);
    void clearInFlight();
    void observe(NumberListModel &list);

    QPointer<NumberListModel> m_observed;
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

} // namespace ledger
