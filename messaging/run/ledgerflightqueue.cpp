#include "messaging/run/ledgerflightqueue.h"

#include "recipients/personal/messageplan.h"
#include "recipients/personal/senttexts.h"

#include <QDateTime>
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

bool LedgerFlightQueue::textOf(const QString &entry, QString *text, QString *error) const
{
    text->clear();
    if (!m_plan || !m_plan->hasColumns())
        return true;
    // An empty text would be taken for the run's one message, which is another row's text.
    if (m_plan->textFor(entry, text) && !text->isEmpty())
        return true;
    // The list was planned for this run: a number it lacks was never read from it, and no other row's
    // text may stand in for its own.
    text->clear();
    if (error)
        *error = QStringLiteral("no text is planned for %1").arg(entry.trimmed());
    return false;
}

bool LedgerFlightQueue::confirmSent(const QList<SentMessage> &sent, QString *error)
{
    QList<quint32> ids;
    for (const SentMessage &m : sent)
        ids.append(m.slot);
    if (!m_record)
        return confirm(ids, error);
    // The texts first: a run that dies before the sent record has them finds their numbers in flight,
    // recorded as sent and not sent again, with their texts kept.
    QList<personal::SentText> texts;
    const QDateTime now = QDateTime::currentDateTime();
    for (const SentMessage &m : sent) {
        const QString text = m.text.isEmpty() && m_plan ? m_plan->singleText() : m.text;
        texts.append({m.entry.trimmed(), text, m.device, m.references, now});
    }
    QString textError;
    const bool textsKept = m_record->record(texts, &textError);
    // The messages went out: the sent record takes them whatever became of their texts.
    if (!confirm(ids, error))
        return false;
    if (!textsKept && error)
        *error = textError;
    return textsKept;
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
