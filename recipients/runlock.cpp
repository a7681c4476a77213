#include "recipients/runlock.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>

namespace ledger {

RunLocks::RunLocks() = default;
RunLocks::~RunLocks() = default;

QString RunLocks::lockPathFor(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath() + QStringLiteral(".lock");
    // A file not made yet: its folder may still be reached by several spellings.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString base = folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                                          : QDir(folder).filePath(info.fileName());
    return base + QStringLiteral(".lock");
}

QString RunLocks::portLockPath(const QString &port)
{
    // /dev/serial/by-id/... and /dev/ttyUSB0 are one modem.
    const QFileInfo info(port);
    const QString device = info.exists() ? info.canonicalFilePath() : port;
    QString name = device;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return QDir::temp().filePath(QStringLiteral("brenvik-sms-port-%1.lock").arg(name));
}

bool RunLocks::lockFile(const QString &path, const QString &what, QString *error)
{
    return take(lockPathFor(path), QStringLiteral("%1 %2").arg(what, QDir::toNativeSeparators(path)), error);
}

bool RunLocks::lockPort(const QString &port, QString *error)
{
    return take(portLockPath(port), QStringLiteral("the device %1").arg(port), error);
}

void RunLocks::release()
{
    m_held.clear();
}

bool RunLocks::take(const QString &lockPath, const QString &what, QString *error)
{
    for (const auto &held : m_held) {
        if (held->fileName() == lockPath)
            return true; // named twice in one run: already ours
    }
    auto lock = std::make_unique<QLockFile>(lockPath);
    // A run may last for days: its lock must never pass for stale by its age, only by its owner
    // being gone.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m_held.push_back(std::move(lock));
        return true;
    }
    if (!error)
        return false;
    qint64 pid = 0;
    QString host;
    QString program;
    if (lock->error() == QLockFile::LockFailedError && lock->getLockInfo(&pid, &host, &program)) {
        const QDateTime since = QFileInfo(lockPath).lastModified();
        *error = QStringLiteral("%1 is in use by another run: process %2 (%3 on %4), started %5. Wait for "
                                "that run to end or stop it; nothing was sent or written.")
                     .arg(what)
                     .arg(pid)
                     .arg(QFileInfo(program).fileName(), host, since.toString(Qt::ISODate));
    } else if (lock->error() == QLockFile::LockFailedError) {
        *error = QStringLiteral("%1 is in use by another run (its lock %2 is held). Wait for that run to "
                                "end or stop it; nothing was sent or written.")
                     .arg(what, QDir::toNativeSeparators(lockPath));
    } else {
        *error = QStringLiteral("%1 cannot be locked for this run: %2 cannot be created%3. Nothing was sent "
                                "or written.")
                     .arg(what, QDir::toNativeSeparators(lockPath),
                          lock->error() == QLockFile::PermissionError ? QStringLiteral(" (no permission)")
                                                                      : QString());
    }
    return false;
}

} // namespace ledger
