// The window's reading of what comes back: the Reports tab, replies and reports kept during and after a
// run, and "Read messages".
#include "app/frmmain.h"

#include "app/dialogs.h"
#include "app/frmmainform.h"
#include "app/optoutdialog.h"
#include "app/reportsview.h"
#include "app/seams.h"

#include "recipients/runlock.h"
#include "recipients/workingfiles.h"

#include "messaging/device/smsdevice.h"
#include "messaging/hooks/hookrunner.h"
#include "messaging/modem/serialports.h"
#include "messaging/modem/smserrors.h"
#include "messaging/run/receptionkeeper.h"
#include "messaging/run/replysender.h"
#include "messaging/run/sendhost.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include <utility>

namespace gui {

namespace {

// How many of the latest reports and replies the Reports tab lists.
constexpr int kLatestRows = 500;
// During a run the record is read again after each change until it holds this many lines and rows;
// beyond, after one change in every so many of them, so that reading stays a small part of a run.
constexpr int kRowsPerLiveRefresh = 10000;

QString counted(int n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// The keeper's line for the operator ("report<TAB>number<TAB>status<TAB>words", ...) in words.
QString saidInWords(const QString &line)
{
    const QStringList f = line.split(QLatin1Char('\t'));
    const QString kind = f.value(0);
    if (kind == QLatin1String("report"))
        return QStringLiteral("Report on %1: %2 (%3)").arg(f.value(1), f.value(2), f.value(3));
    if (kind == QLatin1String("reply"))
        return QStringLiteral("Reply from %1: %2").arg(f.value(1), f.value(2));
    if (kind == QLatin1String("opt-out"))
        return QStringLiteral("%1 opted out").arg(f.value(1));
    if (kind == QLatin1String("opt-in"))
        return QStringLiteral("%1 opted in again").arg(f.value(1));
    if (kind == QLatin1String("help"))
        return QStringLiteral("%1 asked for help").arg(f.value(1));
    if (kind == QLatin1String("no change"))
        return QStringLiteral("%1 stays opted out: %2").arg(f.value(1), f.value(2));
    if (kind == QLatin1String("replied"))
        return QStringLiteral("Answered %1 (%2)").arg(f.value(1), f.value(2));
    if (kind == QLatin1String("no reply"))
        return QStringLiteral("No answer to %1: %2").arg(f.value(1), f.value(2));
    if (kind == QLatin1String("left alone"))
        return QStringLiteral("Left alone: %1").arg(f.value(1));
    return QStringLiteral("Unreadable message: %1").arg(f.value(1));
}

// "Read 3 messages from SM: 1 report, 2 new replies, 0 opt-outs", from what the keeper said.
QString readingSummary(int read, const QString &storage, const QStringList &said)
{
    int reports = 0, replies = 0, optOuts = 0, answers = 0;
    for (const QString &line : said) {
        reports += line.startsWith(QLatin1String("report\t"));
        replies += line.startsWith(QLatin1String("reply\t"));
        optOuts += line.startsWith(QLatin1String("opt-out\t"));
        answers += line.startsWith(QLatin1String("replied\t"));
    }
    QString summary = QStringLiteral("Read %1 from %2: %3, %4, %5")
                          .arg(counted(read, "message", "messages"), storage,
                               counted(reports, "report", "reports"),
                               counted(replies, "new reply", "new replies"),
                               counted(optOuts, "opt-out", "opt-outs"));
    if (answers > 0)
        summary += QStringLiteral(", %1 sent back").arg(counted(answers, "answer", "answers"));
    return summary;
}

// "SM - SIM Memory" (or "sm" typed by hand) to the storage the modem is asked for; only the three
// the receive options offer reach the modem's commands.
bool storageFrom(const QString &choice, QString *storage)
{
    const QString head = choice.trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
    if (head != QLatin1String("SM") && head != QLatin1String("ME") && head != QLatin1String("MT"))
        return false;
    *storage = head;
    return true;
}

} // namespace

bool frmMain::reportsShown() const
{
    return ui->SSTab1->currentWidget()->isAncestorOf(ui->tableReports);
}

bool frmMain::refreshReports()
{
    m_reportsStale = false;
    m_changesSinceRefresh = 0;
    ReportsSummary summary;
    QString error;
    if (!readReportsSummary(m_dataDir, m_sentPath, kLatestRows, &summary, &error)) {
        // The counts stay as they were read last; the reason is what the operator needs.
        ui->labelReportsStatus->setText(error);
        return false;
    }
    ui->labelSentCount->setText(QStringLiteral("Sent: %1").arg(summary.sent));
    ui->labelDeliveredCount->setText(QStringLiteral("Delivered: %1").arg(summary.delivered));
    ui->labelFailedCount->setText(QStringLiteral("Failed: %1").arg(summary.failed));
    ui->labelPendingCount->setText(QStringLiteral("Pending: %1").arg(summary.pending));
    ui->labelOptOutCount->setText(QStringLiteral("Opted out: %1").arg(summary.optedOut));
    m_reportsRowsRead = summary.recordRows;
    m_reports->setRows(std::move(summary.latest));
    return true;
}

void frmMain::reportsChanged()
{
    m_reportsStale = true;
    if (!reportsShown())
        return;
    if (bSending && ++m_changesSinceRefresh < m_reportsRowsRead / kRowsPerLiveRefresh)
        return;
    refreshReports();
}

bool frmMain::openHooks(QString *error)
{
    if (m_hooks)
        return true;
    auto hooks = std::make_unique<hooks::HookRunner>();
    if (!hooks->load(m_dataDir, error))
        return false;
    connect(hooks.get(), &hooks::HookRunner::said, this, [this](const QString &line) {
        ui->labelReportsStatus->setText(QStringLiteral("Hook: %1").arg(line));
    });
    m_hooks = std::move(hooks);
    return true;
}

bool frmMain::openKeeper(QString *error, bool *settingsFault)
{
    if (m_keeper)
        return true;
    if (!openHooks(error)) {
        if (settingsFault)
            *settingsFault = true;
        return false;
    }
    auto keeper = std::make_unique<sendrun::ReceptionKeeper>(m_dataDir, m_sentPath);
    sendrun::ReceptionKeeper::OpenFailure failure = sendrun::ReceptionKeeper::OpenFailure::None;
    if (!keeper->open(error, &failure)) {
        if (settingsFault)
            *settingsFault = failure == sendrun::ReceptionKeeper::OpenFailure::Settings;
        return false;
    }
    keeper->setHooks(m_hooks.get());
    m_keeper = std::move(keeper);
    return true;
}

void frmMain::receptionProblem(const QString &error)
{
    ui->labelReportsStatus->setText(QStringLiteral("Not recorded: %1").arg(error));
    // Once a run: every further message would say the same.
    if (m_receptionFailureShown)
        return;
    m_receptionFailureShown = true;
    m_boxes->notify(this, QStringLiteral("A delivery report or reply could not be recorded: %1").arg(error),
                    QString::fromLatin1(kAppTitle));
}

void frmMain::keepSent(const QString &entry, const QString &device, const QList<int> &references)
{
    if (!m_reportRun || !m_keeper)
        return;
    QString error;
    if (!m_keeper->noteSent(entry, device, references, &error))
        receptionProblem(error);
    reportsChanged();
}

void frmMain::keepIncoming(const QString &device, const QList<sms::Incoming> &items)
{
    QString error;
    // Replies count in every run: one that stops its number takes it off the rest of the list.
    if (!openKeeper(&error)) {
        receptionProblem(error);
        return;
    }
    QStringList said;
    for (const sms::Incoming &in : items) {
        if (!m_keeper->handle(device, in, &said, &error))
            receptionProblem(error);
    }
    showReceived(said);
}

void frmMain::showReceived(const QStringList &said)
{
    if (!said.isEmpty())
        ui->labelReportsStatus->setText(saidInWords(said.last()));
    reportsChanged();
}

void frmMain::showOptOuts()
{
    if (m_optOutDialog) {
        m_optOutDialog->raise();
        m_optOutDialog->activateWindow();
        return;
    }
    // A run going on reads the list again, so that a number added now is not sent to.
    auto *dialog = new OptOutDialog(
        m_dataDir, m_boxes,
        [this] {
            QString error;
            if (m_keeper && !m_keeper->reloadOptOut(&error))
                receptionProblem(error);
            reportsChanged();
        },
        this);
    // The operator's changes go to the hooks as a reply's do; a refused hooks.ini is said where it stops reading and sending.
    QString hookError;
    if (openHooks(&hookError)) {
        dialog->model()->setChangeNote([this](bool out, const QStringList &numbers, const QString &why) {
            for (const QString &n : numbers)
                m_hooks->fire(out ? hooks::Event::OptOut : hooks::Event::OptIn,
                              {{QStringLiteral("NUMBER"), n}, {QStringLiteral("REASON"), why}});
        });
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_optOutDialog = dialog;
    dialog->open();
}

void frmMain::closeReceiving(const QList<GsmOut *> &modems, int sent)
{
    QStringList lines;
    // Only a run that sent something has reports still to come.
    if (m_reportRun && sent > 0)
        lines = sendrun::keepReportsForLater(modems);
    const QStringList optedOut = std::exchange(m_optedOutDuringRun, {});
    if (m_keeper)
        m_keeper->takeOptOutNews();
    if (!optedOut.isEmpty())
        lines.append(QStringLiteral("%1 %2 opted out during the run and left the sending list unsent: %3")
                         .arg(optedOut.size())
                         .arg(optedOut.size() == 1 ? QStringLiteral("number") : QStringLiteral("numbers"))
                         .arg(optedOut.join(QStringLiteral(", "))));
    if (!lines.isEmpty())
        m_boxes->notify(this, lines.join(QLatin1Char('\n')), QString::fromLatin1(kAppTitle));
}

void frmMain::readReportsAnnounced(const QString &listed, bool deleteAfter,
                                   const std::function<bool(const sms::Incoming &)> &record,
                                   QList<sms::Incoming> *items)
{
    // A run's last reports are kept in the modem's memory, announced by +CDSI: read where they are when
    // the memory just listed is another one.
    const int n = int(items->size());
    for (int i = 0; i < n; ++i) {
        const sms::Incoming notice = items->at(i);
        const QString where = QString::fromLatin1(notice.storage);
        const bool listedThere = where == listed
                                 || (listed == QLatin1String("MT")
                                     && (where == QLatin1String("SM") || where == QLatin1String("ME")));
        if (notice.kind != sms::Incoming::Kind::ReportNotice || listedThere)
            continue;
        sms::Incoming read;
        objGsmOut->ReadStoredAt(where, notice.index, deleteAfter, &read, record);
        if (read.index >= 0)
            items->append(read);
    }
}

bool frmMain::lockForReading(ledger::RunLocks *locks)
{
    // Another program's run on this modem, or on these records, must not have them read from under it.
    QString error;
    const QString device = ui->comboDevice->currentText();
    if ((device == sms::demoDeviceName() || locks->lockPort(device, &error))
        && locks->lockFile(m_sentPath, QStringLiteral("the sent record"), &error))
        return true;
    ui->labelReportsStatus->setText(QStringLiteral("Nothing was read: another run is using the modem or the "
                                                   "records."));
    inform(error);
    return false;
}

bool frmMain::readingChoices(QString *storage, bool *deleteAfter, int *speed)
{
    if (bSending) {
        ui->labelReportsStatus->setText(QStringLiteral("Messages are read once the run has ended."));
        return false;
    }
    if (poolChosen() || gatewayChosen()) {
        ui->labelReportsStatus->setText(
            QStringLiteral("Messages are read from a modem only: choose one in the "
                           "Device list of the Messaging tab."));
        return false;
    }
    RecvConfig *options = recvConfig();
    if (!storageFrom(options->comboStore->currentText(), storage)) {
        inform(
            QStringLiteral("The message storage %1 is none of SM, ME and MT: choose one in Receive options.")
                .arg(workfiles::quoteEntry(options->comboStore->currentText())));
        return false;
    }
    *deleteAfter = options->checkDelete->isChecked();
    return speedFromText(ui->comboSpeed->currentText(), speed);
}

void frmMain::onReadMessages()
{
    QString storage;
    bool deleteAfter = false;
    int speed = 0;
    if (!readingChoices(&storage, &deleteAfter, &speed))
        return;
    QString error;
    if (!openKeeper(&error)) {
        inform(error);
        return;
    }
    ledger::RunLocks locks;
    if (!lockForReading(&locks))
        return;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    ui->buttonReadMessages->setEnabled(false);
    ui->labelReportsStatus->setText(QStringLiteral("Reading %1...").arg(storage));
    ui->labelReportsStatus->repaint();
    objGsmOut->SetLogFile(ui->textLogfile->text());
    objGsmOut->SetDevice(ui->comboDevice->currentText());
    objGsmOut->SetDeviceSpeed(speed);
    QStringList said;
    QStringList notRecorded;
    // Recorded while the memory is read, so that a message leaves the modem only once it is on the disk.
    const sms::KeepStored record = sendrun::recordingWith(*m_keeper, objGsmOut->deviceName(), &said,
                                                          &notRecorded);
    QList<sms::Incoming> items;
    objGsmOut->ReadStored(storage, deleteAfter, &items, record);
    const int code = GetResult(true);
    // Reports routed straight to us since the last send (a run's last ones) came in during the reading.
    for (const sms::Incoming &in : objGsmOut->TakeIncoming()) {
        if (!in.isNotice())
            record(in); // what a notice announces is in the storage, read above or by the next reading
        items << in;
    }
    readReportsAnnounced(storage, deleteAfter, record, &items);
    if (!m_keeper->settleParts(&said, &error))
        notRecorded << error;
    // The replies keywords.ini asks for go back through the modem just read.
    if (!sendrun::replyThroughModem(*m_keeper, *objGsmOut, objGsmOut->deviceName(),
                                    sendrun::modemOnPort(objGsmOut->deviceName(), m_dataDir), m_dataDir,
                                    &said, &error)
        || !sendrun::recordUnsentReplies(*m_keeper, QStringLiteral("the device it came through is not open"),
                                         &said, &error))
        notRecorded << error;
    int read = 0;
    int deleted = 0;
    for (const sms::Incoming &in : std::as_const(items)) {
        read += !in.isNotice() && in.kind != sms::Incoming::Kind::OwnMessage;
        deleted += in.deleted;
    }
    QApplication::restoreOverrideCursor();
    ui->buttonReadMessages->setEnabled(true);

    QString status = readingSummary(read, storage, said);
    if (deleteAfter)
        status += QStringLiteral(", %1 deleted").arg(deleted);
    if (!sms::isSuccess(code))
        status += QStringLiteral("; the modem said %1").arg(ui->textResult->text());
    if (!refreshReports())
        status += QStringLiteral("; ") + ui->labelReportsStatus->text();
    ui->labelReportsStatus->setText(status);
    if (!notRecorded.isEmpty())
        inform(
            QStringLiteral("%1 could not be recorded: %2")
                .arg(counted(int(notRecorded.size()), "message read", "messages read"), notRecorded.first()));
}

} // namespace gui
