// The window's start-up, its key preview and the program's end; the commands behind the controls
// are in frmmainhandlers.cpp.
#include "app/frmmain.h"

#include "app/optoutdialog.h"

#include "app/dialogs.h"
#include "app/frmmainform.h"
#include "app/messageedit.h"
#include "app/reportsview.h"
#include "app/seams.h"
#include "app/twips.h"

#include "recipients/numberlist.h"
#include "recipients/numberplan.h"
#include "recipients/personal/messageplan.h"
#include "recipients/personal/senttexts.h"
#include "recipients/sendledger.h"
#include "recipients/workingfiles.h"

#include "messaging/modem/stablenames.h"
#include "messaging/device/resultline.h"
#include "messaging/device/smsdevice.h"
#include "messaging/hooks/hookrunner.h"
#include "messaging/run/gatewaylane.h"
#include "messaging/run/receptionkeeper.h"
#include "messaging/run/sendsettings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>

// The demo samples live in the library; a static library must register them itself.
static void initDemoResources()
{
    Q_INIT_RESOURCE(demo);
}

namespace gui {

const char *const frmMain::kCaption = "Brenvik SMS Center v.3.5";
const char *const frmMain::kTrayTip = "Brenvik SMS Center";

namespace {

const char kWebAddress[] = "https://www.brenvik.example/";

} // namespace

std::unique_ptr<frmMain> frmMain::create(const WindowOptions &options, QString *errorText)
{
    std::unique_ptr<frmMain> w(new frmMain(options));
    if (!w->startUp(errorText))
        return nullptr;
    return w;
}

frmMain::frmMain(const WindowOptions &options)
    : QWidget(nullptr), ui(std::make_unique<frmMainForm>()), m_options(options)
{
    setObjectName(QStringLiteral("frmMain"));
    initDemoResources();
    m_boxes = options.messageBoxes ? options.messageBoxes : std::make_shared<MessageBoxes>();
    m_files = options.fileDialogs ? options.fileDialogs : std::make_shared<FileDialogs>();
    m_tray = options.trayFactory ? options.trayFactory() : std::make_unique<SystemTray>();
    connect(m_tray.get(), &TrayPort::restoreRequested, this, &frmMain::onTrayRestore);
    m_icon = programIcon();

    setWindowTitle(QString::fromLatin1(kCaption)
                   + (options.demo ? QStringLiteral(" (demo modem)") : QString()));
    setWindowIcon(m_icon);
    // Fixed border with the close box only: Minimize is the button in the window.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);

    m_notSent = new NumberListModel(this);
    m_sent = new NumberListModel(this);
    ui->setupUi(this);
    ui->listNotSent->setModel(m_notSent);
    ui->listSent->setModel(m_sent);
    m_reports = new ReportsModel(this);
    ui->tableReports->setModel(m_reports);
    const int widths[] = {1950, 900, 1650, 1050}; // time, kind, number, status; the text takes the rest
    for (int column = 0; column < int(std::size(widths)); ++column)
        ui->tableReports->horizontalHeader()->resizeSection(column, px(widths[column]));
    ui->Picture1->setPixmap(m_icon.pixmap(px(540), px(540)));
    setupModemsView();
    connectControls();
    // The encoding line needs its first text before captions are fitted to their places.
    updateEncoding();
    fitCaptions(this);
    qApp->installEventFilter(this);
}

frmMain::~frmMain()
{
    qApp->removeEventFilter(this);
    if (m_sendConfig)
        delete m_sendConfig.data();
    if (m_recvConfig)
        delete m_recvConfig.data();
    if (m_tray)
        m_tray->removeIcon();
}

void frmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_pagesAligned) {
        m_pagesAligned = true;
        ui->alignTabPages();
    }
}

