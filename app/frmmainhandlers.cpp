// The commands behind the window's controls; frmmain.cpp holds the start-up and the program's end.
#include "app/frmmain.h"

#include "app/dialogs.h"
#include "app/frmmainform.h"
#include "app/messageedit.h"
#include "app/reportsview.h"
#include "app/seams.h"
#include "app/windowsend.h"

#include "recipients/listjournal.h"
#include "recipients/personal/messageplan.h"
#include "recipients/numberlist.h"
#include "recipients/numberplan.h"
#include "recipients/ranges.h"
#include "recipients/runlock.h"
#include "recipients/sendledger.h"
#include "recipients/workingfiles.h"

#include "messaging/pdu/smspdu.h"
#include "messaging/device/resultline.h"
#include "messaging/run/receptionkeeper.h"
#include "messaging/modem/serialports.h"
#include "messaging/device/smsdevice.h"
#include "messaging/modem/smserrors.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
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
const char kListFilter[] = "Lists (*.txt *.csv *.tsv)|*.txt;*.csv;*.tsv";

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

    const SendChoices options = sendConfig()->options();
    // Held to the run's end: another window or command line may be sending from the same records.
    ledger::RunLocks locks;
    if (!readyToSend(options.report, &locks) || !planTexts())
        return sendRefused();
    // The devices judge the longest text before the run; each number's own comes with it.
    const sendrun::SendSettings settings = sendrun::makeSendSettings(
        ui->comboDevice->currentText(), ui->textLogfile->text(), speed,
        {sendrun::messageKindFor(options.multipart, options.flash),
         options.report ? sendrun::DeliveryReport::Requested : sendrun::DeliveryReport::NotRequested},
        m_textPlan->hasColumns() ? m_textPlan->longest().text : m_textPlan->singleText());
    m_reportRun = options.report;
    m_receptionFailureShown = false;
    if (m_keeper)
        m_keeper->takeOptOutNews(); // what earlier readings opted out is not this run's news
    m_optedOutDuringRun.clear();
    runSend(settings, locks);
    m_reportRun = false;
    reportsChanged();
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
    // Read before the list is touched; the run's end is told to the hooks whether or not reports come.
    QString hooksError;
    if (!openHooks(&hooksError)) {
        inform(hooksError + QStringLiteral("\n\nNothing was sent."));
        return false;
    }
    m_recordFailure = false;
    m_skippedBeforeRun = leaveOutOptedOut();
    if (m_skippedBeforeRun < 0)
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
    QString text = QStringLiteral("Total Characters in this Message: ") + QLatin1Char(' ')
                   + QString::number(ui->textMessage->messageLength())
                   + QStringLiteral(" / %1").arg(sendrun::kMessageLimit);
    // The limit is the message's as written; what goes out has the footer too.
    const QString withFooter = personal::withFooter(ui->textMessage->message(), footer());
    if (withFooter.size() != ui->textMessage->message().size())
        text += QStringLiteral(", with the footer %1").arg(MessageEdit::countedLength(withFooter));
    ui->MsgSize->setText(text);
}

void frmMain::updateEncoding()
{
    // With placeholders and a list with columns: the longest and shortest of the planned texts.
    const QString planned = plannedLengths();
    if (!planned.isEmpty()) {
        ui->MsgEncoding->setText(planned);
        ui->MsgEncoding->setToolTip(planned);
        return;
    }
    ui->MsgEncoding->setToolTip(QString());
    const pdu::TextInfo info = pdu::analyseText(personal::withFooter(ui->textMessage->message(), footer()));
    QString text = info.coding == pdu::Coding::Gsm7 ? QStringLiteral("GSM 7-bit") : QStringLiteral("Unicode");
    if (info.parts <= 1) {
        text += QStringLiteral(", 1 SMS");
    } else {
        text += QStringLiteral(", %1 SMS parts").arg(info.parts);
        const SendChoices options = m_sendConfig ? m_sendConfig->options() : SendChoices();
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
    dropColumnList();
}

void frmMain::onLoadList()
{
    const QString path = m_files->openFile(this, QString::fromLatin1(kListFilter));
    if (path.isEmpty())
        return;
    QString error;
    // A pipe or a device is refused by the reading below, never opened here.
    QFile head;
    if (workfiles::openRegularFile(head, path, nullptr)
        && personal::looksLikeColumns(path, head.read(64 * 1024))) {
        loadColumnList(path);
        return;
    }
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

} // namespace gui
