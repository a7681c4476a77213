#include "recipients/reception/deliverysummary.h"

#include "recipients/durableio.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QVarLengthArray>

#include <cstring>
#include <memory>
#include <vector>

namespace reception {

namespace {

constexpr quint8 kDelivered = 0;
constexpr quint8 kPending = 1;
constexpr quint8 kFailed = 2;

// A packed key while it is built; most fit without the heap.
using Key = QVarLengthArray<char, 256>;

template<typename Bytes>
void appendVarint(Bytes *out, quint64 v)
{
    while (v >= 0x80) {
        out->append(char(quint8(v) | 0x80));
        v >>= 7;
    }
    out->append(char(v));
}

quint64 readVarint(const char **at)
{
    quint64 v = 0;
    for (int shift = 0;; shift += 7) {
        const quint8 b = quint8(*(*at)++);
        v |= quint64(b & 0x7F) << shift;
        if (!(b & 0x80))
            return v;
    }
}

// The field as decodeField gives it, as bytes: the spreadsheet guard taken off.
QByteArrayView unguarded(QByteArrayView field)
{
    const bool guarded = field.size() >= 2 && field.at(0) == '\'' && csv::startsGuarded(char16_t(uchar(field.at(1))));
    return guarded ? field.sliced(1) : field;
}

bool isAscii(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (quint8(c) >= 0x80)
            return false;
    }
    return true;
}

// Two fields are the same text exactly when these bytes are: UTF-8 as decoding and encoding again
// give it (invalid sequences read as U+FFFD, as the rows' readers see them).
// *scratch holds them when they are not the field's own.
QByteArrayView textBytes(QByteArrayView field, QByteArray *scratch)
{
    if (isAscii(field))
        return field;
    *scratch = QString::fromUtf8(field).toUtf8();
    return *scratch;
}

// Builds the packed key of a row, judging it as deliveryRowFromFields would without making a
// DeliveryRow: its fast paths take only what is plainly valid and hand the rest to the codec's own
// parsers.
class RowKeyer
{
public:
    // False when the row is no delivery row.
    bool keyOf(const csv::RawRow &row, Key *key, quint8 *status)
    {
        if (row.size() < 7)
            return false;
        const QByteArrayView number = textBytes(unguarded(row.at(0)), &m_numberScratch);
        m_number = number;
        const QByteArrayView device = textBytes(unguarded(row.at(1)), &m_deviceScratch);
        if (number.isEmpty() || device.isEmpty() || !statusOf(unguarded(row.at(4)), status))
            return false;
        const quint32 deviceIndex = deviceIndexOf(device);
        const bool packed = packable(number);
        key->clear();
        appendVarint(key, quint64(deviceIndex) << 1 | (packed ? 1 : 0));
        qint64 sentAt = 0;
        if (!sentSecs(unguarded(row.at(3)), &sentAt))
            return false;
        // From the first time seen: a record's times are near one another, and short so.
        if (!m_haveBase) {
            m_base = sentAt;
            m_haveBase = true;
        }
        const qint64 delta = qint64(quint64(sentAt) - quint64(m_base));
        appendVarint(key, (quint64(delta) << 1) ^ quint64(delta >> 63));
        if (!appendReferences(unguarded(row.at(2)), m_maxReference.at(deviceIndex), key))
            return false;
        if (packed)
            appendPacked(number, key);
        else
            key->append(number.data(), number.size());
        return true;
    }

    // The number of the row keyOf() last read, while the row lives.
    QByteArrayView number() const { return m_number; }

private:
    // A record names a few modems, each in most rows: the first few are looked for in a row.
    quint32 deviceIndexOf(QByteArrayView device)
    {
        constexpr qsizetype kFew = 16;
        for (qsizetype i = 0; i < qMin(kFew, m_deviceNames.size()); ++i) {
            if (m_deviceNames.at(i) == device)
                return quint32(i);
        }
        const QByteArray name = device.toByteArray();
        if (m_deviceNames.size() > kFew) {
            const auto known = m_devices.constFind(name);
            if (known != m_devices.constEnd())
                return *known;
        }
        const quint32 index = quint32(m_deviceNames.size());
        m_devices.insert(name, index);
        m_deviceNames.append(name);
        m_maxReference.append(maxReferenceOf(recordedReferenceKind(QString::fromUtf8(name))));
        return index;
    }

