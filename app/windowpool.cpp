// The window's modem pool and SMS gateway: their entries in the device list, their runs, the pool's PINs.
#include "app/frmmain.h"

#include "app/frmmainform.h"
#include "app/seams.h"
#include "app/windowsend.h"

#include "messaging/gateway/gatewayconfig.h"
#include "messaging/pool/dailycounts.h"
#include "messaging/pool/poolconfig.h"
#include "messaging/device/resultline.h"
#include "messaging/run/flightrun.h"
#include "messaging/run/gatewaylane.h"
#include "messaging/run/ledgerflightqueue.h"
#include "messaging/run/modemlane.h"
#include "messaging/modem/serialports.h"
#include "messaging/device/smsdevice.h"
#include "recipients/reception/optout.h"
#include "recipients/runlock.h"
#include "recipients/sendledger.h"
#include "recipients/workingfiles.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>

#include <memory>
#include <vector>

namespace gui {

namespace {

QString poolPath(const QString &dataDir)
{
    return QDir(dataDir).filePath(pool::poolFileName());
}

} // namespace

QString frmMain::poolEntryText() const
{
    const QString path = poolPath(m_dataDir);
    if (m_dataDir.isEmpty() || !pool::poolHasModems(path))
        return QString();
    const int n = int(QSettings(path, QSettings::IniFormat).childGroups().size());
    return QStringLiteral("Modem pool (%1 %2)")
        .arg(n)
        .arg(n == 1 ? QStringLiteral("modem") : QStringLiteral("modems"));
}

bool frmMain::poolChosen() const
{
    return !m_poolEntry.isEmpty() && ui->comboDevice->currentText() == m_poolEntry;
}

int frmMain::leaveOutOptedOut()
{
    const reception::OptOutOpening opened = reception::openOptOutList(m_dataDir);
    if (!opened.list) {
        inform(opened.error);
        return -1;
    }
    const reception::OptOutList &optOut = *opened.list;
    const QList<qsizetype> held =
        optOut.heldAmong(m_notSent->count(), [this](qsizetype i) { return m_notSent->at(int(i)); });
    // Never sent: they leave the sending list, each named on the status and result lines.
    const int left = int(held.size());
    for (auto it = held.crbegin(); it != held.crend(); ++it) {
        ui->textResult->setText(QStringLiteral("Skipping %1: SKIPPED (opted out)").arg(m_notSent->at(int(*it))));
        m_notSent->removeAt(int(*it));
    }
    if (left > 0) {
        ui->textResult->setText(QStringLiteral("SKIPPED (opted out): %1 %2")
                                    .arg(left)
                                    .arg(left == 1 ? QStringLiteral("number") : QStringLiteral("numbers")));
        m_boxes->notify(this,
                        QStringLiteral("%1 %2 on the opt-out list (%3) and left the sending list unsent.")
                            .arg(left)
                            .arg(left == 1 ? QStringLiteral("number is") : QStringLiteral("numbers are"))
                            .arg(QDir::toNativeSeparators(optOut.path())),
                        QString::fromLatin1(kAppTitle));
    }
    return left;
}

QString frmMain::gatewayEntryText() const
{
    QString host;
    if (m_dataDir.isEmpty()
        || !sms::gatewayConfigured(QDir(m_dataDir).filePath(sms::gatewayFileName()), &host))
        return QString();
    return QStringLiteral("Gateway (%1)").arg(host);
}

bool frmMain::gatewayChosen() const
{
    return !m_gatewayEntry.isEmpty() && ui->comboDevice->currentText() == m_gatewayEntry;
}

void frmMain::runGatewaySend(const sendrun::SendSettings &settings)
{
    sms::GatewaySettings gateway;
    sms::DlrServerSettings reportsAt;
    QString error;
    if (!sms::loadGatewayConfig(QDir(m_dataDir).filePath(sms::gatewayFileName()), &gateway, &error,
                                &reportsAt)) {
        ui->textResult->setText(QStringLiteral("Nothing was sent."));
        inform(error);
        return;
    }
    if (m_options.deviceWaitMs > 0)
        gateway.timeoutMs = m_options.deviceWaitMs;
    if (m_notSent->count() == 0) {
        inform(QString::fromLatin1(sendrun::kEmptyListMessage));
        return;
    }
    m_gatewayAfterRun.reset(); // the endpoint of the run before closes
    auto owned = std::make_unique<sendrun::GatewayLane>(gateway, ui->textLogfile->text());
    sendrun::GatewayLane &lane = *owned;
    gateway.password.fill(QLatin1Char('\0'));
    const int code = lane.prepare(settings);
    if (code != 0) {
        // Refused before any request, as the modem refuses such a text.
        ui->textResult->setText(sendrun::gatewayResultLine(code, QString()));
        return;
    }
    // The reports come to an endpoint of this run's, asked for with each message; without it every
    // message would stay pending for ever.
    if (m_reportRun && m_keeper) {
        if (!lane.serveReports(reportsAt, &error)) {
            ui->textResult->setText(QStringLiteral("Nothing was sent."));
            inform(QStringLiteral("The delivery reports cannot be taken: %1\n\nNothing was sent.").arg(error));
            return;
        }
        sendrun::keepReportsOf(lane, *m_keeper, [this](const QStringList &said) { showReceived(said); });
    }
    WindowSendHost host(*this);
    sendrun::LedgerFlightQueue queue(*m_ledger);
    // The window's way: the run ends at the first error.
    sendrun::FlightPolicy policy;
    policy.keepGoing = false;
    sendrun::FlightRun run({&lane}, queue, host, policy);
    const sendrun::FlightOutcome outcome = run.run();
    if (m_reportRun && outcome.sent > 0)
        m_gatewayAfterRun = std::move(owned);
    if (!outcome.inFlight.isEmpty())
        askAboutInFlight(
            QStringLiteral("The gateway took these numbers but did not answer, so they may have been "
                           "sent:\n%1")
                .arg(outcome.inFlight.join(QLatin1Char('\n'))));
}

bool frmMain::openCountsForRun(ledger::RunLocks *locks, pool::DailyCounts *counts)
{
    QString error;
    if (locks && !locks->lockFile(counts->path(), QStringLiteral("the per-SIM counts"), &error)) {
        ui->textResult->setText(QStringLiteral("Nothing was sent."));
        inform(error);
        return false;
    }
    if (!counts->load(&error)) {
        inform(error + QStringLiteral("\n\nNothing was sent."));
        return false;
    }
    return true;
}

bool frmMain::loadPoolForRun(QList<pool::PoolModem> *modems, ledger::RunLocks &locks, pool::DailyCounts *counts)
{
    QString error;
    bool ok = pool::loadPool(poolPath(m_dataDir), modems, &error);
    for (const pool::PoolModem &m : std::as_const(*modems))
        ok = ok && locks.lockPort(m.port, &error);
    if (!ok) {
        ui->textResult->setText(QStringLiteral("Nothing was sent."));
        inform(error);
        return false;
    }
    return openCountsForRun(&locks, counts);
}

void frmMain::runModemSend(const sendrun::SendSettings &settings)
{
    WindowSendHost host(*this);
    if (m_notSent->count() == 0) {
        host.showStatus(QString::fromLatin1(sendrun::kStatusStarting));
        host.emptyList();
        return;
    }
    // The demo modem's SIM is no one's: its messages count against no day.
    const bool demo = settings.device.compare(sms::demoDeviceName(), Qt::CaseInsensitive) == 0;
    std::unique_ptr<pool::DailyCounts> counts;
    if (!demo && !m_dataDir.isEmpty()) {
        counts = std::make_unique<pool::DailyCounts>(QDir(m_dataDir).filePath(pool::dailyCountsFileName()));
        // Shared with other runs write by write: one modem alone holds no lock on them for the run.
        if (!openCountsForRun(nullptr, counts.get()))
            return;
    }
    sendrun::LaneSettings one;
    one.name = settings.device;
    one.port = settings.device;
    one.speed = settings.speed;
    one.logFile = settings.logFile;
    one.identityOptional = true;
    sendrun::ModemLane lane(one, counts.get(), *objGsmOut);
    lane.prepare(settings);
    sendrun::LedgerFlightQueue queue(*m_ledger);
    sendrun::FlightPolicy policy;
    policy.keepGoing = false;
    // The modem opens, and tells who its SIM is, with the first number.
    sendrun::FlightRun run({&lane}, queue, host, policy);
    const sendrun::FlightOutcome outcome = run.run();
    closeReceiving({objGsmOut}, outcome.sent);
    if (!outcome.inFlight.isEmpty())
        askAboutInFlight(
            QStringLiteral("The device took the message for %1 but did not confirm it, so it may "
                           "have been sent.")
                .arg(workfiles::quoteEntry(outcome.inFlight.first())));
}

void frmMain::runPoolSend(const sendrun::SendSettings &settings, ledger::RunLocks &locks)
{
    QList<pool::PoolModem> modems;
    pool::DailyCounts counts(QDir(m_dataDir).filePath(pool::dailyCountsFileName()));
    if (!loadPoolForRun(&modems, locks, &counts))
        return;
    if (m_notSent->count() == 0) {
        ui->textResult->setText(QString::fromLatin1(sendrun::kStatusStarting));
        inform(QString::fromLatin1(sendrun::kEmptyListMessage));
        return;
    }
    ui->textResult->setText(QStringLiteral("Starting the modem pool...  (Press Esc to Cancel)"));
    ui->textResult->repaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QList<sendrun::LaneLeftOut> leftOutLanes;
    const QList<sendrun::LaneToStart> toStart =
        sendrun::lanesOfPool(modems, ui->textLogfile->text(), m_options.deviceWaitMs);
    auto lanes = sendrun::startLanes(toStart, &counts, settings, &leftOutLanes);
    QStringList leftOut;
    for (const sendrun::LaneLeftOut &l : std::as_const(leftOutLanes))
        leftOut.append(l.said());
    QApplication::restoreOverrideCursor();
    QList<sendrun::FlightDevice *> devices;
    for (auto &lane : lanes)
        devices.append(lane.get());
    if (devices.isEmpty()) {
        ui->textResult->setText(QStringLiteral("Nothing was sent."));
        inform(QStringLiteral("No modem of the pool is ready:\n%1").arg(leftOut.join(QLatin1Char('\n'))));
        return;
    }

    WindowSendHost host(*this);
    sendrun::LedgerFlightQueue queue(*m_ledger);
    sendrun::FlightRun run(devices, queue, host);
    const sendrun::FlightOutcome outcome = run.run();
    QList<GsmOut *> outs;
    for (auto &lane : lanes)
        outs.append(&lane->out());
    closeReceiving(outs, outcome.sent);

    // What the operator must know: modems out, numbers refused, a rest until tomorrow.
    QStringList lines;
    for (const QString &n : std::as_const(leftOut))
        lines.append(QStringLiteral("Left out of the run: %1").arg(n));
    for (const sendrun::DeviceOut &d : outcome.devicesOut)
        lines.append(QStringLiteral("Taken out of the run: %1: %2").arg(d.device, d.reason));
    if (outcome.refused > 0)
        lines.append(
            QStringLiteral("%1 %2 refused and moved to %3.")
                .arg(outcome.refused)
                .arg(outcome.refused == 1 ? QStringLiteral("number was") : QStringLiteral("numbers were"))
                .arg(QDir::toNativeSeparators(m_ledger->failedPath())));
    if (outcome.end == sendrun::RunEnd::AllResting)
        lines.append(
            QStringLiteral("Every modem rests at its daily cap; %1 numbers are left%2.")
                .arg(m_notSent->count())
                .arg(outcome.restingUntil.isValid()
                         ? QStringLiteral(": the first may send again at %1")
                               .arg(outcome.restingUntil.toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                         : QString()));
    if (outcome.end == sendrun::RunEnd::DevicesOut)
        lines.append(QStringLiteral("No modem is left to send the rest of the list."));
    if (!lines.isEmpty())
        m_boxes->notify(this,
                        QStringLiteral("Modem pool: sent %1 of %2.\n\n%3")
                            .arg(outcome.sent)
                            .arg(outcome.total)
                            .arg(lines.join(QLatin1Char('\n'))),
                        QString::fromLatin1(kAppTitle));
    if (!outcome.inFlight.isEmpty()) {
        QStringList named;
        for (qsizetype i = 0; i < outcome.inFlight.size(); ++i)
            named.append(QStringLiteral("%1 (%2)").arg(workfiles::quoteEntry(outcome.inFlight.at(i)),
                                                       outcome.inFlightHolders.value(i)));
        askAboutInFlight(QStringLiteral("The modems took these numbers but did not confirm them, so they may "
                                        "have been sent:\n%1")
                             .arg(named.join(QLatin1Char('\n'))));
    }
}

void frmMain::submitPoolPins()
{
    QList<pool::PoolModem> modems;
    QString error;
    if (!pool::loadPool(poolPath(m_dataDir), &modems, &error)) {
        inform(error);
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QStringList lines;
    for (const pool::PoolModem &m : std::as_const(modems)) {
        if (m.pin.isEmpty())
            continue;
        GsmOut out;
        GsmIn in;
        out.SetLogFile(sendrun::laneLogFile(ui->textLogfile->text(), m.name));
        out.SetDevice(m.port);
        out.SetDeviceSpeed(m.speed);
        waitForDevice(out, [&out, pin = m.pin] { out.BeginSubmitPin(pin); });
        lines.append(QStringLiteral("%1: %2").arg(
            m.name, sendrun::GetResult(out, in, sendrun::ResultFrom::Out, sendrun::ResultOf::Other)));
    }
    QApplication::restoreOverrideCursor();
    ui->textResult->setText(
        lines.isEmpty() ? QStringLiteral("No modem of the pool has a PIN in %1").arg(pool::poolFileName())
                        : lines.join(QStringLiteral("; ")));
}

} // namespace gui
