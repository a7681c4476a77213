#include "messaging/run/ledgerflightqueue.h"

#include <QSet>

namespace sendrun {

int LedgerFlightQueue::untakenCount() const
{
    int reserved = 0;
    ledger::ListJournal &journal = m_ledger.journal();
    for (quint32 slot : journal.slotIds()) {
        if (journal.slotIndex(slot) >= 0)
            ++reserved;
    }
    if (journal.hasInFlight() && journal.inFlightIndex() >= 0)
        ++reserved;
    return qMax(0, m_ledger.sendingList().count() - reserved);
}

bool LedgerFlightQueue::take(quint32 slot, const QString &holder, const Skip &skip, QString *entry,
                             QString *error)
{
    ledger::ListJournal &journal = m_ledger.journal();
    QSet<int> reserved;
    for (quint32 s : journal.slotIds())
        reserved.insert(journal.slotIndex(s));
    if (journal.hasInFlight())
        reserved.insert(journal.inFlightIndex());
    // The reserved ones are few and near the front.
    const int n = m_ledger.sendingList().count();
    int index = 0;
    const NumberListModel &list = m_ledger.sendingList();
    while (index < n && (reserved.contains(index) || (skip && skip(list.at(index)))))
        ++index;
    if (index >= n)
        return false;
    if (!m_ledger.reserveSlot(slot, index, holder, error))
        return false;
    *entry = m_ledger.sendingList().at(index);
    return true;
}

bool LedgerFlightQueue::recordAttempts(const QList<quint32> &ids, QString *error)
{
    return m_ledger.recordAttempts(ids, error);
}

bool LedgerFlightQueue::confirm(const QList<quint32> &ids, QString *error)
{
    return m_ledger.confirmSlots(ids, error);
}

bool LedgerFlightQueue::release(quint32 slot, QString *error)
{
    return m_ledger.releaseSlot(slot, error);
}

bool LedgerFlightQueue::refuse(quint32 slot, const QString &line, QString *error)
{
    return m_ledger.refuseSlot(slot, line, error);
}

QStringList LedgerFlightQueue::leaveOut(const std::function<bool(const QString &)> &drop)
{
    return leaveOutUnheld(m_ledger, drop);
}

QStringList leaveOutUnheld(ledger::SendLedger &ledger, const std::function<bool(const QString &)> &drop)
{
    ledger::ListJournal &journal = ledger.journal();
    QSet<int> held;
    for (quint32 s : journal.slotIds())
        held.insert(journal.slotIndex(s));
    if (journal.hasInFlight())
        held.insert(journal.inFlightIndex());
    NumberListModel &list = ledger.sendingList();
    QStringList left;
    // From the end, so that the indexes still to come stay where they are.
    for (int i = list.count() - 1; i >= 0; --i) {
        if (held.contains(i))
            continue;
        const QString entry = list.at(i);
        if (!drop(entry))
            continue;
        list.removeAt(i);
        left.prepend(entry);
    }
    return left;
}

quint32 LedgerFlightQueue::firstFreeSlot() const
{
    quint32 next = 1;
    for (quint32 s : m_ledger.journal().slotIds())
        next = qMax(next, s + 1);
    return next;
}

} // namespace sendrun
