#include "messaging/hooks/hookrunner.h"

#include "recipients/durableio.h"
#include "recipients/textformat.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQueue>
#include <QThread>
#include <QTimer>

#include <functional>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace hooks {

namespace {

// What a failing hook wrote to its standard error, for the log: enough for a reason, never a flood.
constexpr qsizetype kStderrKept = 2048;
constexpr qint64 kLogLimit = 10 * 1024 * 1024;

QString isoNow()
{
    return timeField(QDateTime::currentDateTime());
}

// An environment variable cannot hold a NUL, which a UCS-2 text may.
QString envSafe(QString value)
{
    value.replace(QChar(u'\0'), QChar(QChar::ReplacementCharacter));
    return value;
}

struct Job
{
    Event event = Event::Receive;
    HookCommand command;
    QProcessEnvironment env;
};

// Called on the runner's thread: `said(failed, jobEnded, line)` after each job ends or is dropped
// (jobEnded), and once when the log cannot be written.
using Say = std::function<void(bool failed, bool jobEnded, const QString &line)>;

// HookLog.txt, shared by the lanes of one thread.
struct HookLog
{
    QString path;
    Say said;
    bool failed = false;

    void write(const QString &line)
    {
        // As the modem log: past the limit the file becomes HookLog.txt.1 and a new one starts.
        if (QFileInfo(path).size() > kLogLimit) {
            QFile::remove(path + QStringLiteral(".1"));
            QFile::rename(path, path + QStringLiteral(".1"));
        }
        QFile file;
        QString why;
        if (durable::openForWriting(file, path, QIODevice::WriteOnly | QIODevice::Append, &why)
            && durable::writeAll(file, line.toUtf8()))
            return;
        if (why.isEmpty())
            why = durable::describe(QStringLiteral("Cannot write"), path, file.errorString());
        // Said once, not at every hook.
        if (!failed)
            said(true, false, QStringLiteral("the hook log is off: ") + why);
        failed = true;
    }
};

// The hooks of some events, one at a time in their order: its queue, the one running and its timeout.
class HookLane : public QObject
{
public:
    HookLane(int timeoutSecs, QString workDir, HookLog *log, QObject *parent)
        : QObject(parent),
          m_timeoutMs(timeoutSecs * 1000),
          m_workDir(std::move(workDir)),
          m_log(log),
          m_timer(new QTimer(this))
    {
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, this, [this] { timedOut(); });
    }

    void enqueue(const Job &job)
    {
        if (m_queue.size() >= HookRunner::kMaxWaiting) {
            end(job, true, QStringLiteral("not run: %1 hooks were waiting already").arg(m_queue.size()));
            return;
        }
        m_queue.enqueue(job);
        startNext();
    }

    // From now on, hooks still waiting past the deadline are dropped; cleared by a deadline of Forever.
    void drainBy(QDeadlineTimer deadline)
    {
        m_drainBy = deadline;
        startNext();
    }

    void shutdown()
    {
        m_timer->stop();
        if (m_running) {
            m_running->disconnect(this);
            killGroup();
            m_running->waitForFinished(2000);
            finishRunning(true, QStringLiteral("killed: the program was ending"));
        }
        while (!m_queue.isEmpty())
            end(m_queue.dequeue(), true, QStringLiteral("not run: the program was ending"));
    }

private:
    void startNext()
    {
        if (m_running)
            return;
        while (!m_queue.isEmpty() && m_drainBy.hasExpired())
            end(m_queue.dequeue(), true, QStringLiteral("not run: the program was ending"));
        while (!m_running && !m_queue.isEmpty())
            start(m_queue.dequeue());
    }

