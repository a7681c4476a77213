// The inbox ("Inbox.csv"): the messages received, one row each (received at, from, text, kind), in
// the same CSV as the delivery record, each row on the disk before add() returns. A modem's
// memory read again, or a gateway that posts a message twice, adds nothing twice. The kind is left
// out of a text's row, so that such rows read as they did before the column came; files started
// before it (three columns in the header) read alike.
#pragma once

#include "recipients/reception/csvfile.h"
#include "recipients/reception/numbernorm.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace reception {

inline constexpr char kInboxFile[] = "Inbox.csv";

struct InboxMessage
{
    QDateTime receivedAt; // the service centre's time stamp (TP-SCTS)
    QString from;
    QString text; // of 8-bit data: its octets in hex
    // Empty for a text. Else what the text is, as words joined by "; ": "binary, N octets" (8-bit
    // data, TP-DCS), "port N" (the application port it was sent to: WAP push, MMS notices),
    // "incomplete, parts 1, 3 of 4" (a reply whose other parts never came).
    QString kind = {};
};

class Inbox
{
public:
    explicit Inbox(const QString &path, const NumberPlanSettings &plan = {});

    QString path() const { return m_file.path(); }
    // received at, from, text, kind.
    static QStringList header();

    // Opens the file and learns the messages it holds; add() opens it by itself when needed.
    // False with *error naming the file and reason.
    bool open(QString *error);
    // Appends the message unless the inbox holds it already: the same time (to the second), the
    // same sender (normalised) and the same text. True in both cases, *added telling which; false
    // with *error naming the file and reason.
    bool add(const QDateTime &receivedAt, const QString &from, const QString &text, QString *error,
             bool *added = nullptr);
    // Whether the inbox holds the message already, as add() tells it (opening the file when needed).
    // False with *error naming the file and reason.
    bool holds(const QDateTime &receivedAt, const QString &from, const QString &text, bool *held,
               QString *error);
    // The same for a message of a kind (InboxMessage::kind); the kind takes no part in telling a
    // message held already.
    bool add(const QDateTime &receivedAt, const QString &from, const QString &text, const QString &kind,
             QString *error, bool *added = nullptr);
    // Messages the inbox holds, as far as it has been opened.
    int size() const { return int(m_keys.size()); }

    // Every complete row of an inbox file; an unfinished last row (a torn append) is left out and
    // *tornTail tells. A missing file reads as empty. False with *error naming the file and reason.
    static bool read(const QString &path, QList<InboxMessage> *out, QString *error, bool *tornTail = nullptr);

private:
    QString keyOf(const QDateTime &receivedAt, const QString &from, const QString &text) const;

    csv::AppendFile m_file;
    NumberPlanSettings m_plan;
    QSet<QString> m_keys;
};

} // namespace reception
