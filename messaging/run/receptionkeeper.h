// The receiving half of a run, kept on the disk: delivery reports matched to what was sent
// (DeliveryReports.csv beside the sent file), replies (Inbox.csv beside it) and opt-outs
// (OptOut.txt in the data folder, fed by replies that are only a stop word).
#pragma once

#include "messaging/modemdriver.h"
#include "messaging/pdu/smsdeliver.h"
#include "recipients/reception/deliveryrecord.h"
#include "recipients/reception/inbox.h"
#include "recipients/reception/optout.h"
#include "recipients/reception/reportmatcher.h"

#include <QDateTime>
#include <QHash>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace sendrun {

class ReceptionKeeper
{
public:
    ReceptionKeeper(const QString &dataDir, const QString &sentPath);

    // What open() could not read: the data folder's settings (numbers.ini, optout-words.txt), which
    // the operator mends, or the records kept.
    enum class OpenFailure { None, Settings, Records };

    // Reads what is kept: the stop words, the opt-out list, the inbox, and the messages of the
    // delivery record still awaiting a report.
    bool open(QString *error, OpenFailure *failure = nullptr);

    // A message that asked for a report went out: it awaits one from now on (a row "pending").
    bool noteSent(const QString &number, const QString &device, const QList<int> &references, QString *error);

    // One thing a modem handed over or held. *said gets a line for each outcome, for the operator:
    // "report<TAB>number<TAB>status<TAB>words", "reply<TAB>from<TAB>text", "opt-out<TAB>from"; what
    // came from outside in the form of workfiles::shownText(), so that each is one safe line.
    // Notices (a message stored, not read yet) are left to the caller, who reads them.
    bool handle(const QString &device, const sms::Incoming &in, QStringList *said, QString *error);
    // A gateway's report on the message with our `reference`.
    bool handleGatewayReport(int reference, const QString &recipient, reception::DeliveryStatus status,
                             const QString &words, QStringList *said, QString *error);

    int awaiting() const { return m_matcher.awaitingCount(); }
    // Gateway reports kept until their message's row is recorded.
    int earlyReports() const { return m_earlyCount; }
    QString deliveryPath() const { return m_delivery.path(); }
    QString inboxPath() const { return m_inboxPath; }
    const reception::OptOutList &optOut() const { return m_optOut; }

private:
    bool report(const QString &device, int reference, const QString &recipient, reception::DeliveryStatus status,
                const QString &words, const QDateTime &at, QStringList *said, QString *error);

    QString m_inboxPath;
    reception::DeliveryRecord m_delivery;
    reception::ReportMatcher m_matcher;
    std::unique_ptr<reception::Inbox> m_inbox; // made at open(), with the number plan
    reception::OptOutList m_optOut;
    QString m_dataDir;
    QStringList m_stopWords;
    pdu::Reassembler m_parts;
    struct EarlyReport
    {
        int reference;
        QString recipient;
        reception::DeliveryStatus status;
        QString words;
        QDateTime at;
    };
    bool keepEarly(const EarlyReport &early);
    bool takeEarly(int reference, QStringList *said, QString *error);

    // Gateway reports that came before their message's row, by reference; the oldest reference is
    // dropped first past the bound.
    QHash<int, QList<EarlyReport>> m_early;
    QQueue<int> m_earlyOrder;
    int m_earlyCount = 0;
    // Gateway references whose final report is recorded: a replay of one is dropped at once.
    QSet<int> m_finished;
};

// The delivery record beside a sent file.
QString deliveryRecordBeside(const QString &sentPath);
QString inboxBeside(const QString &sentPath);

} // namespace sendrun