void frmMain::connectControls()
{
    connect(ui->buttonSend, &QPushButton::clicked, this, &frmMain::onSend);
    connect(ui->cmdExit, &QPushButton::clicked, this, &frmMain::onExit);
    connect(ui->buttonPincode, &QPushButton::clicked, this, &frmMain::onPincode);
    connect(ui->buttonSendOptions, &QPushButton::clicked, this, &frmMain::onSendOptions);
    connect(ui->Command8, &QPushButton::clicked, this, &frmMain::onLoadMessage);
    connect(ui->cmbService, qOverload<int>(&QComboBox::activated), this, &frmMain::onServiceChosen);
    connect(ui->mobCode, qOverload<int>(&QComboBox::activated), this, &frmMain::onCodeChosen);
    connect(ui->numSeries, qOverload<int>(&QComboBox::activated), this, &frmMain::onSeriesChosen);
    connect(ui->cmdAddList, &QPushButton::clicked, this, &frmMain::onAddRange);
    connect(ui->Command7, &QPushButton::clicked, this, &frmMain::onRemove);
    connect(ui->Command4, &QPushButton::clicked, this, &frmMain::onRemoveAll);
    connect(ui->Command5, &QPushButton::clicked, this, &frmMain::onLoadList);
    connect(ui->Command6, &QPushButton::clicked, this, &frmMain::onSaveList);
    connect(ui->Command1, &QPushButton::clicked, this, &frmMain::minimize_to_tray);
    connect(ui->buttonView, &QPushButton::clicked, this, &frmMain::onView);
    connect(ui->buttonRecvOptions, &QPushButton::clicked, this, &frmMain::onRecvOptions);
    connect(ui->buttonReadMessages, &QPushButton::clicked, this, &frmMain::onReadMessages);
    makeActivatable(ui->labelOptOutCount, [this] { showOptOuts(); });
    ui->labelOptOutCount->setToolTip(
        QStringLiteral("Click to see, search, add and remove the numbers on the opt-out list"));
    connect(ui->SSTab1, &QTabWidget::currentChanged, this, [this] {
        if (m_reportsStale && reportsShown())
            refreshReports();
    });
    connect(ui->comboFields, qOverload<int>(&QComboBox::activated), this, &frmMain::onInsertField);
    connect(ui->buttonPreview, &QPushButton::clicked, this, &frmMain::onPreview);
    connect(ui->textMessage, &MessageEdit::messageChanged, this, [this] {
        updateCounter();
        updateEncoding();
    });
}

// ---------------------------------------------------------------- start-up

bool frmMain::startUp(QString *errorText)
{
    bSending = false;
    m_dataDir = m_options.dataDir.isEmpty() ? workfiles::readyDataDir({}, errorText) : m_options.dataDir;
    if (m_dataDir.isEmpty())
        return false;
    m_sentPath = m_options.sentRecordPath.isEmpty() ? QStringLiteral("Sent.txt") : m_options.sentRecordPath;
    if (m_options.demo)
        prepareDemoFolder();
    ui->LabelDataDir->setText(QStringLiteral("Data folder: %1").arg(QDir::toNativeSeparators(m_dataDir)));
    ui->labelRecordPath->setText(
        QStringLiteral("Delivery record: %1")
            .arg(QDir::toNativeSeparators(sendrun::deliveryRecordBeside(m_sentPath))));
    if (!createDeviceObjects(errorText))
        return false;
    fillConnectionControls();
    SetDefaultLogFile();
    centreOnScreen();
    ItemToRemove = 0;
    loadPlan();
    restoreWorkingFiles();
    restoreColumnList();
    {
        // The footer counts in the message's lengths from the start; a damaged file is said by the dialog.
        WindowTimeSettings remembered;
        QString ignored;
        if (readWindowSettings(m_dataDir, &remembered, &ignored))
            m_savedFooter = remembered.footer;
    }
    updateEncoding();
    ui->SSTab1->setCurrentIndex(0);
    return true;
}

bool frmMain::createDeviceObjects(QString *errorText)
{
    sms::DeviceFailure failure;
    if (!sms::createDeviceObjects(&m_device, &failure, m_options.objectFactory)) {
        *errorText = failure.kind == sms::DeviceFailure::Kind::NotCreated
                         ? QStringLiteral("Error %1: %2").arg(failure.number).arg(failure.description)
                         : QStringLiteral("The SMS device component gave objects of the wrong kind.");
        return false;
    }
    objGsmOut = m_device.out.get();
    objGsmIn = m_device.in.get();
    objConstants = m_device.constants.get();
    if (m_options.deviceLister)
        objGsmOut->setDeviceLister(m_options.deviceLister);
    objGsmOut->setDemoOffered(m_options.demo);
    // The log is the operator's record of what the modem said: one that stops is said once.
    connect(objGsmOut, &GsmOut::logFileOff, this, [this](const QString &path, const QString &reason) {
        m_boxes->notify(
            this, QStringLiteral("The modem log is off: %1: %2").arg(QDir::toNativeSeparators(path), reason),
            QString::fromLatin1(kAppTitle));
    });
    if (m_options.deviceWaitMs > 0)
        objGsmOut->setTimeouts(m_options.deviceWaitMs, m_options.deviceWaitMs, m_options.deviceWaitMs);
    return true;
}

