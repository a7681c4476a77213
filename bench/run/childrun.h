// One run of the real brenvik-sms for the run benchmarks: its wall time and the CPU time it used itself.
#pragma once

#include "tests/support/cliprogram.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/resource.h>

namespace runbench {

struct ChildRun
{
    bool finished = false;
    int status = -1;
    double seconds = 0;
    double cpuSeconds = 0; // user + system of the program alone
    qint64 startedAtMs = 0; // when it was started, milliseconds since the epoch
    QString error; // its standard error, or why it did not finish
};

// User and system time of the children this process has waited for. The program is the only child that
// ends between two readings (the simulator and Kannel outlive it), so the difference is its own.
inline double waitedChildrenCpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs brenvik-sms in `dir` to its end; its standard output (a line a number) is thrown away so that the
// benchmark's own reading of it costs nothing.
inline ChildRun runProgram(const QStringList &args, const QString &dir, const QProcessEnvironment &env,
                           int timeoutMs)
{
    ChildRun r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(dir + QStringLiteral("/stderr.txt"));
    const double cpuBefore = waitedChildrenCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    r.startedAtMs = QDateTime::currentMSecsSinceEpoch();
    p.start(QStringLiteral(BRENVIK_SMS_BIN), args);
    if (!p.waitForStarted(10000)) {
        r.error = QStringLiteral("the program did not start: ") + p.errorString();
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.error = QStringLiteral("the program did not finish within %1 s").arg(timeoutMs / 1000);
        return r;
    }
    r.seconds = double(clock.nsecsElapsed()) / 1e9;
    r.cpuSeconds = waitedChildrenCpuSeconds() - cpuBefore;
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.status = r.finished ? p.exitCode() : -1;
    QFile err(dir + QStringLiteral("/stderr.txt"));
    if (err.open(QIODevice::ReadOnly))
        r.error = QString::fromLocal8Bit(err.readAll().right(2000));
    return r;
}

// Lines in the sent record: the numbers the run counted as sent.
inline int sentCount(const QString &sentPath)
{
    QFile f(sentPath);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return int(f.readAll().count("\r\n"));
}

} // namespace runbench
