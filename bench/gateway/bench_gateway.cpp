// Sending through a real Kannel (tests/support/kannelfixture.h: bearerbox, smsbox, fakesmsc on the
// loopback). BM_KannelAlone*: what Kannel takes by itself from plain GETs, many at once: from curl
// (--parallel) and from QNetworkAccessManager (six connections per host and manager). BM_GatewayClient:
// 10,000 messages
// through GatewayClient, its messages per second and its own CPU time per message (it runs on the
// benchmark's thread here, so that thread's CPU time is the client's). Run by hand:
//   build/bin/bench_gateway --benchmark_counters_tabular=true
#include "messaging/gateway/gatewayclient.h"
#include "messaging/modem/smserrors.h"
#include "tests/support/kannelfixture.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

namespace {

using testsupport::KannelFixture;

// Each benchmark starts its own Kannel, sends batches of messages and counts the ones accepted.
// The two runs without the client take their addresses from the same sendUrl and settings, and
// show what Kannel can take as a measure for the client's figures. Acceptance is read from curl's
// status codes, from the reply body, or from the client's finished signal. The counter behind the
// recipient numbers runs on across iterations, so a later batch does not repeat an earlier one.
// The two Qt runs count open messages down and leave a local event loop at zero.
const QString kText = QStringLiteral("Brenvik benchmark: 1+1=2 & 50% off {today}");

// Counts the calling thread alone, and only while it works: time asleep in the event loop, other
// threads and Kannel's processes add nothing.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// On false the benchmark is already marked as skipped with the reason, so callers just return.
bool startKannel(benchmark::State &state, KannelFixture &kannel)
{
    const QString missing = KannelFixture::missingPrograms();
    if (!missing.isEmpty()) {
        state.SkipWithError(missing.toUtf8().constData());
        return false;
    }
    QString why;
    if (!kannel.start(&why)) {
        state.SkipWithError(why.toUtf8().constData());
        return false;
    }
    return true;
}

// The runs without the client pass 1 for parallel, as they use the settings only to build
// addresses; curl's option or the number of managers sets how many requests go at once.
sms::GatewaySettings settingsFor(const KannelFixture &kannel, int parallel)
{
    sms::GatewaySettings s;
    s.base = kannel.base();
    s.user = QString::fromLatin1(KannelFixture::kUser);
    s.password = QString::fromLatin1(KannelFixture::kPassword);
    s.parallel = parallel;
    return s;
}

// The remainder keeps the length at twelve digits: 42 gives 923100000042, and 10,000,000 starts
// again at 923100000000.
QString number(qint64 i)
{
    return QStringLiteral("92310%1").arg(i % 10000000, 7, 10, QLatin1Char('0'));
}

// Arg: curl's --parallel-max.
void BM_KannelAloneCurl(benchmark::State &state)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        state.SkipWithError("no curl");
        return;
    }
    KannelFixture kannel;
    if (!startKannel(state, kannel))
        return;
    constexpr int kRequests = 5000;
    const sms::GatewaySettings settings = settingsFor(kannel, 1);
    const sms::GatewayMessage message = sms::analyseForGateway(kText, pdu::MessageKind::Text, false);
    qint64 sent = 0;
    qint64 accepted = 0;
    for (auto _ : state) {
        // Building and writing the list of 5,000 addresses is not Kannel's work, so the timer
        // stands still for it.
        state.PauseTiming();
        QByteArray config;
        // Each url gets its own output line, since a body without one would go to standard output
        // among the status codes counted below. The encoded form has no raw spaces or quotes that
        // could break the quoted value.
        for (int i = 0; i < kRequests; ++i)
            config += "url = \"" + sms::sendUrl(settings, message, number(sent++)).toEncoded()
                      + "\"\noutput = \"/dev/null\"\n";
        const QString configPath = kannel.dirPath(QStringLiteral("curl.conf"));
        QFile file(configPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
            state.SkipWithError("cannot write curl's list");
            return;
        }
        // The list must be fully written before curl opens it.
        file.close();
        state.ResumeTiming();
        QProcess process;
        process.start(curl,
                      {QStringLiteral("-s"), QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
                       QString::number(state.range(0)), QStringLiteral("-w"),
                       QStringLiteral("%{http_code}\n"), QStringLiteral("-K"), configPath});
        process.waitForFinished(-1);
        // curl prints one status line for each transfer, so counting the 202 lines counts the
        // accepted messages. A transfer without a response prints 000 and is left out.
        accepted += process.readAllStandardOutput().count("202\n");
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
    state.counters["accepted_per_s"] = benchmark::Counter(double(accepted), benchmark::Counter::kIsRate);
    // With three iterations 15,000 are sent; 14,990 accepted would show as 10.
    state.counters["not_accepted"] = double(sent - accepted);
}

