#include "recipients/journalformat.h"

#include <climits>

#include <QCryptographicHash>

#include <algorithm>

namespace ledger::format {

namespace {

// Eight bytes per step: journal records can be megabytes long.
struct CrcTables
{
    uint32_t t[8][256];
    CrcTables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

} // namespace

uint32_t crc32(const char *data, qsizetype size)
{
    static const CrcTables tables;
    const auto &t = tables.t;
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    uint32_t c = 0xFFFFFFFFu;
    while (size >= 8) {
        const uint32_t lo = c
                            ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                               | uint32_t(p[3]) << 24);
        const uint32_t hi = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16
                            | uint32_t(p[7]) << 24;
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24]
            ^ t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        size -= 8;
    }
    while (size-- > 0)
        c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putU32At(char *p, uint32_t v)
{
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
    p[2] = char((v >> 16) & 0xFF);
    p[3] = char((v >> 24) & 0xFF);
}

void putU32(QByteArray &b, uint32_t v)
{
    const char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                           char((v >> 24) & 0xFF)};
    b.append(bytes, 4);
}

uint32_t getU32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

void putI64(QByteArray &b, qint64 v)
{
    const auto u = quint64(v);
    putU32(b, uint32_t(u & 0xFFFFFFFFu));
    putU32(b, uint32_t(u >> 32));
}

qint64 getI64(const char *p)
{
    return qint64(quint64(getU32(p)) | quint64(getU32(p + 4)) << 32);
}

QByteArray makeRecord(char type, const QByteArray &payload)
{
    QByteArray r;
    r.reserve(payload.size() + 9);
    r.append(type);
    putU32(r, uint32_t(payload.size()));
    r.append(payload);
    putU32(r, crc32(r.constData(), r.size()));
    return r;
}

QList<Record> parseRecords(const QByteArray &bytes, bool *damagedTail)
{
    QList<Record> out;
    qsizetype pos = 0;
    const qsizetype n = bytes.size();
    while (pos < n) {
        if (n - pos < 9)
            break;
        const uint32_t len = getU32(bytes.constData() + pos + 1);
        if (qsizetype(len) > n - pos - 9)
            break;
        const uint32_t stored = getU32(bytes.constData() + pos + 5 + len);
        if (crc32(bytes.constData() + pos, 5 + qsizetype(len)) != stored)
            break;
        out.append({bytes.at(pos), QByteArrayView(bytes.constData() + pos + 5, len)});
        pos += 9 + qsizetype(len);
    }
    *damagedTail = pos < n;
    return out;
}

void putEntries(QByteArray &b, const EntryBlock &block)
{
    putEntries(b, block.size(), [&block](size_t i) -> const SmallText & { return block[i]; });
}

bool getEntries(QByteArrayView p, qsizetype offset, EntryBlock *out)
{
    if (p.size() - offset < 4)
        return false;
    const uint32_t count = getU32(p.data() + offset);
    qsizetype pos = offset + 4;
    // A count beyond what the payload can hold is malformed; do not let it size the reservation.
    out->reserve(out->size() + std::min<qsizetype>(count, (p.size() - pos) / 4));
    for (uint32_t i = 0; i < count; ++i) {
        if (p.size() - pos < 4)
            return false;
        const uint32_t len = getU32(p.data() + pos);
        pos += 4;
        if (qsizetype(len) > p.size() - pos)
            return false;
        out->emplace_back(p.data() + pos, int(len));
        pos += len;
    }
    return pos == p.size();
}

QByteArray fingerprint(const QByteArray &snapshotBytes)
{
    QByteArray fp;
    putU32(fp, uint32_t(quint64(snapshotBytes.size()) & 0xFFFFFFFFu));
    putU32(fp, uint32_t(quint64(snapshotBytes.size()) >> 32));
    fp += QCryptographicHash::hash(snapshotBytes, QCryptographicHash::Sha1);
    return fp;
}

QByteArray baseRecord(const QByteArray &fp, const NumberListModel &list)
{
    QByteArray p;
    p.append(type::Base);
    putU32(p, 0);
    putU32(p, uint32_t(fp.size()));
    p += fp;
    putEntries(p, size_t(list.count()), [&list](size_t i) -> const SmallText & { return list.cell(int(i)); });
    putU32At(p.data() + 1, uint32_t(p.size() - 5));
    putU32(p, crc32(p.constData(), p.size()));
    return p;
}

bool parseBaseHeader(QByteArrayView p, QByteArray *fp, qsizetype *entriesAt)
{
    if (p.size() < 4)
        return false;
    const uint32_t fpLen = getU32(p.data());
    if (qsizetype(fpLen) > p.size() - 4)
        return false;
    *fp = QByteArray(p.data() + 4, qsizetype(fpLen));
    *entriesAt = 4 + qsizetype(fpLen);
    return true;
}

QByteArray attemptPayload(const QString &entry, int index, qint64 sentSizeBefore)
{
    QByteArray p;
    putU32(p, index < 0 ? kNoIndex : uint32_t(index));
    putI64(p, sentSizeBefore);
    p += SmallText(entry).toString().toUtf8();
    return p;
}

