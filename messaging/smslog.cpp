#include "smslog.h"

#include "atparser.h"

#include <QDateTime>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sms {

bool SmsLog::openPrivateAppend(QFile &file, const QString &path)
{
    if (path.isEmpty()) return false;
    // The log path comes from the user; never write through a link planted in its place.
    if (QFileInfo(path).isSymLink()) return false;
#ifdef Q_OS_UNIX
    // Qt has no "do not follow links" open; O_NOFOLLOW closes the gap between the check and the open.
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so that a FIFO planted at the path cannot hang the open.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                          0600);
    if (fd < 0) return false;
    // Only a regular file of our own, readable by us alone: the default log lies in a shared
    // temporary folder where someone else may have made the file first.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
        || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#else
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) return false;
    if (QFileInfo(path).isSymLink()) { // replaced between the check and the open
        file.close();
        return false;
    }
    return true;
#endif
}

bool SmsLog::begin()
{
    end();
    return openPrivateAppend(m_file, m_path);
}

void SmsLog::end()
{
    if (m_file.isOpen()) m_file.close();
}

void SmsLog::write(const char *direction, const QByteArray &line)
{
    if (!m_file.isOpen()) return;
    QByteArray text = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toLatin1();
    text += ' ';
    text += direction;
    text += ' ';
    QByteArray body = at::maskSecrets(line);
    body.replace('\r', "\\r");
    body.replace('\n', "\\n");
    body.replace('\x1a', "<Ctrl-Z>");
    body.replace('\x1b', "<Esc>");
    text += body;
    text += '\n';
    // A full disk stops the log, not the send.
    if (m_file.write(text) != text.size() || !m_file.flush()) m_file.close();
}

} // namespace sms
