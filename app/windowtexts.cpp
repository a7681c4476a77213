// The window's lists with columns: their fields offered to the composer, the texts of a run planned
// before its first number, the preview, and the record of what each number was sent.
#include "app/dialogs.h"
#include "app/frmmain.h"
#include "app/frmmainform.h"
#include "app/messageedit.h"
#include "app/seams.h"
#include "app/windowsettings.h"

#include "recipients/durableio.h"
#include "recipients/numberlist.h"
#include "recipients/personal/messageplan.h"
#include "recipients/personal/senttexts.h"
#include "recipients/textformat.h"
#include "recipients/workingfiles.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace gui {

namespace {

// The list with columns loaded last, beside the sending list: a restart finds each number's fields.
const char kFieldsFile[] = "SendingFields.csv";
// Lists up to this size are planned again as the message is typed, for the lengths it shows.
constexpr qsizetype kLiveListBytes = 1024 * 1024;
constexpr int kPreviewRows = 50;

QString sizeOf(const pdu::TextInfo &info)
{
    return QStringLiteral("%1 ch., %2 SMS").arg(info.units).arg(info.parts);
}

} // namespace

personal::PlanRules frmMain::planRules(bool forRows) const
{
    const SendChoices options = m_sendConfig ? m_sendConfig->options() : SendChoices();
    personal::PlanRules rules;
    rules.kind = sendrun::messageKindFor(options.multipart, options.flash);
    // One text for all is judged by the device, as it always was; rows are judged before the run.
    rules.maxParts = forRows ? personal::defaultMaxParts(rules.kind) : personal::kMaxParts;
    rules.footer = footer();
    // Two rows are one number as the opt-out list tells them; a numbers.ini that cannot be read leaves
    // the usual plan here, and stops the send when the opt-out list is opened with it.
    reception::loadNumberPlanSettings(m_dataDir, &rules.numberPlan, nullptr);
    return rules;
}

QString frmMain::footer() const
{
    if (m_sendConfig)
        m_savedFooter = m_sendConfig->windowSettings().footer;
    return m_savedFooter;
}

bool frmMain::loadColumnList(const QString &path)
{
    QFile file;
    QString error;
    if (!workfiles::openRegularFile(file, path, &error)) {
        inform(error);
        return false;
    }
    const QByteArray bytes = file.readAll();
    auto list = std::make_shared<personal::ColumnList>();
    if (!list->parse(bytes, path, {}, &error)) {
        inform(error);
        return false;
    }
    // Its numbers as the command line takes them: a row that holds no phone number refuses the file.
    personal::MessagePlan numbersOnly;
    EntryBlock numbers;
    personal::PlanRules any = planRules(true);
    any.kind = pdu::MessageKind::Multipart;
    any.maxParts = personal::kMaxParts;
    if (!numbersOnly.planRows(*list, QString(), any, &numbers, 0, &error)) {
        inform(error);
        return false;
    }
    if (!durable::writeFileAtomically(QDir(m_dataDir).filePath(QLatin1String(kFieldsFile)), bytes, &error)) {
        inform(QStringLiteral("The list's fields cannot be kept for a restart: %1\n\nNothing was added.")
                   .arg(error));
        return false;
    }
    m_columns = list;
    m_notSent->append(std::move(numbers));
    showFields();
    if (numbersOnly.refusedCount() > 0)
        inform(QStringLiteral("%1 rows of %2 were not added: their number is missing or on an earlier row.")
                   .arg(numbersOnly.refusedCount())
                   .arg(QDir::toNativeSeparators(path)));
    return true;
}

void frmMain::restoreColumnList()
{
    const QString path = QDir(m_dataDir).filePath(QLatin1String(kFieldsFile));
    if (!QFile::exists(path))
        return;
    QFile file;
    QString error;
    auto list = std::make_shared<personal::ColumnList>();
    if (!workfiles::openRegularFile(file, path, &error) || !list->parse(file.readAll(), path, {}, &error)) {
        inform(QStringLiteral("The fields of the list with columns cannot be read: %1").arg(error));
        return;
    }
    m_columns = list;
    showFields();
}

void frmMain::dropColumnList()
{
    if (!m_columns)
        return;
    m_columns.reset();
    QFile::remove(QDir(m_dataDir).filePath(QLatin1String(kFieldsFile)));
    showFields();
}

void frmMain::showFields()
{
    QComboBox *fields = ui->comboFields;
    fields->clear();
    fields->addItem(QStringLiteral("Insert field..."));
    if (m_columns) {
        for (const QString &c : m_columns->columns()) {
            if (!c.isEmpty())
                fields->addItem(QLatin1Char('{') + c + QLatin1Char('}'), c);
        }
    }
    fields->setVisible(bool(m_columns));
    ui->buttonPreview->setVisible(bool(m_columns));
    updateEncoding();
}

void frmMain::onInsertField(int index)
{
    if (index <= 0)
        return;
    const QString field = ui->comboFields->itemText(index);
    ui->comboFields->setCurrentIndex(0);
    ui->textMessage->setFocus();
    ui->textMessage->insertPlainText(field);
}

