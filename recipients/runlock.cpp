#include "recipients/runlock.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QThread>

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

void RunLocks::releasePort(const QString &device)
{
    const QString path = portLockPath(device);
    for (auto it = m_held.begin(); it != m_held.end(); ++it) {
        if ((*it)->fileName() == path) {
            m_held.erase(it);
            return;
        }
    }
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
    QElapsedTimer waited;
    waited.start();
    while (!lock->tryLock(0)) {
        if (lock->error() != QLockFile::LockFailedError || !clearLeftovers(*lock, waited.elapsed()))
            return refuse(*lock, what, error);
        QThread::msleep(100);
    }
    m_held.push_back(std::move(lock));
    return true;
}

namespace {

// A live process writes its lock the moment it makes it, and holds the lock that guards a stale
// lock's removal only for that moment: found empty, or lasting longer than this, either is what a
// process killed in between left behind.
constexpr qint64 kLeftoverMs = 2000;

qint64 ageMs(const QString &path)
{
    return QFileInfo(path).lastModified().msecsTo(QDateTime::currentDateTime());
}

} // namespace

bool RunLocks::clearLeftovers(QLockFile &lock, qint64 waitedMs)
{
    const QString removal = lock.fileName() + QStringLiteral(".rmlock");
    bool retry = false;
    if (QFileInfo::exists(removal)) {
        if (ageMs(removal) > kLeftoverMs)
            QFile::remove(removal);
        retry = true;
    }
    qint64 pid = 0;
    QString host;
    QString program;
    if (!lock.getLockInfo(&pid, &host, &program)) {
        if (ageMs(lock.fileName()) > kLeftoverMs)
            lock.removeStaleLockFile();
        retry = true;
    }
    return retry && waitedMs < 2 * kLeftoverMs;
}

bool RunLocks::refuse(QLockFile &lock, const QString &what, QString *error)
{
    if (!error)
        return false;
    const QString lockPath = QDir::toNativeSeparators(lock.fileName());
    qint64 pid = 0;
    QString host;
    QString program;
    if (lock.error() == QLockFile::LockFailedError && lock.getLockInfo(&pid, &host, &program)) {
        const QDateTime since = QFileInfo(lock.fileName()).lastModified();
        *error = QStringLiteral("%1 is in use by another run: process %2 (%3 on %4), started %5. Wait for "
                                "that run to end or stop it; nothing was sent or written.")
                     .arg(what)
                     .arg(pid)
                     .arg(QFileInfo(program).fileName(), host, since.toString(Qt::ISODate));
    } else if (lock.error() == QLockFile::LockFailedError) {
        *error = QStringLiteral("%1 is in use by another run (its lock %2 is held). Wait for that run to "
                                "end or stop it; nothing was sent or written.")
                     .arg(what, lockPath);
    } else {
        *error = QStringLiteral("%1 cannot be locked for this run: %2 cannot be created%3. Nothing was sent "
                                "or written.")
                     .arg(what, lockPath,
                          lock.error() == QLockFile::PermissionError ? QStringLiteral(" (no permission)")
                                                                     : QString());
    }
    return false;
}

} // namespace ledger
