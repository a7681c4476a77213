// brenvik-sms: the window by default; `send`, `devices`, `status` and the others run in the terminal, without
// a display.
#include "app/cli/commands.h"
#include "recipients/workingfiles.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

#ifdef BRENVIK_HAVE_WINDOW
#include "app/window.h"
#endif

namespace {

const char *const kVersion = BRENVIK_VERSION;

QString overviewHelp(const QCommandLineParser &parser, const QString &dataDir)
{
    QString text = parser.helpText();
    const int eol = text.indexOf(QLatin1Char('\n'));
    text.replace(
        0, eol,
        QStringLiteral("Usage: brenvik-sms [--demo] [--data-dir DIR]\n"
                       "       brenvik-sms send [options] [NUMBER...]\n"
                       "       brenvik-sms devices\n"
                       "       brenvik-sms status [--pool FILE | -d DEVICE ...] [--balance] [--json]\n"
                       "       brenvik-sms receive -d DEVICE [options]\n"
                       "       brenvik-sms reports [--sent FILE] [--csv]\n"
                       "       brenvik-sms optout add|remove NUMBER... | import FILE | export"));
    text += QStringLiteral("\nCommands:\n"
                           "  send     Send one message to many numbers from the terminal "
                           "(brenvik-sms send --help).\n"
                           "  devices  List the devices the SMS device component reports.\n"
                           "  status   Each modem's signal, network, SIM, count today and balance, without "
                           "sending (brenvik-sms status --help).\n"
                           "  receive  Read the delivery reports and replies a modem holds "
                           "(brenvik-sms receive --help).\n"
                           "  reports  Summarise the delivery record of a sent record.\n"
                           "  optout   Change, import or export the opt-out list "
                           "(brenvik-sms optout --help).\n"
                           "\nWithout a command the window starts.\n"
                           "\nData folder (plan files, Message.txt, SendingList.txt): %1\n"
                           "Sent.txt is written in the current folder.\n")
                .arg(QDir::toNativeSeparators(dataDir));
    return text;
}

// The commands: the terminal, no toolkit beyond Qt Core.
int runTerminalCommand(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brenvik-sms"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    const QStringList args = QCoreApplication::arguments();
    const QStringList rest = args.mid(2);
    // The first start of an installed program sets up the user's data folder, whatever it runs.
    if (!rest.contains(QLatin1String("-h")) && !rest.contains(QLatin1String("--help"))) {
        QString error;
        if (workfiles::readyDataDir(rest, &error).isEmpty())
            std::fprintf(stderr, "brenvik-sms: %s\n", error.toLocal8Bit().constData());
    }
    return cli::runCommand(args.at(1), rest);
}

struct WindowOptionNames
{
    QCommandLineOption help {{QStringLiteral("h"), QStringLiteral("help")},
                             QStringLiteral("Show this help and exit.")};
    QCommandLineOption version {{QStringLiteral("v"), QStringLiteral("version")},
                                QStringLiteral("Show the version and exit.")};
    QCommandLineOption demo {QStringLiteral("demo"), QStringLiteral("Start the window with the demo modem.")};
    QCommandLineOption dataDir {QStringLiteral("data-dir"),
                                QStringLiteral("The folder of the plan and working files (default: the "
                                               "program's folder when it runs from a writable build "
                                               "folder, else the user's data folder, named below)."),
                                QStringLiteral("DIR")};
};

void addWindowOptions(QCommandLineParser &parser, const WindowOptionNames &o)
{
    parser.setApplicationDescription(QStringLiteral("Brenvik SMS Center: one message to many mobile numbers "
                                                    "through a GSM modem."));
    parser.addOptions({o.help, o.version, o.demo, o.dataDir});
    // The window's toolkit reads options of its own (-platform, -style, ...): let them through.
    for (const char *name :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
          "qwindowtitle", "style", "stylesheet", "display", "geometry", "session"}) {
        QCommandLineOption qtOption(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }
    for (const char *name : {"reverse", "nograb", "dograb", "sync", "widgetcount"}) {
        QCommandLineOption qtFlag(QString::fromLatin1(name));
        qtFlag.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtFlag);
    }
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

int startWindow(int argc, char *argv[], const QCommandLineParser &parser, const WindowOptionNames &o)
{
#ifdef BRENVIK_HAVE_WINDOW
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Without a display the toolkit would abort with a terse message of its own.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !parser.isSet(QStringLiteral("platform"))) {
        std::fputs("brenvik-sms: no display found, so the window cannot start. Send from the terminal with "
                   "\"brenvik-sms send\" (brenvik-sms --help).\n",
                   stderr);
        return cli::ExitUsage;
    }
#endif
    gui::WindowOptions options;
    options.demo = parser.isSet(o.demo);
    options.dataDir = parser.value(o.dataDir);
    return gui::runWindow(argc, argv, options);
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    Q_UNUSED(parser);
    Q_UNUSED(o);
    std::fputs("brenvik-sms: this build has no window. Use \"brenvik-sms send\" to send from the terminal "
               "(brenvik-sms --help).\n",
               stderr);
    return cli::ExitRunStopped;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && cli::isCommand(QString::fromLocal8Bit(argv[1])))
        return runTerminalCommand(argc, argv);

    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.size() > 1 && !args.at(1).startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr,
                     "brenvik-sms: unknown command \"%s\" (the commands are send, devices, status, receive, "
                     "reports and optout)\n"
                     "Try 'brenvik-sms --help'.\n",
                     argv[1]);
        return cli::ExitUsage;
    }

    QCommandLineParser parser;
    const WindowOptionNames o;
    addWindowOptions(parser, o);
    if (!parser.parse(args)) {
        std::fprintf(stderr, "brenvik-sms: %s\nTry 'brenvik-sms --help'.\n",
                     parser.errorText().toLocal8Bit().constData());
        return cli::ExitUsage;
    }
    if (parser.isSet(o.help)) {
        const QCoreApplication app(argc, argv); // the folders are the application's to tell
        std::fputs(overviewHelp(parser, workfiles::dataDirFromArguments(args)).toLocal8Bit().constData(),
                   stdout);
        return cli::ExitOk;
    }
    if (parser.isSet(o.version)) {
        std::printf("brenvik-sms %s\n", kVersion);
        return cli::ExitOk;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "brenvik-sms: unknown command \"%s\"\nTry 'brenvik-sms --help'.\n",
                     parser.positionalArguments().first().toLocal8Bit().constData());
        return cli::ExitUsage;
    }
    if (parser.isSet(o.dataDir) && !QFileInfo(parser.value(o.dataDir)).isDir()) {
        std::fprintf(stderr, "brenvik-sms: the data folder \"%s\" does not exist\n",
                     parser.value(o.dataDir).toLocal8Bit().constData());
        return cli::ExitUsage;
    }
    return startWindow(argc, argv, parser, o);
}
