#include "app/cli/commandline.h"

#include "app/cli/commands.h"
#include "app/cli/sendsupport.h"
#include "app/cli/terminal.h"

#include "recipients/workingfiles.h"

namespace cli {

namespace detail {

QCommandLineOption sentOption()
{
    return {QStringLiteral("sent"),
            QStringLiteral("The sent record whose delivery record and inbox (beside it) are used (default: "
                           "Sent.txt in the current folder)."),
            QStringLiteral("FILE")};
}

QCommandLineOption dataDirOption()
{
    return {QStringLiteral("data-dir"), QStringLiteral("The folder of the plan and working files."),
            QStringLiteral("DIR")};
}

bool parseCommandLine(QCommandLineParser &p, const QString &command, const QString &usageLine,
                      const QStringList &args, int *status)
{
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit."));
    p.addOption(help);
    QStringList full = args;
    full.prepend(QStringLiteral("brenvik-sms"));
    if (!p.parse(full)) {
        *status = usageError(command, p.errorText());
        return false;
    }
    if (p.isSet(help)) {
        QString text = p.helpText();
        text.replace(0, text.indexOf(QLatin1Char('\n')), usageLine);
        printOut(text);
        *status = ExitOk;
        return false;
    }
    if (!p.positionalArguments().isEmpty()) {
        *status = usageError(command, QStringLiteral("unexpected argument %1").arg(workfiles::quoteEntry(p.positionalArguments().first())));
        return false;
    }
    return true;
}

} // namespace detail

} // namespace cli
