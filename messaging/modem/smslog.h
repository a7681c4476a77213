// The conversation log: every line to and from the modem, time-stamped and appended to a file.
// Secrets are masked, the file is private to its owner and bounded in size, and a log that cannot be
// written never stops a send (it says why instead).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace sms {

// One log line before it is written: its time stamp and direction, and the text said.
struct LogPiece
{
    QByteArray prefix;
    QByteArray text;
};

// Masks a secret made of digits wherever its digits follow one another in a stream of pieces, whatever
// else lies between them: a modem's echo may be cut by a RING or by line ends, or be glued to an answer.
// A piece is handed back only once nothing that follows can complete the secret in it. The mask is
// fixed, so it does not tell the secret's length either.
class SecretScrubber
{
public:
    static constexpr const char *kMask = "****";

    // Empty, or anything but digits: every piece passes untouched.
    void setSecret(const QByteArray &digits);
    bool active() const { return !m_secret.isEmpty(); }
    // Takes a piece; appends to `ready` the pieces that can be written now, oldest first.
    void push(const LogPiece &piece, QList<LogPiece> *ready);
    // Hands back every piece held; digits that might begin the secret are masked, not written.
    void flush(QList<LogPiece> *ready);
    // Forgets the secret and everything held.
    void clear();

private:
    struct Held
    {
        LogPiece piece;
        QByteArray marks; // per byte: 0 keep, 'm' the mask instead, 'd' dropped
    };
    struct Pos
    {
        int piece;
        int offset;
    };
    void maskMatched();
    void release(QList<LogPiece> *ready, bool all);

    QByteArray m_secret;
    QList<Held> m_held;
    QList<Pos> m_matched; // where the digits of a possible secret begun so far are
    qsizetype m_heldBytes = 0;
};

class SmsLog
{
public:
    // A log file past this size becomes "<name>.1" (replacing an older one) and a new file starts.
    static constexpr qint64 kDefaultMaxBytes = 10 * 1024 * 1024;

    void setPath(const QString &path) { m_path = path; }
    const QString &path() const { return m_path; }
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }

    // Opens the file for one operation; false (and no logging) when it cannot be opened safely.
    bool begin();
    void end();
    // Why the log of the current or last operation is off; empty while it is written or when no
    // file is wanted.
    const QString &problem() const { return m_problem; }

    // A secret the operation sends (a PIN, digits): it never reaches the file, whatever the modem
    // echoes and however it splits it. Forgotten at end().
    void setSecret(const QByteArray &digits) { m_scrubber.setSecret(digits); }

    void sent(const QByteArray &line) { write("-->", line); }
    void received(const QByteArray &line) { write("<--", line); }
    void note(const QString &text) { write("---", text.toUtf8()); }

    // Creates or opens `path` for appending with owner-only permissions; refuses a symbolic link.
    // `why` gets the reason when it fails.
    static bool openPrivateAppend(QFile &file, const QString &path, QString *why = nullptr);

private:
    void write(const char *direction, const QByteArray &line);
    void writePiece(const LogPiece &piece);
    bool makeRoom(qint64 bytes);
    void stop(const QString &why);

    QString m_path;
    QFile m_file;
    QString m_problem;
    qint64 m_maxBytes = kDefaultMaxBytes;
    SecretScrubber m_scrubber;
};

} // namespace sms
