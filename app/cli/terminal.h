// The few things about the terminal that Qt does not offer: whether a stream is a
// terminal, reading a secret without echo, and Ctrl-C as a polite stop request.
#pragma once

#include <QString>

#include <atomic>

namespace cli {

// Text to standard output or standard error in the local encoding, flushed at once: a run may be
// killed before its next line.
void printOut(const QString &text);
void printErr(const QString &text);

bool stdinIsTerminal();
bool stderrIsTerminal();

// Shows `prompt` on standard error and reads one line from the terminal without
// echoing it. Returns false when there is no terminal to ask or reading failed.
bool readSecretLine(const QString &prompt, QString *secret);

// The first Ctrl-C sets the flag and leaves the number in flight to finish; a second
// one ends the program at once.
void installInterruptHandler();
const std::atomic<bool> &interruptRequested();

} // namespace cli