void frmMain::fillConnectionControls()
{
    // Device list: the modem pool and the gateway when there are any, the component's devices, then the
    // serial ports.
    m_poolEntry = poolEntryText();
    if (!m_poolEntry.isEmpty())
        ui->comboDevice->addItem(m_poolEntry);
    m_gatewayEntry = gatewayEntryText();
    if (!m_gatewayEntry.isEmpty())
        ui->comboDevice->addItem(m_gatewayEntry);
    const int n = objGsmOut->GetDeviceCount();
    for (int i = 0; i < n; ++i) {
        const QString device = objGsmOut->GetDevice(i);
        ui->comboDevice->addItem(device);
        // Its stable name beside it: chosen, the run finds the modem should it come back as another ttyUSB.
        const QString stable = sms::stableNameFor(device);
        if (stable != device)
            ui->comboDevice->addItem(stable);
    }
    for (int i = 1; i <= 8; ++i)
        ui->comboDevice->addItem(QStringLiteral("COM%1").arg(i));
    ui->comboDevice->setCurrentIndex(0);

    ui->comboSpeed->addItems({QStringLiteral("Default"), QStringLiteral("1200"), QStringLiteral("2400"),
                              QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                              QStringLiteral("57600"), QStringLiteral("115200")});
    ui->comboSpeed->setCurrentIndex(0);
    // A pool's modems have their speeds in its file; a gateway has none.
    const auto speedMeansSomething = [this] { ui->comboSpeed->setEnabled(!poolChosen() && !gatewayChosen()); };
    connect(ui->comboDevice, &QComboBox::currentTextChanged, this, speedMeansSomething);
    speedMeansSomething();
}

void frmMain::centreOnScreen()
{
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->geometry();
        const QSize outer = frameGeometry().size();
        move(avail.x() + (avail.width() - outer.width()) / 2,
             avail.y() + (avail.height() - outer.height()) / 2);
    }
}

void frmMain::loadPlan()
{
    ui->cmbService->addItems(plan::serviceNames());
    ui->cmbService->setCurrentIndex(-1);

    // The plan files: each failure is reported on its own and start-up goes on.
    QStringList codes, series;
    QString failure;
    const bool codesRead = plan::loadMobileCodes(m_dataDir, &codes, &failure);
    ui->mobCode->addItems(codes);
    if (!codesRead)
        inform(failure);
    const bool seriesRead = plan::loadSeries(m_dataDir, &series, &failure);
    ui->numSeries->addItems(series);
    if (!seriesRead)
        inform(failure);
    if (!plan::loadSettings(m_dataDir, &failure))
        inform(failure);
    ui->mobCode->setCurrentIndex(-1);
    ui->numSeries->setCurrentIndex(-1);
}

void frmMain::restoreWorkingFiles()
{
    ui->textMessage->setMessage(QString());

    // The message and the sending list as they were left.
    m_files_ = std::make_unique<workfiles::WorkingFiles>(m_dataDir);
    QString message;
    m_files_->LoadMessageFile(QStringLiteral("\\Message.txt"), &message);
    ui->textMessage->setMessage(message);

    m_ledger = ledger::SendLedger::forDataDir(*m_notSent, m_dataDir, m_sentPath, m_sent);
    ledger::ListJournal::Restored restored;
    QString error;
    m_ledgerReady = m_ledger->restore(&restored, &error);
    if (!m_ledgerReady) {
        // Without its journal the list cannot be kept safe: sending stays off, and the files are
        // left as they are rather than overwritten with what could not be read.
        m_ledgerProblem = QStringLiteral("The sending list and its send record in %1 cannot be used: %2\n\n"
                                         "Sending is off and the list files are left as they are.")
                              .arg(QDir::toNativeSeparators(m_dataDir), error);
        inform(m_ledgerProblem);
    } else if (restored.inFlightAll.size() > 1) {
        QStringList named;
        for (const ledger::ListJournal::InFlightEntry &e : std::as_const(restored.inFlightAll))
            named.append(e.holder.isEmpty()
                             ? workfiles::quoteEntry(e.entry)
                             : QStringLiteral("%1 (%2)").arg(workfiles::quoteEntry(e.entry), e.holder));
        askAboutInFlight(
            QStringLiteral("These numbers were being sent when the program stopped last time, and "
                           "their results are not known:\n%1")
                .arg(named.join(QLatin1Char('\n'))));
    } else if (restored.hasInFlight) {
        askAboutInFlight(
            QStringLiteral("The number %1 was being sent when the program stopped last time, and "
                           "its result is not known.")
                .arg(workfiles::quoteEntry(restored.inFlight)));
    }

    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_notSent, signal, this, &frmMain::checkJournal, Qt::QueuedConnection);
    connect(m_notSent, &QAbstractItemModel::modelReset, this, &frmMain::checkJournal, Qt::QueuedConnection);
}