bool parseAttempt(const Record &r, Attempt *out)
{
    if (r.type == type::AttemptOld) {
        *out = {QString::fromUtf8(r.payload.data(), r.payload.size()), 0, -1};
        return true;
    }
    if (r.type != type::Attempt || r.payload.size() < 12)
        return false;
    const uint32_t index = getU32(r.payload.data());
    out->index = index == kNoIndex ? -1 : int(index);
    out->sentSizeBefore = getI64(r.payload.data() + 4);
    out->entry = QString::fromUtf8(r.payload.data() + 12, r.payload.size() - 12);
    return true;
}

QByteArray indexPayload(int index)
{
    QByteArray p;
    putU32(p, index < 0 ? kNoIndex : uint32_t(index));
    return p;
}

bool parseIndex(QByteArrayView payload, int *index)
{
    if (payload.size() != 4 || getU32(payload.data()) == kNoIndex)
        return false;
    *index = int(getU32(payload.data()));
    return true;
}

namespace {
// u32 length and UTF-8 bytes; false when the payload ends first.
void putText(QByteArray &b, const QString &text)
{
    const QByteArray u = text.toUtf8();
    putU32(b, uint32_t(u.size()));
    b += u;
}

bool getText(QByteArrayView p, qsizetype *at, QString *out)
{
    if (p.size() - *at < 4)
        return false;
    const uint32_t n = getU32(p.data() + *at);
    *at += 4;
    if (qint64(n) > qint64(p.size() - *at))
        return false;
    *out = QString::fromUtf8(p.data() + *at, qsizetype(n));
    *at += qsizetype(n);
    return true;
}

int storedIndex(uint32_t v)
{
    return v == kNoIndex || v > uint32_t(INT_MAX) ? -1 : int(v);
}
} // namespace

QByteArray slotAttemptPayload(quint32 slot, const Attempt &a, const QString &holder)
{
    QByteArray p;
    putU32(p, slot);
    putU32(p, a.index < 0 ? kNoIndex : uint32_t(a.index));
    putI64(p, a.sentSizeBefore);
    putText(p, SmallText(a.entry).toString());
    putText(p, holder);
    return p;
}

bool parseSlotAttempt(const Record &r, SlotAttempt *out)
{
    if (r.type != type::SlotAttempt || r.payload.size() < 16)
        return false;
    SlotAttempt s;
    s.slot = getU32(r.payload.data());
    s.attempt.index = storedIndex(getU32(r.payload.data() + 4));
    s.attempt.sentSizeBefore = getI64(r.payload.data() + 8);
    qsizetype at = 16;
    if (!getText(r.payload, &at, &s.attempt.entry) || !getText(r.payload, &at, &s.holder))
        return false;
    *out = s;
    return true;
}

QByteArray slotSentPayload(quint32 slot, int index, qint64 sentSizeBefore)
{
    QByteArray p;
    putU32(p, slot);
    putU32(p, index < 0 ? kNoIndex : uint32_t(index));
    putI64(p, sentSizeBefore);
    return p;
}

bool parseSlotSent(QByteArrayView payload, quint32 *slot, int *index, qint64 *sentSizeBefore)
{
    if (payload.size() != 16)
        return false;
    *slot = getU32(payload.data());
    *index = storedIndex(getU32(payload.data() + 4));
    *sentSizeBefore = getI64(payload.data() + 8);
    return true;
}

QByteArray slotPayload(quint32 slot)
{
    QByteArray p;
    putU32(p, slot);
    return p;
}

bool parseSlot(QByteArrayView payload, quint32 *slot)
{
    if (payload.size() != 4)
        return false;
    *slot = getU32(payload.data());
    return true;
}

void InFlightTracker::apply(const Record &r)
{
    Attempt a;
    if (parseAttempt(r, &a)) {
        inFlight.insert(0, SlotAttempt {0, a, QString()});
        return;
    }
    SlotAttempt s;
    if (parseSlotAttempt(r, &s)) {
        inFlight.insert(s.slot, s);
        return;
    }
    quint32 slot = 0;
    int index = -1;
    qint64 sizeBefore = -1;
    switch (r.type) {
    case type::RemoveAt:
        // A position no list can hold removed nothing, so it moves nothing either.
        if (r.payload.size() == 4 && getU32(r.payload.data()) <= uint32_t(INT_MAX)) {
            const int removed = int(getU32(r.payload.data()));
            for (SlotAttempt &f : inFlight) {
                if (f.attempt.index < 0)
                    continue;
                if (removed == f.attempt.index)
                    f.attempt.index = -1;
                else if (removed < f.attempt.index)
                    --f.attempt.index;
            }
        }
        break;
    case type::Clear:
        for (SlotAttempt &f : inFlight)
            f.attempt.index = -1;
        break;
    case type::Sent:
        if (inFlight.contains(0))
            confirmed.append(inFlight.take(0).attempt);
        break;
    case type::Failed:
        inFlight.remove(0);
        break;
    case type::SlotSent:
        if (parseSlotSent(r.payload, &slot, &index, &sizeBefore) && inFlight.contains(slot)) {
            Attempt done = inFlight.take(slot).attempt;
            done.sentSizeBefore = sizeBefore;
            confirmed.append(done);
            // The confirmed entry leaves the list: those after it move up.
            if (index >= 0) {
                for (SlotAttempt &f : inFlight) {
                    if (f.attempt.index > index)
                        --f.attempt.index;
                }
            }
        }
        break;
    case type::SlotReleased:
        if (parseSlot(r.payload, &slot))
            inFlight.remove(slot);
        break;
    default:
        break;
    }
}

} // namespace ledger::format
