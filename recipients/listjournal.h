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
#include <QMap>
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
    // A number handed to a device without a recorded answer, and the device that held it.
    struct InFlightEntry
    {
        QString entry;
        QString holder; // empty for a single modem's run
        quint32 slot = 0;
    };

    struct Restored
    {
        bool hasInFlight = false;
        QString inFlight; // the first of them (a single modem's run has one at most)
        QList<InFlightEntry> inFlightAll; // every one, a pool's or a gateway's several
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

    // Several numbers in flight at once, each in a slot (1 and up; 0 is the single attempt
    // above). A slot is reserved in memory when its number is handed over; its attempt becomes
    // durable when the device is about to commit the message (recordSlotAttempts), so that a
    // crash before then leaves the number unsent and not in flight.
    bool reserveSlot(quint32 slot, int index, const QString &holder);
    // Writes the reserved slots' attempts with one flush. sentSizeBefore as for recordAttempt.
    bool recordSlotAttempts(const QList<quint32> &ids, qint64 sentSizeBefore);
    // Confirmed: 'sent' records (sentSizesBefore[i]: the sent file's length before slot i's
    // line) with one flush. The entries are not removed from the list here (see slotIndex).
    bool recordSlotsSent(const QList<quint32> &ids, const QList<qint64> &sentSizesBefore);
    // Not sent (refused, or failed before the message was committed): the slot is free again.
    bool releaseSlot(quint32 slot);
    bool hasSlot(quint32 slot) const { return m_slots.contains(slot); }
    bool slotRecorded(quint32 slot) const { return m_slots.value(slot).recorded; }
    int slotIndex(quint32 slot) const { return m_slots.value(slot, Slot {}).index; }
    QString slotEntry(quint32 slot) const { return m_slots.value(slot).entry; }
    QList<quint32> slotIds() const { return m_slots.keys(); }
    // Slots left in flight from an earlier session or by a device that never answered.
    QList<InFlightEntry> recordedSlots() const;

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
        AttemptInfo inFlight; // the single modem's
        QList<AttemptInfo> inFlightSlots; // several in flight: never counted as confirmed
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
    bool writeRecords(const QByteArray &records, bool sync);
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

    struct Slot
    {
        QString entry;
        QString holder;
        int index = -1;
        qint64 sentSize = -1;
        bool recorded = false;
    };
    QMap<quint32, Slot> m_slots;
};

} // namespace ledger
