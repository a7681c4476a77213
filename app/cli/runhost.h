// The terminal host of `brenvik-sms send` and what the run hears back: delivery reports and replies
// recorded as they come, numbers that opt out during the run left out, the wait for the last reports,
// and the modems told to keep the reports that come after the run.
#pragma once

#include "app/cli/terminalhost.h"

#include "messaging/hooks/hookrunner.h"
#include "messaging/run/receptionkeeper.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class GsmOut;

namespace cli {

class CommandHost : public TerminalHost
{
public:
    using TerminalHost::TerminalHost;

    void yieldEvents() override;
    void deviceOut(const QString &device, const QString &why) override;
    void deviceNote(const QString &device, const QString &text) override;
    // A line for each attempt of a modem to come back and for its outcome; the progress line names the
    // modems out of the run and those coming back.
    void deviceState(const QString &device, sendrun::DeviceState state, const QString &text) override;
    // One line when the run pauses, one when it goes on.
    void paused(const QDateTime &until, const QString &untilText, sendrun::PauseReason why) override;
    void resumed() override;

    // With a delivery report asked for (`reports`), the messages sent await their reports. What the
    // devices hand over is recorded and named on standard error whenever a keeper is there.
    void setKeeper(sendrun::ReceptionKeeper *keeper, bool reports);
    void sentWith(const QString &entry, const QString &device, const QList<int> &references) override;
    void incoming(const QString &device, const QList<sms::Incoming> &items) override;
    bool takeOptOutNews() override;
    bool optedOut(const QString &entry) override;
    // "<number><TAB>SKIPPED (opted out)" on standard output, as for the numbers left out before the run.
    void skippedOptedOut(const QString &entry) override;
    int optedOutDuringRun() const { return m_optedOut; }
    // The closing note on them, empty when there were none.
    QString optedOutNote() const;

    // Lines of the receiving side, on standard error clear of the progress bar.
    void say(const QStringList &said);

private:
    sendrun::ReceptionKeeper *m_keeper = nullptr;
    bool m_reports = false;
    int m_optedOut = 0;
    QHash<QString, QString> m_outLines; // device -> the line that took it out last
    QMap<QString, sendrun::DeviceState> m_states; // by device, in the order of their names
};

// "out: modem-2, modem-3; coming back: modem-1", for the progress line; empty when every device sends.
QString devicesNote(const QMap<QString, sendrun::DeviceState> &states);

// The keeper of what comes back, opened before anything is sent. A faulty settings file stops the run;
// with --report so does a record that cannot be read (false, said on standard error, the exit status
// in *status); without, the run goes on and only reads no replies.
bool openKeeper(std::unique_ptr<sendrun::ReceptionKeeper> *keeper, bool report, const QString &dataDir,
                const QString &sentPath, int *status);

// The data folder's hooks (hooks.ini), read before anything is sent or read: false, with the refusal
// naming the file said on standard error for `command` and the exit status (2) in *status. Each hook
// that fails is said on standard error as it ends.
bool openHooks(hooks::HookRunner *hooks, const QString &dataDir, const QString &command, int *status);
// At a command's end: waits for the hooks still running (each up to its timeout), and says how many
// failed and where the log is.
void finishHooks(hooks::HookRunner &hooks);

// --wait-reports: the devices stay open after the last number until every message has its report or
// the time is up (or Ctrl-C). Modems are listened to in turn; a gateway's reports come to its endpoint
// through the event loop.
void waitForReports(sendrun::ReceptionKeeper *keeper, const QList<GsmOut *> &modems, int waitMs,
                    CommandHost &host);

// With --report: each modem keeps the reports that come after the run in its memory, for `receive`.
// The lines for the run's closing output about the modems that would not, empty when every one did.
QString keepReportsForLater(const QList<GsmOut *> &modems);

} // namespace cli
