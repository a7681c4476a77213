#include "recipients/reception/optoutlog.h"

#include <QDir>
#include <QFileInfo>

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
            if (fields.size() < 3)
                return;
            OptOutLogRow row;
            row.at = csv::parseTime(fields.at(0));
            row.number = fields.at(1);
            row.out = fields.at(2) != QLatin1String("in");
            row.why = fields.value(3);
            row.device = fields.value(4);
            out->append(row);
        },
        &committed, error);
}

} // namespace reception
