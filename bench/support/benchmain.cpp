// The main of every benchmark program: Google Benchmark inside a Qt application, since the code
// measured uses Qt's event loop, file engines and (for the window) widgets.
#include <benchmark/benchmark.h>

#ifdef BRENVIK_BENCH_GUI
#include <QApplication>
using BenchApplication = QApplication;
#else
#include <QCoreApplication>
using BenchApplication = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
