// brenvik-sms send of 10,000 numbers through the modem simulator on a pseudo-terminal,
// without delay: messages per second, start-up and record keeping included.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// One simulator serves all iterations, while each iteration starts the program anew on the same
// list. The simulator's first output line names the device to send to. The time from starting the
// program to its end is reported as manual time, so writing the list and starting the simulator
// are not in it.
void BM_SendThroughSimulator(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    QFile list(dir.filePath(QStringLiteral("list.txt")));
    if (!list.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write the list");
        return;
    }
    // Zero-padding to seven digits keeps the numbers equally long and distinct: i = 42 gives
    // 03000000042.
    for (int i = 0; i < count; ++i)
        list.write(QStringLiteral("0300%1\r\n").arg(i, 7, 10, QLatin1Char('0')).toLatin1());
    // Closing writes out what is still buffered, so the program reads the whole list.
    list.close();

    QProcess sim;
    sim.start(QStringLiteral(MODEM_SIM_BIN), {});
    if (!sim.waitForStarted(5000)) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    // Output can arrive in pieces, so this waits for a full line. It gives up when 5 s pass
    // without output or the simulator ends.
    while (!sim.canReadLine() && sim.waitForReadyRead(5000)) {}
    const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();

    double seconds = 0;
    int sent = 0;
    for (auto _ : state) {
        QProcess cli;
        cli.setWorkingDirectory(dir.path());
        cli.setStandardOutputFile(dir.filePath(QStringLiteral("out.txt")));
        QElapsedTimer clock;
        clock.start();
        cli.start(QStringLiteral(BRENVIK_SMS_BIN),
                  {QStringLiteral("send"), QStringLiteral("-d"), device, QStringLiteral("-m"),
                   QStringLiteral("Benchmark message"), QStringLiteral("-l"), list.fileName(),
                   QStringLiteral("--log"), dir.filePath(QStringLiteral("GsmLog.txt")),
                   QStringLiteral("--sent"), dir.filePath(QStringLiteral("Sent.txt"))});
        cli.waitForFinished(-1);
        const double s = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        // Leaves the loop rather than the function, so the simulator is still stopped below.
        if (cli.exitCode() != 0) {
            state.SkipWithError(cli.readAllStandardError().constData());
            break;
        }
        state.SetIterationTime(s);
        seconds += s;
        sent += count;
    }
    sim.terminate();
    sim.waitForFinished(3000);
    // No time is recorded if the first run failed, and there is no rate to give then.
    if (seconds > 0)
        state.counters["msgs_per_s"] = sent / seconds;
}

BENCHMARK(BM_SendThroughSimulator)->Arg(10000)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
