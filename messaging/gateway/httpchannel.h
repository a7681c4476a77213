// One kept-alive HTTP/1.1 connection to the gateway, carrying one GET at a time.
//
// Qt's QNetworkAccessManager sends a GET again by itself when the connection closes before the answer,
// and for the send interface a GET is a message: a second one is a second SMS. Here a request is
// written once and never again; a connection that breaks after that says so, and the caller decides.
#pragma once

#include "messaging/gateway/kannelrequest.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QUrl>

class QTcpSocket;

namespace sms {

// What one request came to: an HTTP answer, or how it failed before a whole one came.
struct HttpExchange
{
    bool answered = false;
    int status = 0;
    QByteArray body;
    NetworkFailure failure = NetworkFailure::Other;
    bool requestSent = false; // some of the request was handed to the connection
    QString reason; // the socket's or the TLS layer's words for a failure
};

class HttpChannel : public QObject
{
    Q_OBJECT
public:
    // `origin`: scheme, host and port; https gives TLS with the system's certificate check, trusting
    // `trusted` too when it is not empty (in place of the system's list: give both).
    explicit HttpChannel(const QUrl &origin, QObject *parent = nullptr,
                         const QList<QSslCertificate> &trusted = {});
    ~HttpChannel() override;

    bool isBusy() const { return m_busy; }
    bool isConnected() const;
    // How many connections this channel has opened so far.
    int connectionsOpened() const { return m_connectionsOpened; }

    // Sends GET `target` (path and query, encoded); finished() follows once, in this thread, never
    // from inside this call. `timeoutMs` bounds the whole exchange, connection included.
    void start(const QByteArray &target, int timeoutMs);

    // A connection kept open without a request is closed after this, before a gateway would close
    // it under a request it never read.
    static constexpr int kIdleCloseMs = 2000;
    // Answers larger than this are not an answer of the send interface.
    static constexpr int kMaxAnswerBytes = 1024 * 1024;

signals:
    void finished(const sms::HttpExchange &exchange);

private:
    enum class Parse { Incomplete, Done, Bad };

    void openConnection();
    void dropConnection();
    void writeRequest();
    void onReadyRead();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void onTimeout();
    Parse parse();
    Parse parseHead();
    Parse parseChunked();
    void succeed();
    void fail(NetworkFailure failure, const QString &reason);
    void finish();

    QUrl m_origin;
    bool m_tls = false;
    QList<QSslCertificate> m_trusted;
    QByteArray m_hostHeader;
    QTcpSocket *m_socket = nullptr;
    QTimer m_timer;
    QTimer m_idle;
    int m_connectionsOpened = 0;

    // The exchange under way.
    bool m_busy = false;
    QByteArray m_target;
    HttpExchange m_exchange;
    QByteArray m_buffer;
    bool m_headDone = false;
    qint64 m_contentLength = -1;
    bool m_chunked = false;
    bool m_untilClose = false; // an answer without a length ends when the gateway closes
    bool m_keepAlive = false;
    bool m_reused = false; // on a connection kept from an earlier request
    QString m_tlsReason;
};

} // namespace sms