void frmMain::askAboutInFlight(const QString &why)
{
    // Never re-sent silently: the operator, who can ask the modem or the recipient, decides.
    const bool wasSent = m_boxes->askYesNo(
        this,
        why
            + QStringLiteral(
                "\n\nCount it as sent? (Yes: it leaves the sending list and is recorded as sent. "
                "No: it stays first in the sending list and is sent again by the next run.)"),
        QString::fromLatin1(kAppTitle));
    QString error;
    if (m_ledger->hasInFlight() && !m_ledger->resolveInFlight(wasSent, &error))
        inform(error);
    if (!m_ledger->resolveSlotsInFlight(wasSent, &error))
        inform(error);
}

void frmMain::checkJournal()
{
    // Once an edit could not be journaled, the list on disk no longer follows the window: say so once.
    if (!m_ledgerReady || m_journalFailureShown || !m_ledger->journal().failed())
        return;
    m_journalFailureShown = true;
    inform(QStringLiteral("Changes to the sending list can no longer be recorded: %1\n\nSending is refused "
                          "until the list can be saved again (Exit saves it).")
               .arg(m_ledger->journal().errorString()));
}

void frmMain::SetDefaultLogFile()
{
    ui->textLogfile->setText(sendrun::defaultLogFilePath());
}

void frmMain::prepareDemoFolder()
{
    // Demo sends work on copies: the operator's own files are never touched.
    m_demoDir = std::make_unique<QTemporaryDir>();
    const QString dir = m_demoDir->path();
    for (const char *planFile : {"mobilecode.txt", "series.txt", "settings.txt"}) {
        const QString name = QString::fromLatin1(planFile);
        const QString shipped = QDir(m_dataDir).filePath(name);
        if (!QFile::copy(shipped, QDir(dir).filePath(name)))
            QFile::copy(QStringLiteral(":/demo/") + name, QDir(dir).filePath(name));
    }
    for (const char *sample : {"Message.txt", "SendingList.txt"})
        QFile::copy(QStringLiteral(":/demo/") + QLatin1String(sample),
                    QDir(dir).filePath(QLatin1String(sample)));
    for (const QFileInfo &fi : QDir(dir).entryInfoList(QDir::Files))
        QFile::setPermissions(fi.filePath(), QFile::ReadOwner | QFile::WriteOwner);
    m_dataDir = dir;
    m_sentPath = QDir(dir).filePath(QStringLiteral("Sent.txt"));
}

// ---------------------------------------------------------------- helpers

void frmMain::inform(const QString &text, const QString &title)
{
    m_boxes->inform(this, text, title.isEmpty() ? QString::fromLatin1(kAppTitle) : title);
}

