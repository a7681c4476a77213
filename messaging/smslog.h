// The conversation log: every line to and from the modem, time-stamped and appended to a file.
// Secrets are masked, the file is private to its owner, and a log that cannot be written never stops a send.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace sms {

class SmsLog
{
public:
    void setPath(const QString &path) { m_path = path; }
    const QString &path() const { return m_path; }

    // Opens the file for one operation; false (and no logging) when it cannot be opened safely.
    bool begin();
    void end();

    void sent(const QByteArray &line) { write("-->", line); }
    void received(const QByteArray &line) { write("<--", line); }
    void note(const QString &text) { write("---", text.toUtf8()); }

    // Creates or opens `path` for appending with owner-only permissions; refuses a symbolic link.
    static bool openPrivateAppend(QFile &file, const QString &path);

private:
    void write(const char *direction, const QByteArray &line);

    QString m_path;
    QFile m_file;
};

} // namespace sms
