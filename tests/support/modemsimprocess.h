// modem-sim in its own process on a pseudo-terminal, for tests of the real serial path.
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
    // own temporary folder when none is given.
    explicit ModemSimProcess(const QStringList &options = {}, const QString &recordPath = {});
    ~ModemSimProcess();
    ModemSimProcess(const ModemSimProcess &) = delete;
    ModemSimProcess &operator=(const ModemSimProcess &) = delete;

    // The pseudo-terminal's path; empty when the simulator did not start.
    const QString &path() const { return m_path; }
    const QString &recordPath() const { return m_record; }
    // A path in the helper's own temporary folder.
    QString dirPath(const QString &name) const { return m_dir.filePath(name); }

    // Stops the process this helper started, and no other.
    void stop();

    // Every message (or message part) the simulator accepted, in order.
    QList<QJsonObject> records() const;
    // The destination of each message accepted, a long one counted once.
    QStringList destinations() const;

private:
    QTemporaryDir m_dir;
    QString m_record;
    QString m_path;
    QProcess m_process;
};

// The JSON lines of a record file written by modem-sim.
QList<QJsonObject> readRecords(const QString &recordPath);

} // namespace testsupport
