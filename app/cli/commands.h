// The headless commands of brenvik-sms: `send`, `devices`, `status`, `receive`, `reports` and `optout`. They run under a
// QCoreApplication and never need a display.
#pragma once

#include "recipients/numberlist.h"

#include <QStringList>

namespace cli {

enum ExitStatus { ExitOk = 0, ExitRunStopped = 1, ExitUsage = 2, ExitAllResting = 3, ExitInterrupted = 130 };

bool isCommand(const QString &word);

// `args` are the words after the command name. Results go to standard output,
// progress, messages and the summary to standard error.
int runCommand(const QString &command, const QStringList &args);

int runSendCommand(const QStringList &args);
int runDevicesCommand(const QStringList &args);
int runStatusCommand(const QStringList &args);
int runReceiveCommand(const QStringList &args);
int runReportsCommand(const QStringList &args);
int runOptOutCommand(const QStringList &args);

// The entries of a list or argument set that are numbers to send to. Blank lines are
// dropped and blanks around a number removed; anything else that is not a phone
// number is refused with *error naming it.
// Entries are quoted in *error at most 40 characters long, control characters escaped.
bool collectNumbers(const QStringList &entries, const QString &origin, QStringList *numbers, QString *error);
// The same for a list file's entries, kept in place.
bool collectNumbers(EntryBlock *entries, const QString &origin, QString *error);

// The message as the window's box would hold it: at most sendrun::kMessageLimit characters. A longer text
// is refused (the window would cut it silently), except for line breaks alone beyond
// the limit, which a file load adds and which the window would cut too.
bool fitMessage(QString *text, QString *error);

} // namespace cli
