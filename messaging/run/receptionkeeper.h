// The receiving half of a run, kept on the disk: delivery reports matched to what was sent
// (DeliveryReports.csv beside the sent file), replies (Inbox.csv beside it; the parts of replies still
// being joined in InboxParts.csv) and opt-outs (OptOut.txt in the data folder, fed by replies that are
// only a stop word).
#pragma once

#include "messaging/hooks/hookrunner.h"
#include "messaging/modem/modemdriver.h"
#include "messaging/pdu/smsdeliver.h"
#include "recipients/reception/deliveryrecord.h"
#include "recipients/reception/deliveryreport.h"
#include "recipients/reception/inbox.h"
#include "recipients/reception/inboxparts.h"
#include "recipients/reception/keywords.h"
#include "recipients/reception/optout.h"
#include "recipients/reception/replyrecord.h"
#include "recipients/reception/reportmatcher.h"

#include <QDateTime>
#include <QHash>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

namespace sendrun {

// A reply the program owes a sender (keywords.ini): to go back through the device the message came in on.
struct DueReply
{
    QString device;
    QString to;
    QString keyword; // "stop", "start", "help"
    QString text;
    QString message; // the identity of the message answered (reception::messageIdentity)
};

class ReceptionKeeper
{
public:
    ReceptionKeeper(const QString &dataDir, const QString &sentPath);

    // What open() could not read: the data folder's settings (numbers.ini, optout-words.txt), which
    // the operator mends, or the records kept.
    enum class OpenFailure { None, Settings, Records };

    // Reads what is kept: the keywords (keywords.ini, optout-words.txt), the opt-out list, the inbox,
    // the replies sent (Replies.csv beside the sent record), and the messages of the delivery record
    // still awaiting a report.
    bool open(QString *error, OpenFailure *failure = nullptr);

    // A message that asked for a report went out through `device`, whose references are of `kind`: it
    // awaits one from now on (a row "pending"). A reference outside the kind's range is refused.
    bool noteSent(const QString &number, const QString &device, reception::ReferenceKind kind,
                  const QList<int> &references, QString *error);
    // The same, with the kind the device was said to give (setReferenceKind); TP-MRs when not said.
    bool noteSent(const QString &number, const QString &device, const QList<int> &references, QString *error);
    // The kind of references the device of this record name gives, for noteSent without one.
    void setReferenceKind(const QString &device, reception::ReferenceKind kind)
    {
        m_kinds.insert(device, kind);
    }

    // A delivery report from any device, recorded by the same rules for all: matched to its message's
    // row, and a line "report<TAB>number<TAB>status<TAB>words" (or "...<TAB>unmatched<TAB>why") to
    // *said. A device of its own identifiers may report before its message's row is recorded: such a
    // report waits for it (noteSent); and once a message's final report is recorded a replay of any of
    // its reports is dropped. Neither holds for TP-MRs, which come round. False with *error when the
    // record could not be written.
    bool handleReport(const reception::DeliveryReport &report, QStringList *said, QString *error);

    // One thing a modem handed over or held; a status report goes to handleReport (arrived now, by the
    // clock). *said gets a line for each outcome, for the operator:
    // "report<TAB>number<TAB>status<TAB>words", "reply<TAB>from<TAB>text[<TAB>kind]" (the kind of
    // Inbox.csv; the text of 8-bit data in hex), "opt-out<TAB>from", "unreadable<TAB>why",
    // "left alone<TAB>what", "opt-in<TAB>from", "help<TAB>from", "no reply<TAB>to<TAB>why", "no change<TAB>from<TAB>why" (a start older than a stop read already); what came from outside in the form of workfiles::shownText(), so that each
    // is one safe line. Notices (a message stored, not read yet) are left to the caller, who reads
    // them. True once what `in` holds is on the disk, or needs no keeping: only then may it leave the
    // modem. A part of a reply is kept in InboxParts.csv until its reply is whole.
    bool handle(const QString &device, const sms::Incoming &in, QStringList *said, QString *error);
    // Replies whose parts are all kept, and those waiting longer than the parts timeout (recorded as
    // what arrived, marked incomplete), go to Inbox.csv and leave InboxParts.csv.
    bool settleParts(QStringList *said, QString *error);
    // How long the parts of a reply wait for the rest (a day unless set); the clock that says (the
    // system's unless set).
    void setPartsTimeout(qint64 seconds) { m_partsTimeoutSecs = seconds; }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // The hooks told of each reply, report and opt-out once it is on the disk (none unless set); the
    // runner outlives the keeper's use of it.
    void setHooks(hooks::HookRunner *hooks) { m_hooks = hooks; }

