#include "sendledger.h"

#include "durableio.h"
#include "textformat.h"
#include "workingfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>

namespace ledger {

namespace {

// ---- small helpers ------------------------------------------------------------------------

using durable::describe;

// CRC-32 (IEEE), eight bytes per step: journal records can be megabytes long.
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

uint32_t crc32(const char *data, qsizetype size)
{
    static const CrcTables tables;
    const auto &t = tables.t;
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    uint32_t c = 0xFFFFFFFFu;
    while (size >= 8) {
        const uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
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

constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// A record: type (1 byte), payload length (u32 LE), payload, CRC-32 of all before it (u32 LE).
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

struct Record
{
    char type;
    QByteArrayView payload;
};

// The valid records of a journal, up to the first torn or damaged one.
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

// u32 count, then for each entry u32 length and its UTF-8 bytes; appended to b.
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

// Entries of an append or base payload from offset; false when the payload is malformed.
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

// Fingerprint of a snapshot file's bytes: its size and SHA-1; empty when there is no snapshot.
QByteArray fingerprint(const QByteArray &snapshotBytes)
{
    QByteArray fp;
    putU32(fp, uint32_t(quint64(snapshotBytes.size()) & 0xFFFFFFFFu));
    putU32(fp, uint32_t(quint64(snapshotBytes.size()) >> 32));
    fp += QCryptographicHash::hash(snapshotBytes, QCryptographicHash::Sha1);
    return fp;
}

// Base record: u32 fingerprint length, fingerprint, entries. Built in place: the base of a
// million-number list is megabytes, and a copy of it would be the run's largest allocation.
QByteArray baseRecord(const QByteArray &fp, const NumberListModel &list)
{
    QByteArray p;
    p.append('H');
    putU32(p, 0);
    putU32(p, uint32_t(fp.size()));
    p += fp;
    putEntries(p, size_t(list.count()), [&list](size_t i) -> const SmallText & { return list.cell(int(i)); });
    putU32At(p.data() + 1, uint32_t(p.size() - 5));
    putU32(p, crc32(p.constData(), p.size()));
    return p;
}

// An attempt: 'T' (older journals) is the bare entry; 'U' adds where the entry stood in the
// list (kNoIndex once it left it) and how long the sent file was before it.
struct Attempt
{
    QString entry;
    int index = 0;
    qint64 sentSizeBefore = -1;
};

bool parseAttempt(const Record &r, Attempt *out)
{
    if (r.type == 'T') {
        *out = {QString::fromUtf8(r.payload.data(), r.payload.size()), 0, -1};
        return true;
    }
    if (r.type != 'U' || r.payload.size() < 12)
        return false;
    const uint32_t index = getU32(r.payload.data());
    out->index = index == kNoIndex ? -1 : int(index);
    out->sentSizeBefore = getI64(r.payload.data() + 4);
    out->entry = QString::fromUtf8(r.payload.data() + 12, r.payload.size() - 12);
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

// Follows the number in flight through a journal's records: where it stands in the list as
// entries are removed before it, and which attempts ended confirmed.
struct InFlightTracker
{
    bool has = false;
    Attempt current;
    QList<Attempt> confirmed;

    void apply(const Record &r)
    {
        Attempt a;
        if (parseAttempt(r, &a)) {
            has = true;
            current = a;
            return;
        }
        switch (r.type) {
        case 'R':
            if (has && current.index >= 0 && r.payload.size() == 4) {
                const int removed = int(getU32(r.payload.data()));
                if (removed == current.index)
                    current.index = -1;
                else if (removed < current.index)
                    --current.index;
            }
            break;
        case 'C':
            current.index = -1;
            break;
        case 'S':
            if (has)
                confirmed.append(current);
            has = false;
            break;
        case 'F':
            has = false;
            break;
        default:
            break;
        }
    }
};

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

// ---- SentRecord ---------------------------------------------------------------------------

SentRecord::SentRecord(const QString &path, Mode mode) : m_path(path), m_mode(mode) {}

SentRecord::~SentRecord() = default;

bool SentRecord::start(QString *error)
{
    if (m_mode == Mode::Resume) {
        bool created = false;
        if (!durable::openForWriting(m_file, m_path, QIODevice::ReadWrite, error, &created))
            return false;
        // A record made now must survive a power cut as surely as the numbers written into it.
        if (created && !durable::syncFolderOf(m_path)) {
            if (error)
                *error = describe(QStringLiteral("Cannot create"), m_path,
                                  QStringLiteral("its folder could not be synced to the disk"));
            m_file.close();
            return false;
        }
        // Cut a torn last line: everything after the last CR LF.
        const qint64 size = m_file.size();
        qint64 keep = 0;
        qint64 end = size;
        while (end > 0) {
            const qint64 from = qMax<qint64>(0, end - 4096);
            m_file.seek(from);
            const QByteArray chunk = m_file.read(end - from + (end < size ? 1 : 0));
            const qsizetype at = chunk.lastIndexOf("\r\n");
            if (at >= 0) {
                keep = from + at + 2;
                break;
            }
            if (from == 0)
                break;
            end = from;
        }
        if (keep != size && (!m_file.resize(keep) || !durable::syncToDisk(m_file))) {
            if (error)
                *error = describe(QStringLiteral("Cannot repair"), m_path, m_file.errorString());
            m_file.close();
            return false;
        }
        m_file.seek(keep);
        m_size = keep;
        m_started = true;
        return true;
    }
    m_started = true;
    return true;
}

bool SentRecord::record(const QString &number, QString *error)
{
    const QByteArray line = number.toUtf8() + "\r\n";
    if (!m_started) {
        if (m_mode == Mode::Replace) {
            // First number of the session: the file becomes just this number, atomically.
            if (!replaceWith(line, error))
                return false;
            ++m_recorded;
            return true;
        }
        if (!start(error))
            return false;
    }
    // The session's file exists but could not be opened last time: try again.
    if (!m_file.isOpen() && !durable::openForWriting(m_file, m_path, QIODevice::WriteOnly | QIODevice::Append, error))
        return false;
    if (!durable::writeAll(m_file, line) || !durable::syncToDisk(m_file)) {
        if (error)
            *error = describe(QStringLiteral("Cannot write"), m_path, m_file.errorString());
        // A torn line must not stand for a number; cutting it back is all that can be done.
        m_file.resize(m_size);
        return false;
    }
    m_size += line.size();
    ++m_recorded;
    return true;
}

bool SentRecord::beginSession(QString *error)
{
    if (m_started)
        return true;
    if (m_mode == Mode::Resume)
        return start(error);
    return replaceWith(QByteArray(), error);
}

bool SentRecord::replaceWith(const QByteArray &bytes, QString *error)
{
    if (!durable::writeFileAtomically(m_path, bytes, error))
        return false;
    // The file is ours from now on: a second replace would drop what it holds.
    m_started = true;
    m_size = bytes.size();
    return durable::openForWriting(m_file, m_path, QIODevice::WriteOnly | QIODevice::Append, error);
}

bool SentRecord::recordInEarlier(const QString &number, QString *error)
{
    if (!m_started && m_mode == Mode::Replace) {
        // The crashed session may have recorded it just before it died (the record is written
        // before the journal says "sent"): then it is the last line already.
        QStringList earlier;
        if (readNumbers(m_path, &earlier, nullptr) && !earlier.isEmpty() && earlier.last() == number)
            return true;
        SentRecord appender(m_path, Mode::Resume);
        return appender.record(number, error);
    }
    return record(number, error);
}

bool SentRecord::readEntries(const QString &path, EntryBlock *out, qint64 *committedSize,
                             QString *error)
{
    if (committedSize)
        *committedSize = 0;
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    if (!QFileInfo(path).isFile()) {
        if (error)
            *error = describe(QStringLiteral("Cannot read"), path, QStringLiteral("it is not a regular file"));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = describe(QStringLiteral("Cannot read"), path, file.errorString());
        return false;
    }
    // In pieces: a record of a million numbers is held as its entries, never as one text.
    QByteArray pending;
    qint64 consumed = 0;
    for (;;) {
        const QByteArray chunk = file.read(1 << 20);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                if (error)
                    *error = describe(QStringLiteral("Cannot read"), path, file.errorString());
                return false;
            }
            break;
        }
        pending += chunk;
        qsizetype from = 0;
        for (qsizetype at; (at = pending.indexOf("\r\n", from)) >= 0; from = at + 2)
            out->emplace_back(pending.constData() + from, int(at - from));
        consumed += from;
        pending.remove(0, from);
    }
    // What is left has no line end: a torn write, not a number.
    if (committedSize)
        *committedSize = consumed;
    return true;
}

bool SentRecord::readNumbers(const QString &path, QStringList *out, QString *error, bool *tornTail)
{
    if (tornTail)
        *tornTail = false;
    if (!QFileInfo::exists(path))
        return true;
    QByteArray bytes;
    if (!workfiles::WorkingFiles::readBytes(path, &bytes, error))
        return false;
    if (!bytes.isEmpty() && !bytes.endsWith("\r\n")) {
        const qsizetype at = bytes.lastIndexOf("\r\n");
        bytes.truncate(at < 0 ? 0 : at + 2);
        if (tornTail)
            *tornTail = true;
    }
    out->append(workfiles::parseEntries(workfiles::decodeText(bytes)));
    return true;
}

// ---- ListJournal --------------------------------------------------------------------------

ListJournal::ListJournal(const QString &journalPath, const QString &snapshotPath)
    : m_journalPath(journalPath), m_snapshotPath(snapshotPath)
{
}

ListJournal::~ListJournal() = default;

void ListJournal::fail(const QString &reason)
{
    if (!m_failed) {
        m_failed = true;
        m_error = describe(QStringLiteral("Cannot write"), m_journalPath, reason);
    }
}

bool ListJournal::writeRecord(char type, const QByteArray &payload, bool sync)
{
    if (m_failed)
        return false;
    if (!m_file.isOpen()) {
        fail(QStringLiteral("journal not open"));
        return false;
    }
    const QByteArray r = makeRecord(type, payload);
    if (!durable::writeAll(m_file, r) || (sync && !durable::syncToDisk(m_file))) {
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

void ListJournal::recordAppend(const EntryBlock &block)
{
    QByteArray p;
    putEntries(p, block.size(), [&block](size_t i) -> const SmallText & { return block[i]; });
    writeRecord('A', p, false);
}

void ListJournal::recordRemoveAt(int index)
{
    // The number in flight is confirmed by where it stands, which an edit may change.
    if (m_hasInFlight && m_inFlightIndex >= 0) {
        if (index == m_inFlightIndex)
            m_inFlightIndex = -1;
        else if (index < m_inFlightIndex)
            --m_inFlightIndex;
    }
    QByteArray p;
    putU32(p, uint32_t(index));
    writeRecord('R', p, false);
}

void ListJournal::recordClear()
{
    m_inFlightIndex = -1;
    writeRecord('C', QByteArray(), false);
}

bool ListJournal::recordAttempt(const QString &entry, qint64 sentSizeBefore)
{
    // The run always sends the first entry.
    if (!writeRecord('U', attemptPayload(entry, 0, sentSizeBefore), true))
        return false;
    m_hasInFlight = true;
    m_inFlight = entry;
    m_inFlightIndex = 0;
    m_inFlightSentSize = sentSizeBefore;
    return true;
}

void ListJournal::clearInFlight()
{
    m_hasInFlight = false;
    m_inFlight.clear();
    m_inFlightIndex = -1;
    m_inFlightSentSize = -1;
}

bool ListJournal::recordSent()
{
    QByteArray p;
    putU32(p, m_inFlightIndex < 0 ? kNoIndex : uint32_t(m_inFlightIndex));
    const bool ok = writeRecord('S', p, true);
    clearInFlight();
    return ok;
}

bool ListJournal::recordFailed()
{
    const bool ok = writeRecord('F', QByteArray(), true);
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
        fp = fingerprint(snapshot);
    }
    QByteArray journal = baseRecord(fp, list);
    if (m_hasInFlight)
        journal += makeRecord('U', attemptPayload(m_inFlight, m_inFlightIndex, m_inFlightSentSize));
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
    list.setJournal(this);
    return true;
}

bool ListJournal::restore(NumberListModel &list, Restored *info, QString *error)
{
    Restored result;
    list.setJournal(nullptr);

    // The snapshot: the plain sending list file, created empty when missing.
    QByteArray snapshot;
    bool haveSnapshot = false;
    if (!m_snapshotPath.isEmpty()) {
        if (!QFileInfo::exists(m_snapshotPath))
            workfiles::WorkingFiles::CreateEmptyFile(m_snapshotPath);
        QString readError;
        haveSnapshot = workfiles::WorkingFiles::readBytes(m_snapshotPath, &snapshot, &readError);
        if (!haveSnapshot && !QFileInfo::exists(m_journalPath)) {
            if (error)
                *error = readError;
            return false;
        }
    }

    QByteArray journalBytes;
    if (QFileInfo::exists(m_journalPath)) {
        QString readError;
        if (!workfiles::WorkingFiles::readBytes(m_journalPath, &journalBytes, &readError)) {
            if (error)
                *error = readError;
            return false;
        }
    }
    bool damaged = false;
    const QList<Record> records = parseRecords(journalBytes, &damaged);
    result.droppedTornTail = damaged;

    // The journal holds the list when its base matches the snapshot, or when it recorded
    // anything since its base (then the snapshot is either the same state written by an
    // interrupted checkpoint, or was changed behind the program's back and loses to the
    // program's own record). A journal with nothing after its base that does not match
    // means the snapshot was replaced between runs: the snapshot wins.
    bool useJournal = false;
    bool cleanBase = false;
    EntryBlock base;
    if (!records.isEmpty() && records.first().type == 'H') {
        const QByteArrayView p = records.first().payload;
        if (p.size() >= 4) {
            const uint32_t fpLen = getU32(p.data());
            if (qsizetype(fpLen) <= p.size() - 4) {
                const QByteArray fp(p.data() + 4, qsizetype(fpLen));
                const bool matches = m_snapshotPath.isEmpty()
                                     || (haveSnapshot && fp == fingerprint(snapshot));
                if ((matches || records.size() > 1 || !haveSnapshot)
                    && getEntries(p, 4 + fpLen, &base)) {
                    useJournal = true;
                    cleanBase = matches && haveSnapshot;
                }
            }
        }
    }

    list.clearRaw();
    InFlightTracker tracker;
    if (useJournal) {
        result.usedJournal = true;
        list.appendRaw(std::move(base));
        for (qsizetype i = 1; i < records.size(); ++i) {
            const Record &r = records.at(i);
            tracker.apply(r);
            switch (r.type) {
            case 'A': {
                EntryBlock block;
                if (getEntries(r.payload, 0, &block))
                    list.appendRaw(std::move(block));
                break;
            }
            case 'R':
                if (r.payload.size() == 4)
                    list.removeAtRaw(int(getU32(r.payload.data())));
                break;
            case 'C':
                list.clearRaw();
                break;
            case 'S':
                if (r.payload.size() == 4 && getU32(r.payload.data()) != kNoIndex)
                    list.removeAtRaw(int(getU32(r.payload.data())));
                break;
            default:
                break;
            }
            ++result.replayedRecords;
        }
        result.hasInFlight = tracker.has;
        if (tracker.has)
            result.inFlight = tracker.current.entry;
    } else {
        // Hand-edited with any line ends, as every list file is read.
        EntryBlock block;
        if (!workfiles::readListInto(m_snapshotPath, &block, nullptr)) {
            block.clear();
            workfiles::parseBytesInto(snapshot, &block);
        }
        list.appendRaw(std::move(block));
    }

    clearInFlight();
    if (tracker.has) {
        m_hasInFlight = true;
        m_inFlight = tracker.current.entry;
        m_inFlightIndex = tracker.current.index;
        m_inFlightSentSize = tracker.current.sentSizeBefore;
    }
    if (info)
        *info = result;
    // After a normal end the journal is just its base, matching the snapshot: nothing to fold in.
    const bool clean = cleanBase && records.size() == 1 && !damaged;
    if (clean ? !openForAppend(error) : !checkpoint(list, error))
        return false;
    list.setJournal(this);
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
    InFlightTracker tracker;
    for (const Record &r : parseRecords(bytes, &damaged))
        tracker.apply(r);
    for (const Attempt &a : std::as_const(tracker.confirmed))
        out->confirmed.append({a.entry, a.sentSizeBefore});
    out->hasInFlight = tracker.has;
    if (tracker.has)
        out->inFlight = {tracker.current.entry, tracker.current.sentSizeBefore};
    return true;
}

bool ListJournal::inFlightIn(const QString &journalPath, bool *hasInFlight, QString *entry,
                             QString *error)
{
    Outcomes outcomes;
    if (!inspect(journalPath, &outcomes, error))
        return false;
    *hasInFlight = outcomes.hasInFlight;
    *entry = outcomes.inFlight.entry;
    return true;
}

// ---- SendLedger ---------------------------------------------------------------------------

SendLedger::SendLedger(NumberListModel &sending, const QString &journalPath,
                       const QString &snapshotPath, const QString &sentPath,
                       SentRecord::Mode sentMode, NumberListModel *sentList)
    : m_sending(sending),
      m_sentList(sentList),
      m_journal(journalPath, snapshotPath),
      m_sent(sentPath, sentMode)
{
}

std::unique_ptr<SendLedger> SendLedger::forDataDir(NumberListModel &sending, const QString &dataDir,
                                                   const QString &sentPath,
                                                   NumberListModel *sentList)
{
    return std::make_unique<SendLedger>(sending, journalPath(dataDir), snapshotPath(dataDir),
                                        sentPath, SentRecord::Mode::Replace, sentList);
}

bool SendLedger::restore(ListJournal::Restored *info, QString *error)
{
    const bool ok = m_journal.restore(m_sending, info, error);
    // A number in flight now was handed to the modem by an earlier program session.
    m_inFlightFromEarlier = ok && m_journal.hasInFlight();
    return ok;
}

bool SendLedger::start(QString *error)
{
    return m_journal.start(m_sending, error);
}

bool SendLedger::checkpoint(QString *error)
{
    return m_journal.checkpoint(m_sending, error);
}

bool SendLedger::beginAttempt(QString *entry, QString *error)
{
    if (m_journal.hasInFlight()) {
        if (error)
            *error = QStringLiteral("The number %1 may have been sent already; decide about it "
                                    "before sending again")
                         .arg(workfiles::quoteEntry(m_journal.inFlight()));
        return false;
    }
    if (m_journal.failed()) {
        if (error)
            *error = m_journal.errorString();
        return false;
    }
    if (m_sending.count() == 0) {
        if (error)
            *error = QStringLiteral("The sending list is empty");
        return false;
    }
    const QString first = m_sending.at(0);
    if (!m_journal.recordAttempt(first, m_sent.committedSize())) {
        if (error)
            *error = m_journal.errorString();
        return false;
    }
    if (entry)
        *entry = first;
    return true;
}

bool SendLedger::confirmFirst(QString *error)
{
    return confirmInFlight(false, error);
}

bool SendLedger::confirmInFlight(bool earlierSession, QString *error)
{
    if (!m_journal.hasInFlight()) {
        if (error)
            *error = QStringLiteral("No number is being sent");
        return false;
    }
    const QString number = m_journal.inFlight();
    const int index = m_journal.inFlightIndex();
    // The sent file first: should the program die before the journal says "sent", the
    // number is reported in flight at the next start and the operator finds it in Sent.txt.
    QString sentError;
    const bool sentOk = earlierSession ? m_sent.recordInEarlier(number, &sentError)
                                       : m_sent.record(number, &sentError);
    // By position, not by text: the list may hold the same number more than once.
    const bool journalOk = m_journal.recordSent();
    if (index >= 0)
        m_sending.removeAtRaw(index);
    // The sent list shows this session's numbers, as this session's Sent.txt does.
    if (m_sentList && !earlierSession)
        m_sentList->append(number);
    if (error) {
        if (!sentOk)
            *error = QStringLiteral("%1 was confirmed by the device but could not be recorded: %2")
                         .arg(workfiles::quoteEntry(number), sentError);
        else if (!journalOk)
            *error = m_journal.errorString();
    }
    return sentOk && journalOk;
}

bool SendLedger::failFirst(QString *error)
{
    if (!m_journal.hasInFlight()) {
        if (error)
            *error = QStringLiteral("No number is being sent");
        return false;
    }
    if (!m_journal.recordFailed()) {
        if (error)
            *error = m_journal.errorString();
        return false;
    }
    return true;
}

bool SendLedger::resolveInFlight(bool wasSent, QString *error)
{
    // A number that went out before this session belongs to the earlier record, which a
    // replacing record must not wipe before the operator has looked at it.
    const bool earlier = m_inFlightFromEarlier;
    m_inFlightFromEarlier = false;
    return wasSent ? confirmInFlight(earlier, error) : failFirst(error);
}

} // namespace ledger
