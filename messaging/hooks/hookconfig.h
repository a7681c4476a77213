// hooks.ini in the data folder: which program runs on which event, and for how long at most. Other
// programs (a CRM, a ticket system) learn of replies, reports, opt-outs and runs' ends this way.
// A program is run directly with its arguments, never through a shell, and the event's fields reach
// it only in its environment, so that nothing an SMS says can become a command.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <array>

namespace hooks {

inline constexpr char kHooksFile[] = "hooks.ini";
inline constexpr char kHookLogFile[] = "HookLog.txt";

enum class Event { Receive, Report, OptOut, OptIn, RunEnd };
inline constexpr int kEventCount = 5;

// "receive", "report", "opt-out", "opt-in", "run-end": BRENVIK_EVENT, and the key "on-<name>".
QString eventName(Event event);

// A program and its arguments, as split from the line of hooks.ini.
struct HookCommand
{
    QString program; // absolute
    QStringList arguments;
    bool isSet() const { return !program.isEmpty(); }
};

struct HookConfig
{
    static constexpr int kDefaultTimeoutSecs = 30;
    static constexpr int kMaxTimeoutSecs = 3600;

    std::array<HookCommand, kEventCount> commands;
    int timeoutSecs = kDefaultTimeoutSecs;

    const HookCommand &command(Event e) const { return commands.at(size_t(e)); }
    bool any() const;
};

// Why others than the user could change what runs from `path`: group- or world-writable, not the
// user's own (nor the system's), or in a folder of that kind. Empty when only the user (or root) can.
// On Windows, where Qt tells no such thing reliably, always empty.
QString sharedWriteProblem(const QString &path);

// Why `command`'s program may not be run now: not there, not a regular executable file, or one others
// may write to (sharedWriteProblem). Empty when it may.
QString programProblem(const HookCommand &command);

// Parses the text of a hooks.ini (the keys on-receive, on-report, on-opt-out, on-opt-in, on-run-end,
// timeout; `file` names it in errors). Read line by line rather than by QSettings, which would strip
// the quotes the command's own splitting needs and turn a comma into a list. False with *error naming
// the file, line and key.
bool parseHooks(const QString &file, const QByteArray &bytes, HookConfig *out, QString *error);

// Reads dataDir's hooks.ini; a missing file is no hooks at all. Refused, with *error naming the file:
// anything but a regular file, a file others may write to, a mistake in it, a program given by a
// relative path, or an existing program others may write to.
bool loadHooks(const QString &dataDir, HookConfig *out, QString *error);

} // namespace hooks