    int awaiting() const { return m_matcher.awaitingCount(); }
    // Reports kept until their message's row is recorded.
    int earlyReports() const { return m_earlyCount; }
    QString deliveryPath() const { return m_delivery.path(); }
    QString inboxPath() const { return m_inboxPath; }
    const reception::OptOutList &optOut() const { return m_optOut; }
    // Reads the opt-out list again after another's change of it (the operator's, in the window), which
    // counts as news for a run going on. False with *error naming the file.
    bool reloadOptOut(QString *error);
    // Whether a reply put a number on the opt-out list since the last call.
    bool takeOptOutNews() { return std::exchange(m_optOutNews, false); }

    // The replies owed since the last call, oldest first: those of one device (its record name), or all.
    // Each is answered at most once: a message read again, a number that heard the keyword's reply
    // today, a short code (unless keywords.ini allows it) owe none, and are recorded "not sent" in
    // Replies.csv with why.
    QList<DueReply> takeDueReplies(const QString &device);
    QList<DueReply> takeDueReplies() { return std::exchange(m_due, {}); }
    bool hasDueReplies() const { return !m_due.isEmpty(); }
    reception::ReplyRecord &replies() { return *m_replies; }
    const reception::KeywordSettings &keywords() const { return m_keywords; }
    QDateTime now() const { return m_clock(); }

private:
    bool record(const reception::DeliveryReport &report, QStringList *said, QString *error);
    bool keepMessage(const QString &device, const pdu::DeliverMessage &message, QStringList *said,
                     QString *error);
    bool keepReply(const QString &device, const reception::JoinedReply &reply, QStringList *said,
                   QString *error);
    void fire(hooks::Event event, const hooks::Fields &fields) const;
    // What a reply that is a keyword does (receptionkeywords.cpp).
    // `fields`: the reply's, for the opt-out and opt-in hooks.
    bool actOnKeyword(const QString &device, const reception::JoinedReply &reply, const QDateTime &receivedAt,
                      const hooks::Fields &fields, QStringList *said, QString *error);
    bool oweReply(const DueReply &due, QStringList *said, QString *error);

    QString m_inboxPath;
    reception::DeliveryRecord m_delivery;
    reception::ReportMatcher m_matcher;
    std::unique_ptr<reception::Inbox> m_inbox; // made at open(), with the number plan
    reception::OptOutList m_optOut;
    QString m_dataDir;
    reception::KeywordSettings m_keywords;
    reception::NumberPlanSettings m_plan;
    QString m_repliesPath;
    std::unique_ptr<reception::ReplyRecord> m_replies; // made at open(), with the number plan
    QList<DueReply> m_due;
    reception::InboxParts m_parts;
    qint64 m_partsTimeoutSecs = 24 * 60 * 60;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
    // A message reference of one device.
    struct MessageRef
    {
        QString device;
        int reference;
        bool operator==(const MessageRef &o) const { return reference == o.reference && device == o.device; }
        friend size_t qHash(const MessageRef &ref, size_t seed = 0)
        {
            return qHashMulti(seed, ref.device, ref.reference);
        }
    };
    void keepEarly(const reception::DeliveryReport &early);
    bool takeEarly(const MessageRef &ref, QStringList *said, QString *error);

    QHash<QString, reception::ReferenceKind> m_kinds; // by record name, as the devices said
    // Reports that came before their message's row; the oldest reference is dropped first past the bound.
    QHash<MessageRef, QList<reception::DeliveryReport>> m_early;
    QQueue<MessageRef> m_earlyOrder;
    int m_earlyCount = 0;
    // Own identifiers whose final report is recorded: a replay of one is dropped at once.
    QSet<MessageRef> m_finished;
    bool m_optOutNews = false;
    // The newest stop acted on of each number (normalised), by its time stamp: a start older than it,
    // handed over later, must not undo it.
    QHash<QString, QDateTime> m_lastStop;
    hooks::HookRunner *m_hooks = nullptr;
};

// For a reading of stored messages (GsmOut::ReadStored): records each item with `keeper` as it is read,
// so that it leaves the modem only once on the disk. Lines for the operator go to *said; why an item
// was not recorded to *notRecorded. The pointers must outlive the reading.
sms::KeepStored recordingWith(ReceptionKeeper &keeper, const QString &device, QStringList *said,
                              QStringList *notRecorded);

// The delivery record beside a sent file.
QString deliveryRecordBeside(const QString &sentPath);
QString inboxBeside(const QString &sentPath);
QString inboxPartsBeside(const QString &sentPath);
QString repliesBeside(const QString &sentPath);

} // namespace sendrun
