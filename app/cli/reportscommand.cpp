// `brenvik-sms reports`: the delivery record's summary, or its latest row of every message as CSV.
#include "app/cli/commandline.h"
#include "app/cli/commands.h"
#include "app/cli/sendsupport.h"
#include "app/cli/terminal.h"

#include "messaging/run/receptionkeeper.h"
#include "recipients/reception/csvfile.h"
#include "recipients/reception/deliveryrecord.h"
#include "recipients/reception/deliverysummary.h"
#include "recipients/reception/numberset.h"
#include "recipients/sentrecord.h"
#include "recipients/workingfiles.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace cli {

using namespace detail;

int runReportsCommand(const QStringList &args)
{
    const QString command = QStringLiteral("reports");
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Summarises the delivery record beside the sent record: how many numbers were sent and how many "
        "messages were delivered, failed or are still pending."));
    const QCommandLineOption csvOption(QStringLiteral("csv"),
                                       QStringLiteral("Print the latest row of every message as CSV instead."));
    p.addOptions({sentOption(), csvOption});
    int status = ExitOk;
    if (!parseCommandLine(p, command, QStringLiteral("Usage: brenvik-sms reports [--sent FILE] [--csv]"), args, &status))
        return status;
    const QString sentPath = p.isSet(QStringLiteral("sent")) ? p.value(QStringLiteral("sent")) : QStringLiteral("Sent.txt");
    if (!QFileInfo::exists(sentPath))
        return usageError(command, QStringLiteral("there is no sent record \"%1\"%2")
                                       .arg(QDir::toNativeSeparators(sentPath),
                                            p.isSet(QStringLiteral("sent")) ? QString()
                                                                            : QStringLiteral(" here: give --sent FILE")));
    QString error;
    qint64 sent = 0;
    // The delivery record beside it may hold other runs' messages too: only this record's numbers count.
    reception::NumberSet numbers;
    if (!ledger::SentRecord::forEachNumber(sentPath, [&numbers](QByteArrayView n) { numbers.add(n); }, &sent,
                                           &error)) {
        printErr(QStringLiteral("brenvik-sms reports: %1\n").arg(error));
        return ExitRunStopped;
    }
    numbers.seal();
    const auto ofThisRecord = [&numbers](QByteArrayView number) { return numbers.contains(number); };
    const QString recordPath = sendrun::deliveryRecordBeside(sentPath);
    reception::DeliveryCounts readout;
    if (p.isSet(csvOption)) {
        QByteArray bytes = reception::csv::encodeRow(reception::DeliveryRecord::header());
        const auto onRow = [&bytes](reception::DeliveryRow r) {
            // Read back from a file that devices and gateways wrote into: escaped for the terminal.
            r.number = workfiles::shownText(r.number);
            r.device = workfiles::shownText(r.device);
            r.statusWords = workfiles::shownText(r.statusWords);
            bytes += reception::csv::encodeRow(reception::deliveryFields(r));
            if (bytes.size() >= (1 << 16)) {
                std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
                bytes.clear();
            }
        };
        if (!reception::forEachLatestDelivery(recordPath, onRow, &readout, &error, ofThisRecord)) {
            std::fflush(stdout);
            printErr(QStringLiteral("brenvik-sms reports: %1\n").arg(error));
            return ExitRunStopped;
        }
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
        return ExitOk;
    }
    if (!reception::countDeliveries(recordPath, &readout, &error, ofThisRecord)) {
        printErr(QStringLiteral("brenvik-sms reports: %1\n").arg(error));
        return ExitRunStopped;
    }
    printOut(QStringLiteral("sent %1, delivered %2, failed %3, pending %4\n")
                 .arg(sent)
                 .arg(readout.delivered)
                 .arg(readout.failed)
                 .arg(readout.pending));
    if (readout.tornTail || readout.unreadable > 0)
        printErr(QStringLiteral("brenvik-sms reports: note: %1 rows could not be read%2\n")
                     .arg(readout.unreadable)
                     .arg(readout.tornTail ? QStringLiteral(", and the last row is unfinished") : QString()));
    return ExitOk;
}

} // namespace cli
