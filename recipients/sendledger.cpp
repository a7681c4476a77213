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

// Base payload: u32 fingerprint length, fingerprint, entries.
QByteArray basePayload(const QByteArray &fp, const NumberListModel &list)
{
    QByteArray p;
    putU32(p, uint32_t(fp.size()));
    p += fp;
    putEntries(p, size_t(list.count()), [&list](size_t i) -> const SmallText & { return list.cell(int(i)); });
    return p;
}

// In-flight state after the records from index `from` on.
void scanInFlight(const QList<Record> &records, bool *has, QString *entry)
{
    for (const Record &r : records) {
        if (r.type == 'T') {
            *has = true;
            *entry = QString::fromUtf8(r.payload.data(), r.payload.size());
        } else if (r.type == 'S' || r.type == 'F') {
            *has = false;
            entry->clear();
        }
    }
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

// ---- SentRecord ---------------------------------------------------------------------------

SentRecord::SentRecord(const QString &path, Mode mode) : m_path(path), m_mode(mode) {}

SentRecord::~SentRecord() = default;

bool SentRecord::start(QString *error)
{
    if (m_mode == Mode::Resume) {
        m_file.setFileName(m_path);
        if (!m_file.open(QIODevice::ReadWrite)) {
            if (error)
                *error = describe(QStringLiteral("Cannot open"), m_path, m_file.errorString());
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
    if (!m_file.isOpen() && m_started) {
        // The session's file exists but could not be opened last time: try again.
        m_file.setFileName(m_path);
        m_file.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    if (!m_file.isOpen()) {
        if (error)
            *error = describe(QStringLiteral("Cannot write"), m_path, QStringLiteral("file not open"));
        return false;
    }
    if (m_file.write(line) != line.size() || !durable::syncToDisk(m_file)) {
        if (error)
            *error = describe(QStringLiteral("Cannot write"), m_path, m_file.errorString());
        return false;
    }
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
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = describe(QStringLiteral("Cannot open"), m_path, m_file.errorString());
        return false;
    }
    return true;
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
    if (m_file.write(r) != r.size() || !(sync ? durable::syncToDisk(m_file) : m_file.flush())) {
        fail(m_file.errorString());
        return false;
    }
    return true;
}

bool ListJournal::openForAppend(QString *error)
{
    m_file.close();
    m_file.setFileName(m_journalPath);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_failed = true;
        m_error = describe(QStringLiteral("Cannot open"), m_journalPath, m_file.errorString());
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
    QByteArray p;
    putU32(p, uint32_t(index));
    writeRecord('R', p, false);
}

void ListJournal::recordClear()
{
    writeRecord('C', QByteArray(), false);
}

bool ListJournal::recordAttempt(const QString &entry)
{
    if (!writeRecord('T', entry.toUtf8(), true))
        return false;
    m_hasInFlight = true;
    m_inFlight = entry;
    return true;
}

bool ListJournal::recordSent(int removedIndex)
{
    QByteArray p;
    putU32(p, removedIndex < 0 ? 0xFFFFFFFFu : uint32_t(removedIndex));
    const bool ok = writeRecord('S', p, true);
    m_hasInFlight = false;
    m_inFlight.clear();
    return ok;
}

bool ListJournal::recordFailed()
{
    const bool ok = writeRecord('F', QByteArray(), true);
    m_hasInFlight = false;
    m_inFlight.clear();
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
    QByteArray journal = makeRecord('H', basePayload(fp, list));
    if (m_hasInFlight)
        journal += makeRecord('T', m_inFlight.toUtf8());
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
    m_hasInFlight = false;
    m_inFlight.clear();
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
    if (useJournal) {
        result.usedJournal = true;
        list.appendRaw(std::move(base));
        for (qsizetype i = 1; i < records.size(); ++i) {
            const Record &r = records.at(i);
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
                if (r.payload.size() == 4 && getU32(r.payload.data()) != 0xFFFFFFFFu)
                    list.removeAtRaw(int(getU32(r.payload.data())));
                break;
            default:
                break;
            }
            ++result.replayedRecords;
        }
        scanInFlight(records, &result.hasInFlight, &result.inFlight);
    } else {
        EntryBlock block;
        workfiles::parseBytesInto(snapshot, &block);
        list.appendRaw(std::move(block));
    }

    m_hasInFlight = result.hasInFlight;
    m_inFlight = result.inFlight;
    if (info)
        *info = result;
    // After a normal end the journal is just its base, matching the snapshot: nothing to fold in.
    const bool clean = cleanBase && records.size() == 1 && !damaged;
    if (clean ? !openForAppend(error) : !checkpoint(list, error))
        return false;
    list.setJournal(this);
    return true;
}

bool ListJournal::inFlightIn(const QString &journalPath, bool *hasInFlight, QString *entry,
                             QString *error)
{
    *hasInFlight = false;
    entry->clear();
    if (!QFileInfo::exists(journalPath))
        return true;
    QByteArray bytes;
    if (!workfiles::WorkingFiles::readBytes(journalPath, &bytes, error))
        return false;
    bool damaged = false;
    scanInFlight(parseRecords(bytes, &damaged), hasInFlight, entry);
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
                         .arg(m_journal.inFlight());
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
    if (!m_journal.recordAttempt(first)) {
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
    // The sent file first: should the program die before the journal says "sent", the
    // number is reported in flight at the next start and the operator finds it in Sent.txt.
    QString sentError;
    const bool sentOk = earlierSession ? m_sent.recordInEarlier(number, &sentError)
                                       : m_sent.record(number, &sentError);
    const QByteArray utf8 = number.toUtf8();
    const bool stillFirst =
        m_sending.count() > 0 && m_sending.cell(0).equals(utf8.constData(), int(utf8.size()));
    const bool journalOk = m_journal.recordSent(stillFirst ? 0 : -1);
    if (stillFirst)
        m_sending.removeAtRaw(0);
    // The sent list shows this session's numbers, as this session's Sent.txt does.
    if (m_sentList && !earlierSession)
        m_sentList->append(number);
    if (error) {
        if (!sentOk)
            *error = sentError;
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
