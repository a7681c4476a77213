// The opt-out dialog the Reports tab's count opens: the numbers never sent to, when and why each went
// on the list (OptOutLog.csv), a search, and the operator's own additions and removals, each logged.
#pragma once

#include "recipients/reception/optout.h"
#include "recipients/reception/optoutlog.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QSortFilterProxyModel>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace gui {

class MessageBoxes;

class OptOutModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NumberColumn, WhenColumn, WhyColumn, ColumnCount };

    explicit OptOutModel(const QString &dataDir, QObject *parent = nullptr);

    // Reads the list and its log afresh. False with *error naming the file; the rows stay as they were.
    bool reload(QString *error);
    // The operator's changes, logged as "added by the operator" and "removed by the operator". A text
    // that is not a full phone number is refused. *changed: whether the list changed.
    bool add(const QString &number, bool *changed, QString *error);
    bool remove(const QStringList &numbers, int *removed, QString *error);
    // Told of the numbers each change put on (out) or took off the list, and why (for the hooks).
    void setChangeNote(std::function<void(bool out, const QStringList &, const QString &why)> note)
    {
        m_note = std::move(note);
    }

    const reception::OptOutEntry &entryAt(int row) const { return m_entries.at(row); }
    const reception::NumberPlanSettings &plan() const { return m_plan; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString m_dataDir;
    reception::NumberPlanSettings m_plan;
    std::function<void(bool, const QStringList &, const QString &)> m_note;
    std::unique_ptr<reception::OptOutList> m_list;
    QList<reception::OptOutEntry> m_entries;
};

// Rows whose number, reason or time holds the search (any case); a number typed nationally or with
// blanks ("0300 123") finds its normalised form too.
class OptOutFilter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setSearch(const QString &text, const reception::NumberPlanSettings &plan);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString m_text;
    QString m_digits; // the search's digits, its trunk prefix taken off
};

class OptOutDialog : public QDialog
{
    Q_OBJECT
public:
    // `changed` is called after each change of the list (a run going on must hear of it).
    OptOutDialog(const QString &dataDir, std::shared_ptr<MessageBoxes> boxes, std::function<void()> changed,
                 QWidget *parent = nullptr);

    OptOutModel *model() const { return m_model; }
    OptOutFilter *filtered() const { return m_filter; }

private:
    void onAdd();
    void onRemove();
    void showCount();

    std::shared_ptr<MessageBoxes> m_boxes;
    std::function<void()> m_changed;
    OptOutModel *m_model;
    OptOutFilter *m_filter;
    QLineEdit *m_search;
    QTableView *m_table;
    QLineEdit *m_number;
    QPushButton *m_add;
    QPushButton *m_remove;
    QLabel *m_status;
};

// Makes a label act as a link to something: a click on it, or Enter or Space once it has the focus,
// calls `activate`. The label gets a pointing cursor and takes the focus by Tab.
void makeActivatable(QLabel *label, std::function<void()> activate);

} // namespace gui