void frmMain::queueTab()
{
    // Like a Tab keystroke sent to the window: it is handled after the current key.
    QMetaObject::invokeMethod(
        this, [this] { focusNextPrevChild(true); }, Qt::QueuedConnection);
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *widget = qobject_cast<QWidget *>(watched);
        // A key goes first to the focused control and travels on to its parents only when ignored:
        // seeing it at its first stop, before the control handles it, is the window's key preview.
        QWidget *focus = QApplication::focusWidget();
        const bool firstStop = widget && (widget == focus || (!focus && widget == this));
        if (firstStop && widget->window() == this) {
            auto *key = static_cast<QKeyEvent *>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (enter) {
                queueTab();
                // The range boxes turn Enter into Tab once more on their own.
                if (widget == ui->Range1 || widget == ui->Range2)
                    queueTab();
            } else if (key->key() == Qt::Key_Escape) {
                STP = 1;
                ui->Range2->setText(QString::number(STP));
            }
        }
    } else if (event->type() == QEvent::FocusOut && watched == ui->Range1) {
        if (!ui->Range1->text().isEmpty())
            showInBox(ui->Range2, ui->Range1->text());
    }
    return QWidget::eventFilter(watched, event);
}

bool frmMain::speedFromText(const QString &text, int *speed)
{
    if (text == QLatin1String("Default")) {
        *speed = 0;
        return true;
    }
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < 0) {
        inform(QStringLiteral("The device speed %1 is not a number. Choose a speed from the list or type "
                              "one in bits per second.")
                   .arg(workfiles::quoteEntry(text)));
        return false;
    }
    *speed = value;
    return true;
}

int frmMain::GetResult(bool bSend)
{
    int code = 0;
    ui->textResult->setText(
        sendrun::GetResult(*objGsmOut, *objGsmIn, bSend ? sendrun::ResultFrom::Out : sendrun::ResultFrom::In,
                           bSending ? sendrun::ResultOf::Send : sendrun::ResultOf::Other, &code));
    return code;
}

bool frmMain::FileExists(const QString &sFileName) const
{
    if (sFileName.isEmpty())
        return false;
    const QFileInfo info(sFileName);
    return info.exists() && info.isFile() && !info.isHidden();
}

void frmMain::OpenWebPage()
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWebAddress)));
}

SendConfig *frmMain::sendConfig()
{
    if (!m_sendConfig) {
        m_sendConfig = new SendConfig(nullptr, m_dataDir);
        connect(m_sendConfig.data(), &SendConfig::optionsChanged, this, &frmMain::updateEncoding);
        connect(m_sendConfig.data(), &QObject::destroyed, this, &frmMain::updateEncoding,
                Qt::QueuedConnection);
        connect(m_sendConfig.data(), &SendConfig::settingsNotSaved, this, [this](const QString &error) {
            inform(error + QStringLiteral("\n\nThe sending window counts as typed until the program ends."));
        });
        // Said once a window, not at each new dialog: a run may be about to send at any hour.
        if (!m_sendConfig->settingsProblem().isEmpty() && !m_windowSettingsProblemShown) {
            m_windowSettingsProblemShown = true;
            inform(m_sendConfig->settingsProblem()
                   + QStringLiteral("\n\nThe sending window starts empty: all day, every day."));
        }
    }
    return m_sendConfig;
}

RecvConfig *frmMain::recvConfig()
{
    if (!m_recvConfig)
        m_recvConfig = new RecvConfig(nullptr);
    return m_recvConfig;
}

// ---------------------------------------------------------------- tray and end

void frmMain::minimize_to_tray()
{
    if (!m_tray->isAvailable()) {
        showMinimized();
        return;
    }
    hide();
    m_tray->showIcon(m_icon, QString::fromLatin1(kTrayTip));
}

void frmMain::onTrayRestore()
{
    show();
    raise();
    activateWindow();
    m_tray->removeIcon();
}

bool frmMain::saveSendingList(QString *error)
{
    return m_ledger && m_ledgerReady ? m_ledger->checkpoint(error) : true;
}

void frmMain::onExit()
{
    if (bSending) {
        // The number with the modem finishes and is recorded; the run then ends and so does the program.
        m_quitRequested = true;
        return;
    }
    endProgram();
}

void frmMain::endProgram()
{
    if (m_ended)
        return;
    m_ended = true;
    QString error;
    if (!saveSendingList(&error))
        inform(error);
    m_tray->removeIcon();
    if (m_pin)
        m_pin->hide();
    if (m_sendConfig)
        m_sendConfig->hide();
    if (m_recvConfig)
        m_recvConfig->hide();
    hide();
    emit programEnded();
}

void frmMain::closeEvent(QCloseEvent *event)
{
    if (bSending) {
        m_quitRequested = true;
        event->ignore();
        return;
    }
    endProgram();
    event->accept();
}

} // namespace gui
