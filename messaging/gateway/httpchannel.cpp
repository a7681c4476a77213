/*
 * Runs one HTTP GET at a time over a plain or TLS socket and keeps the connection for the next one
 * when the answer allows it. start() posts the work to the event loop; openConnection() or a kept
 * socket leads to writeRequest(), onReadyRead() gathers bytes for parse(), and succeed() or fail()
 * end in finish(), which emits finished(). m_busy says a request is running,
 * m_exchange.requestSent whether the gateway may have seen it. That second flag decides whether
 * fail() may try again on a new connection, so it has to be set as soon as bytes are written.
 */
#include "messaging/gateway/httpchannel.h"

#include <QList>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

namespace sms {

namespace {

// Tested only while the blank line that ends the head is missing: up to 16384 bytes wait for more,
// one more is refused.
constexpr int kMaxHeadBytes = 16 * 1024;

QString sslErrorsText(const QList<QSslError> &errors)
{
    QStringList texts;
    for (const QSslError &e : errors)
        texts << e.errorString();
    return texts.join(QStringLiteral("; "));
}

} // namespace

HttpChannel::HttpChannel(const QUrl &origin, QObject *parent, const QList<QSslCertificate> &trusted)
    : QObject(parent),
      m_origin(origin),
      m_tls(origin.scheme().toLower() == QLatin1String("https")),
      m_trusted(trusted)
{
    const int defaultPort = m_tls ? 443 : 80;
    QString host = origin.host(QUrl::EncodeUnicode);
    // QUrl gives an IPv6 host without brackets, but the Host header needs them: ::1 becomes [::1].
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    m_hostHeader = host.toLatin1();
    // A port is named only when it is not the scheme's own: 8080 with http adds ":8080", 443 with
    // https adds nothing.
    if (origin.port(defaultPort) != defaultPort)
        m_hostHeader += ':' + QByteArray::number(origin.port(defaultPort));
    m_timer.setSingleShot(true);
    m_idle.setSingleShot(true);
    m_idle.setInterval(kIdleCloseMs);
    connect(&m_timer, &QTimer::timeout, this, &HttpChannel::onTimeout);
    connect(&m_idle, &QTimer::timeout, this, &HttpChannel::dropConnection);
}

HttpChannel::~HttpChannel()
{
    dropConnection();
}

bool HttpChannel::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void HttpChannel::start(const QByteArray &target, int timeoutMs)
{
    Q_ASSERT(!m_busy);
    m_idle.stop();
    m_busy = true;
    m_target = target;
    m_exchange = HttpExchange();
    m_buffer.clear();
    m_headDone = false;
    m_contentLength = -1;
    m_chunked = false;
    m_untilClose = false;
    m_keepAlive = false;
    m_tlsReason.clear();
    // One limit for everything: connecting, the TLS handshake, the answer, and a second connection
    // after a stale one, as fail() does not restart it.
    m_timer.start(timeoutMs);
    // A kept connection is used while it is open and has nothing unread; else a fresh one.
    m_reused = isConnected() && m_socket->bytesAvailable() == 0
               && (!m_tls || static_cast<QSslSocket *>(m_socket)->isEncrypted());
    if (m_reused) {
        // Written from the event loop, so that finished() never comes from inside start().
        QMetaObject::invokeMethod(this, &HttpChannel::writeRequest, Qt::QueuedConnection);
        return;
    }
    dropConnection();
    QMetaObject::invokeMethod(this, &HttpChannel::openConnection, Qt::QueuedConnection);
}

void HttpChannel::openConnection()
{
    if (!m_busy || m_socket)
        return;
    QTcpSocket *socket = nullptr;
    if (m_tls) {
        auto *ssl = new QSslSocket(this);
        if (!m_trusted.isEmpty()) {
            // Added to what is trusted; the peer's certificate is still checked against it.
            QSslConfiguration tls = ssl->sslConfiguration();
            tls.addCaCertificates(m_trusted);
            ssl->setSslConfiguration(tls);
        }
        // Written after the handshake and not on connected(), so the request does not go out in
        // plain text.
        connect(ssl, &QSslSocket::encrypted, this, &HttpChannel::writeRequest);
        // Only keeps the text for onError(). The errors are not ignored here, so the handshake
        // still fails.
        connect(ssl, &QSslSocket::sslErrors, this,
                [this](const QList<QSslError> &errors) { m_tlsReason = sslErrorsText(errors); });
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        connect(socket, &QTcpSocket::connected, this, &HttpChannel::writeRequest);
    }
    // The gateway is reached directly, whatever proxy the rest of the program might set.
    socket->setProxy(QNetworkProxy::NoProxy);
    connect(socket, &QTcpSocket::readyRead, this, &HttpChannel::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &HttpChannel::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &HttpChannel::onError);
    m_socket = socket;
    ++m_connectionsOpened;
    const quint16 port = quint16(m_origin.port(m_tls ? 443 : 80));
    if (m_tls)
        static_cast<QSslSocket *>(socket)->connectToHostEncrypted(m_origin.host(), port);
    else
        socket->connectToHost(m_origin.host(), port);
}

// The member is cleared and the signals cut before abort(), whose disconnected() would otherwise
// come back as a failure of the request. The object is deleted later because this may run inside
// one of its own signals.
void HttpChannel::dropConnection()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void HttpChannel::writeRequest()
{
    // Reached from a queued call or a socket signal; the last test keeps one request from being
    // written twice.
    if (!m_busy || !m_socket || m_exchange.requestSent)
        return;
    QByteArray request;
    request.reserve(m_target.size() + 128);
    request += "GET ";
    request += m_target;
    request += " HTTP/1.1\r\nHost: ";
    request += m_hostHeader;
    request += "\r\nUser-Agent: brenvik-sms\r\nAccept: text/plain, */*\r\nConnection: keep-alive\r\n\r\n";
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        fail(NetworkFailure::Closed, QStringLiteral("connection closed"));
        return;
    }
    const qint64 written = m_socket->write(request);
    if (written <= 0) {
        fail(NetworkFailure::Other, m_socket->errorString());
        return;
    }
    // From here on the gateway may read it: any failure now leaves the message's fate open.
    m_exchange.requestSent = true;
    // The flag is already set here: part of the request may be out, so fail() must not open a new
    // connection and ask again.
    if (written != request.size())
        fail(NetworkFailure::Other, m_socket->errorString());
}

