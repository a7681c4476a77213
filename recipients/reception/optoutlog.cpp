/*
 * Turns changes of the opt-out list into CSV rows and back, and matches the list's numbers with
 * the reason they were put there. The header, optOutLogFields and readOptOutLog share one column
 * order, which the reader takes by position, so a change to one needs the others changed too.
 */
#include "recipients/reception/optoutlog.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace reception {

QStringList optOutLogHeader()
{
    return {QStringLiteral("time"), QStringLiteral("number"), QStringLiteral("change"), QStringLiteral("why"),
            QStringLiteral("device")};
}

QStringList optOutLogFields(const OptOutLogRow &row)
{
    return {csv::formatTime(row.at), row.number, row.out ? QStringLiteral("out") : QStringLiteral("in"),
            row.why, row.device};
}

QString optOutLogBeside(const QString &optOutPath)
{
    return QFileInfo(optOutPath).absoluteDir().filePath(QString::fromLatin1(kOptOutLogFile));
}

bool readOptOutLog(const QString &path, QList<OptOutLogRow> *out, QString *error)
{
    qint64 committed = 0;
    return csv::readFile(
        path, optOutLogHeader(),
        [out](const QStringList &fields) {
            // Time, number and change are required; a shorter row is skipped without an error. A
            // missing why or device reads as empty.
            if (fields.size() < 3)
                return;
            OptOutLogRow row;
            row.at = csv::parseTime(fields.at(0));
            row.number = fields.at(1);
            // Only the exact text "in" is an opt-in; "In" or an empty cell reads as an opt-out.
            row.out = fields.at(2) != QLatin1String("in");
            row.why = fields.value(3);
            row.device = fields.value(4);
            out->append(row);
        },
        &committed, error);
}

QList<OptOutEntry> optOutEntries(const QStringList &numbers, const QList<OptOutLogRow> &log,
                                 const NumberPlanSettings &plan)
{
    QHash<QString, qsizetype> latest; // the last "out" row of each number
    for (qsizetype i = 0; i < log.size(); ++i) {
        // Insert replaces, so "out" rows 0 and 4 of one number leave 4.
        if (log.at(i).out)
            latest.insert(normalizeNumber(log.at(i).number, plan), i);
    }
    QList<OptOutEntry> entries;
    entries.reserve(numbers.size());
    for (const QString &n : numbers) {
        OptOutEntry e {n, {}, {}, {}};
        // Looked up as given: a number not yet normalised would miss its row.
        const auto it = latest.constFind(n);
        if (it != latest.cend()) {
            const OptOutLogRow &row = log.at(*it);
            e.at = row.at;
            e.why = row.why;
            e.device = row.device;
        }
        entries.append(e);
    }
    return entries;
}

} // namespace reception
