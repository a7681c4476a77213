// The list journal's bytes: records, their CRC and the entry lists inside them. Pure functions
// on memory; the files are ListJournal's. The format is a stored file: any change here must
// keep reading what earlier versions wrote, byte for byte.
//
// A record: type (1 byte), payload length (u32 LE), payload, CRC-32 of all before it (u32 LE).
#pragma once

#include "recipients/numberlist.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <cstring>

namespace ledger::format {

// Record types, as stored.
namespace type {
constexpr char Base = 'H'; // fingerprint of the snapshot, then the list
constexpr char Append = 'A'; // entries
constexpr char RemoveAt = 'R'; // u32 index
constexpr char Clear = 'C'; // empty payload
constexpr char AttemptOld = 'T'; // the bare entry (older journals)
constexpr char Attempt = 'U'; // u32 index, i64 sent size before, entry
constexpr char Sent = 'S'; // u32 index of the entry confirmed (kNoIndex: no longer listed)
constexpr char Failed = 'F'; // empty payload
// Several numbers in flight at once (a modem pool, a gateway): each attempt holds a slot.
constexpr char SlotAttempt = 'P'; // u32 slot, u32 index, i64 sent size before, entry, holder
constexpr char SlotSent = 'Q'; // u32 slot, u32 index (kNoIndex: no longer listed), i64 sent size before its line
constexpr char SlotReleased = 'X'; // u32 slot: not sent; the entry stays where it is
} // namespace type

// An index for an entry that is no longer in the list.
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// CRC-32 (IEEE 802.3, as zlib).
uint32_t crc32(const char *data, qsizetype size);

void putU32At(char *p, uint32_t v);
void putU32(QByteArray &b, uint32_t v);
uint32_t getU32(const char *p);
void putI64(QByteArray &b, qint64 v);
qint64 getI64(const char *p);

QByteArray makeRecord(char type, const QByteArray &payload);

struct Record
{
    char type;
    QByteArrayView payload; // into the bytes given to parseRecords
};

// The valid records of a journal, up to the first torn or damaged one; *damagedTail tells
// whether anything followed them.
QList<Record> parseRecords(const QByteArray &bytes, bool *damagedTail);
// The records would point into a temporary that is gone before they are read.
QList<Record> parseRecords(QByteArray &&bytes, bool *damagedTail) = delete;

// u32 count, then for each entry u32 length and its UTF-8 bytes; appended to b in one
// allocation. at(i) gives the i-th entry as a const SmallText &.
template<typename At>
void putEntries(QByteArray &b, size_t count, At at)
{
    qsizetype total = 4;
    for (size_t i = 0; i < count; ++i)
        total += 4 + at(i).size();
    const qsizetype start = b.size();
    b.resize(start + total);
    char *p = b.data() + start;
    putU32At(p, uint32_t(count));
    p += 4;
    for (size_t i = 0; i < count; ++i) {
        const SmallText &e = at(i);
        const int n = e.size();
        putU32At(p, uint32_t(n));
        p += 4;
        if (n > 0)
            std::memcpy(p, e.data(), size_t(n));
        p += n;
    }
}
void putEntries(QByteArray &b, const EntryBlock &block);

// Entries of a payload from offset, appended to *out; false when the payload is malformed
// (entries read before the fault stay in *out).
bool getEntries(QByteArrayView payload, qsizetype offset, EntryBlock *out);

// Fingerprint of a snapshot file's bytes: its size (i64 LE) and SHA-1.
QByteArray fingerprint(const QByteArray &snapshotBytes);

// The whole base record: u32 fingerprint length, fingerprint, entries. Built in place: the base
// of a million-number list is megabytes, and a copy of it would be the run's largest allocation.
QByteArray baseRecord(const QByteArray &fp, const NumberListModel &list);

// A base record's fingerprint, and where its entries start (for getEntries); false when
// malformed. The entries are read apart: a base whose snapshot won is not worth reading.
bool parseBaseHeader(QByteArrayView payload, QByteArray *fp, qsizetype *entriesAt);

// An attempt: where the entry stood in the list (-1 once it left it; always 0 in 'T') and how
// long the sent file was before it (-1: unknown).
struct Attempt
{
    QString entry;
    int index = 0;
    qint64 sentSizeBefore = -1;
};

QByteArray attemptPayload(const QString &entry, int index, qint64 sentSizeBefore);
// False when r is not an attempt.
bool parseAttempt(const Record &r, Attempt *out);

// A slot's attempt. Slot 0 is the single attempt of 'T'/'U' records.
struct SlotAttempt
{
    quint32 slot = 0;
    Attempt attempt;
    QString holder; // the modem or gateway that holds the number
};
QByteArray slotAttemptPayload(quint32 slot, const Attempt &a, const QString &holder);
bool parseSlotAttempt(const Record &r, SlotAttempt *out);
// SlotSent: the confirmed slot, where its entry stood, and the sent file's length before its line.
QByteArray slotSentPayload(quint32 slot, int index, qint64 sentSizeBefore);
bool parseSlotSent(QByteArrayView payload, quint32 *slot, int *index, qint64 *sentSizeBefore);
QByteArray slotPayload(quint32 slot); // SlotReleased
bool parseSlot(QByteArrayView payload, quint32 *slot);

QByteArray indexPayload(int index); // RemoveAt and Sent; index < 0 is stored as kNoIndex
// The index of a RemoveAt or Sent payload; false when malformed or kNoIndex.
bool parseIndex(QByteArrayView payload, int *index);

// Follows the numbers in flight through a journal's records: where each stands in the list as
// entries are removed before it, and which attempts ended confirmed. Slot 0 is the single
// attempt of the one-modem records; the others are slots of several in flight.
struct InFlightTracker
{
    QMap<quint32, SlotAttempt> inFlight;
    // In the order confirmed. A slot's confirmation carries the sent file's length before its
    // own line (several in flight grow the file in any order); slot 0's is its attempt's.
    QList<Attempt> confirmed;

    bool has() const { return !inFlight.isEmpty(); }
    void apply(const Record &r);
};

} // namespace ledger::format
