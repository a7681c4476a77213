// `brenvik-sms optout add|remove|import|export`: the operator's own changes of the opt-out list, each
// logged in OptOutLog.csv like a reply's.
#include "app/cli/commandline.h"
#include "app/cli/commands.h"
#include "app/cli/runhost.h"
#include "app/cli/sendsupport.h"
#include "app/cli/terminal.h"

#include "recipients/reception/numberfile.h"
#include "recipients/reception/optout.h"
#include "recipients/textformat.h"
#include "recipients/workingfiles.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace cli {

using namespace detail;

namespace {

const QString kCommand = QStringLiteral("optout");

struct OptOutArgs
{
    QString action; // add, remove, import, export
    QStringList values;
    QString dataDir;
};

bool parseOptOut(const QStringList &args, OptOutArgs *o, int *status)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Changes or shows the opt-out list (OptOut.txt in the data folder), which every send leaves out. "
        "Each change is logged in OptOutLog.csv beside it (time, number, out or in, why, device).\n"
        "  add NUMBER...     puts the numbers on the list (\"added by the operator\")\n"
        "  remove NUMBER...  takes them off (\"removed by the operator\")\n"
        "  import FILE       puts a file's numbers on it: one a line, or CSV with a column named number, "
        "mobile, phone or msisdn (\"imported from FILE\")\n"
        "  export            prints the list, one normalised number a line"));
    p.addPositionalArgument(QStringLiteral("action"), QStringLiteral("add, remove, import or export"));
    p.addOptions({dataDirOption()});
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    p.addOption(help);
    if (!p.parse(QStringList(QStringLiteral("brenvik-sms")) + args)) {
        *status = usageError(kCommand, p.errorText());
        return false;
    }
    if (p.isSet(help)) {
        QString text = p.helpText();
        text.replace(0, text.indexOf(QLatin1Char('\n')),
                     QStringLiteral(
                         "Usage: brenvik-sms optout add|remove NUMBER... | import FILE | export [options]"));
        printOut(text);
        *status = ExitOk;
        return false;
    }
    QStringList words = p.positionalArguments();
    if (words.isEmpty()) {
        *status = usageError(kCommand, QStringLiteral("no action given: add, remove, import or export"));
        return false;
    }
    o->action = words.takeFirst();
    o->values = words;
    o->dataDir = p.isSet(QStringLiteral("data-dir")) ? p.value(QStringLiteral("data-dir"))
                                                     : workfiles::dataDirFromArguments({});
    const auto refuse = [&](const QString &what) {
        *status = usageError(kCommand, what);
        return false;
    };
    if (!QFileInfo(o->dataDir).isDir())
        return refuse(
            QStringLiteral("the data folder %1 does not exist").arg(workfiles::quoteEntry(o->dataDir)));
    if (o->action == QLatin1String("add") || o->action == QLatin1String("remove")) {
        if (o->values.isEmpty())
            return refuse(QStringLiteral("%1 needs at least one number").arg(o->action));
    } else if (o->action == QLatin1String("import")) {
        if (o->values.size() != 1)
            return refuse(QStringLiteral("import needs one file"));
    } else if (o->action == QLatin1String("export")) {
        if (!o->values.isEmpty())
            return refuse(QStringLiteral("export takes no argument"));
    } else {
        return refuse(QStringLiteral("unknown action %1: add, remove, import or export")
                          .arg(workfiles::quoteEntry(o->action)));
    }
    return true;
}

QString numbersWord(qsizetype n)
{
    return n == 1 ? QStringLiteral("1 number") : QStringLiteral("%1 numbers").arg(n);
}

int changeList(reception::OptOutList &list, const OptOutArgs &o, hooks::HookRunner &hooks)
{
    QStringList numbers;
    QString why;
    QString error;
    const bool out = o.action != QLatin1String("remove");
    if (o.action == QLatin1String("import")) {
        if (!reception::readNumberFile(o.values.first(), list.plan(), &numbers, &error)) {
            printErr(QStringLiteral("brenvik-sms optout: %1\nNothing was changed.\n").arg(error));
            return ExitUsage;
        }
        why = QStringLiteral("imported from %1")
                  .arg(QDir::toNativeSeparators(QFileInfo(o.values.first()).absoluteFilePath()));
    } else {
        for (const QString &value : o.values) {
            // One that is no full number is refused before anything changes: a typo must not pass unseen.
            const QString n = reception::fullNumber(value, list.plan());
            if (n.isEmpty() && out) {
                printErr(
                    QStringLiteral("brenvik-sms optout: %1 is not a phone number\nNothing was changed.\n")
                        .arg(workfiles::quoteEntry(value)));
                return ExitUsage;
            }
            numbers.append(n.isEmpty() ? value.trimmed() : n);
        }
        why = out ? QStringLiteral("added by the operator") : QStringLiteral("removed by the operator");
    }
    QStringList changed;
    const reception::OptOutNote note {why, QString(), {}};
    if (!(out ? list.optOut(numbers, note, &changed, &error) : list.optIn(numbers, note, &changed, &error))) {
        printErr(QStringLiteral("brenvik-sms optout: %1\n").arg(error));
        return ExitRunStopped;
    }
    for (const QString &n : std::as_const(changed))
        hooks.fire(out ? hooks::Event::OptOut : hooks::Event::OptIn,
                   {{QStringLiteral("NUMBER"), n}, {QStringLiteral("REASON"), why}});
    for (const QString &n : std::as_const(changed))
        printOut(QStringLiteral("%1\t%2\n")
                     .arg(workfiles::shownText(n),
                          out ? QStringLiteral("opted out") : QStringLiteral("opted in")));
    const qsizetype same = numbers.size() - changed.size();
    printErr(
        QStringLiteral("brenvik-sms: %1 %2 the opt-out list (%3); %4 %5.\n")
            .arg(
                numbersWord(changed.size()), out ? QStringLiteral("put on") : QStringLiteral("taken off"),
                QDir::toNativeSeparators(list.path()), QString::number(same),
                out ? (same == 1 ? QStringLiteral("was on it already") : QStringLiteral("were on it already"))
                    : (same == 1 ? QStringLiteral("was not on it") : QStringLiteral("were not on it"))));
    return ExitOk;
}

} // namespace

int runOptOutCommand(const QStringList &args)
{
    OptOutArgs o;
    int status = ExitOk;
    if (!parseOptOut(args, &o, &status))
        return status;
    reception::OptOutOpening opened = reception::openOptOutList(o.dataDir);
    if (!opened.list) {
        printErr(QStringLiteral("brenvik-sms optout: %1\n").arg(opened.error));
        return opened.listFault ? ExitRunStopped : ExitUsage;
    }
    if (o.action != QLatin1String("export")) {
        hooks::HookRunner hooks;
        if (!openHooks(&hooks, o.dataDir, kCommand, &status))
            return status;
        status = changeList(*opened.list, o, hooks);
        finishHooks(hooks);
        return status;
    }
    QString text;
    for (const QString &n : opened.list->numbers())
        text += workfiles::shownText(n) + QLatin1Char('\n');
    printOut(text);
    return ExitOk;
}

} // namespace cli
