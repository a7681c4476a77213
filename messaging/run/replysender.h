// The replies keywords.ini asks for, sent back through the device a message came in on: each recorded
// in Replies.csv ("sending" before it goes, then its outcome) and counted against its SIM's day like
// any message, never in the sending list.
#pragma once

#include "messaging/pool/poolconfig.h"
#include "messaging/run/receptionkeeper.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class GsmOut;

namespace pool {
class DailyCounts;
}

namespace sendrun {

struct ReplyOutcome
{
    bool sent = false;
    QString line; // the device's result line
};

// Sends one text to one number, waiting for the device's answer.
using ReplySend = std::function<ReplyOutcome(const QString &to, const QString &text)>;

struct ReplyChannel
{
    QString device; // the record name the keeper knows the device by
    ReplySend send;
    pool::DailyCounts *counts = nullptr; // null: nothing counted
    QString sim; // the key its SIM is counted under
    int dailyCap = 0; // 0: none
};

// Sends the keeper's replies owed through the channel's device, in order. A SIM at its daily cap, or
// whose count cannot be written, sends none (recorded "not sent"). Lines for the operator go to *said:
// "replied<TAB>to<TAB>keyword", "no reply<TAB>to<TAB>why". False with *error when Replies.csv could not
// be written; the replies not tried stay owed.
bool sendReplies(ReceptionKeeper &keeper, const ReplyChannel &channel, QStringList *said, QString *error);

// The replies owed that no device of this face can send, recorded "not sent" with why.
bool recordUnsentReplies(ReceptionKeeper &keeper, const QString &why, QStringList *said, QString *error);

// The replies owed through one modem of a run, sent between its numbers (ModemLane) so that a stop is
// confirmed while the run goes on, each recorded and counted as sendReplies does.
class LaneReplies
{
public:
    LaneReplies(ReceptionKeeper &keeper, const QString &device, pool::DailyCounts *counts, int dailyCap);

    // The next reply to send now, its row "sending" on the disk: true with it in *due, false when none
    // is owed (those that may not go, a SIM at its cap, are recorded "not sent" on the way).
    bool next(const QString &sim, DueReply *due);
    void done(const DueReply &due, bool sent, const QString &line);
    // Why a record could not be written, for the operator; empty when all were.
    QString problem() const { return m_problem; }

private:
    ReceptionKeeper &m_keeper;
    QString m_device;
    pool::DailyCounts *m_counts;
    int m_dailyCap;
    QList<DueReply> m_queue;
    QString m_problem;
};

// A modem's device object as a ReplySend: a text of one part, or a multipart message when it needs
// more, without a delivery report. The object must be idle and outlive the function.
ReplySend modemReplySend(GsmOut &out);

// The data folder's pool modem (modems.ini) on `port`, for its name and daily cap; a modem of its own
// (the port as its name, no cap) when the port is none of the pool's.
pool::PoolModem modemOnPort(const QString &port, const QString &dataDir);

// The replies owed to what one modem read alone handed over (`receive`, the window's reading), sent
// through it: its SIM asked who it is, counted in the data folder's DailyCounts.txt as a run counts
// its messages, under `modem`'s daily cap. `device` is the name the keeper was told.
bool replyThroughModem(ReceptionKeeper &keeper, GsmOut &out, const QString &device,
                       const pool::PoolModem &modem, const QString &dataDir, QStringList *said,
                       QString *error);

} // namespace sendrun
