// The window's modem pool and SMS gateway: their entries in the device list, their runs, the pool's PINs.
#include "app/frmmain.h"

#include "app/dialogs.h"
#include "app/frmmainform.h"
#include "app/seams.h"
#include "app/windowsend.h"
#include "app/windowsettings.h"

#include "messaging/device/resultline.h"
#include "messaging/device/smsdevice.h"
#include "messaging/gateway/gatewayconfig.h"
#include "messaging/modem/serialports.h"
#include "messaging/pool/dailycounts.h"
#include "messaging/pool/poolconfig.h"
#include "messaging/run/comeback.h"
#include "messaging/run/gatewaylane.h"
#include "messaging/run/ledgerflightqueue.h"
#include "messaging/session/sendsession.h"
#include "recipients/personal/messageplan.h"
#include "recipients/personal/senttexts.h"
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
    const QList<qsizetype> held = optOut.heldAmong(m_notSent->count(),
                                                   [this](qsizetype i) { return m_notSent->at(int(i)); });
    // Never sent: they leave the sending list, each named on the status and result lines.
    const int left = int(held.size());
    for (auto it = held.crbegin(); it != held.crend(); ++it) {
        ui->textResult->setText(
            QStringLiteral("Skipping %1: SKIPPED (opted out)").arg(m_notSent->at(int(*it))));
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

namespace {

// What the window shows while the modems open; a modem alone opens with its first number.
class WindowStartingHost : public session::SessionHost
{
public:
    WindowStartingHost(frmMainForm &ui, bool alone) : m_ui(ui), m_alone(alone) {}
    void modemsStarting() override
    {
        if (m_alone)
            return;
        m_ui.textResult->setText(QStringLiteral("Starting the modem pool...  (Press Esc to Cancel)"));
        m_ui.textResult->repaint();
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    void modemsStarted() override
    {
        if (!m_alone)
            QApplication::restoreOverrideCursor();
    }

private:
    frmMainForm &m_ui;
    bool m_alone;
};

// The data folder's gateway file, read when a gateway is in the run.
bool gatewayFromFile(const QString &dataDir, session::GatewayConfig *config, session::SessionProblem *problem)
{
    problem->kind = session::SessionProblem::Kind::Settings;
    return sms::loadGatewayConfig(QDir(dataDir).filePath(sms::gatewayFileName()), &config->settings,
                                  &problem->text, &config->reportsAt);
}

} // namespace

bool frmMain::sessionChoices(const sendrun::SendSettings &settings, session::SessionChoices *choices)
{
    // The Options dialog is made before any run (onSend asks it for the send options).
    const WindowTimeSettings timing = m_sendConfig ? m_sendConfig->windowSettings() : WindowTimeSettings();
    session::SessionProblem refused;
    if (!sendingWindowFrom(timing, &choices->window, &refused.text)) {
        refused.kind = session::SessionProblem::Kind::Choices;
        refused.text += QStringLiteral("\n\nNothing was sent.");
        sessionRefused(refused, {});
        return false;
    }
    choices->waitAtCaps = timing.waitAtCaps;
    choices->logFile = ui->textLogfile->text();
    choices->speed = settings.speed;
    choices->timeoutMs = m_options.deviceWaitMs;
    choices->message = settings;
    choices->gatewayConfig = [dir = m_dataDir](session::GatewayConfig *config,
                                               session::SessionProblem *problem) {
        return gatewayFromFile(dir, config, problem);
    };
    choices->dataDir = m_dataDir;
    choices->hooks = m_hooks.get();
    if (poolChosen()) {
        choices->poolFile = poolPath(m_dataDir);
        return true;
    }
    if (!gatewayChosen()) {
        choices->devices = {settings.device};
        choices->ownModem = objGsmOut;
        return true;
    }
    // Read once: its address names the device, the rest is the session's when it asks.
    session::GatewayConfig config;
    session::SessionProblem problem;
    if (!gatewayFromFile(m_dataDir, &config, &problem)) {
        sessionRefused(problem, {});
        return false;
    }
    choices->devices = {QStringLiteral("kannel:") + config.settings.base.toString()};
    choices->gatewayConfig = [config](session::GatewayConfig *out, session::SessionProblem *) {
        *out = config;
        return true;
    };
    return true;
}

void frmMain::sessionRefused(const session::SessionProblem &problem,
                             const QList<sendrun::LaneLeftOut> &leftOut)
{
    using Kind = session::SessionProblem::Kind;
    switch (problem.kind) {
    case Kind::Counts:
        inform(problem.text + QStringLiteral("\n\nNothing was sent."));
        return;
    case Kind::TextRefused:
    case Kind::NotStarted:
        // Refused before any number, as the modem refuses such a text.
        ui->textResult->setText(problem.text);
        return;
    case Kind::ReportsEndpoint:
        ui->textResult->setText(QStringLiteral("Nothing was sent."));
        inform(QStringLiteral("The delivery reports cannot be taken: %1\n\nNothing was sent.")
                   .arg(problem.text));
        return;
    case Kind::NoneReady: {
        QStringList said;
        for (const sendrun::LaneLeftOut &l : leftOut)
            said.append(l.said());
        ui->textResult->setText(QStringLiteral("Nothing was sent."));
        inform(QStringLiteral("No modem of the pool is ready:\n%1").arg(said.join(QLatin1Char('\n'))));
        return;
    }
    case Kind::Choices:
    case Kind::Settings:
    case Kind::Locked:
    case Kind::None:
        ui->textResult->setText(QStringLiteral("Nothing was sent."));
        inform(problem.text);
        return;
    }
}

void frmMain::runSend(const sendrun::SendSettings &settings, ledger::RunLocks &locks)
{
    const bool oneModem = !poolChosen() && !gatewayChosen();
    WindowSendHost host(*this);
    if (oneModem && m_notSent->count() == 0) {
        host.showStatus(QString::fromLatin1(sendrun::kStatusStarting));
        host.emptyList();
        return;
    }
    session::SessionChoices choices;
    if (!sessionChoices(settings, &choices))
        return;
    refreshModemList();
    WindowStartingHost starting(*ui, oneModem);
    session::SendSession session(std::move(choices), starting);
    session::SessionProblem problem;
    if (!session.check(locks, &problem))
        return sessionRefused(problem, {});
    if (m_notSent->count() == 0) {
        ui->textResult->setText(QString::fromLatin1(sendrun::kStatusStarting));
        inform(QString::fromLatin1(sendrun::kEmptyListMessage));
        return;
    }
    // The endpoint of the gateway run before closes: its port may be this run's.
    if (session.hasGateways())
        m_gatewayAfterRun.clear();
    if (!session.start(&problem))
        return sessionRefused(problem, session.leftOut());
    if (m_reportRun && m_keeper)
        session.keepReportsWith(*m_keeper, [this](const QStringList &said) { showReceived(said); });
    // Replies count in every run (keepIncoming): a stop is answered between the numbers. A keeper that
    // cannot be opened is said when the first message comes.
    QString unopened;
    if (openKeeper(&unopened))
        session.answerWith(*m_keeper);
    sendrun::LedgerFlightQueue queue(*m_ledger, m_textPlan.get(), &sentTexts());
    const sendrun::FlightOutcome outcome = session.run(queue, host);
    if (m_keeper) {
        QStringList said;
        QString error;
        if (!session.sendReplies(*m_keeper, &said, &error))
            receptionProblem(error);
        showReceived(said);
    }
    closeReceiving(session.modems(), outcome.sent);
    showRunEnd(session, outcome);
    // Its endpoint still takes the reports that come after the run.
    if (m_reportRun && outcome.sent > 0)
        m_gatewayAfterRun = session.takeGateways();
}

// What the operator must know once the run has ended: devices out, numbers refused, a rest until
// tomorrow, and the numbers whose fate is not known.
void frmMain::showRunEnd(const session::SendSession &session, const sendrun::FlightOutcome &outcome)
{
    if (!session.alone() || session.hasGateways())
        showSeveralDevicesEnd(session, outcome);
    if (outcome.inFlight.isEmpty())
        return;
    if (session.alone() && session.hasGateways()) {
        askAboutInFlight(
            QStringLiteral("The gateway took these numbers but did not answer, so they may have been "
                           "sent:\n%1")
                .arg(outcome.inFlight.join(QLatin1Char('\n'))));
    } else if (session.alone()) {
        askAboutInFlight(
            QStringLiteral("The device took the message for %1 but did not confirm it, so it may "
                           "have been sent.")
                .arg(workfiles::quoteEntry(outcome.inFlight.first())));
    } else {
        QStringList named;
        for (qsizetype i = 0; i < outcome.inFlight.size(); ++i)
            named.append(QStringLiteral("%1 (%2)").arg(workfiles::quoteEntry(outcome.inFlight.at(i)),
                                                       outcome.inFlightHolders.value(i)));
        askAboutInFlight(QStringLiteral("The modems took these numbers but did not confirm them, so they may "
                                        "have been sent:\n%1")
                             .arg(named.join(QLatin1Char('\n'))));
    }
}

void frmMain::showSeveralDevicesEnd(const session::SendSession &session,
                                    const sendrun::FlightOutcome &outcome)
{
    QStringList lines;
    for (const sendrun::LaneLeftOut &l : session.leftOut())
        lines.append(QStringLiteral("Left out of the run: %1").arg(l.said()));
    const QString comebacks = sendrun::comebackSummary(outcome.comebacks);
    if (!comebacks.isEmpty())
        lines.append(QStringLiteral("Coming back: %1.").arg(comebacks));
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
    // The counts of the command line's summary: each number sent, skipped (opted out) or left.
    const int skipped = m_skippedBeforeRun + outcome.optedOut;
    QString said = QStringLiteral("%1: sent %2 of %3; skipped %4, left %5.")
                       .arg(session.alone() ? QStringLiteral("Gateway") : QStringLiteral("Modem pool"))
                       .arg(outcome.sent)
                       .arg(outcome.total + m_skippedBeforeRun)
                       .arg(skipped)
                       .arg(m_notSent->count());
    if (!lines.isEmpty())
        said += QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
    // A run stopped before its first number has nothing to tell.
    if (outcome.sent > 0 || !lines.isEmpty())
        m_boxes->notify(this, said, QString::fromLatin1(kAppTitle));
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
