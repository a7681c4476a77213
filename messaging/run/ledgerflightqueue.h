// The run with many numbers in flight on top of the shared send ledger: the sending list, its
// journal and the sent and failed records, as the window and the command line keep them.
#pragma once

#include "messaging/run/flightrun.h"
#include "recipients/sendledger.h"

namespace sendrun {

class LedgerFlightQueue : public FlightQueue
{
public:
    explicit LedgerFlightQueue(ledger::SendLedger &ledger) : m_ledger(ledger) {}

    bool take(quint32 slot, const QString &holder, const Skip &skip, QString *entry, QString *error) override;
    bool hasUntaken() const override { return untakenCount() > 0; }
    int untakenCount() const override;
    bool recordAttempts(const QList<quint32> &ids, QString *error) override;
    bool confirm(const QList<quint32> &ids, QString *error) override;
    bool release(quint32 slot, QString *error) override;
    bool refuse(quint32 slot, const QString &line, QString *error) override;
    quint32 firstFreeSlot() const override;
    QStringList leaveOut(const std::function<bool(const QString &)> &drop) override;

private:
    ledger::SendLedger &m_ledger;
};

// Takes every entry of the ledger's sending list that no device holds and `drop` names out of the list
// (the journal records it), and gives them in list order.
QStringList leaveOutUnheld(ledger::SendLedger &ledger, const std::function<bool(const QString &)> &drop);

} // namespace sendrun
