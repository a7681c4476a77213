#include "recipients/sendledger.h"

#include "recipients/durableio.h"
#include "recipients/textformat.h"

#include <QDir>
#include <QFileInfo>

namespace ledger {

SendLedger::SendLedger(NumberListModel &sending, const QString &journalPath, const QString &snapshotPath,
                       const QString &sentPath, SentRecord::Mode sentMode, NumberListModel *sentList)
    : m_sending(sending),
      m_sentList(sentList),
      m_journal(journalPath, snapshotPath),
      m_sent(sentPath, sentMode)
{}

std::unique_ptr<SendLedger> SendLedger::forDataDir(NumberListModel &sending, const QString &dataDir,
                                                   const QString &sentPath, NumberListModel *sentList)
{
    return std::make_unique<SendLedger>(sending, journalPath(dataDir), snapshotPath(dataDir), sentPath,
                                        SentRecord::Mode::Replace, sentList);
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
        m_sending.removeAtUnrecorded(index);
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

namespace {
// Where each slot's entry stands once the ones before it in `ids` have left the list: the
// journal records the removals in this order, and replay repeats them so.
QList<int> removalOrder(const ListJournal &journal, const QList<quint32> &ids)
{
    QList<int> indexes;
    for (quint32 slot : ids)
        indexes.append(journal.slotIndex(slot));
    for (qsizetype i = 0; i < indexes.size(); ++i) {
        for (qsizetype j = i + 1; j < indexes.size(); ++j) {
            if (indexes.at(i) >= 0 && indexes.at(j) > indexes.at(i))
                --indexes[j];
        }
    }
    return indexes;
}
} // namespace

QString SendLedger::failedPath() const
{
    return QFileInfo(m_sent.path()).absoluteDir().filePath(QStringLiteral("Failed.txt"));
}

bool SendLedger::reserveSlot(quint32 slot, int index, const QString &holder, QString *error)
{
    if (m_journal.failed()) {
        if (error)
            *error = m_journal.errorString();
        return false;
    }
    if (!m_journal.reserveSlot(slot, index, holder)) {
        if (error)
            *error = QStringLiteral("No entry %1 to hand to %2").arg(index).arg(holder);
        return false;
    }
    m_sessionSlots.insert(slot);
    return true;
}

bool SendLedger::recordAttempts(const QList<quint32> &ids, QString *error)
{
    if (m_journal.recordSlotAttempts(ids, m_sent.sizeBeforeNext()))
        return true;
    if (error)
        *error = m_journal.errorString();
    return false;
}

bool SendLedger::confirmSlots(const QList<quint32> &ids, QString *error)
{
    if (ids.isEmpty())
        return true;
    QStringList numbers;
    QList<qint64> sizes;
    qint64 at = m_sent.sizeBeforeNext();
    for (quint32 slot : ids) {
        const QString n = m_journal.slotEntry(slot);
        numbers.append(n);
        sizes.append(at);
        if (at >= 0)
            at += n.toUtf8().size() + 2;
    }
    const QList<int> indexes = removalOrder(m_journal, ids);
    const bool journalOk = m_journal.recordSlotsSent(ids, sizes);
    QString sentError;
    const bool sentOk = m_sent.recordMany(numbers, &sentError);
    for (qsizetype i = 0; i < indexes.size(); ++i) {
        if (indexes.at(i) >= 0)
            m_sending.removeAtUnrecorded(indexes.at(i));
    }
    if (m_sentList)
        m_sentList->append(numbers);
    if (error) {
        if (!sentOk) {
            QStringList quoted;
            for (const QString &n : std::as_const(numbers))
                quoted.append(workfiles::quoteEntry(n));
            *error = QStringLiteral("%1 %2 confirmed by the device but could not be recorded: %3")
                         .arg(quoted.join(QStringLiteral(", ")),
                              numbers.size() == 1 ? QStringLiteral("was") : QStringLiteral("were"), sentError);
        } else if (!journalOk) {
            *error = m_journal.errorString();
        }
    }
    return sentOk && journalOk;
}

bool SendLedger::releaseSlot(quint32 slot, QString *error)
{
    if (m_journal.releaseSlot(slot))
        return true;
    if (error)
        *error = m_journal.errorString();
    return false;
}

bool SendLedger::refuseSlot(quint32 slot, const QString &line, QString *error)
{
    const QString number = m_journal.slotEntry(slot);
    const int index = m_journal.slotIndex(slot);
    // The failed record first: a program that dies before the number leaves the list names
    // it in flight, and the operator finds why in the file.
    QFile file;
    QString failedError;
    const QString path = failedPath();
    const QByteArray row = (number + QLatin1Char('\t') + line).toUtf8() + "\r\n";
    bool ok = durable::openForWriting(file, path, QIODevice::WriteOnly | QIODevice::Append, &failedError);
    if (ok && (!durable::writeAll(file, row) || !durable::syncToDisk(file))) {
        failedError = durable::describe(QStringLiteral("Cannot write"), path, file.errorString());
        ok = false;
    }
    if (!ok) {
        // Kept listed, so that nothing is lost: the run stops on this error.
        m_journal.releaseSlot(slot);
        if (error)
            *error = failedError;
        return false;
    }
    const bool journalOk = m_journal.releaseSlot(slot);
    if (index >= 0)
        m_sending.removeAt(index);
    if (!journalOk && error)
        *error = m_journal.errorString();
    return journalOk;
}

bool SendLedger::resolveSlotsInFlight(bool wasSent, QString *error)
{
    const QList<ListJournal::InFlightEntry> left = m_journal.recordedSlots();
    if (left.isEmpty())
        return true;
    if (!wasSent) {
        bool ok = true;
        for (const ListJournal::InFlightEntry &e : left)
            ok = releaseSlot(e.slot, error) && ok;
        return ok;
    }
    // A run of this session's sent them: they are confirmed as its others were.
    QList<quint32> ours;
    QList<ListJournal::InFlightEntry> earlier;
    for (const ListJournal::InFlightEntry &e : left) {
        if (m_sessionSlots.contains(e.slot))
            ours.append(e.slot);
        else
            earlier.append(e);
    }
    bool ok = confirmSlots(ours, error);
    if (earlier.isEmpty())
        return ok;
    // They went out in an earlier session: its record gets them, not this session's list.
    QList<quint32> ids;
    for (const ListJournal::InFlightEntry &e : std::as_const(earlier)) {
        ids.append(e.slot);
        QString sentError;
        if (!m_sent.recordInEarlier(e.entry, &sentError)) {
            ok = false;
            if (error)
                *error = sentError;
        }
    }
    const QList<int> indexes = removalOrder(m_journal, ids);
    QList<qint64> unknown(ids.size(), -1);
    if (!m_journal.recordSlotsSent(ids, unknown)) {
        ok = false;
        if (error)
            *error = m_journal.errorString();
    }
    for (int index : std::as_const(indexes)) {
        if (index >= 0)
            m_sending.removeAtUnrecorded(index);
    }
    return ok;
}

} // namespace ledger
