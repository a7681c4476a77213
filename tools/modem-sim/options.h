// modem-sim's command line, read into the simulator's options without printing or exiting,
// so that it can be tested on its own.
#pragma once

#include "messaging/simmodem.h"

#include <QString>
#include <QStringList>

class QCommandLineParser;

struct ModemSimCommandLine
{
    sms::SimModemOptions modem;
    QString error; // what is wrong with the line, for "modem-sim: <error>"; empty when usable
};

// Declares modem-sim's options, --help among them, on `parser`.
void addModemSimOptions(QCommandLineParser &parser);
// The options from `parser` once it has parsed a command line with the options above.
ModemSimCommandLine modemSimOptions(const QCommandLineParser &parser);
// Both steps for a whole argument list (the program first). An unknown option is an error here;
// --help is not acted on.
ModemSimCommandLine parseModemSimArguments(const QStringList &arguments);
