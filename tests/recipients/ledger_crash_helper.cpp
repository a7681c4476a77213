// Runs the record keeping of a send run until the list is empty, for the crash test to kill.
// Usage: ledger_crash_helper DATA_DIR CONFIRMED_FILE
// The pretend modem appends every number it confirms to CONFIRMED_FILE, flushed to the disk,
// so the test knows what was really sent whenever the process dies.
#include "recipients/durableio.h"
#include "recipients/numberlist.h"
#include "recipients/sendledger.h"

#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ledger_crash_helper DATA_DIR CONFIRMED_FILE\n");
        return 2;
    }
    const QString dataDir = QString::fromLocal8Bit(argv[1]);
    NumberListModel list;
    auto ledger = ledger::SendLedger::forDataDir(list, dataDir, dataDir + QStringLiteral("/Sent.txt"));
    ledger::ListJournal::Restored info;
    QString error;
    if (!ledger->restore(&info, &error)) {
        std::fprintf(stderr, "restore: %s\n", qPrintable(error));
        return 2;
    }
    if (info.hasInFlight)
        return 3; // the operator has to decide first
    QFile modem(QString::fromLocal8Bit(argv[2]));
    if (!modem.open(QIODevice::WriteOnly | QIODevice::Append))
        return 2;
    while (list.count() > 0) {
        QString number;
        if (!ledger->beginAttempt(&number, &error)) {
            std::fprintf(stderr, "attempt: %s\n", qPrintable(error));
            return 2;
        }
        modem.write(number.toUtf8() + "\r\n");
        if (!durable::syncToDisk(modem))
            return 2;
        if (!ledger->confirmFirst(&error)) {
            std::fprintf(stderr, "confirm: %s\n", qPrintable(error));
            return 2;
        }
    }
    if (!ledger->checkpoint(&error))
        return 2;
    return 0;
}
