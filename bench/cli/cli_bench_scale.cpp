// The send engine's own cost per number with one modem, the demo modem without delay, against the
// length of the sending list: the same 1,000 numbers are sent from a list of 1,000 and of 1,000,000.
// Record keeping (journal and sent file, each flushed to the disk) is part of the cost.
#include "messaging/run/flightrun.h"
#include "messaging/run/ledgerflightqueue.h"
#include "messaging/run/modemlane.h"
#include "messaging/device/smsdevice.h"
#include "recipients/numberlist.h"
#include "recipients/sendledger.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int kSentPerRun = 1000;

// Stops the run once a fixed number of numbers are confirmed; the engine asks between outcomes, so
// a few more may go before it stops.
class CountingHost : public sendrun::SendHost
{
public:
    bool stopConfirmed() override { return m_results >= kSentPerRun; }
    void showResult(const QString &) override { ++m_results; }
    int m_results = 0;
};

void BM_SendLoopPerNumber(benchmark::State &state)
{
    const int listSize = static_cast<int>(state.range(0));
    GsmOut out;
    out.setDemoSendDelay(0);

    QStringList numbers;
    numbers.reserve(listSize);
    for (int i = 0; i < listSize; ++i)
        numbers << QStringLiteral("0300%1").arg(i, 7, 10, QLatin1Char('0'));

    sendrun::SendSettings settings;
    settings.device = QStringLiteral("demo");
    settings.text = QStringLiteral("Benchmark message");

    std::int64_t sent = 0;
    qint64 nanos = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        settings.logFile = dir.filePath(QStringLiteral("GsmLog.txt"));
        const QString sentPath = dir.filePath(QStringLiteral("Sent.txt"));
        NumberListModel sending;
        sending.append(numbers);
        ledger::SendLedger ledger(sending, ledger::journalBeside(sentPath), QString(), sentPath,
                                  ledger::SentRecord::Mode::Replace);
        QString error;
        if (!ledger.start(&error)) {
            state.SkipWithError(error.toLocal8Bit().constData());
            break;
        }
        sendrun::LedgerFlightQueue queue(ledger);
        CountingHost host;
        sendrun::LaneSettings one;
        one.name = one.port = settings.device;
        one.logFile = settings.logFile;
        one.identityOptional = true;
        sendrun::ModemLane lane(one, nullptr, out);
        lane.prepare(settings);
        lane.start(QString());
        sendrun::FlightPolicy policy;
        policy.keepGoing = false;
        sendrun::FlightRun run({&lane}, queue, host, policy);
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        const sendrun::FlightOutcome outcome = run.run();
        nanos += clock.nsecsElapsed();

        state.PauseTiming();
        if (outcome.sent < kSentPerRun) {
            state.SkipWithError("the run did not send every number");
            break;
        }
        sent += outcome.sent;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(sent);
    if (sent > 0)
        state.counters["us_per_number"] = static_cast<double>(nanos) / 1000.0 / static_cast<double>(sent);
}

BENCHMARK(BM_SendLoopPerNumber)->Arg(1000)->Arg(1000000)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