    void start(const Job &job)
    {
        // Checked again at each run: the program may have been changed since hooks.ini was read.
        const QString problem = programProblem(job.command);
        if (!problem.isEmpty()) {
            end(job, true, QStringLiteral("not run: ") + problem);
            return;
        }
        m_current = job;
        m_stderr.clear();
        m_timedOut = false;
        auto *p = new QProcess(this);
        m_running = p;
        p->setProgram(job.command.program);
        p->setArguments(job.command.arguments);
        p->setProcessEnvironment(job.env);
        p->setWorkingDirectory(m_workDir);
        p->setStandardInputFile(QProcess::nullDevice());
        p->setStandardOutputFile(QProcess::nullDevice());
#ifdef Q_OS_UNIX
        // A group of its own, so that a timeout kills what the hook started too (a script's `sleep`).
        p->setChildProcessModifier([] { ::setsid(); });
#endif
        QObject::connect(p, &QProcess::readyReadStandardError, this, [this, p] {
            const QByteArray more = p->readAllStandardError();
            m_stderr += more.left(kStderrKept - m_stderr.size());
        });
        QObject::connect(p, &QProcess::finished, this,
                         [this](int code, QProcess::ExitStatus status) { exited(code, status); });
        QObject::connect(p, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart && m_running == p)
                finishRunning(true, QStringLiteral("did not start: ") + p->errorString());
        });
        m_clock.start();
        m_timer->start(m_timeoutMs);
        p->start();
    }

    void exited(int code, QProcess::ExitStatus status)
    {
        if (!m_running)
            return;
        m_stderr += m_running->readAllStandardError().left(kStderrKept - m_stderr.size());
        const QString after = QStringLiteral(" after %1 s").arg(m_clock.elapsed() / 1000.0, 0, 'f', 1);
        QString outcome;
        bool failed = true;
        if (m_timedOut)
            outcome = QStringLiteral("killed at the timeout of %1 s").arg(m_timeoutMs / 1000);
        else if (status == QProcess::CrashExit)
            outcome = QStringLiteral("crashed") + after;
        else {
            failed = code != 0;
            outcome = QStringLiteral("exited with status %1").arg(code) + after;
        }
        const QString said = QString::fromUtf8(m_stderr).trimmed();
        if (failed && !said.isEmpty())
            outcome += QStringLiteral("; it said: ") + workfiles::shownText(said);
        finishRunning(failed, outcome);
    }

    void timedOut()
    {
        if (!m_running)
            return;
        m_timedOut = true;
        killGroup();
        m_running->kill();
    }

    void killGroup()
    {
#ifdef Q_OS_UNIX
        const qint64 pid = m_running ? m_running->processId() : 0;
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
#endif
        if (m_running)
            m_running->kill();
    }

    void finishRunning(bool failed, const QString &outcome)
    {
        m_timer->stop();
        QProcess *p = std::exchange(m_running, nullptr);
        p->disconnect(this);
        p->deleteLater();
        end(m_current, failed, outcome);
        // Not from within the process's own signal: the next one starts once this one is let go.
        QTimer::singleShot(0, this, [this] { startNext(); });
    }

    void end(const Job &job, bool failed, const QString &outcome)
    {
        const QString program = QDir::toNativeSeparators(job.command.program);
        m_log->write(
            QStringLiteral("%1\t%2\t%3\t%4\n").arg(isoNow(), eventName(job.event), program, outcome));
        m_log->said(failed, true, QStringLiteral("%1 %2: %3").arg(eventName(job.event), program, outcome));
    }

    const int m_timeoutMs;
    const QString m_workDir;
    HookLog *const m_log;
    QTimer *m_timer;
    QQueue<Job> m_queue;
    QProcess *m_running = nullptr;
    Job m_current;
    QByteArray m_stderr;
    bool m_timedOut = false;
    QElapsedTimer m_clock;
    QDeadlineTimer m_drainBy {QDeadlineTimer::Forever};
};

} // namespace

// Lives on the runner's thread. A lane for each kind of event, so that a hung hook of replies holds
// up neither the run's end nor the opt-outs; opt-outs and opt-ins share one, which keeps their order.
class HookWorker : public QObject
{
public:
    HookWorker(int timeoutSecs, const QString &workDir, const QString &logPath, Say said)
        : m_log {logPath, std::move(said)}
    {
        for (HookLane *&lane : m_lanes)
            lane = new HookLane(timeoutSecs, workDir, &m_log, this);
    }

