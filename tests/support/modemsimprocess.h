// modem-sim in its own process on a pseudo-terminal, for tests of the real serial path. Every process it
// starts watches a folder of its own for incoming messages (--inbox-dir), which deliver() fills.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

class ModemSimProcess
{
public:
    // Starts modem-sim with these options; it records what it accepts in recordPath, or in a file of its
    // own temporary folder when none is given. With "--count N" among the options it serves N modems.
    explicit ModemSimProcess(const QStringList &options = {}, const QString &recordPath = {});
    ~ModemSimProcess();
    ModemSimProcess(const ModemSimProcess &) = delete;
    ModemSimProcess &operator=(const ModemSimProcess &) = delete;

    // The first modem's pseudo-terminal path; empty when the simulator did not start.
    const QString &path() const { return m_path; }
    // Every modem's path, in the order of their indexes; fewer than asked when some did not start.
    QStringList paths() const { return m_paths; }
    const QString &recordPath() const { return m_record; }
    // A path in the helper's own temporary folder.
    QString dirPath(const QString &name) const { return m_dir.filePath(name); }
    // The folder the simulator watches for incoming messages.
    const QString &inboxDir() const { return m_inbox; }

    // Drops one inbox file with these messages ({"from", "text", ...}, as modem-sim --help says) and
    // waits until the simulator has taken it (true) or refused it (false; the reason is on its standard
    // error). Its unsolicited codes are on their way to the host when this returns.
    bool deliver(const QList<QJsonObject> &messages);

    // Stops the process this helper started, and no other.
    void stop();

    // Every message (or message part) the simulator received, in order, each with "modem" (the index of
    // the modem that took it) and "at" (when, in milliseconds since the epoch).
    QList<QJsonObject> records() const;
    // Those of one modem only.
    QList<QJsonObject> records(int modem) const;
    // The destination of each message accepted, a long one counted once.
    QStringList destinations() const;
    // Every message the host deleted with AT+CMGD, in order: "storage", "index", "stat" (0 unread, 1 read),
    // "pdu", "modem", "at".
    QList<QJsonObject> deletions() const;

private:
    QTemporaryDir m_dir;
    QString m_record;
    QString m_inbox;
    int m_inboxFiles = 0;
    QString m_path;
    QStringList m_paths;
    QProcess m_process;
};

// The message lines of a record file written by modem-sim.
QList<QJsonObject> readRecords(const QString &recordPath);
// Its event lines of one kind ("event": "deleted").
QList<QJsonObject> readEvents(const QString &recordPath, const QString &event);

} // namespace testsupport
