#include "recipients/listjournal.h"

#include "recipients/durableio.h"
#include "recipients/journalformat.h"
#include "recipients/workingfiles.h"

#include <QFileInfo>

namespace ledger {

using durable::describe;
namespace type = format::type;

namespace {

// What restore reads: the snapshot (created empty when missing) and the journal's bytes.
struct Sources
{
    QByteArray snapshot;
    bool haveSnapshot = false;
    QByteArray journal;
};

// Step 1 of restore. Without a readable snapshot the journal alone may still hold the list.
bool readSources(const QString &snapshotPath, const QString &journalPath, Sources *out, QString *error)
{
    if (!snapshotPath.isEmpty()) {
        if (!QFileInfo::exists(snapshotPath))
            workfiles::WorkingFiles::CreateEmptyFile(snapshotPath);
        QString readError;
        out->haveSnapshot = workfiles::WorkingFiles::readBytes(snapshotPath, &out->snapshot, &readError);
        if (!out->haveSnapshot && !QFileInfo::exists(journalPath)) {
            if (error)
                *error = readError;
            return false;
        }
    }
    if (QFileInfo::exists(journalPath)) {
        QString readError;
        if (!workfiles::WorkingFiles::readBytes(journalPath, &out->journal, &readError)) {
            if (error)
                *error = readError;
            return false;
        }
    }
    return true;
}

struct BaseChoice
{
    bool useJournal = false;
    bool cleanBase = false; // the base matches a snapshot that was read
    EntryBlock base; // the journal's base entries, when useJournal
};

// Step 2 of restore. The journal holds the list when its base matches the snapshot, or when it
// recorded anything since its base (then the snapshot is either the same state written by an
// interrupted checkpoint, or was changed behind the program's back and loses to the program's
// own record). A journal with nothing after its base that does not match means the snapshot
// was replaced between runs: the snapshot wins.
BaseChoice chooseBase(const QList<format::Record> &records, const Sources &sources, bool journalOnly)
{
    BaseChoice choice;
    if (records.isEmpty() || records.first().type != type::Base)
        return choice;
    const QByteArrayView payload = records.first().payload;
    QByteArray fp;
    qsizetype entriesAt = 0;
    if (!format::parseBaseHeader(payload, &fp, &entriesAt))
        return choice;
    const bool matches = journalOnly || (sources.haveSnapshot && fp == format::fingerprint(sources.snapshot));
    if ((matches || records.size() > 1 || !sources.haveSnapshot)
        && format::getEntries(payload, entriesAt, &choice.base)) {
        choice.useJournal = true;
        choice.cleanBase = matches && sources.haveSnapshot;
    }
    return choice;
}

// Step 3 of restore: the base, then every record after it, onto an empty list.
format::InFlightTracker replay(NumberListModel &list, const QList<format::Record> &records, EntryBlock &&base,
                               ListJournal::Restored *result)
{
    format::InFlightTracker tracker;
    result->usedJournal = true;
    list.appendUnrecorded(std::move(base));
    for (qsizetype i = 1; i < records.size(); ++i) {
        const format::Record &r = records.at(i);
        tracker.apply(r);
        int index = 0;
        switch (r.type) {
        case type::Append: {
            EntryBlock block;
            if (format::getEntries(r.payload, 0, &block))
                list.appendUnrecorded(std::move(block));
            break;
        }
        case type::RemoveAt:
        case type::Sent:
            if (format::parseIndex(r.payload, &index))
                list.removeAtUnrecorded(index);
            break;
        case type::SlotSent: {
            quint32 slot = 0;
            qint64 size = 0;
            if (format::parseSlotSent(r.payload, &slot, &index, &size) && index >= 0)
                list.removeAtUnrecorded(index);
            break;
        }
        case type::Clear:
            list.clearUnrecorded();
            break;
        default:
            break;
        }
        ++result->replayedRecords;
    }
    result->hasInFlight = tracker.has();
    for (const format::SlotAttempt &f : std::as_const(tracker.inFlight))
        result->inFlightAll.append({f.attempt.entry, f.holder, f.slot});
    if (tracker.has())
        result->inFlight = tracker.inFlight.first().attempt.entry;
    return tracker;
}

// The snapshot alone, hand-edited with any line ends, as every list file is read.
void loadSnapshot(NumberListModel &list, const QString &snapshotPath, const QByteArray &snapshot)
{
    EntryBlock block;
    if (!workfiles::readListInto(snapshotPath, &block, nullptr)) {
        block.clear();
        workfiles::parseBytesInto(snapshot, &block);
    }
    list.appendUnrecorded(std::move(block));
}

} // namespace

QString snapshotPath(const QString &dataDir)
{
    return dataDir + QStringLiteral("/SendingList.txt");
}

QString journalPath(const QString &dataDir)
{
    return dataDir + QStringLiteral("/SendingList.journal");
}

QString journalBeside(const QString &sentPath)
{
    return sentPath + QStringLiteral(".journal");
}

ListJournal::ListJournal(const QString &journalPath, const QString &snapshotPath)
    : m_journalPath(journalPath), m_snapshotPath(snapshotPath)
{}

ListJournal::~ListJournal()
{
    // A list that outlives its journal must not report its edits to it.
    if (m_observed && m_observed->observer() == this)
        m_observed->setObserver(nullptr);
}

void ListJournal::observe(NumberListModel &list)
{
    list.setObserver(this);
    m_observed = &list;
}

void ListJournal::fail(const QString &reason)
{
    if (!m_failed) {
        m_failed = true;
        m_error = describe(QStringLiteral("Cannot write"), m_journalPath, reason);
    }
}

bool ListJournal::writeRecord(char type, const QByteArray &payload, bool sync)
{
    return writeRecords(format::makeRecord(type, payload), sync);
}

bool ListJournal::writeRecords(const QByteArray &records, bool sync)
{
    if (m_failed)
        return false;
    if (!m_file.isOpen()) {
        fail(QStringLiteral("journal not open"));
        return false;
    }
    if (!durable::writeAll(m_file, records) || (sync && !durable::syncToDisk(m_file))) {
        fail(m_file.errorString());
        return false;
    }
    return true;
}

bool ListJournal::openForAppend(QString *error)
{
    m_file.close();
    if (!durable::openForWriting(m_file, m_journalPath, QIODevice::WriteOnly | QIODevice::Append, &m_error)) {
        m_failed = true;
        if (error)
            *error = m_error;
        return false;
    }
    return true;
}

void ListJournal::appended(const EntryBlock &block)
{
    QByteArray p;
    format::putEntries(p, block);
    writeRecord(type::Append, p, false);
}

namespace {
// Where an entry stands once the entry at `removed` left the list.
void follow(int *index, int removed)
{
    if (*index < 0)
        return;
    if (removed == *index)
        *index = -1;
    else if (removed < *index)
        --*index;
}
} // namespace

void ListJournal::removedAt(int index)
{
    // The numbers in flight are confirmed by where they stand, which an edit may change.
    if (m_hasInFlight)
        follow(&m_inFlightIndex, index);
    for (Slot &s : m_slots)
        follow(&s.index, index);
    writeRecord(type::RemoveAt, format::indexPayload(index), false);
}

void ListJournal::cleared()
{
    m_inFlightIndex = -1;
    for (Slot &s : m_slots)
        s.index = -1;
    writeRecord(type::Clear, QByteArray(), false);
}

bool ListJournal::reserveSlot(quint32 slot, int index, const QString &holder)
{
    if (slot == 0 || m_slots.contains(slot) || !m_observed || index < 0 || index >= m_observed->count())
        return false;
    Slot s;
    s.entry = m_observed->at(index);
    s.holder = holder;
    s.index = index;
    m_slots.insert(slot, s);
    return true;
}

bool ListJournal::recordSlotAttempts(const QList<quint32> &ids, qint64 sentSizeBefore)
{
    QByteArray records;
    for (quint32 slot : ids) {
        auto it = m_slots.find(slot);
        if (it == m_slots.end())
            return false;
        it->sentSize = sentSizeBefore;
        format::Attempt a {it->entry, it->index, sentSizeBefore};
        records += format::makeRecord(type::SlotAttempt, format::slotAttemptPayload(slot, a, it->holder));
    }
    if (!writeRecords(records, true))
        return false;
    for (quint32 slot : ids)
        m_slots[slot].recorded = true;
    return true;
}

bool ListJournal::recordSlotsSent(const QList<quint32> &ids, const QList<qint64> &sentSizesBefore)
{
    QByteArray records;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const Slot s = m_slots.take(ids.at(i));
        records += format::makeRecord(type::SlotSent,
                                      format::slotSentPayload(ids.at(i), s.index, sentSizesBefore.value(i, -1)));
        // The caller removes the confirmed entries; replay removes them where these records say.
        if (s.index >= 0) {
            for (Slot &other : m_slots) {
                if (other.index > s.index)
                    --other.index;
            }
        }
    }
    // Not synced: the sent record is, right after. Should these records be lost, the attempts and the
    // sent record's size they name tell which numbers it holds; a number it lacks stays in flight.
    return writeRecords(records, false);
}

