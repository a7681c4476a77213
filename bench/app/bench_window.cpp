// How long the window stops answering: a 10 ms timer runs while the window works on a list of
// 1,000,000 entries; the counter max_gap_ms is the longest time between two of its firings
// (goal: at most 100 ms). Run offscreen: QT_QPA_PLATFORM=offscreen build/bin/bench_app_window
#include "app/frmmain.h"
#include "app/seams.h"
#include "bench/app/quietwindow.h"

#include "messaging/device/smsdevice.h"
#include "recipients/numberlist.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

// Measures how long the event loop goes without serving a 10 ms timer. The timer fires only when
// control returns to the loop, so blocking work shows up as a long gap between firings. An
// unhindered loop gives a figure near 10, not 0.
struct Watch
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    Watch()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            // With firings at 10, 20 and 170 ms the gaps are 10, 10 and 150, so worst becomes 150.
            worst = qMax(worst, now - last);
            last = now;
        });
    }
    // Clears worst as well, so a caller that runs several rounds must keep its own maximum over
    // them.
    void start()
    {
        clock.start();
        last = 0;
        worst = 0;
        timer.start();
    }
    qint64 stop()
    {
        // Lets an overdue firing in first; the line after it counts the stretch since the last
        // firing, which no later firing would report.
        QCoreApplication::processEvents();
        worst = qMax(worst, clock.elapsed() - last);
        timer.stop();
        return worst;
    }
};

// The window keeps its data under dir, so callers declare dir before the window and it is
// destroyed after it.
std::unique_ptr<gui::frmMain> openWindow(QTemporaryDir &dir)
{
    gui::WindowOptions o;
    o.dataDir = dir.path();
    o.sentRecordPath = dir.filePath(QStringLiteral("Sent.txt"));
    o.demo = true;
    o.messageBoxes = std::make_shared<QuietBoxes>();
    o.trayFactory = [] { return std::unique_ptr<gui::TrayPort>(new NoTray); };
    QString error;
    auto w = gui::frmMain::create(o, &error);
    w->show();
    QCoreApplication::processEvents();
    return w;
}

// Appends n distinct 11-digit entries: i = 0 gives 03000000000 and i = 999999 gives 03000999999.
void fill(NumberListModel &list, int n)
{
    EntryBlock block;
    block.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        block.emplace_back(QString::asprintf("03%09d", i));
    list.append(std::move(block));
}

void BM_BlockAppendAtMillion(benchmark::State &state)
{
    QTemporaryDir dir;
    auto w = openWindow(dir);
    fill(*w->sendingModel(), 1000000);
    QCoreApplication::processEvents();
    auto *range1 = w->findChild<QLineEdit *>(QStringLiteral("Range1"));
    auto *range2 = w->findChild<QLineEdit *>(QStringLiteral("Range2"));
    auto *add = w->findChild<QPushButton *>(QStringLiteral("cmdAddList"));
    Watch watch;
    qint64 worst = 0;
    for (auto _ : state) {
        watch.start();
        // The click comes from inside the event loop, 30 ms in, when the watch is already ticking,
        // so the time the handler blocks falls between two firings. The range holds 10,000 numbers
        // and starts above the last filled entry, 03000999999.
        QTimer::singleShot(30, [&] {
            range1->setText(QStringLiteral("03001230000"));
            range2->setText(QStringLiteral("03001239999"));
            add->click();
        });
        QElapsedTimer t;
        t.start();
        // Keeps the loop turning well past the click, so that work the window puts off to later
        // passes is measured too.
        while (t.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        worst = qMax(worst, watch.stop());
    }
    state.counters["max_gap_ms"] = double(worst);
    state.counters["entries"] = double(w->sendingModel()->count());
}
// Each iteration lasts at least the fixed 300 ms, so the result is max_gap_ms and not the reported
// time. The list is filled once, and later iterations work on what earlier ones left.
BENCHMARK(BM_BlockAppendAtMillion)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RemoveFirstAtMillion(benchmark::State &state)
{
    QTemporaryDir dir;
    auto w = openWindow(dir);
    fill(*w->sendingModel(), 1000000);
    QCoreApplication::processEvents();
    auto *list = w->findChild<QListView *>(QStringLiteral("listNotSent"));
    auto *remove = w->findChild<QPushButton *>(QStringLiteral("Command7"));
    Watch watch;
    qint64 worst = 0;
    for (auto _ : state) {
        watch.start();
        QTimer::singleShot(30, [&] {
            // The index is taken afresh each time, because a QModelIndex must not be kept across
            // changes to its model.
            list->setCurrentIndex(w->sendingModel()->index(0));
            remove->click();
        });
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        worst = qMax(worst, watch.stop());
    }
    state.counters["max_gap_ms"] = double(worst);
}
BENCHMARK(BM_RemoveFirstAtMillion)->Iterations(5)->Unit(benchmark::kMillisecond);

// One number through the demo modem made to take 5 seconds, with a million entries waiting.
void BM_FiveSecondSend(benchmark::State &state)
{
    QTemporaryDir dir;
    auto w = openWindow(dir);
    w->sendingModel()->clear();
    fill(*w->sendingModel(), 1000000);
    w->gsmOut()->setDemoSendDelay(5000);
    auto *send = w->findChild<QPushButton *>(QStringLiteral("buttonSend"));
    auto *range1 = w->findChild<QLineEdit *>(QStringLiteral("Range1"));
    Watch watch;
    qint64 worst = 0;
    for (auto _ : state) {
        // Esc during the modem's 5 seconds: the run stops after this number (the stop is confirmed).
        QSignalSpy done(w.get(), &gui::frmMain::sendFinished);
        watch.start();
        // Queued rather than called here, so that the click runs inside the loop below, after the
        // spy is listening for sendFinished.
        QTimer::singleShot(0, [&] { send->click(); });
        // This fires only if events are still served during the send. sendEvent delivers the key
        // directly, so a loop that holds back user input does not delay it, and esc can live on
        // the stack.
        QTimer::singleShot(100, [&] {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
            QCoreApplication::sendEvent(range1, &esc);
        });
        // There is no time limit: only sendFinished ends this wait.
        while (done.isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        worst = qMax(worst, watch.stop());
    }
    state.counters["max_gap_ms"] = double(worst);
    state.counters["sent"] = double(w->sentModel()->count());
}
BENCHMARK(BM_FiveSecondSend)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
