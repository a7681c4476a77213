// Messages per second through GsmOut::Send: to modem-sim on a pseudo-terminal (no delay), and to the
// in-process demo modem, with a 160-character text.
#include "messaging/device/smsdevice.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Both benchmarks point a GsmOut at a device and share one loop, where an iteration is one
// blocking-style Send followed by a look at its error code. A first send goes out before the loop
// and ends the benchmark if it fails. The simulator case also starts the process, learns the
// device path from its first line and stops it afterwards.
const QString kText = QString(160, QLatin1Char('B'));

void sendLoop(benchmark::State &state, GsmOut &out)
{
    out.SetMessageText(kText);
    out.SetRecipient(QStringLiteral("+923001234567"));
    out.Send(); // opens and initialises the modem outside the measurement
    if (out.GetLastError() != 0) {
        state.SkipWithError("first send failed");
        return;
    }
    for (auto _ : state) {
        out.Send();
        if (out.GetLastError() != 0) {
            state.SkipWithError("send failed");
            break;
        }
    }
    // One iteration is one message, so items per second are messages per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_SendThroughModemSimPty(benchmark::State &state, bool withLog)
{
    QProcess sim;
    sim.start(QStringLiteral(MODEM_SIM_PATH), {});
    if (!sim.waitForStarted(10000)) {
        state.SkipWithError("modem-sim did not start");
        return;
    }
    // Waits for a whole line, as the path may arrive in pieces.
    while (!sim.canReadLine() && sim.waitForReadyRead(10000)) {}
    const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
    QTemporaryDir dir;
    {
        // The inner scope destroys the sender before the simulator is told to stop.
        GsmOut out;
        out.SetDevice(path);
        if (withLog)
            out.SetLogFile(dir.filePath(QStringLiteral("GsmLog.txt")));
        sendLoop(state, out);
    }
    sim.terminate();
    sim.waitForFinished(5000);
}

void BM_SendThroughDemoModem(benchmark::State &state)
{
    GsmOut out;
    out.SetDevice(QStringLiteral("demo"));
    sendLoop(state, out);
}

} // namespace

// The waiting for the modem counts too, hence wall time.
BENCHMARK_CAPTURE(BM_SendThroughModemSimPty, no_log, false)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SendThroughModemSimPty, with_log, true)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_SendThroughDemoModem)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