    static bool statusOf(QByteArrayView field, quint8 *status)
    {
        if (field == "delivered")
            *status = kDelivered;
        else if (field == "pending")
            *status = kPending;
        else if (field == "failed")
            *status = kFailed;
        else
            return false;
        return true;
    }

    static bool sentSecs(QByteArrayView field, qint64 *secs)
    {
        if (csv::parseWrittenTime(field, secs))
            return true;
        const QDateTime t = csv::parseTime(QString::fromUtf8(field));
        *secs = t.isValid() ? t.toSecsSinceEpoch() : 0;
        return t.isValid();
    }

    // The count of references and each of them, as varints.
    static bool appendReferences(QByteArrayView field, int maxReference, Key *key)
    {
        QVarLengthArray<quint32, 8> refs;
        qint64 value = -1;
        for (const char c : field) {
            if (c >= '0' && c <= '9') {
                value = (value < 0 ? 0 : value) * 10 + (c - '0');
                if (value > maxReference)
                    return false;
            } else if (c == ' ') {
                if (value >= 0)
                    refs.append(quint32(value));
                value = -1;
            } else {
                return slowReferences(field, maxReference, key);
            }
        }
        if (value >= 0)
            refs.append(quint32(value));
        if (refs.isEmpty())
            return false;
        appendVarint(key, quint64(refs.size()));
        for (const quint32 r : refs)
            appendVarint(key, r);
        return true;
    }

    static bool slowReferences(QByteArrayView field, int maxReference, Key *key)
    {
        QList<int> refs;
        if (!parseReferences(QString::fromUtf8(field), &refs, maxReference))
            return false;
        appendVarint(key, quint64(refs.size()));
        for (const int r : std::as_const(refs))
            appendVarint(key, quint64(r));
        return true;
    }

    // Numbers of digits (and + * # - and space) go two characters a byte.
    static int nibbleOf(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        switch (c) {
        case '+':
            return 10;
        case '*':
            return 11;
        case '#':
            return 12;
        case '-':
            return 13;
        case ' ':
            return 14;
        default:
            return -1; // 15 pads an odd count
        }
    }

    static bool packable(QByteArrayView number)
    {
        for (const char c : number) {
            if (nibbleOf(c) < 0)
                return false;
        }
        return true;
    }

    static void appendPacked(QByteArrayView number, Key *key)
    {
        for (qsizetype i = 0; i < number.size(); i += 2) {
            const int high = nibbleOf(number.at(i));
            const int low = i + 1 < number.size() ? nibbleOf(number.at(i + 1)) : 15;
            key->append(char(high << 4 | low));
        }
    }

    QHash<QByteArray, quint32> m_devices;
    QList<QByteArray> m_deviceNames; // by index
    QList<int> m_maxReference;
    QByteArray m_numberScratch;
    QByteArray m_deviceScratch;
    QByteArrayView m_number;
    qint64 m_base = 0;
    bool m_haveBase = false;
};

// Messages by packed key, each with its latest status (and, when asked, where its latest row
// lies). Entries sit one after the other in blocks, in the order the messages were first seen,
// each at an even offset; an open-addressing table of 4-byte slots (an entry's offset in 2-byte
// units, plus one) finds them. That addresses 8 GiB of entries: some 500 million messages.
class MessageTable
{
public:
    explicit MessageTable(bool keepPlace) : m_placeBytes(keepPlace ? 16 : 0) { m_slots.resize(1024, 0); }