bool ListJournal::releaseSlot(quint32 slot)
{
    const Slot s = m_slots.take(slot);
    // Never recorded: nothing on the disk to take back.
    if (!s.recorded)
        return !m_failed;
    // Not flushed: a crash before the next flush names the number in flight, the safe side.
    return writeRecord(type::SlotReleased, format::slotPayload(slot), false);
}

QList<ListJournal::InFlightEntry> ListJournal::recordedSlots() const
{
    QList<InFlightEntry> out;
    for (auto it = m_slots.cbegin(); it != m_slots.cend(); ++it) {
        if (it->recorded)
            out.append({it->entry, it->holder, it.key()});
    }
    return out;
}

bool ListJournal::recordAttempt(const QString &entry, qint64 sentSizeBefore)
{
    // The run always sends the first entry.
    if (!writeRecord(type::Attempt, format::attemptPayload(entry, 0, sentSizeBefore), true))
        return false;
    m_hasInFlight = true;
    m_inFlight = entry;
    m_inFlightIndex = 0;
    m_inFlightSentSize = sentSizeBefore;
    return true;
}

void ListJournal::clearInFlight()
{
    m_slots.clear();
    m_hasInFlight = false;
    m_inFlight.clear();
    m_inFlightIndex = -1;
    m_inFlightSentSize = -1;
}

