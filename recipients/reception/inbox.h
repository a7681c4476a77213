// The inbox ("Inbox.csv"): the messages received, one row each (received at, from, text), in
// the same CSV as the delivery record, each row on the disk before add() returns. A modem's
// memory read again, or a gateway that posts a message twice, adds nothing twice.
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
    QString text;
};

class Inbox
{
public:
    explicit Inbox(const QString &path, const NumberPlanSettings &plan = {});

    QString path() const { return m_file.path(); }
    // received at, from, text.
    static QStringList header();

    // Opens the file and learns the messages it holds; add() opens it by itself when needed.
    // False with *error naming the file and reason.
    bool open(QString *error);
    // Appends the message unless the inbox holds it already: the same time (to the second), the
    // same sender (normalised) and the same text. True in both cases, *added telling which; false
    // with *error naming the file and reason.
    bool add(const QDateTime &receivedAt, const QString &from, const QString &text, QString *error,
             bool *added = nullptr);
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
