// What the modem driver's source files share, and nothing else includes.
#pragma once

#include "messaging/modem/modemdriver.h"
#include "messaging/modem/smslog.h"

#include <QByteArray>
#include <QString>

class QIODevice;

namespace sms::detail {

// Closes the log when an operation returns, whichever way it returns.
struct LogSession
{
    SmsLog &log;
    LogSession(SmsLog &l, const QString &path, const QByteArray &secret = {}) : log(l)
    {
        log.setPath(path);
        log.begin();
        log.setSecret(secret);
    }
    ~LogSession() { log.end(); }
};

bool portFailed(QIODevice *io);
bool isHexText(const QByteArray &text);
bool isHexLine(const QByteArray &line);
bool startsWithName(const QByteArray &line, const char *name);
// A PDU as +CDS, +CMT, +CMGL or +CMGR give it, read by its own structure; `announced` is the header's
// <length> (-1 for none), which *remark notes when it does not match.
Incoming decodeIncoming(const QByteArray &hex, int announced, QString *remark);

} // namespace sms::detail
