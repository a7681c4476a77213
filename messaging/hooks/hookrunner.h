// Runs the hooks of hooks.ini as their events happen, on a thread of its own, so that a slow or hung
// hook never holds up a send or a reading. The hooks of one kind of event run one at a time, in the
// order of their events (opt-outs and opt-ins as one kind, so that a STOP's hook comes before the
// START's); the kinds (replies, reports, opt-outs and -ins, runs' ends) run side by side, so that a hung
// hook of one holds up no other. Each is killed, with whatever it started, at the timeout.
// Every outcome is a line in HookLog.txt in the data folder; a failure is also said to the face.
#pragma once

#include "messaging/hooks/hookconfig.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <utility>

class QThread;

namespace hooks {

class HookWorker;

// A time as the fields give it: ISO 8601 with its offset from UTC ("2027-01-04T18:00:00+05:00"); empty
// for none.
QString timeField(const QDateTime &time);

// The event's fields by their names without the BRENVIK_ prefix: {"NUMBER", "+923001234567"}, ...
using Fields = QList<std::pair<QString, QString>>;

class HookRunner : public QObject
{
    Q_OBJECT
public:
    // Hooks of a kind waiting to start beyond this are not run (and logged so): a hook slower than the
    // events that call it must not eat the memory of a long run.
    static constexpr int kMaxWaiting = 1000;

    explicit HookRunner(QObject *parent = nullptr);
    // Waits for the hooks still to run as finish() does.
    ~HookRunner() override;
    HookRunner(const HookRunner &) = delete;
    HookRunner &operator=(const HookRunner &) = delete;

    // Reads dataDir's hooks.ini (loadHooks); its log is HookLog.txt there. False with *error naming
    // the file: then no hook runs.
    bool load(const QString &dataDir, QString *error);
    // The same with the settings given and the log and working folder named.
    void configure(const HookConfig &config, const QString &workDir, const QString &logPath);

    bool has(Event event) const { return m_config.command(event).isSet(); }
    const HookConfig &config() const { return m_config; }
    QString logPath() const { return m_logPath; }

    // Queues the hook of `event`, if there is one, with BRENVIK_EVENT, BRENVIK_TIME and the fields as
    // BRENVIK_<name> in its environment (and no BRENVIK_ variable of this program's own environment,
    // where the SIM PIN and the gateway password may be). Returns at once; safe from any thread.
    void fire(Event event, const Fields &fields);

    // Waits until every hook fired has ended: those waiting still start for up to the timeout, then
    // the rest are logged as not run; each one running has its own timeout (so at most twice the
    // timeout in all). The owner's events are served meanwhile (said() comes).
    void finish();

    // Hooks that failed so far (did not start, exited non-zero, crashed, timed out, were not run).
    int failures() const { return m_failures.load(); }

signals:
    // One line for each hook that failed, in the owner's thread: "opt-out /usr/local/bin/crm: exited
    // with status 3".
    void said(const QString &line);

private:
    HookConfig m_config;
    QString m_workDir;
    QString m_logPath;
    QThread *m_thread = nullptr;
    HookWorker *m_worker = nullptr;
    std::atomic<int> m_pending {0};
    std::atomic<int> m_failures {0};
};

} // namespace hooks
