// The send run's queue on top of the shared send ledger: the sent file and its journal,
// the same record keeping the window uses.
#pragma once

#include "messaging/sendloop.h"
#include "recipients/sendledger.h"

namespace cli {

class LedgerQueue : public sendrun::SendQueue
{
public:
    explicit LedgerQueue(ledger::SendLedger &ledger) : m_ledger(ledger) {}

    int count() const override { return m_ledger.sendingList().count(); }
    QString first() const override { return m_ledger.sendingList().at(0); }
    bool beginAttempt(const QString &entry, QString *error) override;
    bool confirmFirst(QString *error) override { return m_ledger.confirmFirst(error); }
    void failFirst() override;
    // The journal keeps the attempt open: a resumed run names the number and skips it.
    void leaveInFlight() override { m_leftInFlight = true; }
    QStringList leaveOut(const std::function<bool(const QString &)> &drop) override;

    // Why recording a refused number failed, if it did.
    const QString &failError() const { return m_failError; }
    bool leftInFlight() const { return m_leftInFlight; }

private:
    ledger::SendLedger &m_ledger;
    QString m_failError;
    bool m_leftInFlight = false;
};

} // namespace cli
