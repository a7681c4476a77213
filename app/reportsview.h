// What the Reports tab shows: the counts of the sent record and the latest delivery reports and
// replies, read from the files the reception keeps beside the sent file and in the data folder.
#pragma once

#include "recipients/reception/deliveryrecord.h"
#include "recipients/reception/inbox.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QString>

#include <vector>

namespace gui {

// One line of the table: a row of the delivery record or a message of the inbox.
struct ReportsRow
{
    enum class Kind { Sent, Report, Reply };
    Kind kind = Kind::Report;
    QDateTime at; // the report's time, the sending time of a message still awaiting one, a reply's time
    QString number; // the recipient, or the sender of a reply
    QString status; // "delivered", "failed", "pending"; empty for a reply
    QString text; // the report in words, or the reply
};

// The rows of the delivery record and of the inbox merged, newest first, at most `limit` of them.
// Both lists are oldest first, as their files hold them; of rows with the same time the one later
// in its file comes first, and a report before a reply.
std::vector<ReportsRow> latestRows(const QList<reception::DeliveryRow> &reports,
                                   const QList<reception::InboxMessage> &replies, int limit);

struct ReportsSummary
{
    int sent = 0; // whole lines of the sent file
    int delivered = 0; // messages of the delivery record whose latest row says so
    int failed = 0;
    int pending = 0;
    int optedOut = 0; // numbers on the opt-out list
    int recordRows = 0; // lines and rows read in all: what reading it again costs
    std::vector<ReportsRow> latest; // newest first
};

// Reads the sent file, the delivery record and the inbox beside it, and the opt-out list of
// dataDir; `limit`: how many of the latest rows to keep. Missing files read as empty. False with
// *error naming the file and reason (*out is then left as it was).
bool readReportsSummary(const QString &dataDir, const QString &sentPath, int limit, ReportsSummary *out,
                        QString *error);

// The table's rows, replaced whole on each reading; a hundred thousand rows cost no more than
// their storage, since every cell is looked up by its row.
class ReportsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { TimeColumn, KindColumn, NumberColumn, StatusColumn, TextColumn, ColumnCount };

    explicit ReportsModel(QObject *parent = nullptr);

    void setRows(std::vector<ReportsRow> rows);
    const ReportsRow &rowAt(int row) const { return m_rows.at(size_t(row)); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<ReportsRow> m_rows;
};

// "Sent", "Report", "Reply": the kind column.
QString kindName(ReportsRow::Kind kind);

} // namespace gui
