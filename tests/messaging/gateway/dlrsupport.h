// What the delivery report endpoint's tests share: the reports it gave, collected as they come, a wait
// that serves this thread's events (the endpoint lives here) meanwhile, and requests shaped like
// Kannel's callbacks written on raw sockets.
#pragma once

#include "messaging/gateway/dlrserver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTcpSocket>
#include <QThread>

#include <functional>

namespace gwtest {

struct Report
{
    QString id;
    int type = 0;
    QString statusText;
    QString to;
    QDateTime at;
};

// Appends each report `server` gives to `reports`, which outlives it.
inline void collectReports(sms::DlrServer *server, QList<Report> *reports)
{
    QObject::connect(
        server, &sms::DlrServer::report,
        [reports](const QString &id, int type, const QString &text, const QString &to, const QDateTime &at) {
            *reports << Report {id, type, text, to, at};
        });
}

// Serves this thread's events until `done`; false when it did not come in time.
inline bool serveUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

struct Answer
{
    int status = 0; // 0: none came
    QByteArray body;
};

// One HTTP/1.1 answer at the front of `data`, taken off it; false while it is not whole.
inline bool takeAnswer(QByteArray &data, Answer *answer)
{
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = data.left(end).split('\n');
    qsizetype length = 0;
    for (const QByteArray &line : lines) {
        const QByteArray l = line.trimmed();
        if (l.toLower().startsWith("content-length:"))
            length = l.mid(15).trimmed().toLongLong();
    }
    if (data.size() < end + 4 + length)
        return false;
    const QList<QByteArray> statusLine = lines.first().split(' ');
    answer->status = statusLine.size() > 1 ? statusLine[1].toInt() : -1;
    answer->body = data.mid(end + 4, length);
    data.remove(0, end + 4 + length);
    return true;
}

// Writes each request in turn on one connection and waits for its answer; an answer that does not come
// stays status 0.
inline QList<Answer> exchange(quint16 port, const QList<QByteArray> &requests)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    QList<Answer> answers;
    if (!serveUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
        return answers;
    QByteArray data;
    for (const QByteArray &request : requests) {
        socket.write(request);
        Answer answer;
        serveUntil([&] {
            data += socket.readAll();
            return takeAnswer(data, &answer) || socket.state() == QAbstractSocket::UnconnectedState;
        });
        answers << answer;
        if (answer.status == 0)
            break;
    }
    return answers;
}

inline Answer exchangeOne(quint16 port, const QByteArray &request)
{
    const QList<Answer> answers = exchange(port, {request});
    return answers.isEmpty() ? Answer {} : answers.first();
}

inline QByteArray get(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Kannel/1.4.5\r\n\r\n";
}

// Kannel's URL encoding of a value it fills in: a space as '+', letters, digits and a few marks as they
// are, every other byte as %XX.
inline QByteArray kannelEncode(const QString &value)
{
    QByteArray out;
    for (const char c : value.toUtf8()) {
        if (c == ' ')
            out += '+';
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                 || QByteArray("-_.!~*'()").contains(c))
            out += c;
        else
            out += '%' + QByteArray::number(quint8(c), 16).rightJustified(2, '0').toUpper();
    }
    return out;
}

// What Kannel's smsbox makes of a dlr-url template for one report (its escape codes: %d the report
// type, %A the SMS centre's reply, %p the phone number, %T the time in seconds since 1970, %% a '%').
inline QByteArray kannelFill(const QString &pattern, int type, const QString &reply, const QString &to,
                             qint64 ts)
{
    const QByteArray p = pattern.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < p.size(); ++i) {
        if (p[i] != '%' || i + 1 == p.size()) {
            out += p[i];
            continue;
        }
        const char code = p[++i];
        switch (code) {
        case 'd':
            out += QByteArray::number(type);
            break;
        case 'A':
            out += kannelEncode(reply);
            break;
        case 'p':
            out += kannelEncode(to);
            break;
        case 'T':
            out += QByteArray::number(ts);
            break;
        case '%':
            out += '%';
            break;
        default:
            out += '%';
            out += code;
        }
    }
    return out;
}

// The path and query of a filled-in callback URL: what Kannel puts on its request line.
inline QByteArray target(const QByteArray &url)
{
    return url.mid(url.indexOf('/', url.indexOf("//") + 2));
}

} // namespace gwtest
