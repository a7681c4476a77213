#include "app/cli/ledgerqueue.h"

#include "messaging/run/ledgerflightqueue.h"

namespace cli {

bool LedgerQueue::beginAttempt(const QString &entry, QString *error)
{
    QString attempted;
    if (!m_ledger.beginAttempt(&attempted, error))
        return false;
    if (attempted != entry) {
        // Cannot happen with a single run owning the list; refuse rather than send a number
        // other than the one the run announced.
        if (error)
            *error = QStringLiteral("the list changed under the run (%1 expected, %2 first)")
                         .arg(entry, attempted);
        return false;
    }
    return true;
}

QStringList LedgerQueue::leaveOut(const std::function<bool(const QString &)> &drop)
{
    return sendrun::leaveOutUnheld(m_ledger, drop);
}

void LedgerQueue::failFirst()
{
    m_ledger.failFirst(&m_failError);
}

} // namespace cli
