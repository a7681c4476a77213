// Time and peak memory of `brenvik-sms reports` (the summary, and --csv) over the record of a
// 1,000,000-message run: 1,000,000 numbers in Sent.txt and 2,000,000 rows in DeliveryReports.csv,
// the "Awaiting report" row of each message and, a while later, its report. Written once to a
// temporary folder. BRENVIK_SMS_BENCH_BIN names another build of the program to measure (an
// earlier one, to compare against).
#include "peakmemory.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {

constexpr int kMessages = 1000000;
// Reports come this many messages after their own was sent, as they do while a run goes on.
constexpr int kReportLag = 2000;

// The largest peak of the children waited for so far.
qint64 waitedChildrenPeakKb()
{
    rusage u {};
    getrusage(RUSAGE_CHILDREN, &u);
    return qint64(u.ru_maxrss);
}

QByteArray timeText(qint64 secs)
{
    // The form the record keeps: local time with its offset, here a fixed +05:00.
    const QDateTime t = QDateTime::fromSecsSinceEpoch(secs, Qt::OffsetFromUTC, 5 * 3600);
    return t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() + "+05:00";
}

struct Message
{
    QByteArray number;
    QByteArray device;
    QByteArray references;
    QByteArray sentAt;
};

Message messageAt(int i)
{
    Message m;
    m.number = "0" + QByteArray::number(3000000000LL + i);
    m.device = i % 10 == 9 ? QByteArray("gateway") : "modem" + QByteArray::number(i % 4 + 1);
    const int ref = (i / 4) % 256;
    // Every twentieth message went in two parts.
    m.references = m.device == "gateway" ? QByteArray::number(i + 1)
                   : i % 20 == 0         ? QByteArray::number(ref) + ' ' + QByteArray::number((ref + 1) % 256)
                                         : QByteArray::number(ref);
    m.sentAt = timeText(1780000000LL + i / 20);
    return m;
}

QByteArray reportRow(int i)
{
    const Message m = messageAt(i);
    const QByteArray reported = timeText(1780000000LL + i / 20 + 30);
    QByteArray status = "delivered,Delivered";
    if (i % 50 == 7)
        status = "failed,\"Failed: absent subscriber, no paging response\"";
    else if (i % 50 == 21)
        status = "pending,Still trying";
    return m.number + ',' + m.device + ',' + m.references + ',' + m.sentAt + ',' + status + ',' + reported
           + "\r\n";
}

QByteArray awaitingRow(int i)
{
    const Message m = messageAt(i);
    return m.number + ',' + m.device + ',' + m.references + ',' + m.sentAt + ",pending,Awaiting report,\r\n";
}

bool writeRecord(const QString &dir)
{
    QFile sent(dir + QStringLiteral("/Sent.txt"));
    QFile record(dir + QStringLiteral("/DeliveryReports.csv"));
    if (!sent.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !record.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray numbers;
    QByteArray rows = "\xEF\xBB\xBFnumber,device,references,sent at,status,status in words,reported at\r\n";
    for (int i = 0; i < kMessages + kReportLag; ++i) {
        if (i < kMessages) {
            numbers += messageAt(i).number + "\r\n";
            rows += awaitingRow(i);
        }
        if (i >= kReportLag)
            rows += reportRow(i - kReportLag);
        if (rows.size() > (1 << 20)) {
            record.write(rows);
            sent.write(numbers);
            rows.clear();
            numbers.clear();
        }
    }
    return record.write(rows) == rows.size() && sent.write(numbers) == numbers.size();
}

QString program()
{
    const QString other = qEnvironmentVariable("BRENVIK_SMS_BENCH_BIN");
    return other.isEmpty() ? QStringLiteral(BRENVIK_SMS_BIN) : other;
}

struct Measure
{
    double seconds = 0;
    qint64 peakKb = -1;
    qint64 outputBytes = 0;
    QString error;
};

Measure runReports(const QString &dir, bool csv)
{
    Measure m;
    QStringList args {QStringLiteral("reports"), QStringLiteral("--sent"), dir + QStringLiteral("/Sent.txt")};
    if (csv)
        args << QStringLiteral("--csv");
    const QString out = dir + QStringLiteral("/out.txt");
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(out);
    const qint64 waitedBefore = waitedChildrenPeakKb();
    QElapsedTimer clock;
    clock.start();
    p.start(program(), args);
    if (!p.waitForStarted()) {
        m.error = QStringLiteral("the program did not start");
        return m;
    }
    while (!p.waitForFinished(5))
        m.peakKb = qMax(m.peakKb, peakKb(p.processId()));
    m.seconds = double(clock.nsecsElapsed()) / 1e9;
    // The kernel's figure is exact, but only when this child is the largest one waited for yet.
    const qint64 waitedAfter = waitedChildrenPeakKb();
    if (waitedAfter > waitedBefore)
        m.peakKb = qMax(m.peakKb, waitedAfter);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        m.error = QStringLiteral("the program failed");
    m.outputBytes = QFile(out).size();
    return m;
}

QTemporaryDir &recordDir()
{
    static QTemporaryDir dir;
    static const bool written = dir.isValid() && writeRecord(dir.path());
    if (!written)
        dir.remove();
    return dir;
}

void BM_ReportsOverMillionMessages(benchmark::State &state)
{
    const bool csv = state.range(0) != 0;
    QTemporaryDir &dir = recordDir();
    if (!dir.isValid() || !QFile::exists(dir.filePath(QStringLiteral("DeliveryReports.csv")))) {
        state.SkipWithError("could not write the record");
        return;
    }
    Measure m;
    for (auto _ : state) {
        m = runReports(dir.path(), csv);
        if (!m.error.isEmpty() || m.peakKb <= 0) {
            state.SkipWithError(m.error.isEmpty() ? "could not read the program's peak memory"
                                                  : qPrintable(m.error));
            return;
        }
        state.SetIterationTime(m.seconds);
    }
    state.counters["peak_MB"] = double(m.peakKb) / 1024.0;
    state.counters["output_MB"] = double(m.outputBytes) / (1024.0 * 1024.0);
    state.SetLabel(csv ? "--csv" : "summary");
}

BENCHMARK(BM_ReportsOverMillionMessages)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
