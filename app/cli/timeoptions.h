// The options of `send` that say when and how fast a run sends: each modem's pace, a gateway's messages a
// second, the sending window, and whether a run waits at its caps.
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

class QCommandLineParser;

namespace cli {

struct SendOptions;

QList<QCommandLineOption> timeOptions();
// Reads them into `o`, after its devices and pool file; the first thing wrong, empty when all hold.
QString readTimeOptions(const QCommandLineParser &p, SendOptions &o);

} // namespace cli
