// The commands' dispatch, and what every command says the same way.
#include "app/cli/commands.h"

#include "app/cli/sendsupport.h"
#include "app/cli/terminal.h"

#include "recipients/workingfiles.h"

#include <QRegularExpression>

namespace cli {

using namespace detail;

bool isCommand(const QString &word)
{
    return word == QLatin1String("send") || word == QLatin1String("devices")
           || word == QLatin1String("receive") || word == QLatin1String("reports")
           || word == QLatin1String("optout") || word == QLatin1String("status");
}

int runCommand(const QString &command, const QStringList &args)
{
    if (command == QLatin1String("send"))
        return runSendCommand(args);
    if (command == QLatin1String("devices"))
        return runDevicesCommand(args);
    if (command == QLatin1String("status"))
        return runStatusCommand(args);
    if (command == QLatin1String("receive"))
        return runReceiveCommand(args);
    if (command == QLatin1String("reports"))
        return runReportsCommand(args);
    if (command == QLatin1String("optout"))
        return runOptOutCommand(args);
    printErr(QStringLiteral("brenvik-sms: unknown command \"%1\"\n").arg(command));
    return ExitUsage;
}

namespace detail {

const QRegularExpression &phoneNumber()
{
    static const QRegularExpression phone(QStringLiteral("^\\+?[0-9]{3,20}$"));
    return phone;
}

int usageError(const QString &command, const QString &what)
{
    printErr(QStringLiteral("brenvik-sms %1: %2\nTry 'brenvik-sms %1 --help'.\n").arg(command, what));
    return ExitUsage;
}

// Another run holds what this one needs: refused before anything is written.
int refuseLocked(const QString &problem)
{
    printErr(QStringLiteral("brenvik-sms send: %1\n").arg(problem));
    return ExitUsage;
}

// A number as the run names it: bare when it is one (scripts read these lines), quoted and
// escaped when a file read back holds something else.
QString shown(const QString &number)
{
    return phoneNumber().match(number).hasMatch() ? number : workfiles::quoteEntry(number);
}

QString runDataDir(const SendOptions &o)
{
    return o.dataDir.isEmpty() ? workfiles::dataDirFromArguments({}) : o.dataDir;
}

// The command line's wording of a device component failure.
QString deviceProblem(const sms::DeviceFailure &f)
{
    return QStringLiteral("the SMS device component could not create %1: %2 (%3)")
        .arg(f.progId, f.description)
        .arg(f.number);
}

} // namespace detail

} // namespace cli
