// brenvik-sms send of 10,000 numbers through a real Kannel (tests/support/kannelfixture.h: bearerbox,
// smsbox and fakesmsc on the loopback), as the real program: messages per second Kannel accepted (the sent
// record's lines over the run's wall time) and the program's own CPU time per message (user + system of
// its process), at its default --gateway-parallel and with 8 and 32 given. Start-up is in the figures.
// Kannel's ceiling on the same machine is bench/gateway's BM_KannelAloneCurl, curl feeding it plain GETs
// with --parallel-max 8 and 32: the program's msgs_per_s over curl's accepted_per_s at the same width is
// the share of Kannel's pace it reaches. Run both, one after the other, by hand:
//   build-bench/bin/bench_gateway --benchmark_filter=KannelAloneCurl --benchmark_counters_tabular=true
//   build-bench/bin/bench_run_gateway --benchmark_counters_tabular=true
#include "bench/run/childrun.h"
#include "tests/support/cliprogram.h"
#include "tests/support/files.h"
#include "tests/support/kannelfixture.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using testsupport::KannelFixture;

constexpr int kMessages = 10000;

// Arg: --gateway-parallel; 0 leaves the option out.
void BM_GatewayRun(benchmark::State &state)
{
    const int parallel = int(state.range(0));
    const QString missing = KannelFixture::missingPrograms();
    if (!missing.isEmpty()) {
        state.SkipWithError(("Kannel is not installed: " + missing).toUtf8().constData());
        return;
    }
    KannelFixture kannel;
    QString why;
    if (!kannel.start(&why)) {
        state.SkipWithError(why.toUtf8().constData());
        return;
    }
    QProcessEnvironment env = testsupport::cleanEnvironment();
    env.insert(QStringLiteral("BRENVIK_SMS_GATEWAY_PASSWORD"), QString::fromLatin1(KannelFixture::kPassword));
    double load[1] = {-1};
    getloadavg(load, 1);

    int first = 2000001;
    double seconds = 0;
    double cpu = 0;
    qint64 asked = 0;
    qint64 accepted = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString list = dir.filePath(QStringLiteral("list.txt"));
        if (!dir.isValid()
            || !testsupport::writeFile(list,
                                       testsupport::crlfLines(testsupport::numbersFrom(first, kMessages)))) {
            state.SkipWithError("cannot write the list");
            return;
        }
        first += kMessages;
        const QString sentPath = dir.filePath(QStringLiteral("Sent.txt"));
        QStringList args {QStringLiteral("send"),
                          QStringLiteral("-d"),
                          QStringLiteral("kannel:") + kannel.base().toString(),
                          QStringLiteral("--gateway-user"),
                          QString::fromLatin1(KannelFixture::kUser),
                          QStringLiteral("-m"),
                          QStringLiteral("Brenvik benchmark: 1+1=2 & 50% off {today}"),
                          QStringLiteral("-l"),
                          list,
                          QStringLiteral("--sent"),
                          sentPath,
                          QStringLiteral("--log"),
                          dir.filePath(QStringLiteral("GsmLog.txt")),
                          QStringLiteral("--data-dir"),
                          dir.path()};
        if (parallel > 0)
            args << QStringLiteral("--gateway-parallel") << QString::number(parallel);
        const runbench::ChildRun run = runbench::runProgram(args, dir.path(), env, 600000);
        const int sent = runbench::sentCount(sentPath);
        // A refusal leaves the run with status 1; the figures still count what was accepted.
        if (!run.finished || (run.status != 0 && run.status != 1) || sent == 0) {
            state.SkipWithError(QStringLiteral("status %1, %2 sent: %3")
                                    .arg(run.status)
                                    .arg(sent)
                                    .arg(run.error)
                                    .toUtf8()
                                    .constData());
            return;
        }
        state.SetIterationTime(run.seconds);
        seconds += run.seconds;
        cpu += run.cpuSeconds;
        asked += kMessages;
        accepted += sent;
    }
    state.SetLabel(parallel > 0 ? "--gateway-parallel " + std::to_string(parallel)
                                : "--gateway-parallel not given");
    state.counters["msgs_per_s"] = double(accepted) / seconds;
    state.counters["cpu_us_per_msg"] = cpu * 1e6 / double(accepted);
    state.counters["cpu_share"] = cpu / seconds;
    state.counters["not_accepted"] = double(asked - accepted);
    state.counters["load_1min"] = load[0];
}

} // namespace

BENCHMARK(BM_GatewayRun)->Arg(0)->Arg(8)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