void HttpChannel::onReadyRead()
{
    if (!m_socket)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (!m_busy) {
        // Nothing is asked: bytes now belong to no request, and the connection cannot be trusted.
        dropConnection();
        return;
    }
    if (!m_exchange.requestSent) {
        fail(NetworkFailure::BadAnswer, QStringLiteral("the gateway spoke before it was asked"));
        return;
    }
    m_buffer += bytes;
    switch (parse()) {
    case Parse::Done:
        succeed();
        break;
    case Parse::Bad:
        fail(NetworkFailure::BadAnswer, QStringLiteral("not an HTTP answer"));
        break;
    case Parse::Incomplete:
        break;
    }
}

void HttpChannel::onDisconnected()
{
    if (!m_busy) {
        dropConnection();
        return;
    }
    // An answer with neither length nor chunks is complete only now, and the buffer holds just the
    // body since parseHead() removed the head. Any other request still running fails.
    if (m_headDone && m_untilClose) {
        m_exchange.body = m_buffer;
        m_keepAlive = false;
        succeed();
        return;
    }
    fail(NetworkFailure::Closed, QStringLiteral("connection closed"));
}

void HttpChannel::onError(QAbstractSocket::SocketError error)
{
    if (!m_busy) {
        dropConnection();
        return;
    }
    // The end of an answer that runs to the close, or a close that disconnected() reports.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // Bytes still waiting may complete the answer, so they are read before the close is
        // judged.
        if (m_socket && m_socket->bytesAvailable() > 0)
            onReadyRead();
        if (m_busy)
            onDisconnected();
        return;
    }
    const QString reason = m_socket ? m_socket->errorString() : QString();
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        fail(NetworkFailure::HostNotFound, reason);
        break;
    case QAbstractSocket::ConnectionRefusedError:
        fail(NetworkFailure::ConnectionRefused, reason);
        break;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        fail(NetworkFailure::Tls, m_tlsReason.isEmpty() ? reason : m_tlsReason);
        break;
    case QAbstractSocket::SocketTimeoutError:
        fail(NetworkFailure::Timeout, reason);
        break;
    default:
        fail(NetworkFailure::Other, reason);
        break;
    }
}

void HttpChannel::onTimeout()
{
    if (m_busy)
        fail(NetworkFailure::Timeout, QString());
}

HttpChannel::Parse HttpChannel::parse()
{
    if (m_buffer.size() > kMaxAnswerBytes)
        return Parse::Bad;
    if (!m_headDone) {
        const Parse head = parseHead();
        if (head != Parse::Done)
            return head;
    }
    if (m_chunked)
        return parseChunked();
    // With a length of 9, 7 bytes wait, 9 finish, and 12 give the first 9 as the body and end the
    // connection's reuse. -1 means no length was given.
    if (m_contentLength >= 0) {
        if (m_buffer.size() < m_contentLength)
            return Parse::Incomplete;
        // Bytes past the answer were never asked for: the connection is not reused.
        if (m_buffer.size() > m_contentLength)
            m_keepAlive = false;
        m_exchange.body = m_buffer.left(m_contentLength);
        return Parse::Done;
    }
    return Parse::Incomplete; // until the gateway closes
}