    // False when the table is full.
    bool update(QByteArrayView key, quint8 status, qint64 rowStart, qint64 rowLength)
    {
        const quint64 mask = m_slots.size() - 1;
        for (quint64 i = hashOf(key) & mask;; i = (i + 1) & mask) {
            const quint32 slot = m_slots[i];
            if (slot == 0) {
                const quint32 unit = add(key);
                if (unit == 0)
                    return false;
                m_slots[i] = unit;
                write(unit, status, rowStart, rowLength);
                if (quint64(++m_count) * 10 > m_slots.size() * 7)
                    grow();
                return true;
            }
            if (keyAt(slot) == key) {
                write(slot, status, rowStart, rowLength);
                return true;
            }
        }
    }

    // f(status, rowStart, rowLength) for each message, in the order first seen.
    template<typename F>
    void forEach(F f) const
    {
        for (const Block &b : m_blocks) {
            for (quint32 unit = b.first; unit < b.end;) {
                const char *entry = entryAt(unit);
                const char *at = entry;
                const quint64 head = readVarint(&at);
                qint64 start = 0;
                qint64 length = 0;
                if (m_placeBytes > 0) {
                    std::memcpy(&start, at, 8);
                    std::memcpy(&length, at + 8, 8);
                }
                f(quint8(head & 3), start, length);
                unit += quint32(((at - entry) + m_placeBytes + qint64(head >> 2) + 1) / 2);
            }
        }
    }

private:
    static constexpr int kBlockShift = 19; // 2^19 units: 1 MiB
    static constexpr quint32 kUnitMask = (1u << kBlockShift) - 1;

    struct Block
    {
        std::unique_ptr<char[]> data;
        quint32 first = 1; // units: the block's first, the one past its last entry, the one past it
        quint32 end = 1;
        quint64 capacity = 1;
    };

    static quint64 hashOf(QByteArrayView key)
    {
        // Mixed again, so that the bits taken are good wherever size_t has only 32.
        return (quint64(qHashBits(key.data(), size_t(key.size()), 0)) * 0x9E3779B97F4A7C15ULL) >> 20;
    }

    // Entry: varint of key size << 2 | status, [row start, row length: 8 bytes each], the key.
    // Returns its unit, or 0 when the units have run out.
    quint32 add(QByteArrayView key)
    {
        QByteArray head;
        appendVarint(&head, quint64(key.size()) << 2);
        const quint64 units = (quint64(head.size() + m_placeBytes + key.size()) + 1) / 2;
        if (m_blocks.empty() || m_blocks.back().end + units > m_blocks.back().capacity) {
            // A new block of as many MiB as the entry needs, starting where the last one ends.
            Block b;
            b.first = m_blocks.empty() ? 1 : quint32(m_blocks.back().capacity);
            const quint64 mibs = (units + kUnitMask) >> kBlockShift;
            b.capacity = b.first + (mibs << kBlockShift);
            if (b.capacity > 0xFFFFFFFFu)
                return 0;
            b.end = b.first;
            b.data.reset(new char[size_t(mibs << (kBlockShift + 1))]);
            for (quint64 m = 0; m < mibs; ++m)
                m_mibs.push_back(b.data.get() + (m << (kBlockShift + 1)));
            m_blocks.push_back(std::move(b));
        }
        Block &b = m_blocks.back();
        const quint32 unit = b.end;
        char *entry = entryAt(unit);
        std::memcpy(entry, head.constData(), size_t(head.size()));
        std::memcpy(entry + head.size() + m_placeBytes, key.data(), size_t(key.size()));
        b.end = quint32(unit + units);
        return unit;
    }

    char *entryAt(quint32 unit) const
    {
        return m_mibs[(unit - 1) >> kBlockShift] + ((unit - 1) & kUnitMask) * 2;
    }

    QByteArrayView keyAt(quint32 unit) const
    {
        const char *at = entryAt(unit);
        const quint64 head = readVarint(&at);
        return QByteArrayView(at + m_placeBytes, qsizetype(head >> 2));
    }

    void write(quint32 unit, quint8 status, qint64 rowStart, qint64 rowLength)
    {
        char *entry = entryAt(unit);
        entry[0] = char((quint8(entry[0]) & ~3) | status);
        if (m_placeBytes > 0) {
            const char *at = entry;
            readVarint(&at);
            std::memcpy(entry + (at - entry), &rowStart, 8);
            std::memcpy(entry + (at - entry) + 8, &rowLength, 8);
        }
    }

