// modem-sim's command line, read into the simulator's options without printing or exiting,
// so that it can be tested on its own.
#pragma once

#include "messaging/sim/simmodem.h"

#include <QString>
#include <QStringList>

class QCommandLineParser;

struct ModemSimCommandLine
{
    sms::SimModemOptions modem; // what every modem shares; modemSimOptionsFor() gives each its own
    int count = 1; // modems served, each on a pseudo-terminal of its own
    QString inboxDir; // a folder whose new *.json files are read once, as messages arriving; empty: none
    // Each modem keeps a link here to its terminal, named as udev names a USB modem under /dev/serial/by-id;
    // empty: none.
    QString byIdDir;
    // A restart serves the modem on a new terminal and leaves the old one dead, as a USB modem that comes back
    // as another ttyUSB; its link (byIdDir) follows it.
    bool newPortOnRestart = false;
    QString error; // what is wrong with the line, for "modem-sim: <error>"; empty when usable
};

// More would only exhaust the system's pseudo-terminals.
constexpr int kModemSimMaxCount = 64;
// An inbox file larger than this is a mistake, not a batch of text messages.
constexpr qint64 kModemSimMaxInboxBytes = 1 << 20;

// Declares modem-sim's options, --help among them, on `parser`.
void addModemSimOptions(QCommandLineParser &parser);
// The options from `parser` once it has parsed a command line with the options above.
ModemSimCommandLine modemSimOptions(const QCommandLineParser &parser);
// Both steps for a whole argument list (the program first). An unknown option is an error here;
// --help is not acted on.
ModemSimCommandLine parseModemSimArguments(const QStringList &arguments);
// The options of modem `index` (0-based, below line.count): the shared ones, its index for the
// record, and its own IMSI, --imsi plus the index.
sms::SimModemOptions modemSimOptionsFor(const ModemSimCommandLine &line, int index);
// The messages of an inbox file (sms::parseSimIncoming's format). It must be a regular file of at most
// kModemSimMaxInboxBytes; false with *error "inbox <path>: <reason>" otherwise, or when a message is wrong.
// The link name of modem `index`'s terminal under byIdDir: "usb-Brenvik_BMS-1_<IMSI>-if00-port0".
QString modemSimLinkName(const ModemSimCommandLine &line, int index);
bool readModemSimInbox(const QString &path, QList<sms::SimIncoming> *messages, QString *error);
