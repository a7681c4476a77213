// The delivery record ("DeliveryReports.csv", beside Sent.txt): what became of each message that
// asked for a delivery report. Append-only, each row on the disk before append() returns, never
// rewritten: a message gets a "pending" row when it is sent (so that its references outlive a
// restart) and a row per report; the latest row of a message is its status.
#pragma once

#include "recipients/reception/csvfile.h"
#include "recipients/reception/deliveryreport.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace reception {

// "delivered", "pending", "failed": the status column.
QString statusName(DeliveryStatus status);
bool statusFromName(const QString &name, DeliveryStatus *status);

inline constexpr char kDeliveryRecordFile[] = "DeliveryReports.csv";
inline constexpr char kAwaitingWords[] = "Awaiting report";

struct DeliveryRow
{
    QString number; // as the message was sent to it
    QString device; // the record name of the device it went through
    // Not a column of the file: what the device said when sending, or recordedReferenceKind().
    ReferenceKind referenceKind = ReferenceKind::MessageReference;
    QList<int> references; // of each part, in part order (a device of its own identifiers has one)
    QDateTime sentAt;
    DeliveryStatus status = DeliveryStatus::Pending;
    QString statusWords;
    QDateTime reportedAt; // invalid for the row written at sending
};

// The layout of DeliveryReports.csv. Version 1 (the first) has no mark of its own: its header is
// the plain column names, so that files written before versions were counted read as version 1.
inline constexpr int kDeliveryRecordVersion = 1;
// The header a version writes; an empty list for a version this program does not know.
QStringList deliveryHeader(int version = kDeliveryRecordVersion);
// The version whose header fields are; 0 when they are no header this program knows.
int deliveryHeaderVersion(const QStringList &fields);

// The one codec of the record's rows: a row as the fields of the current version, and fields of a
// file's row (a known version's; columns a later version adds at the end are left alone) as a
// row. deliveryRowFromFields is false when they are no delivery row (a row edited by hand).
QStringList deliveryFields(const DeliveryRow &row);
bool deliveryRowFromFields(const QStringList &fields, DeliveryRow *row);

// The references column: TP-MRs (0..255), or a device's own identifiers (0..INT_MAX). The file keeps
// no kind of references (version 1 has no column for it), so a row read back has the kind of its
// device's name: the one device with identifiers of its own when this layout was fixed was recorded
// under kOwnIdentifiersDevice, every other gave TP-MRs. Nothing but the reading of rows goes by it.
inline constexpr char kOwnIdentifiersDevice[] = "gateway";
ReferenceKind recordedReferenceKind(const QString &device);
QString referencesText(const QList<int> &references);
bool parseReferences(const QString &text, QList<int> *out, int maxReference);

// Rows of one message: the same number, device, references and sending time (to the second,
// which is what the file keeps).
bool sameMessage(const DeliveryRow &a, const DeliveryRow &b);

// The row written when a message that asked for a report is sent.
DeliveryRow awaitingRow(const QString &number, const QString &device, const QList<int> &references,
                        const QDateTime &sentAt, ReferenceKind kind = ReferenceKind::MessageReference);

// DeliveryReports.csv in the folder of the sent file.
QString deliveryRecordPath(const QString &sentPath);

// A multipart message is pending until every part is delivered, so a restart must know which
// parts were: its rows end their status in words with "[part R; delivered: R1 R2 ...]" (R: the
// part this report was for). deliveredPartsOf reads that back (only references of the row).
QString withPartsNote(const QString &words, int reference, const QList<int> &delivered);
QList<int> deliveredPartsOf(const DeliveryRow &row);

struct DeliveryReadout
{
    QList<DeliveryRow> messages; // the latest row of each message, in the order they were sent
    int delivered = 0; // messages whose latest row says so
    int failed = 0;
    int pending = 0;
    QList<DeliveryRow> recent; // the last rows of the file, oldest first
    int unreadable = 0; // complete rows that are no delivery row (edited by hand)
    bool tornTail = false; // the file ends in an unfinished row, which was left out
};

class DeliveryRecord
{
public:
    explicit DeliveryRecord(const QString &path);

    QString path() const { return m_file.path(); }
    // number, device, references, sent at, status, status in words, reported at.
    static QStringList header() { return deliveryHeader(); }

    // Appends the row, on the disk when it returns. A new file starts with a UTF-8 byte-order
    // mark and the header; an unfinished last row left by a crash is cut off first. False with
    // *error naming the file and reason, or saying what is missing from the row.
    bool append(const DeliveryRow &row, QString *error);

    // Reads the record back; recentRows: how many of the last rows to keep for display. A missing
    // file reads as empty. False with *error naming the file and reason.
    static bool read(const QString &path, DeliveryReadout *out, QString *error, int recentRows = 100);

private:
    csv::AppendFile m_file;
};

} // namespace reception
