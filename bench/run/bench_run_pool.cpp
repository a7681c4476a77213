// brenvik-sms send of 10,000 numbers through a pool of 1, 2, 4 and 8 simulated modems (one modem-sim
// --count N --send-ms 50), as the real program on pseudo-terminals: messages per second, the speed-up over
// one modem (the aim: eight modems at least seven times one), and the program's own CPU time per number
// (user + system of its process; the aim: no growth with the pool), and the time from its start to the
// first message a modem took (the modems are opened at once, not one after another). Start-up, opening
// the modems and the record keeping are in the figures. Run by hand:
//   build-bench/bin/bench_run_pool --benchmark_counters_tabular=true
// One modem at 50 ms a message needs more than eight minutes for 10,000 numbers, so a 2,000-number point
// for it is registered too; the quicker series, its speed-ups taken against that point, is
//   build-bench/bin/bench_run_pool --benchmark_filter='modems:1/numbers:2000|modems:[248]/'
#include "bench/run/childrun.h"
#include "tests/support/cliprogram.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Messages per second of the first one-modem point of this run of the program, the speed-ups' base.
double g_oneModemRate = 0;

// When the modems took their first message, milliseconds since the epoch: the record's first line.
qint64 firstMessageAt(const QString &recordPath)
{
    QFile record(recordPath);
    if (!record.open(QIODevice::ReadOnly))
        return -1;
    const QJsonObject first = QJsonDocument::fromJson(record.readLine()).object();
    return first.contains(QStringLiteral("at")) ? qint64(first.value(QStringLiteral("at")).toDouble()) : -1;
}

double loadAverage()
{
    double load[1] = {-1};
    getloadavg(load, 1);
    return load[0];
}

// Args: modems in the pool, numbers in the list.
void BM_PoolScaling(benchmark::State &state)
{
    const int modems = int(state.range(0));
    const int count = int(state.range(1));
    const QStringList numbers = testsupport::numbersFrom(1000001, count);
    const QProcessEnvironment env = testsupport::cleanEnvironment();
    double seconds = 0;
    double cpu = 0;
    double toFirstMs = 0;
    qint64 sent = 0;
    const double load = loadAverage();
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString list = dir.filePath(QStringLiteral("list.txt"));
        if (!dir.isValid() || !testsupport::writeFile(list, testsupport::crlfLines(numbers))) {
            state.SkipWithError("cannot write the list");
            return;
        }
        testsupport::ModemSimProcess sim({QStringLiteral("--count"), QString::number(modems),
                                          QStringLiteral("--send-ms"), QStringLiteral("50")},
                                         dir.filePath(QStringLiteral("record.jsonl")));
        if (sim.paths().size() != modems) {
            state.SkipWithError("modem-sim did not open its terminals");
            return;
        }
        const QString sentPath = dir.filePath(QStringLiteral("Sent.txt"));
        QStringList args {QStringLiteral("send"),
                          QStringLiteral("-m"),
                          QStringLiteral("Pool benchmark message"),
                          QStringLiteral("-l"),
                          list,
                          QStringLiteral("--sent"),
                          sentPath,
                          QStringLiteral("--log"),
                          dir.filePath(QStringLiteral("GsmLog.txt")),
                          QStringLiteral("--data-dir"),
                          dir.path()};
        for (const QString &device : sim.paths())
            args << QStringLiteral("-d") << device;
        // Four times what the modems need, and a couple of minutes for a slow start.
        const int limitMs = count * 200 / modems + 120000;
        const runbench::ChildRun run = runbench::runProgram(args, dir.path(), env, limitMs);
        if (run.status != 0 || runbench::sentCount(sentPath) != count) {
            state.SkipWithError(QStringLiteral("status %1, %2 of %3 sent: %4")
                                    .arg(run.status)
                                    .arg(runbench::sentCount(sentPath))
                                    .arg(count)
                                    .arg(run.error)
                                    .toUtf8()
                                    .constData());
            return;
        }
        const qint64 first = firstMessageAt(dir.filePath(QStringLiteral("record.jsonl")));
        if (first > 0)
            toFirstMs += double(first - run.startedAtMs);
        state.SetIterationTime(run.seconds);
        seconds += run.seconds;
        cpu += run.cpuSeconds;
        sent += count;
    }
    const double rate = double(sent) / seconds;
    if (modems == 1 && g_oneModemRate == 0)
        g_oneModemRate = rate;
    state.counters["msgs_per_s"] = rate;
    if (g_oneModemRate > 0)
        state.counters["speedup"] = rate / g_oneModemRate;
    state.counters["cpu_us_per_number"] = cpu * 1e6 / double(sent);
    // How much of one core the program kept busy: near 1, it and not the modems sets the pace.
    state.counters["cpu_share"] = cpu / seconds;
    state.counters["load_1min"] = load;
    // From the program's start to the first message a modem took: the pool's opening.
    state.counters["ms_to_first"] = toFirstMs / double(state.iterations());
}

} // namespace

// 10,000 numbers at every pool size is the series; the one-modem 2,000 point is the quicker base.
BENCHMARK(BM_PoolScaling)
    ->ArgNames({"modems", "numbers"})
    ->Args({1, 10000})
    ->Args({1, 2000})
    ->Args({2, 10000})
    ->Args({4, 10000})
    ->Args({8, 10000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
