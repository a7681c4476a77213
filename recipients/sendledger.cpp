#include "recipients/sendledger.h"

#include "recipients/textformat.h"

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

} // namespace ledger