bool ListJournal::recordSent()
{
    const bool ok = writeRecord(type::Sent, format::indexPayload(m_inFlightIndex), true);
    clearInFlight();
    return ok;
}

bool ListJournal::recordFailed()
{
    const bool ok = writeRecord(type::Failed, QByteArray(), true);
    clearInFlight();
    return ok;
}

bool ListJournal::checkpoint(const NumberListModel &list, QString *error)
{
    // Edits since the last synced record go to the disk before the new snapshot: should the
    // journal's replacement below not survive a power loss, the old journal must not lag it.
    if (m_file.isOpen())
        durable::syncToDisk(m_file);
    QByteArray fp;
    if (!m_snapshotPath.isEmpty()) {
        const QByteArray snapshot = list.serialize();
        if (!durable::writeFileAtomically(m_snapshotPath, snapshot, error))
            return false;
        fp = format::fingerprint(snapshot);
    }
    QByteArray journal = format::baseRecord(fp, list);
    if (m_hasInFlight)
        journal += format::makeRecord(
            type::Attempt, format::attemptPayload(m_inFlight, m_inFlightIndex, m_inFlightSentSize));
    for (auto it = m_slots.cbegin(); it != m_slots.cend(); ++it) {
        if (it->recorded)
            journal += format::makeRecord(
                type::SlotAttempt,
                format::slotAttemptPayload(it.key(), {it->entry, it->index, it->sentSize}, it->holder));
    }
    m_file.close();
    if (!durable::writeFileAtomically(m_journalPath, journal, error)) {
        m_failed = true;
        m_error = error ? *error : describe(QStringLiteral("Cannot write"), m_journalPath, QString());
        return false;
    }
    // A fresh base describes the list again, whatever failed before.
    m_failed = false;
    m_error.clear();
    return openForAppend(error);
}

