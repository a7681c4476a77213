// Fuzzes the restore of the sending list from its snapshot file and journal, as a crash, a full
// disk or a hand edit may leave them. Whatever the bytes: nothing crashes; every restored entry
// comes from the snapshot or from the journal's bytes (nothing is invented); a second restore
// gives the same list and the same number in flight.
//
// Input: a flags byte (bit 0: the journal part is a list of records that this harness frames with
// their length and CRC, so that mutations get past the check; bit 1: no snapshot file at all, as
// the command line keeps it; bit 2: the snapshot file is missing), the snapshot's length (two
// bytes, little-endian), the snapshot's bytes, then the journal part. A framed record is its type,
// a two-byte payload length and the payload; type 'h' becomes a base record 'H' whose fingerprint
// matches the snapshot, followed by the payload as its entries.
//
// Longer by hand, from build-fuzz:  bin/fuzz_journal_restore -max_total_time=600 -jobs=2 fuzz/corpus-journal_restore ../fuzz/corpus/journal_restore
#include "recipients/numberlist.h"
#include "recipients/sendledger.h"
#include "recipients/workingfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *what, const QString &detail)
{
    std::fprintf(stderr, "%s\n%s\n", what, qPrintable(detail));
    std::abort();
}

uint32_t crc32(const QByteArray &b)
{
    uint32_t c = 0xFFFFFFFFu;
    for (const char ch : b) {
        c ^= static_cast<quint8>(ch);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

void putU32(QByteArray &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b += char((v >> (8 * i)) & 0xFF);
}

QByteArray record(char type, const QByteArray &payload)
{
    QByteArray r(1, type);
    putU32(r, uint32_t(payload.size()));
    r += payload;
    putU32(r, crc32(r));
    return r;
}

QByteArray framed(const QByteArray &part, const QByteArray &snapshot, bool haveSnapshotPath)
{
    QByteArray out;
    qsizetype pos = 0;
    while (part.size() - pos >= 3) {
        const char type = part[pos];
        const qsizetype len = qMin<qsizetype>(static_cast<quint8>(part[pos + 1])
                                                  | static_cast<quint8>(part[pos + 2]) << 8,
                                              part.size() - pos - 3);
        QByteArray payload = part.mid(pos + 3, len);
        pos += 3 + len;
        if (type == 'h') {
            QByteArray fp;
            if (haveSnapshotPath) {
                putU32(fp, uint32_t(snapshot.size()));
                putU32(fp, 0);
                fp += QCryptographicHash::hash(snapshot, QCryptographicHash::Sha1);
            }
            QByteArray base;
            putU32(base, uint32_t(fp.size()));
            out += record('H', base + fp + payload);
        } else {
            out += record(type, payload);
        }
    }
    return out + part.mid(pos); // a torn tail
}

QByteArray withoutBoms(QByteArray b)
{
    return b.replace("\xEF\xBB\xBF", "");
}

bool sameList(const NumberListModel &a, const NumberListModel &b)
{
    if (a.count() != b.count())
        return false;
    for (int i = 0; i < a.count(); ++i)
        if (!a.cell(i).equals(b.cell(i).data(), b.cell(i).size()))
            return false;
    return true;
}

QString listText(const NumberListModel &list)
{
    return list.toStringList().join(QLatin1Char('|'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    static QTemporaryDir tmp;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const quint8 flags = data[0];
    const qsizetype snapLen = qMin<qsizetype>(data[1] | data[2] << 8, input.size() - 3);
    const QByteArray snapshot = input.mid(3, snapLen);
    const bool haveSnapshotPath = !(flags & 0x02);
    const QByteArray journal = (flags & 0x01) ? framed(input.mid(3 + snapLen), snapshot, haveSnapshotPath)
                                              : input.mid(3 + snapLen);

    QDir(tmp.path()).removeRecursively();
    QDir().mkpath(tmp.path());
    const QString journalPath = ledger::journalPath(tmp.path());
    const QString snapshotPath = haveSnapshotPath ? ledger::snapshotPath(tmp.path()) : QString();
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            broken("cannot write the temporary file", path);
    };
    write(journalPath, journal);
    const bool snapshotFile = haveSnapshotPath && !(flags & 0x04);
    if (snapshotFile)
        write(snapshotPath, snapshot);

    // What the snapshot may contribute, read both ways restore reads it.
    EntryBlock fromSnapshot;
    if (snapshotFile) {
        workfiles::readListInto(snapshotPath, &fromSnapshot, nullptr);
        workfiles::parseBytesInto(snapshot, &fromSnapshot);
    }
    const QByteArray journalText = withoutBoms(journal);

    NumberListModel list;
    ledger::ListJournal::Restored info;
    QString error;
    {
        ledger::ListJournal first(journalPath, snapshotPath);
        if (!first.restore(list, &info, &error))
            return 0;
        list.setObserver(nullptr);
    }
    for (int i = 0; i < list.count(); ++i) {
        const SmallText &e = list.cell(i);
        if (journalText.contains(QByteArray::fromRawData(e.data(), e.size())))
            continue;
        bool found = false;
        for (const SmallText &s : fromSnapshot)
            found = found || s.equals(e.data(), e.size());
        if (!found)
            broken("an entry neither in the snapshot nor in the journal", e.toString());
    }

    NumberListModel again;
    ledger::ListJournal::Restored info2;
    {
        ledger::ListJournal second(journalPath, snapshotPath);
        if (!second.restore(again, &info2, &error))
            broken("the second restore failed", error);
        again.setObserver(nullptr);
    }
    if (!sameList(again, list))
        broken("the second restore gave another list",
               listText(list) + QStringLiteral("\n") + listText(again));
    if (info2.hasInFlight != info.hasInFlight || info2.inFlight != info.inFlight)
        broken("the second restore gave another number in flight",
               info.inFlight + QStringLiteral(" / ") + info2.inFlight);
    return 0;
}