// Arg: how many QNetworkAccessManagers share the requests (six connections each).
void BM_KannelAloneQnam(benchmark::State &state)
{
    KannelFixture kannel;
    if (!startKannel(state, kannel))
        return;
    const int managers = int(state.range(0));
    constexpr int kRequests = 5000;
    // Declared after kannel, so the managers are destroyed before the servers they talk to.
    std::vector<std::unique_ptr<QNetworkAccessManager>> nams;
    for (int i = 0; i < managers; ++i)
        nams.push_back(std::make_unique<QNetworkAccessManager>());
    const sms::GatewaySettings settings = settingsFor(kannel, 1);
    const sms::GatewayMessage message = sms::analyseForGateway(kText, pdu::MessageKind::Text, false);
    qint64 sent = 0;
    qint64 accepted = 0;
    for (auto _ : state) {
        // The handlers hold references to open and loop. That holds because exec() returns only
        // after the last of the 5,000 replies has finished.
        int open = kRequests;
        QEventLoop loop;
        for (int i = 0; i < kRequests; ++i) {
            // Requests go to the managers in turn: with four, i = 0, 4 and 8 share the first one.
            // All are issued before the loop handles the first reply.
            QNetworkReply *reply = nams[size_t(i % managers)]->get(
                QNetworkRequest(sms::sendUrl(settings, message, number(sent++))));
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
                // A failed request finishes as well: it is not counted as accepted but still
                // lowers open, so the loop ends.
                if (reply->readAll().startsWith("0: Accepted"))
                    ++accepted;
                // The reply is the sender of the signal being handled, so its deletion waits until
                // control is back in the event loop.
                reply->deleteLater();
                if (--open == 0)
                    loop.quit();
            });
        }
        loop.exec();
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
    state.counters["accepted_per_s"] = benchmark::Counter(double(accepted), benchmark::Counter::kIsRate);
    state.counters["not_accepted"] = double(sent - accepted);
}

// Arg: requests at once (GatewaySettings::parallel).
void BM_GatewayClient(benchmark::State &state)
{
    KannelFixture kannel;
    if (!startKannel(state, kannel))
        return;
    constexpr int kMessages = 10000;
    sms::GatewayClient client;
    client.configure(settingsFor(kannel, int(state.range(0))), QString());
    if (client.prepare(kText, pdu::MessageKind::Text, false) != 0) {
        state.SkipWithError("prepare failed");
        return;
    }
    qint64 tag = 0;
    qint64 accepted = 0;
    double cpu = 0;
    for (auto _ : state) {
        int open = kMessages;
        QEventLoop loop;
        // Connected before the first submit, so no result can be missed, even one signalled from
        // inside submit().
        const QMetaObject::Connection c = QObject::connect(&client, &sms::GatewayClient::finished, &loop,
                                                           [&](quint64, int code, const QString &) {
                                                               if (code == sms::SuccessNoReference)
                                                                   ++accepted;
                                                               if (--open == 0)
                                                                   loop.quit();
                                                           });
        // The span covers both handing over the messages and handling their results in the loop.
        const double cpuBefore = threadCpuSeconds();
        for (int i = 0; i < kMessages; ++i) {
            // The tag also picks the recipient; the second iteration goes on at 10,000.
            client.submit(quint64(tag), number(tag));
            ++tag;
        }
        loop.exec();
        cpu += threadCpuSeconds() - cpuBefore;
        // The handler refers to this iteration's open and loop, so it must not stay connected into
        // the next one.
        QObject::disconnect(c);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.counters["accepted"] = double(accepted);
    // For example, 0.9 s of CPU time over 30,000 messages is 30 microseconds each.
    state.counters["cpu_us_per_msg"] = cpu * 1e6 / double(state.iterations() * kMessages);
    state.counters["connections"] = client.connectionsOpened();
}

} // namespace

// Kannel and curl work in other processes while this thread mostly waits, so rates are taken from
// wall time; this thread's CPU time would make them far too high.
BENCHMARK(BM_KannelAloneCurl)->Arg(8)->Arg(32)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KannelAloneQnam)->Arg(1)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GatewayClient)->Arg(8)->Arg(32)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