    void enqueue(const Job &job) { laneOf(job.event)->enqueue(job); }
    void drainBy(QDeadlineTimer deadline)
    {
        for (HookLane *lane : m_lanes)
            lane->drainBy(deadline);
    }
    void shutdown()
    {
        for (HookLane *lane : m_lanes)
            lane->shutdown();
    }

private:
    HookLane *laneOf(Event e) const
    {
        switch (e) {
        case Event::Receive:
            return m_lanes[0];
        case Event::Report:
            return m_lanes[1];
        case Event::OptOut:
        case Event::OptIn:
            return m_lanes[2];
        case Event::RunEnd:
            break;
        }
        return m_lanes[3];
    }

    HookLog m_log;
    HookLane *m_lanes[4] = {};
};

QString timeField(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

HookRunner::HookRunner(QObject *parent) : QObject(parent)
{}

HookRunner::~HookRunner()
{
    if (!m_worker)
        return;
    finish();
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker] { w->shutdown(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    delete m_thread;
}

bool HookRunner::load(const QString &dataDir, QString *error)
{
    HookConfig config;
    if (!loadHooks(dataDir, &config, error))
        return false;
    configure(config, dataDir, QDir(dataDir).filePath(QString::fromLatin1(kHookLogFile)));
    return true;
}

void HookRunner::configure(const HookConfig &config, const QString &workDir, const QString &logPath)
{
    Q_ASSERT(!m_worker);
    m_config = config;
    m_workDir = workDir;
    m_logPath = logPath;
    if (!m_config.any())
        return;
    QPointer<HookRunner> self(this);
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("hooks"));
    // Counted down before the owner hears of it, so that finish() never waits for a hook that ended.
    m_worker = new HookWorker(config.timeoutSecs, workDir, logPath,
                              [this, self](bool failed, bool jobEnded, const QString &line) {
                                  if (failed && jobEnded)
                                      m_failures.fetch_add(1);
                                  if (jobEnded)
                                      m_pending.fetch_sub(1);
                                  QMetaObject::invokeMethod(
                                      this,
                                      [self, failed, line] {
                                          if (self && failed)
                                              emit self->said(line);
                                      },
                                      Qt::QueuedConnection);
                              });
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

void HookRunner::fire(Event event, const Fields &fields)
{
    const HookCommand &command = m_config.command(event);
    if (!command.isSet() || !m_worker)
        return;
    Job job {event, command, QProcessEnvironment::systemEnvironment()};
    // This program's own settings (the SIM PIN, the gateway password) are no hook's business.
    for (const QString &key : job.env.keys()) {
        if (key.startsWith(QLatin1String("BRENVIK_")))
            job.env.remove(key);
    }
    job.env.insert(QStringLiteral("BRENVIK_EVENT"), eventName(event));
    job.env.insert(QStringLiteral("BRENVIK_TIME"), isoNow());
    job.env.insert(QStringLiteral("BRENVIK_DATA_DIR"), QDir::toNativeSeparators(m_workDir));
    for (const auto &[name, value] : fields)
        job.env.insert(QStringLiteral("BRENVIK_") + name, envSafe(value));
    m_pending.fetch_add(1);
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, job] { w->enqueue(job); }, Qt::QueuedConnection);
}

void HookRunner::finish()
{
    if (!m_worker || m_pending.load() <= 0)
        return;
    const QDeadlineTimer deadline(qint64(m_config.timeoutSecs) * 1000);
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, deadline] { w->drainBy(deadline); }, Qt::QueuedConnection);
    QEventLoop loop;
    // Looked at again and again: the worker's word that a hook ended may come before the loop runs.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(50);
    while (m_pending.load() > 0) {
        // Without an application object (its end already past) there is no loop to serve.
        if (QCoreApplication::instance())
            loop.exec();
        else
            QThread::msleep(50);
    }
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker] { w->drainBy(QDeadlineTimer(QDeadlineTimer::Forever)); },
        Qt::QueuedConnection);
    // What the worker said last reaches the owner before finish() returns.
    QCoreApplication::sendPostedEvents(this);
}

} // namespace hooks
