// A list with columns of 1,000,000 rows and three short fields: how fast its texts are planned (rows a
// second, in this process: reading the CSV, filling the message for every row, its encoding and parts),
// and the peak memory of the real program for `send --preview 1` and for a real run's start (the demo
// modem, interrupted once it is sending), read from the kernel while it runs (Linux).
#include "peakmemory.h"

#include "recipients/personal/messageplan.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

namespace {

constexpr int kRows = 1000000;
const QString kMessage = QStringLiteral("Dear {name}, your order {order} is ready at the counter.");

QByteArray millionRows()
{
    QByteArray csv = "number,name,order\r\n";
    csv.reserve(36 * kRows);
    for (int i = 0; i < kRows; ++i) {
        csv += '0';
        csv += QByteArray::number(3000000000LL + i);
        csv += ",Name";
        csv += QByteArray::number(i % 9973);
        csv += ",A";
        csv += QByteArray::number(i);
        csv += "\r\n";
    }
    return csv;
}

void BM_PlanMillionRows(benchmark::State &state)
{
    const QByteArray csv = millionRows();
    personal::PlanRules rules;
    double rowsPerSecond = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        personal::ColumnList list;
        QString error;
        if (!list.parse(csv, QStringLiteral("bench.csv"), {}, &error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        personal::MessagePlan plan;
        EntryBlock numbers;
        if (!plan.planRows(std::move(list), kMessage, rules, &numbers, 1, &error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        rowsPerSecond = kRows / (double(clock.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(numbers.data());
        state.counters["planned"] = plan.plannedCount();
    }
    state.counters["rows_per_s"] = rowsPerSecond;
}

BENCHMARK(BM_PlanMillionRows)->Iterations(3)->Unit(benchmark::kMillisecond);

// The run's way to each text: found again from its number, made from its row.
void BM_TextOfANumber(benchmark::State &state)
{
    personal::ColumnList list;
    QString error;
    list.parse(millionRows(), QStringLiteral("bench.csv"), {}, &error);
    personal::MessagePlan plan;
    EntryBlock numbers;
    plan.planRows(std::move(list), kMessage, {}, &numbers, 0, &error);
    size_t i = 0;
    QString text;
    for (auto _ : state) {
        plan.textFor(numbers[i].toString(), &text);
        benchmark::DoNotOptimize(text.constData());
        i = (i + 7919) % numbers.size();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TextOfANumber);

struct ProgramRun
{
    qint64 peakKb = -1;
    qint64 ms = 0;
};

// The program with these arguments, its peak read as it runs; a run still going after `stopAfterMs` is
// interrupted (Ctrl-C), as an operator would.
ProgramRun runProgram(const QStringList &args, qint64 stopAfterMs)
{
    ProgramRun out;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(BRENVIK_SMS_BIN), args);
    if (!p.waitForStarted())
        return out;
    while (!p.waitForFinished(5)) {
        out.peakKb = qMax(out.peakKb, peakKb(p.processId()));
        if (clock.elapsed() > stopAfterMs) {
            ::kill(pid_t(p.processId()), SIGINT);
            out.peakKb = qMax(out.peakKb, peakKb(p.processId()));
            p.waitForFinished(30000);
            break;
        }
    }
    out.ms = clock.elapsed();
    return out;
}

void BM_MillionRowProgramPeak(benchmark::State &state)
{
    const bool preview = state.range(0) == 0;
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("list.csv"));
    const QString message = dir.filePath(QStringLiteral("message.txt"));
    {
        QFile f(list);
        f.open(QIODevice::WriteOnly);
        f.write(millionRows());
        QFile m(message);
        m.open(QIODevice::WriteOnly);
        m.write(kMessage.toUtf8());
    }
    QStringList args {QStringLiteral("send"),
                      QStringLiteral("-l"),
                      list,
                      QStringLiteral("-f"),
                      message,
                      QStringLiteral("--data-dir"),
                      dir.path()};
    if (preview)
        args << QStringLiteral("--preview") << QStringLiteral("1");
    else
        args << QStringLiteral("--demo") << QStringLiteral("--sent")
             << dir.filePath(QStringLiteral("Sent.txt")) << QStringLiteral("--log")
             << dir.filePath(QStringLiteral("GsmLog.txt"));
    ProgramRun run;
    for (auto _ : state) {
        QFile::remove(dir.filePath(QStringLiteral("Sent.txt.journal")));
        run = runProgram(args, preview ? 120000 : 15000);
        if (run.peakKb <= 0) {
            state.SkipWithError("could not read the program's peak memory");
            return;
        }
    }
    state.counters["peak_MB"] = double(run.peakKb) / 1024.0;
    if (preview)
        state.counters["rows_per_s"] = kRows / (double(run.ms) / 1000.0);
    state.SetLabel(preview ? "send --preview 1" : "a run's start (demo modem, interrupted after 15 s)");
}

BENCHMARK(BM_MillionRowProgramPeak)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