    void grow()
    {
        std::vector<quint32> old;
        old.swap(m_slots);
        m_slots.assign(old.size() * 2, 0);
        const quint64 mask = m_slots.size() - 1;
        for (const quint32 slot : old) {
            if (slot == 0)
                continue;
            quint64 i = hashOf(keyAt(slot)) & mask;
            while (m_slots[i] != 0)
                i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }

    const qsizetype m_placeBytes;
    std::vector<Block> m_blocks;
    std::vector<char *> m_mibs; // each MiB of the blocks, in unit order
    std::vector<quint32> m_slots;
    qint64 m_count = 0;
};

// One pass over the file into table; the counts of rows and of the file's end into *out.
bool scan(const QString &path, const NumberFilter &keep, MessageTable *table, DeliveryCounts *out, QString *error)
{
    RowKeyer keyer;
    Key key;
    bool first = true;
    bool full = false;
    qint64 rowStart = 0;
    const auto onRow = [&](const csv::RawRow &row) {
        const qint64 start = rowStart;
        rowStart = row.endOffset();
        if (first) {
            first = false;
            if (deliveryHeaderVersion(row.texts()) != 0)
                return;
        }
        quint8 status = 0;
        if (full)
            return;
        if (!keyer.keyOf(row, &key, &status)) {
            ++out->unreadable;
            return;
        }
        if (keep && !keep(keyer.number()))
            return;
        if (!table->update(QByteArrayView(key.constData(), key.size()), status, start,
                           row.endOffset() - start))
            full = true;
    };
    qint64 committed = 0;
    if (!csv::readRawFile(path, onRow, &committed, error))
        return false;
    if (full) {
        if (error)
            *error = durable::describe(QStringLiteral("Cannot read"), path,
                                       QStringLiteral("it holds more messages than can be counted at once"));
        return false;
    }
    out->tornTail = QFileInfo(path).size() > committed;
    table->forEach([out](quint8 status, qint64, qint64) {
        ++out->messages;
        if (status == kDelivered)
            ++out->delivered;
        else if (status == kFailed)
            ++out->failed;
        else
            ++out->pending;
    });
    return true;
}

} // namespace

bool countDeliveries(const QString &path, DeliveryCounts *out, QString *error, const NumberFilter &keep)
{
    *out = DeliveryCounts();
    MessageTable table(false);
    return scan(path, keep, &table, out, error);
}

bool forEachLatestDelivery(const QString &path, const DeliveryRowHandler &onRow, DeliveryCounts *out,
                           QString *error, const NumberFilter &keep)
{
    *out = DeliveryCounts();
    MessageTable table(true);
    if (!scan(path, keep, &table, out, error))
        return false;
    if (out->messages == 0)
        return true;
    // The rows are read back in the order their messages were sent, one small read each.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = durable::describe(QStringLiteral("Cannot read"), path, file.errorString());
        return false;
    }
    QByteArray bytes;
    DeliveryRow row;
    bool failed = false;
    csv::Parser parser([&](const QStringList &fields) {
        if (deliveryRowFromFields(fields, &row))
            onRow(row);
    });
    table.forEach([&](quint8, qint64 start, qint64 length) {
        if (failed)
            return;
        bytes.resize(length);
        if (!file.seek(start) || file.read(bytes.data(), length) != length) {
            failed = true;
            return;
        }
        // A row ended by a lone CR is ended only by the next byte; a line end of its own does it
        // (after CR LF or LF it is an empty line, no row).
        bytes.append('\n');
        // The first row of a file without a header starts with its byte-order mark.
        const qsizetype skip = start == 0 && bytes.startsWith(csv::kUtf8Bom)
                                   ? qsizetype(std::strlen(csv::kUtf8Bom))
                                   : 0;
        parser.feed(bytes.constData() + skip, bytes.size() - skip);
    });
    if (failed && error)
        *error = durable::describe(QStringLiteral("Cannot read"), path, file.errorString());
    return !failed;
}

} // namespace reception