HttpChannel::Parse HttpChannel::parseHead()
{
    // Goes round again for each 1xx answer: "100 Continue" is cut off and the search starts at the
    // next status line, or waits if it has not come.
    for (;;) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return m_buffer.size() > kMaxHeadBytes ? Parse::Bad : Parse::Incomplete;
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        m_buffer.remove(0, end + 4);
        // "HTTP/1.1 202 Accepted"
        const QByteArray statusLine = lines.first().trimmed();
        const QList<QByteArray> words = statusLine.split(' ');
        if (words.size() < 2 || !words[0].startsWith("HTTP/1."))
            return Parse::Bad;
        bool ok = false;
        const int status = words[1].toInt(&ok);
        if (!ok || status < 100 || status > 999)
            return Parse::Bad;
        if (status >= 100 && status < 200)
            continue; // an interim answer; the real one follows
        const bool http10 = words[0] == "HTTP/1.0";
        QByteArray connection;
        QByteArray transfer;
        QByteArray length;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed().toLower();
            if (name == "connection")
                connection = value;
            else if (name == "transfer-encoding")
                transfer = value;
            else if (name == "content-length")
                length = value;
        }
        m_exchange.status = status;
        m_headDone = true;
        // HTTP/1.0 closes unless keep-alive is promised, later versions stay open unless close is
        // said.
        m_keepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");
        // The body's end is found in this order: chunks, Content-Length, a status without a body,
        // the close. An encoding that does not end in chunked gives no usable end and is refused.
        if (!transfer.isEmpty() && transfer != "identity") {
            if (!transfer.endsWith("chunked"))
                return Parse::Bad;
            m_chunked = true;
        } else if (!length.isEmpty()) {
            m_contentLength = length.toLongLong(&ok);
            if (!ok || m_contentLength < 0)
                return Parse::Bad;
        } else if (status == 204 || status == 304) {
            m_contentLength = 0;
        } else {
            m_untilClose = true;
            m_keepAlive = false;
        }
        return Parse::Done;
    }
}

// Done only when the closing chunk is there. For "5\r\nhello\r\n0\r\n\r\n": size 5 puts pos at 3,
// the data ends at 8, pos moves to 10; size 0 moves it to 13, and the empty line there to 15, the
// end, so the connection may be kept.
HttpChannel::Parse HttpChannel::parseChunked()
{
    // Answers of the send interface are small: the whole body is read again as it grows.
    QByteArray body;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype lineEnd = m_buffer.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return Parse::Incomplete;
        QByteArray sizeField = m_buffer.mid(pos, lineEnd - pos);
        const qsizetype extension = sizeField.indexOf(';');
        if (extension >= 0)
            sizeField.truncate(extension);
        bool ok = false;
        // Sizes are hexadecimal: "1a" is 26. The upper bound also keeps the sum with pos below
        // from growing out of range.
        const qint64 size = sizeField.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || size > kMaxAnswerBytes)
            return Parse::Bad;
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailers, if any, end with an empty line.
            const qsizetype trailerEnd = m_buffer.indexOf("\r\n", pos);
            if (trailerEnd < 0)
                return Parse::Incomplete;
            if (trailerEnd != pos) {
                const qsizetype blank = m_buffer.indexOf("\r\n\r\n", pos);
                if (blank < 0)
                    return Parse::Incomplete;
                pos = blank + 4;
            } else {
                pos = trailerEnd + 2;
            }
            if (pos < m_buffer.size())
                m_keepAlive = false;
            m_exchange.body = body;
            return Parse::Done;
        }
        if (m_buffer.size() < pos + size + 2)
            return Parse::Incomplete;
        body += m_buffer.mid(pos, size);
        if (m_buffer.mid(pos + size, 2) != "\r\n")
            return Parse::Bad;
        pos += size + 2;
    }
}

void HttpChannel::succeed()
{
    m_exchange.answered = true;
    finish();
}

void HttpChannel::fail(NetworkFailure failure, const QString &reason)
{
    // A kept connection the gateway closed before it got anything: a fresh one, once.
    if (m_reused && !m_exchange.requestSent && failure != NetworkFailure::Timeout) {
        // Cleared first, so a failure of the new connection ends the request. A timeout is left
        // out above because the time for the whole request is used up.
        m_reused = false;
        dropConnection();
        openConnection();
        return;
    }
    m_exchange.answered = false;
    m_exchange.failure = failure;
    m_exchange.reason = reason;
    // After a failure, late bytes of this answer could be taken for the next one's, so the
    // connection goes.
    m_keepAlive = false;
    finish();
}

void HttpChannel::finish()
{
    m_timer.stop();
    // All state is settled before the signal: a slot may call start() on this channel at once, as
    // GatewayClient does through pump().
    m_busy = false;
    if (m_keepAlive && isConnected())
        m_idle.start();
    else
        dropConnection();
    // A copy, because such a start() resets m_exchange while the receiver still holds the
    // reference.
    const HttpExchange exchange = m_exchange;
    emit finished(exchange);
}

} // namespace sms
