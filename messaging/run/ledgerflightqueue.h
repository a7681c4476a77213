// The run with many numbers in flight on top of the shared send ledger: the sending list, its
// journal and the sent and failed records, as the window and the command line keep them.
#pragma once

#include "messaging/run/flightrun.h"
#include "recipients/sendledger.h"

namespace personal {
class MessagePlan;
class SentTexts;
} // namespace personal

namespace sendrun {

class LedgerFlightQueue : public FlightQueue
{
public:
    explicit LedgerFlightQueue(ledger::SendLedger &ledger) : m_ledger(ledger) {}
    // Each number's own text comes from `plan` (a list with columns); with `record`, what each number
    // was sent is kept there before the sent record names it. Both outlive the queue; either may be null.
    LedgerFlightQueue(ledger::SendLedger &ledger, const personal::MessagePlan *plan,
                      personal::SentTexts *record)
        : m_ledger(ledger), m_plan(plan), m_record(record)
    {}

    bool take(quint32 slot, const QString &holder, const Skip &skip, QString *entry, QString *error) override;
    bool hasUntaken() const override { return untakenCount() > 0; }
    int untakenCount() const override;
    bool recordAttempts(const QList<quint32> &ids, QString *error) override;
    bool confirm(const QList<quint32> &ids, QString *error) override;
    bool confirmSent(const QList<SentMessage> &sent, QString *error) override;
    bool textOf(const QString &entry, QString *text, QString *error) const override;
    bool release(quint32 slot, QString *error) override;
    bool refuse(quint32 slot, const QString &line, QString *error) override;
    quint32 firstFreeSlot() const override;
    QStringList leaveOut(const std::function<bool(const QString &)> &drop) override;

private:
    ledger::SendLedger &m_ledger;
    const personal::MessagePlan *m_plan = nullptr;
    personal::SentTexts *m_record = nullptr;
};

// Takes every entry of the ledger's sending list that no device holds and `drop` names out of the list
// (the journal records it), and gives them in list order.
QStringList leaveOutUnheld(ledger::SendLedger &ledger, const std::function<bool(const QString &)> &drop);

} // namespace sendrun
