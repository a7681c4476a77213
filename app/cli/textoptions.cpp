#include "app/cli/textoptions.h"

#include "app/cli/sendoptions.h"
#include "recipients/personal/messageplan.h"
#include "recipients/textformat.h"

#include <QCommandLineParser>

namespace cli {

namespace {

const QString kSeparator = QStringLiteral("separator");
const QString kNumberColumn = QStringLiteral("number-column");
const QString kMaxParts = QStringLiteral("max-parts");
const QString kSkipRefused = QStringLiteral("skip-refused");
const QString kPreview = QStringLiteral("preview");
const QString kFooter = QStringLiteral("footer");

QString readSeparator(const QCommandLineParser &p, SendOptions &o)
{
    const QString s = p.value(kSeparator);
    if (s == QLatin1String(",") || s.compare(QLatin1String("comma"), Qt::CaseInsensitive) == 0)
        o.separator = ',';
    else if (s == QLatin1String(";") || s.compare(QLatin1String("semicolon"), Qt::CaseInsensitive) == 0)
        o.separator = ';';
    else if (s == QLatin1String("\t") || s.compare(QLatin1String("tab"), Qt::CaseInsensitive) == 0)
        o.separator = '\t';
    else
        return QStringLiteral("--separator takes comma, semicolon or tab (or , ;), not %1")
            .arg(workfiles::quoteEntry(s));
    return {};
}

QString readMaxParts(const QCommandLineParser &p, SendOptions &o)
{
    bool ok = false;
    o.maxParts = p.value(kMaxParts).trimmed().toInt(&ok);
    if (!ok || o.maxParts < 1 || o.maxParts > personal::kMaxParts)
        return QStringLiteral("--max-parts takes 1 to %1 parts").arg(personal::kMaxParts);
    if (o.maxParts > 1 && o.flash)
        return QStringLiteral("a flash message is one part: --max-parts above 1 cannot go with --flash");
    if (o.maxParts > 1 && !o.multipart)
        return QStringLiteral("--max-parts above 1 needs --multipart");
    return {};
}

QString readPreview(const QCommandLineParser &p, SendOptions &o)
{
    bool ok = false;
    o.previewRows = p.value(kPreview).trimmed().toInt(&ok);
    if (!ok || o.previewRows < 0)
        return QStringLiteral("--preview takes the number of rows to show (0 shows the refused rows only)");
    return {};
}

} // namespace

QList<QCommandLineOption> textOptions()
{
    return {
        {kSeparator,
         QStringLiteral("The separator of a list with columns: comma, semicolon or tab (default: the one its "
                        "header line uses)."),
         QStringLiteral("SEP")},
        {kNumberColumn,
         QStringLiteral("The column of a list with columns that holds the number (default: the one named "
                        "number, mobile, phone or msisdn)."),
         QStringLiteral("NAME")},
        {kMaxParts,
         QStringLiteral("With --multipart: at most N parts a text may take (default 255); a row whose text "
                        "needs more is refused before the run."),
         QStringLiteral("N")},
        {kSkipRefused,
         QStringLiteral(
             "Send the rows that can be sent when some are refused (their text too long or empty, their "
             "number on an earlier row or missing); without it nothing is sent then.")},
        {kPreview,
         QStringLiteral("Print the refused rows and the planned texts of the first N rows (encoding, "
                        "characters, parts) and send nothing."),
         QStringLiteral("N")},
        {kFooter,
         QStringLiteral(
             "Append TEXT to every message of the run (after a space, unless TEXT starts with "
             "one or with a line break), such as \"Reply STOP to opt out\"; counted in its parts."),
         QStringLiteral("TEXT")},
    };
}

QString readTextOptions(const QCommandLineParser &p, SendOptions &o)
{
    for (const QString &name : {kSeparator, kNumberColumn, kMaxParts, kPreview, kFooter}) {
        if (p.values(name).size() > 1)
            return QStringLiteral("--%1 was given more than once").arg(name);
    }
    if (p.isSet(kSeparator)) {
        const QString wrong = readSeparator(p, o);
        if (!wrong.isEmpty())
            return wrong;
    }
    o.numberColumn = p.value(kNumberColumn).trimmed();
    if (p.isSet(kNumberColumn) && o.numberColumn.isEmpty())
        return QStringLiteral("the number column's name is empty");
    o.multipart = p.isSet(QStringLiteral("multipart"));
    o.flash = p.isSet(QStringLiteral("flash"));
    if (p.isSet(kMaxParts)) {
        const QString wrong = readMaxParts(p, o);
        if (!wrong.isEmpty())
            return wrong;
    }
    o.skipRefused = p.isSet(kSkipRefused);
    if (p.isSet(kPreview)) {
        const QString wrong = readPreview(p, o);
        if (!wrong.isEmpty())
            return wrong;
    }
    o.footer = p.value(kFooter);
    if (p.isSet(kFooter) && o.footer.trimmed().isEmpty())
        return QStringLiteral("the footer is empty");
    return {};
}

} // namespace cli