bool ListJournal::start(NumberListModel &list, QString *error)
{
    clearInFlight();
    if (!checkpoint(list, error))
        return false;
    observe(list);
    return true;
}

bool ListJournal::restore(NumberListModel &list, Restored *info, QString *error)
{
    Restored result;
    list.setObserver(nullptr);

    Sources sources;
    if (!readSources(m_snapshotPath, m_journalPath, &sources, error))
        return false;
    bool damaged = false;
    const QList<format::Record> records = format::parseRecords(sources.journal, &damaged);
    result.droppedTornTail = damaged;

    BaseChoice choice = chooseBase(records, sources, m_snapshotPath.isEmpty());
    list.clearUnrecorded();
    format::InFlightTracker tracker;
    if (choice.useJournal)
        tracker = replay(list, records, std::move(choice.base), &result);
    else
        loadSnapshot(list, m_snapshotPath, sources.snapshot);

    clearInFlight();
    for (const format::SlotAttempt &f : std::as_const(tracker.inFlight)) {
        if (f.slot == 0) {
            m_hasInFlight = true;
            m_inFlight = f.attempt.entry;
            m_inFlightIndex = f.attempt.index;
            m_inFlightSentSize = f.attempt.sentSizeBefore;
        } else {
            m_slots.insert(f.slot, Slot {f.attempt.entry, f.holder, f.attempt.index, f.attempt.sentSizeBefore, true});
        }
    }
    if (info)
        *info = result;
    // After a normal end the journal is just its base, matching the snapshot: nothing to fold in.
    const bool clean = choice.cleanBase && records.size() == 1 && !damaged;
    if (clean ? !openForAppend(error) : !checkpoint(list, error))
        return false;
    observe(list);
    return true;
}

bool ListJournal::inspect(const QString &journalPath, Outcomes *out, QString *error)
{
    *out = Outcomes();
    if (!QFileInfo::exists(journalPath))
        return true;
    QByteArray bytes;
    if (!workfiles::WorkingFiles::readBytes(journalPath, &bytes, error))
        return false;
    bool damaged = false;
    format::InFlightTracker tracker;
    for (const format::Record &r : format::parseRecords(bytes, &damaged))
        tracker.apply(r);
    for (const format::Attempt &a : std::as_const(tracker.confirmed))
        out->confirmed.append({a.entry, a.sentSizeBefore});
    for (const format::SlotAttempt &f : std::as_const(tracker.inFlight)) {
        if (f.slot == 0) {
            out->hasInFlight = true;
            out->inFlight = {f.attempt.entry, f.attempt.sentSizeBefore};
        } else {
            out->inFlightSlots.append({f.attempt.entry, f.attempt.sentSizeBefore});
        }
    }
    return true;
}

bool ListJournal::inFlightIn(const QString &journalPath, bool *hasInFlight, QString *entry, QString *error)
{
    Outcomes outcomes;
    if (!inspect(journalPath, &outcomes, error))
        return false;
    *hasInFlight = outcomes.hasInFlight || !outcomes.inFlightSlots.isEmpty();
    *entry = outcomes.hasInFlight ? outcomes.inFlight.entry : outcomes.inFlightSlots.value(0).entry;
    return true;
}

} // namespace ledger
