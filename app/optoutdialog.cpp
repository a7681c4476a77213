#include "app/optoutdialog.h"

#include "app/plaintext.h"
#include "app/seams.h"
#include "recipients/reception/numberfile.h"
#include "recipients/workingfiles.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace gui {

namespace {

const QString kTitle = QStringLiteral("Opt-outs");

QString digitsOf(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit())
            digits += QChar(u'0' + c.digitValue());
    }
    return digits;
}

class Activator : public QObject
{
public:
    Activator(QLabel *label, std::function<void()> activate) : QObject(label), m_activate(std::move(activate))
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            m_activate();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                m_activate();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_activate;
};

} // namespace

OptOutModel::OptOutModel(const QString &dataDir, QObject *parent)
    : QAbstractTableModel(parent), m_dataDir(dataDir)
{}

bool OptOutModel::reload(QString *error)
{
    reception::OptOutOpening opened = reception::openOptOutList(m_dataDir);
    if (!opened.list) {
        *error = opened.error;
        return false;
    }
    QList<reception::OptOutLogRow> log;
    if (!reception::readOptOutLog(reception::optOutLogBeside(opened.list->path()), &log, error))
        return false;
    beginResetModel();
    m_list = std::move(opened.list);
    m_plan = m_list->plan();
    m_entries = reception::optOutEntries(m_list->numbers(), log, m_plan);
    endResetModel();
    return true;
}

bool OptOutModel::add(const QString &number, bool *changed, QString *error)
{
    *changed = false;
    if (!m_list && !reload(error))
        return false;
    const QString n = reception::fullNumber(number, m_plan);
    if (n.isEmpty()) {
        *error = QStringLiteral("%1 is not a phone number.").arg(workfiles::quoteEntry(number.trimmed()));
        return false;
    }
    QStringList done;
    const QString why = QStringLiteral("added by the operator");
    if (!m_list->optOut({n}, {why, QString(), {}}, &done, error))
        return false;
    *changed = !done.isEmpty();
    if (m_note && !done.isEmpty())
        m_note(true, done, why);
    return reload(error);
}

bool OptOutModel::remove(const QStringList &numbers, int *removed, QString *error)
{
    *removed = 0;
    if (!m_list && !reload(error))
        return false;
    QStringList done;
    const QString why = QStringLiteral("removed by the operator");
    if (!m_list->optIn(numbers, {why, QString(), {}}, &done, error))
        return false;
    *removed = int(done.size());
    if (m_note && !done.isEmpty())
        m_note(false, done, why);
    return reload(error);
}

int OptOutModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

int OptOutModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant OptOutModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const reception::OptOutEntry &e = m_entries.at(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case NumberColumn:
            return visibleText(e.number);
        case WhenColumn:
            return e.at.isValid() ? e.at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                  : QString();
        case WhyColumn: {
            // A reply's text stays on one line of the table; the tool tip has it whole.
            QString why = visibleText(e.why);
            for (const char16_t lineEnd : {u'\r', u'\n', u'\u2028', u'\u2029'})
                why.replace(QChar(lineEnd), QLatin1Char(' '));
            if (!e.device.isEmpty())
                why += QStringLiteral(" (%1)").arg(visibleText(e.device));
            return why;
        }
        default:
            break;
        }
    } else if (role == Qt::ToolTipRole && index.column() == WhyColumn && !e.why.isEmpty()) {
        return plainToolTip(e.why);
    }
    return QVariant();
}

QVariant OptOutModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case NumberColumn:
        return QStringLiteral("Number");
    case WhenColumn:
        return QStringLiteral("Opted out");
    case WhyColumn:
        return QStringLiteral("Why");
    default:
        break;
    }
    return QVariant();
}

void OptOutFilter::setSearch(const QString &text, const reception::NumberPlanSettings &plan)
{
    m_text = text.trimmed();
    m_digits = digitsOf(m_text);
    if (!plan.trunkPrefix.isEmpty() && m_digits.startsWith(plan.trunkPrefix) && m_digits.size() > 3)
        m_digits = m_digits.mid(plan.trunkPrefix.size());
    // Only a search of digits and their separators looks among the numbers' digits.
    for (const QChar c : m_text) {
        if (!c.isDigit() && !QStringLiteral("+-() .").contains(c))
            m_digits.clear();
    }
    invalidateFilter();
}

