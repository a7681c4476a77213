// The replies the program sent back on its own ("Replies.csv", beside the sent record and never in the
// sending list): a stop's confirmation, the answer to HELP. A row "sending" is on the disk before a
// reply goes, then one with its outcome, so that a message read again (a modem's memory read twice, a
// run that stopped in between) is answered at most once, and a number hears a keyword's reply at most
// once a day.
#pragma once

#include "recipients/reception/csvfile.h"
#include "recipients/reception/numbernorm.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace reception {

inline constexpr char kRepliesFile[] = "Replies.csv";

struct ReplyRow
{
    QDateTime at;
    QString to;
    QString keyword; // "stop", "start", "help"
    QString text;
    QString device;
    QString message; // the identity of the message answered (messageIdentity)
    QString status; // "sending", "sent", "failed", "not sent"
    QString detail = {}; // the device's result line, or why it was not sent
};

// One message, however often it is read: its time stamp to the second, its sender (normalised) and its
// text, hashed.
QString messageIdentity(const QDateTime &receivedAt, const QString &from, const QString &text,
                        const NumberPlanSettings &plan);

class ReplyRecord
{
public:
    explicit ReplyRecord(const QString &path, const NumberPlanSettings &plan = {});

    QString path() const { return m_file.path(); }
    // time, to, keyword, text, device, message, status, detail.
    static QStringList header();

    // Opens the file and learns which messages were answered and when each number heard each keyword's
    // reply. False with *error naming the file and reason.
    bool open(QString *error);
    // A row of any status names a message answered: it is not answered again.
    bool answered(const QString &message) const { return m_answered.contains(message); }
    // Whether a reply for the keyword went (or may have gone: "sending") to the number on the day.
    bool repliedOn(const QString &number, const QString &keyword, const QDate &day) const;
    bool append(const ReplyRow &row, QString *error);

    static bool read(const QString &path, QList<ReplyRow> *out, QString *error);

private:
    void learn(const ReplyRow &row);
    QString dayKey(const QString &number, const QString &keyword) const;

    csv::AppendFile m_file;
    NumberPlanSettings m_plan;
    QSet<QString> m_answered;
    QHash<QString, QDate> m_lastReply; // by number and keyword: the latest day a reply went
};

} // namespace reception
