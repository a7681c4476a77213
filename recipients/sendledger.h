// Durable record keeping of a send run, shared by the window and the command line: the sent
// record (sentrecord.h) and the list journal (listjournal.h) tied to the sending list:
//     beginAttempt() -> hand the number to the modem -> confirmFirst() or failFirst().
// Including this header brings in both pieces.
#pragma once

#include "recipients/listjournal.h"
#include "recipients/numberlist.h"
#include "recipients/sentrecord.h"

#include <QSet>
#include <QString>

#include <memory>

namespace ledger {

class SendLedger
{
public:
    // sentList, when given, receives each confirmed number (the window's sent list).
    SendLedger(NumberListModel &sending, const QString &journalPath, const QString &snapshotPath,
               const QString &sentPath, SentRecord::Mode sentMode, NumberListModel *sentList = nullptr);
    // The window's arrangement: SendingList.txt and its journal in dataDir, sentPath for Sent.txt.
    static std::unique_ptr<SendLedger> forDataDir(NumberListModel &sending, const QString &dataDir,
                                                  const QString &sentPath,
                                                  NumberListModel *sentList = nullptr);

    bool restore(ListJournal::Restored *info, QString *error);
    bool start(QString *error);
    bool checkpoint(QString *error);

    // Records the attempt of the first entry and gives it in *entry. Refused when the list is
    // empty, when a number is still in flight (see resolveInFlight) or the journal has failed.
    bool beginAttempt(QString *entry, QString *error);
    // The modem confirmed it: recorded in the sent file, journaled as sent, and the first
    // entry removed (when it is still the attempted one). The entry leaves the list even when
    // a write fails; the result then is false with the reason.
    bool confirmFirst(QString *error);
    // The modem refused it: journaled as failed; the entry stays first in the list.
    bool failFirst(QString *error);
    // The operator's decision about a number in flight (reported at restore, or left by a run
    // whose modem took it without confirming): sent (recorded as a confirmed number and removed;
    // one of an earlier session joins that session's record, not this one's sent list) or not
    // sent (kept in the list for a later run).
    bool resolveInFlight(bool wasSent, QString *error);

    // Several numbers in flight at once (a modem pool, a gateway); each holds a slot (1 and
    // up) from reserveSlot to its outcome. The entry stays in the list until confirmed.
    //   reserveSlot -> recordAttempts (durable, before the message is committed) ->
    //   confirmSlots | releaseSlot (not sent: stays listed) | refuseSlot (to the failed record)
    // A slot whose device never answered is left as it is: in flight, named at the next start.
    bool reserveSlot(quint32 slot, int index, const QString &holder, QString *error);
    bool recordAttempts(const QList<quint32> &ids, QString *error);
    // The journal's records first, then the sent file, each with one flush for all of them:
    // a program that dies in between finds them confirmed and writes what the file lacks.
    bool confirmSlots(const QList<quint32> &ids, QString *error);
    bool releaseSlot(quint32 slot, QString *error);
    // Refused for the number's own sake: it leaves the list for the failed record (`line` is
    // the result line that says why).
    bool refuseSlot(quint32 slot, const QString &line, QString *error);
    // The operator's decision about every slot left in flight, by a run of this session (confirmed as
    // its others were) or by an earlier session (recorded as that session's).
    bool resolveSlotsInFlight(bool wasSent, QString *error);
    // The failed record: "Failed.txt" beside the sent file.
    QString failedPath() const;

    bool hasInFlight() const { return m_journal.hasInFlight(); }
    QString inFlight() const { return m_journal.inFlight(); }

    ListJournal &journal() { return m_journal; }
    SentRecord &sentRecord() { return m_sent; }
    NumberListModel &sendingList() { return m_sending; }

private:
    bool confirmInFlight(bool earlierSession, QString *error);

    bool m_inFlightFromEarlier = false;
    QSet<quint32> m_sessionSlots; // reserved since this ledger was opened, not replayed from its journal

    NumberListModel &m_sending;
    NumberListModel *m_sentList;
    ListJournal m_journal;
    SentRecord m_sent;
};

} // namespace ledger
