// The window's Modems tab: the pool's modems (or the device chosen) listed, their health read and their
// balance asked between runs. During a run the run's own readings fill it (WindowSendHost).
#include "app/frmmain.h"

#include "app/frmmainform.h"
#include "app/modemsview.h"
#include "app/twips.h"
#include "app/windowsend.h"

#include "messaging/device/resultline.h"
#include "messaging/device/smsdevice.h"
#include "messaging/modem/serialports.h"
#include "messaging/modem/smserrors.h"
#include "messaging/pool/dailycounts.h"
#include "messaging/pool/poolconfig.h"
#include "messaging/run/modemlane.h"
#include "recipients/runlock.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <memory>

namespace gui {

namespace {
// How long the network may take to answer a balance code.
constexpr int kUssdWaitMs = 30 * 1000;

// One modem's reading, with its SIM's count of today when `counts` could be read.
sms::ModemHealth readOne(GsmOut &out, const ModemRow &row, const pool::DailyCounts *counts)
{
    waitForDevice(out, [&out] { out.BeginReadHealth(); });
    sms::ModemHealth h = out.lastHealth();
    h.code = out.GetLastError();
    h.device = row.name;
    h.port = row.port;
    h.dailyCap = row.dailyCap;
    h.readAt = QDateTime::currentDateTime();
    if (counts)
        h.sentToday = counts->count(pool::simIdentity(h.imsi, h.port));
    GsmIn in;
    if (!sms::isSuccess(h.code))
        h.problem = sendrun::GetResult(out, in, sendrun::ResultFrom::Out, sendrun::ResultOf::Other);
    return h;
}

// The network's answer to `code` in *said, or the result line of why none came; whether one came.
bool askBalance(GsmOut &out, const QString &code, QString *said)
{
    waitForDevice(out, [&out, &code] { out.BeginQueryUssd(code, kUssdWaitMs); });
    GsmIn in;
    const bool ok = sms::isSuccess(out.GetLastError());
    *said = ok ? out.lastUssd().text
               : sendrun::GetResult(out, in, sendrun::ResultFrom::Out, sendrun::ResultOf::Other);
    return ok;
}

} // namespace

void frmMain::setupModemsView()
{
    m_modemsModel = new ModemsModel(this);
    ui->tableModems->setModel(m_modemsModel);
    const int widths[] = {1200, 1950, 2100, 1700, 900, 1000, 1200}; // the balance and time take the rest
    for (int column = 0; column < int(std::size(widths)); ++column)
        ui->tableModems->horizontalHeader()->resizeSection(column, px(widths[column]));
    connect(ui->buttonReadHealth, &QPushButton::clicked, this, [this] { askModems(false); });
    connect(ui->buttonBalance, &QPushButton::clicked, this, [this] { askModems(true); });
    connect(ui->comboDevice, &QComboBox::currentTextChanged, this, [this] {
        if (!bSending)
            refreshModemList();
    });
}

void frmMain::refreshModemList()
{
    QList<pool::PoolModem> modems;
    if (poolChosen()) {
        QString error;
        if (!pool::loadPool(QDir(m_dataDir).filePath(pool::poolFileName()), &modems, &error))
            ui->labelModemsStatus->setText(error);
    } else if (!gatewayChosen() && !ui->comboDevice->currentText().trimmed().isEmpty()) {
        // A modem alone is named by its device, as the run names it.
        pool::PoolModem m;
        m.name = m.port = ui->comboDevice->currentText().trimmed();
        modems.append(m);
    }
    m_modemsModel->setModems(modems);
}

void frmMain::askModems(bool balance)
{
    if (bSending) {
        ui->labelModemsStatus->setText(
            balance ? QStringLiteral("The balance is asked once the run has ended.")
                    : QStringLiteral("The run reads the modems itself while it sends."));
        return;
    }
    refreshModemList();
    if (m_modemsModel->rowCount() == 0) {
        ui->labelModemsStatus->setText(
            QStringLiteral("No modem to ask: choose a modem or the modem pool in the Device "
                           "list of the Messaging tab."));
        return;
    }
    pool::DailyCounts counts(QDir(m_dataDir).filePath(pool::dailyCountsFileName()));
    const bool counted = counts.load(nullptr);
    const bool alone = !poolChosen();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int asked = 0;
    int answered = 0;
    for (int i = 0; i < m_modemsModel->rowCount(); ++i) {
        const ModemRow row = m_modemsModel->rowAt(i);
        if (balance && row.ussdCode.isEmpty()) {
            m_modemsModel->setBalance(row.name,
                                      alone ? QStringLiteral("a pool modem's ussd-balance in modems.ini")
                                            : QStringLiteral("no ussd-balance in modems.ini"));
            continue;
        }
        // Another program's run on this modem must not have its conversation cut into.
        ledger::RunLocks locks;
        QString error;
        if (row.port != sms::demoDeviceName() && !locks.lockPort(row.port, &error)) {
            ui->labelModemsStatus->setText(error);
            continue;
        }
        // The window's own device object for a modem alone: it may hold the port open since the last run.
        std::unique_ptr<GsmOut> own;
        GsmOut *out = objGsmOut;
        if (!alone) {
            own = std::make_unique<GsmOut>();
            out = own.get();
            out->SetLogFile(sendrun::laneLogFile(ui->textLogfile->text(), row.name));
            if (m_options.deviceWaitMs > 0)
                out->setTimeouts(m_options.deviceWaitMs, m_options.deviceWaitMs, m_options.deviceWaitMs);
        } else {
            out->SetLogFile(ui->textLogfile->text());
        }
        out->SetDevice(row.port);
        ++asked;
        if (balance) {
            QString said;
            answered += askBalance(*out, row.ussdCode, &said) ? 1 : 0;
            m_modemsModel->setBalance(row.name, said);
            continue;
        }
        const sms::ModemHealth h = readOne(*out, row, counted ? &counts : nullptr);
        answered += sms::isSuccess(h.code) ? 1 : 0;
        m_modemsModel->setHealth(row.name, h);
    }
    QApplication::restoreOverrideCursor();
    ui->labelModemsStatus->setText(
        QStringLiteral("%1 %2 of %3 %4 at %5.")
            .arg(balance ? QStringLiteral("Balance answered by") : QStringLiteral("Read"))
            .arg(answered)
            .arg(asked)
            .arg(asked == 1 ? QStringLiteral("modem") : QStringLiteral("modems"))
            .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
}

} // namespace gui
