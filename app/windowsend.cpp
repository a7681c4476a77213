#include "app/windowsend.h"

#include "app/modemsview.h"

#include "app/frmmain.h"
#include "app/frmmainform.h"
#include "app/seams.h"

#include "messaging/run/ledgerflightqueue.h"
#include "messaging/run/receptionkeeper.h"
#include "messaging/device/smsdevice.h"
#include "recipients/numberlist.h"
#include "recipients/sendledger.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <utility>

namespace gui {

bool waitForDevice(GsmOut &out, const std::function<void()> &begin)
{
    QEventLoop loop;
    bool finished = false;
    auto connection = QObject::connect(&out, &GsmOut::operationFinished, &loop, [&](int) {
        finished = true;
        loop.quit();
    });
    begin();
    // The device may finish at once, before there is a loop to leave.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    QObject::disconnect(connection);
    return finished;
}

// ---------------------------------------------------------------- host

void WindowSendHost::yieldEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool WindowSendHost::stopConfirmed()
{
    if (m_w.m_quitRequested || m_w.m_recordFailure)
        return true;
    if (m_w.STP != 1)
        return false;
    m_w.STP = 0;
    return m_w.m_boxes->askYesNo(&m_w, QStringLiteral("Are you sure you want to stop?"),
                                 QStringLiteral("Stop Send"));
}

void WindowSendHost::paint(QWidget *widget)
{
    // Painted at once while a modem takes seconds a number; a pool's numbers, many a second, are
    // painted as often as the eye can tell. A changed widget has asked for its paint already: the
    // event loop's next pass gives it.
    if (m_painted.isValid() && m_painted.elapsed() < kPaintEveryMs)
        return;
    widget->repaint();
    m_painted.start();
}

void WindowSendHost::showStatus(const QString &text)
{
    m_w.ui->textResult->setText(text);
    paint(m_w.ui->textResult);
}

void WindowSendHost::showSending(const QString &entry)
{
    showInBox(m_w.ui->Range1, entry);
    // The box that shows it, not the whole window: the rest paints itself as it changes.
    paint(m_w.ui->Range1);
}

void WindowSendHost::showResult(const QString &line)
{
    m_w.ui->textResult->setText(line);
}

void WindowSendHost::setProgressRange(int n)
{
    // A later run starts from the left again.
    m_w.ui->ProgressBar1->setRange(0, qMax(n, 1));
    m_w.ui->ProgressBar1->setValue(0);
}

void WindowSendHost::setProgress(int k)
{
    m_w.ui->ProgressBar1->setValue(k);
}
void WindowSendHost::setSending(bool on)
{
    m_w.bSending = on;
    // The modem is the run's until it ends.
    m_w.ui->buttonReadMessages->setEnabled(!on);
}
void WindowSendHost::emptyList()
{
    m_w.inform(QString::fromLatin1(sendrun::kEmptyListMessage));
}

void WindowSendHost::recordFailed(const QString &reason)
{
    m_w.m_recordFailure = true;
    m_w.inform(reason);
}

void WindowSendHost::deviceOut(const QString &device, const QString &why)
{
    // Said at once on the status line; the closing summary names it again.
    m_w.ui->textResult->setText(QStringLiteral("%1 is taken out of the run: %2").arg(device, why));
    deviceState(device, sendrun::DeviceState::Out, why);
}

void WindowSendHost::deviceHealth(const QString &device, const sms::ModemHealth &health)
{
    m_w.m_modemsModel->setHealth(device, health);
}

void WindowSendHost::deviceState(const QString &device, sendrun::DeviceState state, const QString &text)
{
    m_w.m_modemsModel->setState(device, state, text);
    if (text.isEmpty() || (state != sendrun::DeviceState::ComingBack && state != sendrun::DeviceState::Sending
                           && state != sendrun::DeviceState::Out))
        return;
    // Painted at once: a modem coming back may be all that happens for minutes.
    m_painted.invalidate();
    m_w.ui->textResult->setText(QStringLiteral("%1: %2").arg(device, text));
    paint(m_w.ui->textResult);
}

void WindowSendHost::deviceNote(const QString &device, const QString &text)
{
    m_w.m_boxes->notify(&m_w, QStringLiteral("%1: %2").arg(device, text), QString::fromLatin1(kAppTitle));
}

void WindowSendHost::sentWith(const QString &entry, const QString &device, const QList<int> &references)
{
    m_w.keepSent(entry, device, references);
}

void WindowSendHost::incoming(const QString &device, const QList<sms::Incoming> &items)
{
    m_w.keepIncoming(device, items);
}

bool WindowSendHost::takeOptOutNews()
{
    return m_w.m_keeper && m_w.m_keeper->takeOptOutNews();
}

bool WindowSendHost::optedOut(const QString &entry)
{
    return m_w.m_keeper && m_w.m_keeper->optOut().contains(entry.trimmed());
}

void WindowSendHost::skippedOptedOut(const QString &entry)
{
    // Worded as for the numbers left out when the run started.
    m_w.m_optedOutDuringRun.append(entry);
    m_w.ui->textResult->setText(QStringLiteral("Skipping %1: SKIPPED (opted out)").arg(entry));
}

void WindowSendHost::paused(const QDateTime &, const QString &untilText, sendrun::PauseReason why)
{
    // Painted at once: the run may wait for hours with nothing else to show.
    m_painted.invalidate();
    showStatus(sendrun::pausedStatus(untilText, why));
}

} // namespace gui
