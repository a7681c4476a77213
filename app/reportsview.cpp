#include "app/reportsview.h"

#include "app/plaintext.h"

#include "messaging/run/receptionkeeper.h"
#include "recipients/numberlist.h"
#include "recipients/reception/optout.h"
#include "recipients/sentrecord.h"

#include <QDir>

#include <algorithm>

namespace gui {

QString kindName(ReportsRow::Kind kind)
{
    switch (kind) {
    case ReportsRow::Kind::Sent:
        return QStringLiteral("Sent");
    case ReportsRow::Kind::Report:
        break;
    case ReportsRow::Kind::Reply:
        return QStringLiteral("Reply");
    }
    return QStringLiteral("Report");
}

std::vector<ReportsRow> latestRows(const QList<reception::DeliveryRow> &reports,
                                   const QList<reception::InboxMessage> &replies, int limit)
{
    std::vector<ReportsRow> rows;
    if (limit <= 0)
        return rows;
    // Only the last `limit` of each list can be among the latest; each taken newest in its file first,
    // so that the stable sort keeps that order between rows of the same time.
    const qsizetype fromReports = qMax<qsizetype>(0, reports.size() - limit);
    const qsizetype fromReplies = qMax<qsizetype>(0, replies.size() - limit);
    rows.reserve(size_t(reports.size() - fromReports + replies.size() - fromReplies));
    for (qsizetype i = reports.size() - 1; i >= fromReports; --i) {
        const reception::DeliveryRow &r = reports.at(i);
        // A row without a report is the one written when the message went out.
        const bool reported = r.reportedAt.isValid();
        rows.push_back({reported ? ReportsRow::Kind::Report : ReportsRow::Kind::Sent,
                        reported ? r.reportedAt : r.sentAt, r.number, reception::statusName(r.status),
                        r.statusWords});
    }
    for (qsizetype i = replies.size() - 1; i >= fromReplies; --i) {
        const reception::InboxMessage &m = replies.at(i);
        rows.push_back({ReportsRow::Kind::Reply, m.receivedAt, m.from, QString(), m.text});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ReportsRow &a, const ReportsRow &b) { return a.at > b.at; });
    if (rows.size() > size_t(limit))
        rows.resize(size_t(limit));
    return rows;
}

bool readReportsSummary(const QString &dataDir, const QString &sentPath, int limit, ReportsSummary *out,
                        QString *error)
{
    EntryBlock sent;
    if (!ledger::SentRecord::readEntries(sentPath, &sent, nullptr, error))
        return false;
    reception::DeliveryReadout readout;
    if (!reception::DeliveryRecord::read(sendrun::deliveryRecordBeside(sentPath), &readout, error, limit))
        return false;
    QList<reception::InboxMessage> replies;
    if (!reception::Inbox::read(sendrun::inboxBeside(sentPath), &replies, error))
        return false;
    reception::OptOutList optOut(QDir(dataDir).filePath(QString::fromLatin1(reception::kOptOutFile)));
    if (!optOut.load(error))
        return false;

    ReportsSummary s;
    s.sent = int(sent.size());
    s.delivered = readout.delivered;
    s.failed = readout.failed;
    s.pending = readout.pending;
    s.optedOut = optOut.size();
    s.recordRows = s.sent + int(readout.messages.size()) + int(replies.size()) + s.optedOut;
    s.latest = latestRows(readout.recent, replies, limit);
    *out = std::move(s);
    return true;
}

ReportsModel::ReportsModel(QObject *parent) : QAbstractTableModel(parent)
{}

void ReportsModel::setRows(std::vector<ReportsRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int ReportsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ReportsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ReportsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const ReportsRow &r = m_rows[size_t(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case TimeColumn:
            return r.at.isValid() ? r.at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                  : QString();
        case KindColumn:
            return kindName(r.kind);
        case NumberColumn:
            return visibleText(r.number);
        case StatusColumn:
            return r.status;
        case TextColumn: {
            // A reply of several lines still takes one line of the table; the tool tip has it whole.
            QString shown = visibleText(r.text);
            shown.replace(QLatin1String("\r\n"), QLatin1String(" "));
            for (const char16_t lineEnd : {u'\n', u'\r', u'\u2028', u'\u2029'})
                shown.replace(QChar(lineEnd), QLatin1Char(' '));
            return shown;
        }
        default:
            break;
        }
    } else if (role == Qt::ToolTipRole && index.column() == TextColumn && !r.text.isEmpty()) {
        return plainToolTip(r.text);
    }
    return QVariant();
}

QVariant ReportsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TimeColumn:
        return QStringLiteral("Time");
    case KindColumn:
        return QStringLiteral("Kind");
    case NumberColumn:
        return QStringLiteral("Number");
    case StatusColumn:
        return QStringLiteral("Status");
    case TextColumn:
        return QStringLiteral("Text");
    default:
        break;
    }
    return QVariant();
}

} // namespace gui
