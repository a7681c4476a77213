// Keeps two runs (two windows, two command lines, or one of each) off the same records and devices.
#pragma once

#include <QString>

#include <memory>
#include <vector>

class QLockFile;

namespace ledger {

// The locks one run holds until it ends. Each is a lock file beside what it guards; one left by a
// process that died is taken over, one held by a live process refuses the run with that process
// named. Every lock is released when the object goes.
class RunLocks
{
public:
    RunLocks();
    ~RunLocks();
    RunLocks(const RunLocks &) = delete;
    RunLocks &operator=(const RunLocks &) = delete;

    // A file the run writes (the sent record, the sending list, the per-SIM counts); `what` names
    // it for the operator. The lock is "<file>.lock" beside the file the path leads to, so that two
    // spellings of one file share one lock.
    bool lockFile(const QString &path, const QString &what, QString *error);

    // A serial port, by its name, in the user's temporary folder: two runs with different records
    // may still reach for one modem.
    bool lockPort(const QString &port, QString *error);
    // Lets go of a port's lock taken by lockPort, named by the device the port led to then: a modem
    // that came back as another device frees the name it left.
    void releasePort(const QString &device);

    // Every lock is released; the object can take locks again.
    void release();

    // Where the lock for a file lies (for tests).
    static QString lockPathFor(const QString &path);

private:
    static QString portLockPath(const QString &port);
    bool take(const QString &lockPath, const QString &what, QString *error);
    // What a process killed while taking or clearing a lock left: cleared once it is surely that;
    // true when trying again may succeed.
    static bool clearLeftovers(QLockFile &lock, qint64 waitedMs);
    static bool refuse(QLockFile &lock, const QString &what, QString *error);

    std::vector<std::unique_ptr<QLockFile>> m_held;
};

} // namespace ledger
