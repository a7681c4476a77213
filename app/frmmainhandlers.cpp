// The commands behind the window's controls; frmmain.cpp holds the start-up and the program's end.
#include "app/frmmain.h"

#include "app/dialogs.h"
#include "app/frmmainform.h"
#include "app/messageedit.h"
#include "app/reportsview.h"
#include "app/seams.h"
#include "app/windowsend.h"

#include "recipients/listjournal.h"
#include "recipients/numberlist.h"
#include "recipients/numberplan.h"
#include "recipients/ranges.h"
#include "recipients/runlock.h"
#include "recipients/sendledger.h"
#include "recipients/workingfiles.h"

#include "messaging/pdu/smspdu.h"
#include "messaging/resultline.h"
#include "messaging/run/receptionkeeper.h"
#include "messaging/sendloop.h"
#include "messaging/serialports.h"
#include "messaging/smsdevice.h"
#include "messaging/smserrors.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>

#include <utility>

namespace gui {

namespace {

const char kTextFilter[] = "Text Files (*.txt)|*.txt";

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
    if (kind == QLatin1String("left alone"))
        return QStringLiteral("Left alone: %1").arg(f.value(1));
    return QStringLiteral("Unreadable message: %1").arg(f.value(1));
}

// "Read 3 messages from SM: 1 report, 2 new replies, 0 opt-outs", from what the keeper said.
QString readingSummary(int read, const QString &storage, const QStringList &said)
{
    int reports = 0, replies = 0, optOuts = 0;
    for (const QString &line : said) {
        reports += line.startsWith(QLatin1String("report\t"));
        replies += line.startsWith(QLatin1String("reply\t"));
        optOuts += line.startsWith(QLatin1String("opt-out\t"));
    }
    return QStringLiteral("Read %1 from %2: %3, %4, %5")
        .arg(counted(read, "message", "messages"), storage, counted(reports, "report", "reports"),
             counted(replies, "new reply", "new replies"), counted(optOuts, "opt-out", "opt-outs"));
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

void frmMain::onSend()
{
    ui->Command1->setFocus();
    ui->buttonSend->setEnabled(false);

    int speed = 0;
    const bool defaultSpeed = ui->comboSpeed->currentIndex() == 0
                              && ui->comboSpeed->currentText() == ui->comboSpeed->itemText(0);
    if (!defaultSpeed && !speedFromText(ui->comboSpeed->currentText(), &speed))
        return sendRefused();

    if (!m_ledgerReady) {
        inform(m_ledgerProblem);
        return sendRefused();
    }

    const SendOptions options = sendConfig()->options();
    const sendrun::SendSettings settings = sendrun::makeSendSettings(
        ui->comboDevice->currentText(), ui->textLogfile->text(), speed,
        {sendrun::messageKindFor(options.multipart, options.flash),
         options.report ? sendrun::DeliveryReport::Requested : sendrun::DeliveryReport::NotRequested},
        ui->textMessage->message());

    // Held to the run's end: another window or command line may be sending from the same records.
    ledger::RunLocks locks;
    if (!readyToSend(options.report, &locks))
        return sendRefused();
    m_reportRun = options.report;
    m_receptionFailureShown = false;
    m_optOutNews = false;
    m_optedOutDuringRun.clear();
    if (poolChosen() || gatewayChosen()) {
        if (poolChosen())
            runPoolSend(settings, locks);
        else
            runGatewaySend(settings);
        m_reportRun = false;
        reportsChanged();
        ui->buttonSend->setEnabled(true);
        emit sendFinished();
        if (m_quitRequested)
            endProgram();
        return;
    }
    WindowSendHost host(*this);
    WindowSendQueue queue(*this);
    const sendrun::RunOutcome outcome =
        sendrun::runSend(*objGsmOut, *objGsmIn, *objConstants, settings, queue, host);
    closeReceiving({objGsmOut}, outcome.sent);
    m_reportRun = false;
    reportsChanged();
    if (!queue.unconfirmed().isEmpty())
        askAboutInFlight(
            QStringLiteral("The device took the message for %1 but did not confirm it, so it may "
                           "have been sent.")
                .arg(workfiles::quoteEntry(queue.unconfirmed())));

    ui->buttonSend->setEnabled(true);
    emit sendFinished();
    if (m_quitRequested)
        endProgram();
}

void frmMain::sendRefused()
{
    ui->buttonSend->setEnabled(true);
    emit sendFinished();
}

bool frmMain::readyToSend(bool report, ledger::RunLocks *locks)
{
    if (!lockForRun(locks))
        return false;
    m_recordFailure = false;
    if (leaveOutOptedOut() < 0)
        return false;
    // A message sent unrecorded could never have its report matched: no record, no run.
    QString keeperError;
    bool settingsFault = false;
    if (report && !openKeeper(&keeperError, &settingsFault)) {
        // A settings file's error names the file itself.
        inform((settingsFault ? QStringLiteral("%1\n\nNothing was sent.")
                              : QStringLiteral("The delivery record cannot be read: %1\n\nNothing was sent."))
                   .arg(keeperError));
        return false;
    }
    return true;
}

bool frmMain::lockForRun(ledger::RunLocks *locks)
{
    QString error;
    bool ok = locks->lockFile(m_sentPath, QStringLiteral("the sent record"), &error)
              && locks->lockFile(ledger::snapshotPath(m_dataDir), QStringLiteral("the sending list"), &error);
    const QString device = ui->comboDevice->currentText();
    if (ok && !poolChosen() && !gatewayChosen() && device != sms::demoDeviceName())
        ok = locks->lockPort(device, &error);
    if (!ok) {
        ui->textResult->setText(QStringLiteral("Nothing was sent: another run is using the same records or "
                                               "device."));
        inform(error);
    }
    return ok;
}

void frmMain::onPincode()
{
    // Each modem of the pool has its PIN in the pool file: nothing to ask.
    if (poolChosen()) {
        ui->buttonPincode->setEnabled(false);
        submitPoolPins();
        ui->buttonPincode->setEnabled(true);
        return;
    }
    if (!m_pin)
        m_pin = new DialogPincode(this);
    m_pin->exec();
    if (!m_pin->EnterPin)
        return;

    int speed = 0;
    if (!speedFromText(ui->comboSpeed->currentText(), &speed))
        return;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    ui->buttonPincode->setEnabled(false);
    objGsmOut->SetLogFile(ui->textLogfile->text());
    objGsmOut->SetDevice(ui->comboDevice->currentText());
    objGsmOut->SetDeviceSpeed(speed);
    const QString pin = m_pin->textPin->text();
    waitForDevice(*objGsmOut, [this, &pin] { objGsmOut->BeginSubmitPin(pin); });
    GetResult(true);
    QApplication::restoreOverrideCursor();
    ui->buttonPincode->setEnabled(true);
}

void frmMain::onSendOptions()
{
    SendConfig *dialog = sendConfig();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void frmMain::onRecvOptions()
{
    RecvConfig *dialog = recvConfig();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void frmMain::onLoadMessage()
{
    const QString path = m_files->openFile(this, QString::fromLatin1(kTextFilter));
    if (path.isEmpty())
        return; // cancelled: the message stays as it was
    QString message, error;
    // A file the operator picked and we cannot read is said so; the message stays as it was.
    if (!workfiles::WorkingFiles::readMessageAt(path, &message, &error)) {
        inform(error);
        return;
    }
    ui->textMessage->setMessage(message);
}

void frmMain::updateCounter()
{
    // One blank stands where a sign would: two blanks follow the colon.
    ui->MsgSize->setText(QStringLiteral("Total Characters in this Message: ") + QLatin1Char(' ')
                         + QString::number(ui->textMessage->messageLength())
                         + QStringLiteral(" / %1").arg(sendrun::kMessageLimit));
}

void frmMain::updateEncoding()
{
    const pdu::TextInfo info = pdu::analyseText(ui->textMessage->message());
    QString text = info.coding == pdu::Coding::Gsm7 ? QStringLiteral("GSM 7-bit") : QStringLiteral("Unicode");
    if (info.parts <= 1) {
        text += QStringLiteral(", 1 SMS");
    } else {
        text += QStringLiteral(", %1 SMS parts").arg(info.parts);
        const SendOptions options = m_sendConfig ? m_sendConfig->options() : SendOptions();
        if (!options.multipart && !options.flash)
            text += QStringLiteral(": allow multipart messages");
    }
    ui->MsgEncoding->setText(text);
}

void frmMain::onServiceChosen()
{
    m_notSent->clear();
}

void frmMain::onCodeChosen()
{
    const int service = plan::serviceIndexForCode(ui->mobCode->currentText());
    if (service < 0)
        return;
    // A new service counts as choosing it, and so empties the sending list.
    if (service != ui->cmbService->currentIndex()) {
        ui->cmbService->setCurrentIndex(service);
        onServiceChosen();
    }
}

void frmMain::onSeriesChosen()
{
    // A block needs a network code: a series alone would give seven-digit entries.
    if (ui->mobCode->currentIndex() < 0)
        return;
    plan::NumDatabase(*m_notSent, ui->mobCode->currentText() + ui->numSeries->currentText());
}

void frmMain::onAddRange()
{
    QString message;
    if (!ranges::addRange(*m_notSent, ui->Range1->text(), ui->Range2->text(), &message))
        inform(message);
}

void frmMain::onRemove()
{
    const QModelIndexList selected = ui->listNotSent->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        inform(QStringLiteral("Please select Number to Remove"));
        return;
    }
    m_notSent->removeAt(selected.first().row());
}

void frmMain::onRemoveAll()
{
    if (m_notSent->count() > 0)
        m_notSent->clear();
}

void frmMain::onLoadList()
{
    const QString path = m_files->openFile(this, QString::fromLatin1(kTextFilter));
    if (path.isEmpty())
        return;
    QString error;
    if (!workfiles::WorkingFiles::readListInto(path, *m_notSent, &error))
        inform(error);
}

void frmMain::onSaveList()
{
    const QString path = m_files->saveFile(this, QString::fromLatin1(kTextFilter), QStringLiteral("txt"));
    if (path.isEmpty())
        return;
    QString error;
    if (!workfiles::WorkingFiles::SaveListAs(path, *m_notSent, &error))
        inform(error);
}

void frmMain::onView()
{
    const QString path = ui->textLogfile->text();
    if (!FileExists(path))
        return;
    // Without a viewer set up for it the desktop refuses quietly; the operator would see nothing.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        inform(QStringLiteral("No program is set up on this computer to show the log file:\n%1\n\n"
                              "Open it with a text editor.")
                   .arg(QDir::toNativeSeparators(path)));
}

// ---------------------------------------------------------------- reports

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

bool frmMain::openKeeper(QString *error, bool *settingsFault)
{
    if (m_keeper)
        return true;
    auto keeper = std::make_unique<sendrun::ReceptionKeeper>(m_dataDir, m_sentPath);
    sendrun::ReceptionKeeper::OpenFailure failure = sendrun::ReceptionKeeper::OpenFailure::None;
    if (!keeper->open(error, &failure)) {
        if (settingsFault)
            *settingsFault = failure == sendrun::ReceptionKeeper::OpenFailure::Settings;
        return false;
    }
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
    for (const QString &s : std::as_const(said))
        m_optOutNews = m_optOutNews || s.startsWith(QLatin1String("opt-out\t"));
    if (!said.isEmpty())
        ui->labelReportsStatus->setText(saidInWords(said.last()));
    reportsChanged();
}

void frmMain::closeReceiving(const QList<GsmOut *> &modems, int sent)
{
    QStringList lines;
    // Only a run that sent something has reports still to come.
    if (m_reportRun && sent > 0) {
        GsmIn in;
        for (GsmOut *out : modems) {
            const QString line = sendrun::keepReportsForLater(*out, in);
            if (!line.isEmpty())
                lines.append(QStringLiteral("%1 would not keep delivery reports in its memory (%2); reports "
                                            "that come after this run are lost on this modem.")
                                 .arg(out->deviceName(), line));
        }
    }
    const QStringList optedOut = std::exchange(m_optedOutDuringRun, {});
    m_optOutNews = false;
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

void frmMain::onReadMessages()
{
    if (bSending) {
        ui->labelReportsStatus->setText(QStringLiteral("Messages are read once the run has ended."));
        return;
    }
    if (poolChosen() || gatewayChosen()) {
        ui->labelReportsStatus->setText(
            QStringLiteral("Messages are read from a modem only: choose one in the "
                           "Device list of the Messaging tab."));
        return;
    }
    RecvConfig *options = recvConfig();
    QString storage;
    if (!storageFrom(options->comboStore->currentText(), &storage)) {
        inform(
            QStringLiteral("The message storage %1 is none of SM, ME and MT: choose one in Receive options.")
                .arg(workfiles::quoteEntry(options->comboStore->currentText())));
        return;
    }
    const bool deleteAfter = options->checkDelete->isChecked();
    int speed = 0;
    if (!speedFromText(ui->comboSpeed->currentText(), &speed))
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