QString frmMain::plannedLengths() const
{
    const QString message = ui->textMessage->message();
    if (!m_columns || !personal::MessageTemplate(message).hasPlaceholders()
        || m_columns->size() > kLiveListBytes)
        return {};
    personal::MessagePlan plan;
    EntryBlock numbers;
    QString error;
    if (!plan.planRows(*m_columns, message, planRules(true), &numbers, 0, &error))
        return error;
    if (plan.plannedCount() == 0)
        return QStringLiteral("No row can be sent with this message");
    const personal::PlannedText longest = plan.longest();
    const personal::PlannedText shortest = plan.shortest();
    QString text = QStringLiteral("Longest %1; shortest %2").arg(sizeOf(longest.info), sizeOf(shortest.info));
    if (plan.refusedCount() > 0)
        text += QStringLiteral("; %1 refused").arg(plan.refusedCount());
    return text;
}

bool frmMain::planTexts()
{
    m_textPlan = std::make_unique<personal::MessagePlan>();
    const QString message = ui->textMessage->message();
    QString error;
    const bool rows = m_columns && personal::MessageTemplate(message).hasPlaceholders();
    EntryBlock numbers;
    const bool planned = rows
                             ? m_textPlan->planRows(*m_columns, message, planRules(true), &numbers, 0, &error)
                             : m_textPlan->planSingle(message, planRules(false), &error);
    if (!planned) {
        inform(error + QStringLiteral("\n\nNothing was sent."));
        return false;
    }
    const std::vector<personal::PlannedText> unplanned = m_textPlan->unplannedAmong(
        m_notSent->count(), [this](qsizetype i) { return m_notSent->at(int(i)); });
    if (unplanned.empty())
        return true;
    const QString file = QDir(m_dataDir).filePath(QStringLiteral("SendingFields-refused.csv"));
    const bool listed = durable::writeFileAtomically(file, m_textPlan->refusedCsv(), &error);
    QString lines;
    for (size_t i = 0; i < unplanned.size() && i < 10; ++i)
        lines +=
            QStringLiteral("%1: %2\n").arg(workfiles::quoteEntry(unplanned[i].number), unplanned[i].refusal);
    if (unplanned.size() > 10)
        lines += QStringLiteral("... and %1 more\n").arg(unplanned.size() - 10);
    const int others = m_notSent->count() - int(unplanned.size());
    const QString question =
        QStringLiteral(
            "%1 numbers of the sending list cannot be sent as the run is set:\n%2%3\nSend the other %4 and "
            "take these out of the sending list?")
            .arg(unplanned.size())
            .arg(lines, listed ? QStringLiteral("(The list's refused rows are in %1.)\n")
                                     .arg(QDir::toNativeSeparators(file))
                               : QString())
            .arg(others);
    if (others <= 0) {
        inform(question.section(QLatin1Char('\n'), 0, -3) + QStringLiteral("\n\nNothing was sent."));
        return false;
    }
    if (!m_boxes->askYesNo(this, question, QString::fromLatin1(kCaption)))
        return false;
    QSet<QString> out;
    for (const personal::PlannedText &t : unplanned)
        out.insert(t.number);
    for (int i = m_notSent->count() - 1; i >= 0; --i) {
        if (out.contains(m_notSent->at(i).trimmed()))
            m_notSent->removeAt(i);
    }
    return true;
}

void frmMain::onPreview()
{
    const QString message = ui->textMessage->message();
    personal::MessagePlan plan;
    EntryBlock numbers;
    QString error;
    if (!m_columns || !plan.planRows(*m_columns, message, planRules(true), &numbers, kPreviewRows, &error)) {
        inform(m_columns ? error : QStringLiteral("Add a list with columns (a CSV file) first."));
        return;
    }
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("PreviewDialog"));
    dialog->setWindowTitle(QStringLiteral("Preview"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *summary = new QLabel(dialog);
    summary->setObjectName(QStringLiteral("labelPreviewSummary"));
    summary->setText(QStringLiteral("%1 texts planned, %2 refused. %3")
                         .arg(plan.plannedCount())
                         .arg(plan.refusedCount())
                         .arg(plannedLengths()));
    layout->addWidget(summary);
    auto *table = new QTableWidget(dialog);
    table->setObjectName(QStringLiteral("tablePreview"));
    table->setColumnCount(6);
    table->setHorizontalHeaderLabels({QStringLiteral("Line"), QStringLiteral("Number"),
                                      QStringLiteral("Text"), QStringLiteral("Encoding"),
                                      QStringLiteral("Parts"), QStringLiteral("Refused")});
    // The refused rows first: they are what the operator must look at.
    std::vector<personal::PlannedText> rows = plan.refusedRows();
    for (const personal::PlannedText &t : plan.preview()) {
        if (t.refusal.isEmpty())
            rows.push_back(t);
    }
    table->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const personal::PlannedText &t = rows[size_t(r)];
        const QStringList cells {QString::number(t.line),
                                 t.number,
                                 workfiles::shownText(t.text),
                                 personal::codingName(t.info.coding)
                                     + QStringLiteral(", %1 ch.").arg(t.info.units),
                                 QString::number(t.info.parts),
                                 t.refusal};
        for (int c = 0; c < cells.size(); ++c)
            table->setItem(r, c, new QTableWidgetItem(cells.at(c)));
    }
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    layout->addWidget(table);
    auto *close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setObjectName(QStringLiteral("buttonPreviewClose"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    layout->addWidget(close);
    dialog->resize(760, 420);
    dialog->show();
}

personal::SentTexts &frmMain::sentTexts()
{
    // One record a program session, as Sent.txt: replaced at its first message, added to after it.
    if (!m_sentTexts)
        m_sentTexts = std::make_unique<personal::SentTexts>(personal::sentTextsBeside(m_sentPath),
                                                            ledger::SentRecord::Mode::Replace);
    return *m_sentTexts;
}

} // namespace gui
