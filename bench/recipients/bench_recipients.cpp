// Speed and memory of the recipient core at a million entries.
#include "recipients/numberlist.h"
#include "recipients/numberplan.h"
#include "recipients/ranges.h"
#include "recipients/sendledger.h"
#include "recipients/workingfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// 1,000,000 eleven-digit numbers: 100 blocks of 9,999 plus a range of 100.
void fillMillion(NumberListModel &list)
{
    for (int s = 0; s < 100; ++s)
        plan::NumDatabase(list, QStringLiteral("0300%1").arg(s, 3, 10, QLatin1Char('0')));
    ranges::RangeDatabase(list, QStringLiteral("0345"), QStringLiteral("999"), 1, 100);
}

// Kilobytes of a /proc/self/status field (Linux); -1 elsewhere.
long statusKb(const char *field)
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = std::atol(line + n + 1);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

// Sets the peak resident size back to the current one, so VmHWM measures from here.
bool resetPeak()
{
    FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

QString writeMillionLineFile(const QTemporaryDir &dir)
{
    NumberListModel list;
    fillMillion(list);
    const QString path = dir.filePath(QStringLiteral("big.txt"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(list.serialize());
    return path;
}

void BM_PeakMemoryMillionEntries(benchmark::State &state)
{
    for (auto _ : state) {
        const bool reset = resetPeak();
        const long before = statusKb("VmRSS");
        {
            NumberListModel list;
            fillMillion(list);
            benchmark::DoNotOptimize(list.count());
            const long hwm = statusKb("VmHWM");
            state.counters["entries"] = list.count();
            state.counters["peak_growth_MB"] = reset ? double(hwm - before) / 1024.0 : -1;
            state.counters["held_MB"] = double(statusKb("VmRSS") - before) / 1024.0;
        }
    }
}
BENCHMARK(BM_PeakMemoryMillionEntries)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PeakMemoryLoadMillionLineFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = writeMillionLineFile(dir);
    for (auto _ : state) {
        const bool reset = resetPeak();
        const long before = statusKb("VmRSS");
        NumberListModel list;
        QString error;
        workfiles::WorkingFiles::readListInto(path, list, &error);
        state.counters["entries"] = list.count();
        state.counters["peak_growth_MB"] = reset ? double(statusKb("VmHWM") - before) / 1024.0 : -1;
    }
}
BENCHMARK(BM_PeakMemoryLoadMillionLineFile)->Iterations(1)->Unit(benchmark::kMillisecond);

// The list reader on its own, into bare cells: arg 0 a CR LF file, 1 the same with LF only,
// 2 with one Windows-1252 byte on its last line (the whole file is read a second time as 1252).
void BM_PeakMemoryStreamMillionLineList(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = writeMillionLineFile(dir);
    {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            QByteArray bytes = f.readAll();
            f.close();
            if (state.range(0) >= 1)
                bytes.replace("\r\n", "\n");
            if (state.range(0) == 2)
                bytes += "caf\xE9\n";
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(bytes);
        }
    }
    for (auto _ : state) {
#ifdef __GLIBC__
        // The set-up's freed buffers would otherwise be reused and hide the reader's growth.
        malloc_trim(0);
#endif
        const bool reset = resetPeak();
        const long before = statusKb("VmRSS");
        EntryBlock cells;
        QString error;
        const auto t0 = Clock::now();
        if (!workfiles::readListInto(path, &cells, &error))
            state.SkipWithError(qPrintable(error));
        const auto t1 = Clock::now();
        state.SetIterationTime(seconds(t0, t1));
        state.counters["entries"] = double(cells.size());
        state.counters["file_MB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
        state.counters["cells_MB"] = double(cells.capacity() * sizeof(SmallText)) / (1024.0 * 1024.0);
        state.counters["peak_growth_MB"] = reset ? double(statusKb("VmHWM") - before) / 1024.0 : -1;
    }
}
BENCHMARK(BM_PeakMemoryStreamMillionLineList)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_AppendBlockAtMillion(benchmark::State &state)
{
    NumberListModel list;
    fillMillion(list);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        plan::NumDatabase(list, QStringLiteral("0333777"));
        const auto t1 = Clock::now();
        state.SetIterationTime(seconds(t0, t1));
        while (list.count() > 1000000)
            list.removeAt(list.count() - 1);
    }
}
BENCHMARK(BM_AppendBlockAtMillion)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Removing at a million entries: the first (what a send run does per number, arg 0) and one in
// the middle (the operator's Remove, arg 1).
void BM_RemoveAtMillion(benchmark::State &state)
{
    const bool middle = state.range(0) != 0;
    NumberListModel list;
    fillMillion(list);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        list.removeAt(middle ? list.count() / 2 : 0);
        const auto t1 = Clock::now();
        state.SetIterationTime(seconds(t0, t1));
        list.append(QStringLiteral("03001234567"));
    }
    state.SetLabel(middle ? "middle" : "first");
}
BENCHMARK(BM_RemoveAtMillion)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LoadMillionLineFile(benchmark::State &state)
{
    QTemporaryDir dir;
    writeMillionLineFile(dir);
    const workfiles::WorkingFiles files(dir.path());
    for (auto _ : state) {
        auto *list = new NumberListModel;
        QString message;
        const auto t0 = Clock::now();
        files.LoadListFile(QStringLiteral("\\big.txt"), *list, &message);
        const auto t1 = Clock::now();
        state.SetIterationTime(seconds(t0, t1));
        state.counters["entries"] = list->count();
        delete list;
    }
}
BENCHMARK(BM_LoadMillionLineFile)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SaveMillionLineFile(benchmark::State &state)
{
    QTemporaryDir dir;
    NumberListModel list;
    fillMillion(list);
    const QString path = dir.filePath(QStringLiteral("saved.txt"));
    for (auto _ : state) {
        QString error;
        const auto t0 = Clock::now();
        const bool ok = workfiles::WorkingFiles::SaveListAs(path, list, &error);
        const auto t1 = Clock::now();
        if (!ok)
            state.SkipWithError(qPrintable(error));
        state.SetIterationTime(seconds(t0, t1));
    }
}
BENCHMARK(BM_SaveMillionLineFile)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same with the sending list's journal attached, as in the window.
void BM_AppendBlockAtMillionJournaled(benchmark::State &state)
{
    QTemporaryDir dir;
    NumberListModel list;
    fillMillion(list);
    ledger::ListJournal journal(ledger::journalPath(dir.path()), ledger::snapshotPath(dir.path()));
    QString error;
    if (!journal.start(list, &error))
        state.SkipWithError(qPrintable(error));
    for (auto _ : state) {
        const auto t0 = Clock::now();
        plan::NumDatabase(list, QStringLiteral("0333777"));
        const auto t1 = Clock::now();
        state.SetIterationTime(seconds(t0, t1));
        state.PauseTiming();
        list.setObserver(nullptr);
        while (list.count() > 1000000)
            list.removeAt(list.count() - 1);
        journal.checkpoint(list, &error); // keeps the journal file small between rounds
        list.setObserver(&journal);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppendBlockAtMillionJournaled)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

void BM_RemoveFirstAtMillionJournaled(benchmark::State &state)
{
    QTemporaryDir dir;
    NumberListModel list;
    fillMillion(list);
    ledger::ListJournal journal(ledger::journalPath(dir.path()), ledger::snapshotPath(dir.path()));
    QString error;
    if (!journal.start(list, &error))
        state.SkipWithError(qPrintable(error));
    for (auto _ : state)
        list.removeFirst();
}
BENCHMARK(BM_RemoveFirstAtMillionJournaled)->Iterations(10000)->Unit(benchmark::kMicrosecond);

// Normal end of the program and the next start, with a million entries on the list.
void BM_CheckpointAndRestoreMillion(benchmark::State &state)
{
    QTemporaryDir dir;
    NumberListModel list;
    fillMillion(list);
    ledger::ListJournal journal(ledger::journalPath(dir.path()), ledger::snapshotPath(dir.path()));
    QString error;
    journal.start(list, &error);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        journal.checkpoint(list, &error);
        const auto t1 = Clock::now();
        NumberListModel restored;
        ledger::ListJournal next(ledger::journalPath(dir.path()), ledger::snapshotPath(dir.path()));
        ledger::ListJournal::Restored info;
        next.restore(restored, &info, &error);
        const auto t2 = Clock::now();
        state.SetIterationTime(seconds(t0, t2));
        state.counters["checkpoint_ms"] = seconds(t0, t1) * 1000;
        state.counters["restore_ms"] = seconds(t1, t2) * 1000;
        state.counters["entries"] = restored.count();
    }
}
BENCHMARK(BM_CheckpointAndRestoreMillion)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Recording one sent number, with `before` numbers already in the sent file.
void BM_RecordSentNumber(benchmark::State &state)
{
    const int before = int(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Sent.txt"));
    {
        // The starting state is written directly, not through `before` flushes.
        QByteArray bytes;
        bytes.reserve(qsizetype(before) * 13);
        char line[16];
        for (int i = 0; i < before; ++i) {
            std::snprintf(line, sizeof line, "03%09d\r\n", i);
            bytes.append(line, 13);
        }
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
    ledger::SentRecord sent(path, ledger::SentRecord::Mode::Resume);
    QString error;
    sent.record(QStringLiteral("03450000000"), &error); // opens the file outside the timing
    for (auto _ : state) {
        if (!sent.record(QStringLiteral("03451234567"), &error))
            state.SkipWithError(qPrintable(error));
    }
}
BENCHMARK(BM_RecordSentNumber)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
