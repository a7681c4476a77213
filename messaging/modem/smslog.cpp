#include "messaging/modem/smslog.h"

#include "messaging/modem/atparser.h"
#include "recipients/durableio.h"

#include <QDateTime>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sms {

namespace {
// Bounds what waits for the rest of a secret; past them the digits begun are masked instead.
constexpr int kMaxHeldPieces = 64;
constexpr qsizetype kMaxHeldBytes = 64 * 1024;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

void SecretScrubber::setSecret(const QByteArray &digits)
{
    clear();
    for (const char c : digits)
        if (!isDigit(c))
            return;
    m_secret = digits;
}

void SecretScrubber::clear()
{
    m_secret.fill('\0');
    m_secret.clear();
    m_held.clear();
    m_matched.clear();
    m_heldBytes = 0;
}

void SecretScrubber::push(const LogPiece &piece, QList<LogPiece> *ready)
{
    if (!active()) {
        ready->append(piece);
        return;
    }
    m_held.append(Held {piece, QByteArray(piece.text.size(), '\0')});
    m_heldBytes += piece.text.size();
    const int index = int(m_held.size()) - 1;
    const QByteArray text = piece.text;
    for (int i = 0; i < text.size(); ++i) {
        if (!isDigit(text[i]))
            continue;
        // Only digits count: whatever else comes between two digits of the secret (line ends, a RING,
        // the edge of a piece) does not stop them spelling it.
        QByteArray seen;
        for (const Pos &p : m_matched)
            seen += m_held[p.piece].piece.text[p.offset];
        seen += text[i];
        m_matched.append(Pos {index, i});
        int drop = 0;
        while (drop < seen.size() && !m_secret.startsWith(seen.mid(drop)))
            ++drop;
        m_matched.remove(0, drop);
        if (m_matched.size() == m_secret.size())
            maskMatched();
    }
    if (m_held.size() > kMaxHeldPieces || m_heldBytes > kMaxHeldBytes)
        maskMatched();
    release(ready, false);
}

void SecretScrubber::flush(QList<LogPiece> *ready)
{
    maskMatched();
    release(ready, true);
}

void SecretScrubber::maskMatched()
{
    for (int k = 0; k < m_matched.size(); ++k)
        m_held[m_matched[k].piece].marks[m_matched[k].offset] = k == 0 ? 'm' : 'd';
    m_matched.clear();
}

void SecretScrubber::release(QList<LogPiece> *ready, bool all)
{
    const int upto = all || m_matched.isEmpty() ? int(m_held.size()) : m_matched.first().piece;
    for (int k = 0; k < upto; ++k) {
        const Held &h = m_held[k];
        LogPiece out;
        out.prefix = h.piece.prefix;
        for (int i = 0; i < h.piece.text.size(); ++i) {
            if (h.marks[i] == 'm')
                out.text += kMask;
            else if (h.marks[i] != 'd')
                out.text += h.piece.text[i];
        }
        m_heldBytes -= h.piece.text.size();
        ready->append(out);
    }
    m_held.remove(0, upto);
    for (Pos &p : m_matched)
        p.piece -= upto;
}

bool SmsLog::openPrivateAppend(QFile &file, const QString &path, QString *why)
{
    QString ignored;
    QString &reason = why ? *why : ignored;
    if (path.isEmpty()) {
        reason = QStringLiteral("no file name");
        return false;
    }
    // The log path comes from the user, and the default one lies in a shared temporary folder
    // where someone else may have made the file first: the rules of every file the program writes.
    if (!durable::openPrivately(file, path, QIODevice::WriteOnly | QIODevice::Append, &reason))
        return false;
    // A log of ours from before is made private too.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                            | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                            | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if ((QFileInfo(path).permissions() & others)
        && !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        reason = QStringLiteral("its permissions could not be made owner-only");
        file.close();
        return false;
    }
    return true;
}

bool SmsLog::begin()
{
    end();
    m_problem.clear();
    // No file named: no log wanted, nothing to report.
    if (m_path.isEmpty())
        return false;
    return openPrivateAppend(m_file, m_path, &m_problem);
}

void SmsLog::end()
{
    QList<LogPiece> ready;
    m_scrubber.flush(&ready);
    for (const LogPiece &piece : ready)
        writePiece(piece);
    m_scrubber.clear();
    if (m_file.isOpen())
        m_file.close();
}

void SmsLog::stop(const QString &why)
{
    m_problem = why;
    if (m_file.isOpen())
        m_file.close();
}

void SmsLog::write(const char *direction, const QByteArray &line)
{
    if (!m_file.isOpen())
        return;
    LogPiece piece;
    piece.prefix =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toLatin1();
    piece.prefix += ' ';
    piece.prefix += direction;
    piece.prefix += ' ';
    piece.text = line;
    QList<LogPiece> ready;
    m_scrubber.push(piece, &ready);
    for (const LogPiece &p : ready)
        writePiece(p);
}

void SmsLog::writePiece(const LogPiece &piece)
{
    if (!m_file.isOpen())
        return;
    // The known secret goes first (it may be cut by the masking below), then the AT+CPIN
    // parameters, which also cover secrets the log was not told.
    QByteArray body = at::maskSecrets(piece.text);
    body.replace('\r', "\\r");
    body.replace('\n', "\\n");
    body.replace('\x1a', "<Ctrl-Z>");
    body.replace('\x1b', "<Esc>");
    const QByteArray text = piece.prefix + body + '\n';
    if (!makeRoom(text.size()))
        return;
    // A full disk stops the log, not the send.
    if (m_file.write(text) != text.size() || !m_file.flush())
        stop(QStringLiteral("it cannot be written: %1").arg(m_file.errorString()));
}

bool SmsLog::makeRoom(qint64 bytes)
{
    // Opened for appending, the position is the size: no file-status call for every line.
    const qint64 size = m_file.pos();
    if (size == 0 || size + bytes <= m_maxBytes)
        return true;
    // One earlier file is kept: enough to look back at the last run, bounded whatever the run's length.
    const QString earlier = m_path + QStringLiteral(".1");
#ifdef Q_OS_UNIX
    // Only our own file moves: if something else now stands at the path, it is left alone. rename()
    // replaces an older ".1" (file or link) without following a link, and keeps our 0600; Qt's
    // rename refuses to replace and may fall back to copying.
    struct stat open;
    struct stat named;
    const QByteArray native = QFile::encodeName(m_path);
    if (::fstat(m_file.handle(), &open) != 0 || ::lstat(native.constData(), &named) != 0
        || open.st_dev != named.st_dev || open.st_ino != named.st_ino) {
        stop(QStringLiteral("it was replaced while in use"));
        return false;
    }
    if (::rename(native.constData(), QFile::encodeName(earlier).constData()) != 0) {
        stop(QStringLiteral("it cannot be moved to %1: %2").arg(earlier, qt_error_string(errno)));
        return false;
    }
    m_file.close();
#else
    m_file.close(); // an open file cannot be renamed everywhere
    if (QFileInfo(earlier).isSymLink() || QFileInfo::exists(earlier))
        QFile::remove(earlier);
    if (!QFile::rename(m_path, earlier)) {
        stop(QStringLiteral("it cannot be moved to %1").arg(earlier));
        return false;
    }
#endif
    QString why;
    if (!openPrivateAppend(m_file, m_path, &why)) {
        stop(why);
        return false;
    }
    return true;
}

} // namespace sms