bool OptOutFilter::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (m_text.isEmpty())
        return true;
    const auto *model = static_cast<const OptOutModel *>(sourceModel());
    const reception::OptOutEntry &e = model->entryAt(sourceRow);
    if (!m_digits.isEmpty() && e.number.contains(m_digits))
        return true;
    for (int c = 0; c < OptOutModel::ColumnCount; ++c) {
        if (model->index(sourceRow, c).data().toString().contains(m_text, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

OptOutDialog::OptOutDialog(const QString &dataDir, std::shared_ptr<MessageBoxes> boxes,
                           std::function<void()> changed, QWidget *parent)
    : QDialog(parent),
      m_boxes(std::move(boxes)),
      m_changed(std::move(changed)),
      m_model(new OptOutModel(dataDir, this)),
      m_filter(new OptOutFilter(this))
{
    setObjectName(QStringLiteral("dialogOptOuts"));
    setWindowTitle(kTitle);
    m_filter->setSourceModel(m_model);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("textOptOutSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search numbers and reasons"));
    m_search->setClearButtonEnabled(true);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("tableOptOuts"));
    m_table->setModel(m_filter);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_number = new QLineEdit(this);
    m_number->setObjectName(QStringLiteral("textOptOutNumber"));
    m_number->setPlaceholderText(QStringLiteral("Number to opt out"));
    m_add = new QPushButton(QStringLiteral("&Add"), this);
    m_add->setObjectName(QStringLiteral("buttonOptOutAdd"));
    m_remove = new QPushButton(QStringLiteral("&Remove"), this);
    m_remove->setObjectName(QStringLiteral("buttonOptOutRemove"));
    m_remove->setEnabled(false);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("labelOptOutStatus"));
    m_status->setWordWrap(true);
    auto *close = new QDialogButtonBox(QDialogButtonBox::Close, this);

    auto *row = new QHBoxLayout;
    row->addWidget(m_number, 1);
    row->addWidget(m_add);
    row->addWidget(m_remove);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_search);
    layout->addWidget(m_table, 1);
    layout->addLayout(row);
    layout->addWidget(m_status);
    layout->addWidget(close);
    resize(640, 420);

    // Enter adds the number typed, and only that: no button of the dialog takes it.
    for (QPushButton *b : findChildren<QPushButton *>())
        b->setAutoDefault(false);
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_filter->setSearch(text, m_model->plan());
        showCount();
    });
    connect(m_add, &QPushButton::clicked, this, &OptOutDialog::onAdd);
    connect(m_number, &QLineEdit::returnPressed, this, &OptOutDialog::onAdd);
    connect(m_remove, &QPushButton::clicked, this, &OptOutDialog::onRemove);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_remove->setEnabled(m_table->selectionModel()->hasSelection()); });

    QString error;
    if (m_model->reload(&error))
        showCount();
    else
        m_status->setText(error);
}

void OptOutDialog::showCount()
{
    const int all = m_model->rowCount();
    const int shown = m_filter->rowCount();
    m_status->setText(shown == all ? QStringLiteral("%1 on the list.").arg(all)
                                   : QStringLiteral("%1 of %2 shown.").arg(shown).arg(all));
}

void OptOutDialog::onAdd()
{
    const QString typed = m_number->text();
    if (typed.trimmed().isEmpty())
        return;
    bool changed = false;
    QString error;
    if (!m_model->add(typed, &changed, &error)) {
        m_status->setText(error);
        return;
    }
    m_number->clear();
    m_filter->setSearch(m_search->text(), m_model->plan());
    showCount();
    m_status->setText(
        changed ? QStringLiteral("%1 opted out. %2").arg(visibleText(typed.trimmed()), m_status->text())
                : QStringLiteral("%1 was on the list already.").arg(visibleText(typed.trimmed())));
    if (changed && m_changed)
        m_changed();
}

void OptOutDialog::onRemove()
{
    QStringList numbers;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        numbers << m_model->entryAt(m_filter->mapToSource(index).row()).number;
    if (numbers.isEmpty())
        return;
    // A number taken off is sent to again: the operator says so knowingly.
    const QString question =
        numbers.size() == 1
            ? QStringLiteral("Take %1 off the opt-out list? It will be sent to again.")
                  .arg(visibleText(numbers.first()))
            : QStringLiteral("Take these %1 numbers off the opt-out list? They will be sent to again.")
                  .arg(numbers.size());
    if (!m_boxes->askYesNo(this, question, kTitle))
        return;
    int removed = 0;
    QString error;
    if (!m_model->remove(numbers, &removed, &error)) {
        m_status->setText(error);
        return;
    }
    m_filter->setSearch(m_search->text(), m_model->plan());
    showCount();
    m_status->setText(
        QStringLiteral("%1 taken off. %2")
            .arg(removed == 1 ? QStringLiteral("1 number") : QStringLiteral("%1 numbers").arg(removed),
                 m_status->text()));
    m_remove->setEnabled(m_table->selectionModel()->hasSelection());
    if (removed > 0 && m_changed)
        m_changed();
}

void makeActivatable(QLabel *label, std::function<void()> activate)
{
    label->setCursor(Qt::PointingHandCursor);
    label->setFocusPolicy(Qt::StrongFocus);
    label->installEventFilter(new Activator(label, std::move(activate)));
}

} // namespace gui
