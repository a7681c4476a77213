// The modem driver's reading side: messages and reports in the modem's memories, those it announces,
// and listening for them.
#include "messaging/modem/modemdriver.h"
#include "messaging/modem/modemdriver_p.h"

#include "messaging/modem/atparser.h"
#include "messaging/modem/smserrors.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

namespace sms {

using namespace detail;

namespace {

// A message read from `storage` at `index`; one that cannot be read is noted in `log` and handed on.
// <stat> 2 and 3 (TS 27.005 3.1: stored unsent, stored sent) are the modem's own, whatever the PDU.
Incoming storedIncoming(SmsLog &log, const QByteArray &pduLine, int length, const QByteArray &storage,
                        int index, int stat)
{
    QString remark;
    Incoming item;
    if (stat == 2 || stat == 3) {
        item.kind = Incoming::Kind::OwnMessage;
        item.pdu = pduLine;
    } else {
        item = decodeIncoming(pduLine, length, &remark);
    }
    item.storage = storage;
    item.index = index;
    item.stat = stat;
    const QString where = QStringLiteral("%1 %2").arg(QString::fromLatin1(storage)).arg(index);
    if (!remark.isEmpty())
        log.note(QStringLiteral("%1 read by its own structure: %2").arg(where, remark));
    if (item.kind == Incoming::Kind::Unreadable)
        log.note(QStringLiteral("%1 unreadable: %2").arg(where, item.error));
    else if (item.kind == Incoming::Kind::OwnMessage)
        log.note(QStringLiteral("%1 left alone: a message of the modem's own (SMS-SUBMIT)").arg(where));
    return item;
}

// Only a message or a report read and decoded is ever deleted.
bool mayDelete(const Incoming &item)
{
    return item.kind == Incoming::Kind::Message || item.kind == Incoming::Kind::StatusReport;
}

// What `keep` says of each item: kept on the disk, so that it may go from the modem.
QList<bool> keptOf(const QList<Incoming> &read, const KeepStored &keep)
{
    QList<bool> kept;
    for (const Incoming &item : read)
        kept.append(keep(item));
    return kept;
}

// For a caller that keeps no parts of its own: a part of a reply stays until the list holds every part
// of it, since read alone it would live only in the reader's memory, and be lost should the program
// stop before the rest.
QList<bool> wholeOf(const QList<Incoming> &read)
{
    const auto groupOf = [](const pdu::DeliverMessage &m) {
        return QStringLiteral("%1|%2|%3|%4")
            .arg(m.sender)
            .arg(m.concat.reference)
            .arg(m.concat.total)
            .arg(m.concat.sixteenBit);
    };
    QHash<QString, QSet<int>> partsListed;
    for (const Incoming &item : read) {
        if (item.kind == Incoming::Kind::Message && item.message.isConcatenated())
            partsListed[groupOf(item.message)].insert(item.message.concat.sequence);
    }
    QList<bool> whole;
    for (const Incoming &item : read)
        whole.append(item.kind != Incoming::Kind::Message || !item.message.isConcatenated()
                     || partsListed.value(groupOf(item.message)).size() >= item.message.concat.total);
    return whole;
}

// Only names of memories reach a command, whatever a caller or a modem's notice gives.
QByteArray memoryForCommand(const QString &storage)
{
    const QString name = storage.trimmed().toUpper();
    for (const char *known : {"SM", "ME", "MT", "SR"}) {
        if (name == QLatin1String(known))
            return known;
    }
    return {};
}

} // namespace

int ModemDriver::selectMemory(const QByteArray &storage, bool forWriting)
{
    // TS 27.005 3.2.2: the first memory is where AT+CMGL, AT+CMGR and AT+CMGD look.
    QByteArray cpms = "AT+CPMS=\"" + storage + '"';
    if (forWriting)
        cpms += ",\"" + storage + '"';
    return command(cpms, "+CPMS:").code;
}

int ModemDriver::deleteAt(Incoming *item)
{
    // TS 27.005 3.5.4: AT+CMGD=<index> in the memory selected for reading.
    const Answer a = command("AT+CMGD=" + QByteArray::number(item->index));
    if (a.code == Success)
        item->deleted = true;
    else
        m_log.note(
            QStringLiteral("%1 %2 not deleted").arg(QString::fromLatin1(item->storage)).arg(item->index));
    return a.code;
}

int ModemDriver::readAt(const QByteArray &storage, int index, bool deleteAfter, Incoming *out,
                        const KeepStored &keep)
{
    int code = selectMemory(storage, false);
    if (code != Success)
        return code;
    // TS 27.005 3.4.3, 4.2: "+CMGR: <stat>,[<alpha>],<length>", then the PDU.
    const Answer a = command("AT+CMGR=" + QByteArray::number(index), at::Step::kAnyLine);
    if (a.code != Success)
        return a.code;
    int header = -1;
    int stat = 0;
    int length = 0;
    QByteArray alpha;
    for (int i = 0; i < a.info.size() && header < 0; ++i) {
        if (startsWithName(a.info[i], "+CMGR:") && at::parseReadHeader(a.info[i], &stat, &alpha, &length))
            header = i;
    }
    if (header < 0)
        return cmsCode(321); // an empty place: some modems say so with a bare OK
    QByteArray pduLine;
    for (int i = header + 1; i < a.info.size() && pduLine.isEmpty(); ++i) {
        if (isHexLine(a.info[i]))
            pduLine = a.info[i];
    }
    Incoming item = storedIncoming(m_log, pduLine, length, storage, index, stat);
    const bool kept = !keep || keep(item);
    if (mayDelete(item) && deleteAfter && kept)
        code = deleteAt(&item);
    *out = item;
    return code;
}

int ModemDriver::finishReading(int code)
{
    // What came in meanwhile is acknowledged now, unless the line is already lost.
    if (m_io && !fatal(code)) {
        const int afterwards = idle();
        if (fatal(afterwards))
            code = afterwards;
    }
    settle(code);
    return code;
}

int ModemDriver::readStoredAt(const DeviceSettings &device, const QString &storage, int index,
                              bool deleteAfter, Incoming *out, const KeepStored &keep)
{
    LogSession logSession(m_log, device.logFile);
    const QByteArray memory = memoryForCommand(storage);
    int code = memory.isEmpty() ? InvalidStorage : index < 0 ? cmsCode(321) : Success;
    if (code == Success)
        code = openForMessages(device);
    if (code == Success)
        code = readAt(memory, index, deleteAfter, out, keep);
    return finishReading(code);
}

int ModemDriver::readStored(const DeviceSettings &device, const QString &storage, bool deleteAfter,
                            QList<Incoming> *out, const KeepStored &keep)
{
    LogSession logSession(m_log, device.logFile);
    const QByteArray memory = memoryForCommand(storage);
    int code = memory.isEmpty() ? InvalidStorage : Success;
    if (code == Success)
        code = openForMessages(device);
    if (code == Success)
        code = selectMemory(memory, true);
    QList<Incoming> read;
    if (code == Success) {
        // TS 27.005 3.4.2, 4.1: <stat> 4 lists all; "+CMGL: <index>,<stat>,[<alpha>],<length>", then the
        // PDU, for each.
        // A full memory takes a while to list.
        const Answer a = command("AT+CMGL=4", at::Step::kAnyLine, 3 * m_timeouts.commandMs);
        code = a.code;
        for (int i = 0; code == Success && i < a.info.size(); ++i) {
            int index = 0;
            int stat = 0;
            int length = 0;
            QByteArray alpha;
            if (!startsWithName(a.info[i], "+CMGL:")
                || !at::parseListHeader(a.info[i], &index, &stat, &alpha, &length))
                continue;
            // Its PDU is the next hex line before the next header; lines between (RING) are no part of it.
            QByteArray pduLine;
            for (int k = i + 1; k < a.info.size() && !startsWithName(a.info[k], "+CMGL:"); ++k) {
                if (isHexLine(a.info[k])) {
                    pduLine = a.info[k];
                    i = k;
                    break;
                }
            }
            read.append(storedIncoming(m_log, pduLine, length, memory, index, stat));
        }
    }
    // Only after the whole list: deleting while listing would move what is still to come.
    const QList<bool> deletable = keep ? keptOf(read, keep) : wholeOf(read);
    for (int i = 0; i < read.size(); ++i) {
        if (!deleteAfter || fatal(code))
            break;
        if (!mayDelete(read[i]) || !deletable[i])
            continue;
        const int deleted = deleteAt(&read[i]);
        if (deleted != Success && code == Success)
            code = deleted;
    }
    out->append(read);
    return finishReading(code);
}

int ModemDriver::readNotices(QList<Incoming> *batch, bool deleteAfterRead)
{
    for (Incoming &item : *batch) {
        const QByteArray memory = memoryForCommand(QString::fromLatin1(item.storage));
        if (!item.isNotice() || memory.isEmpty())
            continue;
        Incoming read;
        const int r = readAt(memory, item.index, deleteAfterRead, &read);
        if (fatal(r))
            return r;
        if (r == Success || read.index >= 0)
            item = read; // read, even when deleting it failed
    }
    return Success;
}

int ModemDriver::readAnnounced(const DeviceSettings &device)
{
    const bool announced = std::any_of(m_incoming.cbegin(), m_incoming.cend(),
                                       [](const Incoming &in) { return in.isNotice(); });
    if (!announced || !m_io)
        return Success;
    LogSession logSession(m_log, device.logFile);
    QList<Incoming> batch = takeIncoming();
    const int code = finishReading(readNotices(&batch, false));
    // Whatever came while they were read follows them.
    batch.append(takeIncoming());
    m_incoming.swap(batch);
    return code;
}

int ModemDriver::keepReportsStored(const DeviceSettings &device)
{
    LogSession logSession(m_log, device.logFile);
    int code = openForMessages(device);
    if (code == Success && m_routing != Routing::Stored)
        code = storeReports();
    return finishReading(code);
}

int ModemDriver::listen(const DeviceSettings &device, int ms, QList<Incoming> *out, const ListenStop &enough,
                        bool deleteAfterRead)
{
    LogSession logSession(m_log, device.logFile);
    int code = openForMessages(device);
    if (code == Success && m_routing == Routing::Unset)
        code = routeReports();
    QElapsedTimer clock;
    clock.start();
    while (code == Success) {
        code = idle();
        QList<Incoming> batch = takeIncoming();
        if (code == Success)
            code = readNotices(&batch, deleteAfterRead);
        // Whatever came while the notices were read belongs to the next batch.
        out->append(batch);
        if (code != Success || (!batch.isEmpty() && enough && enough(*out)))
            break;
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            break;
        if (m_io->bytesAvailable() > 0 || m_io->waitForReadyRead(int(left))) {
            m_reader->feed(m_io->readAll());
        } else if (portFailed(m_io.get()) || !m_io->isOpen()) {
            code = DeviceClosed;
        }
    }
    settle(code);
    return code;
}

} // namespace sms
