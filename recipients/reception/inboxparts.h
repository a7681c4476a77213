// The parts of replies still being joined ("InboxParts.csv" beside Inbox.csv). A part is on the disk
// here before the modem is allowed to delete it, so that neither a stop of the program nor a modem's
// full memory loses it; once every part of a reply is in, or the reply is given up on, its parts leave.
// Rows are appended like the other record files; taking a reply's parts out writes the file again
// all at once.
#pragma once

#include "recipients/reception/csvfile.h"
#include "recipients/reception/numbernorm.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace reception {

inline constexpr char kInboxPartsFile[] = "InboxParts.csv";

// One part of a concatenated reply (TS 23.040 9.2.3.24.1, 9.2.3.24.8), or, with total 1, a message of
// one part.
struct StoredPart
{
    QDateTime keptAt; // when it was first kept here, by the keeper's clock
    QDateTime receivedAt; // the service centre's time stamp (TP-SCTS)
    QString from;
    int reference = 0;
    int total = 1;
    int sequence = 1; // 1..total
    bool sixteenBit = false; // the reference's size
    bool binary = false; // 8-bit data: `text` holds one octet a character (Latin-1)
    int port = -1; // the application port it was sent to (TS 23.040 9.2.3.24.3, .4); -1 for none
    bool named = false; // the sender is a name (an alphanumeric address), even one of digits only
    QString text;
};

// A reply as Inbox.csv keeps it: text and kind (InboxMessage::kind).
struct JoinedReply
{
    QDateTime receivedAt;
    QString from;
    QString text;
    QString kind;
    bool named = false; // as StoredPart::named: a name is no number that can opt out
};

// The parts (of one reply, in any order) joined in part order: the earliest time stamp, the first
// part's sender; 8-bit data in hex with "binary, N octets"; missing parts named with "incomplete".
JoinedReply joinParts(QList<StoredPart> parts);

class InboxParts
{
public:
    explicit InboxParts(const QString &path, const NumberPlanSettings &plan = {});

    QString path() const { return m_path; }
    // kept at, received at, from, reference, reference bits, parts, part, coding, port, data.
    static QStringList header();

    // Reads the parts the file holds; a missing file holds none. False with *error naming the file
    // and reason.
    bool open(QString *error);
    // Keeps `part` on the disk unless a part of the same sender, reference, part number and time
    // stamp is held already (a modem's memory read again). True in both cases.
    bool add(const StoredPart &part, QString *error);
    // The parts held of the reply `part` belongs to, in part order.
    QList<StoredPart> group(const StoredPart &part) const;
    // Every reply of which parts are held, each as group() gives it, the longest waiting first.
    QList<QList<StoredPart>> groups() const;
    // Takes the parts of the reply `part` belongs to off the disk.
    bool remove(const StoredPart &part, QString *error);
    int size() const { return int(m_parts.size()); }

private:
    QString groupKey(const StoredPart &part) const;
    QString partKey(const StoredPart &part) const;

    QString m_path;
    NumberPlanSettings m_plan;
    std::unique_ptr<csv::AppendFile> m_file;
    QList<StoredPart> m_parts;
};

} // namespace reception
