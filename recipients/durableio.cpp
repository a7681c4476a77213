#include "recipients/durableio.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace durable {

bool syncToDisk(QFileDevice &file)
{
    if (!file.flush())
        return false;
    const int fd = file.handle();
    if (fd < 0)
        return false;
#ifdef Q_OS_WIN
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) != 0;
#elif defined(Q_OS_DARWIN)
    return ::fsync(fd) == 0;
#else
    return ::fdatasync(fd) == 0;
#endif
}

bool syncFolderOf(const QString &filePath)
{
#ifdef Q_OS_WIN
    Q_UNUSED(filePath);
    return true;
#else
    const QByteArray dir = QFile::encodeName(QFileInfo(filePath).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#endif
}

QString describe(const QString &what, const QString &path, const QString &reason)
{
    return QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), reason);
}

namespace {

const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString linkRefusal()
{
    return QStringLiteral("it is a symbolic link");
}

// Why path may not be written, or nothing when it may.
QString refusalFor(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return linkRefusal();
    if (!info.exists())
        return QString();
    if (!info.isFile())
        return QStringLiteral("it is not a regular file");
#ifdef Q_OS_UNIX
    if (info.ownerId() != uint(::geteuid()))
        return QStringLiteral("it belongs to another user");
#endif
    return QString();
}

bool refuse(const QString &path, const QString &why, QString *error)
{
    if (error)
        *error = describe(QStringLiteral("Cannot write"), path, why);
    return false;
}

bool fail(const QString &why, QString *reason)
{
    if (reason)
        *reason = why;
    return false;
}

} // namespace

bool mayWrite(const QString &path, QString *error)
{
    const QString why = refusalFor(path);
    return why.isEmpty() || refuse(path, why, error);
}

bool openPrivately(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *reason, bool *created)
{
    if (created)
        *created = false;
    const QString refusal = refusalFor(path);
    if (!refusal.isEmpty())
        return fail(refusal, reason);
    const bool existed = QFileInfo::exists(path);
#ifdef Q_OS_UNIX
    // Qt cannot refuse links at open(); O_NOFOLLOW closes the gap after the check above, and
    // O_NONBLOCK keeps a FIFO planted meanwhile from hanging the open.
    int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    flags |= (mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0) {
        const int err = errno;
        return fail(err == ELOOP ? linkRefusal() : QString::fromLocal8Bit(std::strerror(err)), reason);
    }
    struct stat st;
    QString why;
    if (::fstat(fd, &st) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("it is not a regular file");
    else if (st.st_uid != ::geteuid())
        why = QStringLiteral("it belongs to another user");
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    // Emptied only once it is known to be ours.
    else if ((mode & QIODevice::Truncate) && ::ftruncate(fd, 0) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    if (!why.isEmpty()) {
        ::close(fd);
        return fail(why, reason);
    }
    if (!file.open(fd, mode | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file.errorString(), reason);
    }
#else
    file.setFileName(path);
    if (!file.open(mode | QIODevice::Unbuffered, kOwnerOnly))
        return fail(file.errorString(), reason);
    if (QFileInfo(path).isSymLink()) { // replaced between the check and the open
        file.close();
        return fail(linkRefusal(), reason);
    }
#endif
    if (created)
        *created = !existed;
    return true;
}

bool openForWriting(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error, bool *created)
{
    QString why;
    return openPrivately(file, path, mode, &why, created) || refuse(path, why, error);
}

bool writeAll(QFileDevice &file, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += qsizetype(n);
    }
    return true;
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    if (!mayWrite(path, error))
        return false;
    const bool existed = QFileInfo::exists(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return refuse(path, file.errorString(), error);
    // QSaveFile resolved a link at open(); one planted since the check must not be followed.
    if (QFileInfo(path).isSymLink()) {
        file.cancelWriting();
        return refuse(path, linkRefusal(), error);
    }
    // A new file is private from its first byte (the temporary file becomes it on commit).
    if (!existed)
        file.setPermissions(kOwnerOnly);
    if (!writeAll(file, bytes) || !syncToDisk(file) || !file.commit()) {
        if (error)
            *error = describe(QStringLiteral("Cannot write"), path, file.errorString());
        file.cancelWriting();
        return false;
    }
    syncFolderOf(path);
    return true;
}

} // namespace durable
