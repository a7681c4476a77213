// The send run's view of the window (its display, its stop question, its yield), and the wait for
// the device that the reading of messages and the PIN entry share.
#pragma once

#include "messaging/run/sendhost.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>

class GsmOut;
class QWidget;

namespace gui {

class frmMain;

// Starts a device operation and returns once the device has finished it; the window keeps
// painting meanwhile, while the operator's input waits. False: the device never finished.
bool waitForDevice(GsmOut &out, const std::function<void()> &begin);

class WindowSendHost : public sendrun::SendHost
{
public:
    explicit WindowSendHost(frmMain &w) : m_w(w) {}

    void yieldEvents() override;
    bool stopConfirmed() override;
    void showStatus(const QString &text) override;
    void showSending(const QString &entry) override;
    void showResult(const QString &line) override;
    void setProgressRange(int n) override;
    void setProgress(int k) override;
    void setSending(bool on) override;
    void emptyList() override;
    void recordFailed(const QString &reason) override;
    void deviceOut(const QString &device, const QString &why) override;
    void deviceNote(const QString &device, const QString &text) override;
    // A modem's attempts to come back, and their outcomes, on the status line as they happen; each state
    // in the Modems tab.
    void deviceState(const QString &device, sendrun::DeviceState state, const QString &text) override;
    // With a delivery report asked for, what went out and what came in is recorded, and the
    // Reports tab follows.
    void sentWith(const QString &entry, const QString &device, const QList<int> &references) override;
    void incoming(const QString &device, const QList<sms::Incoming> &items) override;
    bool takeOptOutNews() override;
    bool optedOut(const QString &entry) override;
    void skippedOptedOut(const QString &entry) override;
    // On the status line until the next number's caption replaces it.
    void paused(const QDateTime &until, const QString &untilText, sendrun::PauseReason why) override;
    // The Modems tab follows the run: each reading and each state as they come.
    void deviceHealth(const QString &device, const sms::ModemHealth &health) override;

private:
    static constexpr qint64 kPaintEveryMs = 40;
    void paint(QWidget *widget);

    frmMain &m_w;
    QElapsedTimer m_painted;
};

} // namespace gui
