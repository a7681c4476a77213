/*
 * Writes to the standard streams in the local 8-bit encoding, reads a secret with the terminal's
 * echo off, and turns Ctrl-C into a flag to poll. installInterruptHandler must run before
 * interruptRequested can report anything. Outside Windows, readSecretLine shares the saved
 * terminal state with a signal handler of its own, which replaces the Ctrl-C handler while the
 * prompt waits.
 */
#include "app/cli/terminal.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

std::atomic<bool> g_interrupt {false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag is set from a signal handler");

extern "C" void onInterrupt(int)
{
    g_interrupt.store(true);
    // A second Ctrl-C is the operator insisting: let it end the program.
    std::signal(SIGINT, SIG_DFL);
}

#ifndef _WIN32
// Globals, because a signal handler receives nothing but the signal's number.
termios g_savedTerminal {};
volatile std::sig_atomic_t g_echoOff = 0;

// Ctrl-C at the PIN prompt: give the terminal its echo back before the program ends.
extern "C" void restoreEchoAndEnd(int sig)
{
    if (g_echoOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    // With the default action back, raising the signal again ends the program as that signal
    // normally would.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
#endif

} // namespace

bool stdinIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

void printOut(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void printErr(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

bool stderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// Returns false without touching *secret when standard input is no terminal. At end of input it
// also returns false, but *secret is then set to an empty string.
bool readSecretLine(const QString &prompt, QString *secret)
{
    if (!stdinIsTerminal())
        return false;
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);

#ifdef _WIN32
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    GetConsoleMode(h, &mode);
    SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
#else
    termios saved {};
    const bool haveAttrs = tcgetattr(STDIN_FILENO, &saved) == 0;
    const int endingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
    void (*previous[4])(int) = {SIG_DFL, SIG_DFL, SIG_DFL, SIG_DFL};
    if (haveAttrs) {
        // Saved before the handlers go in, so that they never restore an unfilled state.
        g_savedTerminal = saved;
        g_echoOff = 1;
        for (int i = 0; i < 4; ++i)
            previous[i] = std::signal(endingSignals[i], restoreEchoAndEnd);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the Enter key's line break; the Windows branch prints one itself.
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
#endif

    std::string line;
    const bool ok = static_cast<bool>(std::getline(std::cin, line));

#ifdef _WIN32
    SetConsoleMode(h, mode);
    std::fputs("\n", stderr);
#else
    if (haveAttrs) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // Cleared only after the echo is back: a signal in between merely restores it twice.
        g_echoOff = 0;
        for (int i = 0; i < 4; ++i)
            std::signal(endingSignals[i], previous[i]);
    }
#endif
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    *secret = QString::fromLocal8Bit(line.c_str(), static_cast<qsizetype>(line.size()));
    // Do not leave the PIN lying around in the standard string's buffer.
    std::fill(line.begin(), line.end(), '\0');
    return ok;
}

void installInterruptHandler()
{
    g_interrupt.store(false);
    std::signal(SIGINT, onInterrupt);
}

const std::atomic<bool> &interruptRequested()
{
    return g_interrupt;
}

} // namespace cli
