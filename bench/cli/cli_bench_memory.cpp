// Peak memory of the real program for a 1,000,000-number run, fresh and resumed with every
// number already in the sent record, less the peak of a one-number run. The run goes through
// the demo modem and is interrupted once it is sending: the peak comes from reading the list,
// planning the resume and writing the journal's base, all before the first number.
#include "peakmemory.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

constexpr int kNumbers = 1000000;

void writeList(const QString &path, int count)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block;
    for (int i = 0; i < count; ++i) {
        block += QByteArray::number(3000000000LL + i).prepend('0');
        block += "\r\n";
        if (block.size() > (1 << 20)) {
            f.write(block);
            block.clear();
        }
    }
    f.write(block);
}

// Runs the program until it has sent for a while (or ended) and gives its peak in KiB.
qint64 runPeak(const QString &dir, int count, bool alreadySent)
{
    const QString list = dir + QStringLiteral("/list.txt");
    const QString sent = dir + QStringLiteral("/Sent.txt");
    writeList(list, count);
    QFile::remove(sent + QStringLiteral(".journal"));
    if (alreadySent)
        writeList(sent, count);
    else
        QFile::remove(sent);
    QStringList args {QStringLiteral("send"),   QStringLiteral("--demo"),
                      QStringLiteral("-m"),     QStringLiteral("Hello"),
                      QStringLiteral("-l"),     list,
                      QStringLiteral("--sent"), sent,
                      QStringLiteral("--log"),  dir + QStringLiteral("/GsmLog.txt")};
    if (alreadySent)
        args << QStringLiteral("--skip-sent");
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral(BRENVIK_SMS_BIN), args);
    if (!p.waitForStarted())
        return -1;
    qint64 peak = 0;
    QElapsedTimer clock;
    clock.start();
    while (!p.waitForFinished(20)) {
        peak = qMax(peak, peakKb(p.processId()));
        if (clock.elapsed() > 8000) {
            ::kill(pid_t(p.processId()), SIGINT);
            peak = qMax(peak, peakKb(p.processId()));
            p.waitForFinished(10000);
            break;
        }
    }
    return peak;
}

void BM_MillionNumberRunPeakGrowth(benchmark::State &state)
{
    const bool alreadySent = state.range(0) != 0;
    QTemporaryDir dir;
    double growthMb = 0;
    for (auto _ : state) {
        const qint64 base = runPeak(dir.path(), 1, alreadySent);
        const qint64 big = runPeak(dir.path(), kNumbers, alreadySent);
        if (base <= 0 || big <= 0) {
            state.SkipWithError("could not read the program's peak memory");
            return;
        }
        growthMb = double(big - base) / 1024.0;
    }
    state.counters["peak_growth_MB"] = growthMb;
    state.SetLabel(alreadySent ? "all already sent (--skip-sent)" : "fresh run");
}

BENCHMARK(BM_MillionNumberRunPeakGrowth)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
