// What the record commands (`receive`, `reports`) read alike from their command lines.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace cli {

namespace detail {

// --sent FILE: the sent record whose delivery record and inbox lie beside it.
QCommandLineOption sentOption();
// --data-dir DIR
QCommandLineOption dataDirOption();
// Parses `args` (the words after the command) with -h/--help added; false with the exit status in
// *status when the command ends here (help, or bad usage). No positional argument is taken.
bool parseCommandLine(QCommandLineParser &p, const QString &command, const QString &usageLine,
                      const QStringList &args, int *status);

} // namespace detail

} // namespace cli
