// A pool run through the window against the same run on the command line: 2,000 numbers on four
// simulated modems (modem-sim --count 4 --send-ms 30, on pseudo-terminals), messages per second.
// Goal: the window within 10 % of the command line (window_share at least 0.9).
// Run offscreen: QT_QPA_PLATFORM=offscreen build/bin/bench_app_window_pool --benchmark_counters_tabular=true
#include "app/frmmain.h"
#include "app/seams.h"
#include "bench/app/quietwindow.h"

#include "bench/run/childrun.h"
#include "recipients/numberlist.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Each benchmark starts its own simulator in a fresh temporary folder, sends the same generated
// numbers and hands the seconds it measured to the library as manual time. The command-line run
// leaves its rate in a global, and the window run divides its own rate by it. The share therefore
// appears only when the command-line benchmark has completed earlier in the same process, which
// the order of registration provides. A failed step marks the run as skipped and returns before
// any rate is worked out.
constexpr int kModems = 4;
constexpr int kNumbers = 2000;
// Stays 0 when the command-line benchmark was filtered out or skipped; the window run then leaves
// out window_share instead of dividing by zero.
double g_commandLineRate = 0;

// The caller's unique_ptr owns the process and the returned pointer only borrows it. Null means
// the simulator did not give exactly kModems paths; the object is still in *sim then and goes with
// the caller's scope.
testsupport::ModemSimProcess *startModems(const QTemporaryDir &dir, std::unique_ptr<testsupport::ModemSimProcess> *sim)
{
    *sim = std::make_unique<testsupport::ModemSimProcess>(
        QStringList {QStringLiteral("--count"), QString::number(kModems), QStringLiteral("--send-ms"), QStringLiteral("30")},
        dir.filePath(QStringLiteral("record.jsonl")));
    return (*sim)->paths().size() == kModems ? sim->get() : nullptr;
}

void BM_PoolFromCommandLine(benchmark::State &state)
{
    double seconds = 0;
    for (auto _ : state) {
        // Declared before owned, so it is destroyed after it: the simulator object goes first,
        // then the folder that holds its record.jsonl.
        QTemporaryDir dir;
        std::unique_ptr<testsupport::ModemSimProcess> owned;
        testsupport::ModemSimProcess *sim = startModems(dir, &owned);
        const QString list = dir.filePath(QStringLiteral("list.txt"));
        if (!sim || !testsupport::writeFile(list, testsupport::crlfLines(testsupport::numbersFrom(1000001, kNumbers)))) {
            state.SkipWithError("modem-sim did not start");
            return;
        }
        QStringList args {QStringLiteral("send"), QStringLiteral("-m"), QStringLiteral("Pool benchmark message"),
                          QStringLiteral("-l"), list, QStringLiteral("--sent"), dir.filePath(QStringLiteral("Sent.txt")),
                          QStringLiteral("--log"), dir.filePath(QStringLiteral("GsmLog.txt")), QStringLiteral("--data-dir"),
                          dir.path()};
        for (const QString &device : sim->paths())
            args << QStringLiteral("-d") << device;
        const runbench::ChildRun run = runbench::runProgram(args, dir.path(), testsupport::cleanEnvironment(), 600000);
        if (run.status != 0) {
            state.SkipWithError(run.error.toUtf8().constData());
            return;
        }
        // Only the child's own run time counts; starting the simulator and writing the list stay
        // outside it.
        state.SetIterationTime(run.seconds);
        seconds += run.seconds;
    }
    // A run of 20 s gives 2,000 * 1 / 20 = 100 messages per second.
    g_commandLineRate = kNumbers * double(state.iterations()) / seconds;
    state.counters["msgs_per_s"] = g_commandLineRate;
}
BENCHMARK(BM_PoolFromCommandLine)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_PoolFromWindow(benchmark::State &state)
{
    double seconds = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        std::unique_ptr<testsupport::ModemSimProcess> owned;
        testsupport::ModemSimProcess *sim = startModems(dir, &owned);
        QByteArray ini;
        // The test of sim in the condition keeps a failed start from being dereferenced; the check
        // below then reports it. Sections count from 1, so i = 0 writes [modem-1].
        for (int i = 0; sim && i < kModems; ++i)
            ini += QStringLiteral("[modem-%1]\nport=%2\n").arg(i + 1).arg(sim->paths().at(i)).toUtf8();
        if (!sim || !testsupport::writeFile(dir.filePath(QStringLiteral("modems.ini")), ini)) {
            state.SkipWithError("modem-sim did not start");
            return;
        }
        gui::WindowOptions o;
        o.dataDir = dir.path();
        o.sentRecordPath = dir.filePath(QStringLiteral("Sent.txt"));
        // Nobody is there to click, so questions get their yes at once instead of a box holding up
        // the run.
        o.messageBoxes = std::make_shared<QuietBoxes>();
        o.trayFactory = [] { return std::unique_ptr<gui::TrayPort>(new NoTray); };
        QString error;
        auto w = gui::frmMain::create(o, &error);
        if (!w) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        w->show();
        QCoreApplication::processEvents();
        auto *device = w->findChild<QComboBox *>(QStringLiteral("comboDevice"));
        // findText matches the whole text, so the 4 in it has to follow kModems. Without a match
        // it gives -1, which leaves the box with nothing selected.
        device->setCurrentIndex(device->findText(QStringLiteral("Modem pool (4 modems)")));
        EntryBlock block;
        for (const QString &n : testsupport::numbersFrom(1000001, kNumbers))
            block.emplace_back(n);
        w->sendingModel()->append(std::move(block));
        // Events caused by filling the list are handled here, before the clock starts.
        QCoreApplication::processEvents();
        // Connected before the click, so that a finish signalled during click() is recorded too.
        QSignalSpy done(w.get(), &gui::frmMain::sendFinished);
        QElapsedTimer clock;
        clock.start();
        w->findChild<QPushButton *>(QStringLiteral("buttonSend"))->click();
        // The window shares this thread, so its events have to be pumped here. Each call returns
        // once nothing is pending or after about 5 ms, and the signal is looked for again.
        while (done.isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double s = double(clock.nsecsElapsed()) / 1e9;
        // sendFinished tells only that the run ended; the count shows whether all 2,000 numbers
        // went.
        if (w->sentModel()->count() != kNumbers) {
            state.SkipWithError("the window did not send every number");
            return;
        }
        state.SetIterationTime(s);
        seconds += s;
    }
    const double rate = kNumbers * double(state.iterations()) / seconds;
    state.counters["msgs_per_s"] = rate;
    // For example, 95 per second here against 100 on the command line gives 0.95, within the goal.
    if (g_commandLineRate > 0)
        state.counters["window_share"] = rate / g_commandLineRate;
}
BENCHMARK(BM_PoolFromWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
