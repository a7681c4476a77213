#include "messaging/gateway/dlrserver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace sms {

namespace {

constexpr int kMaxIdChars = 256;
constexpr int kSweepMs = 1000;

using Status = QHttpServerResponder::StatusCode;

// Fixed texts only: nothing of a request goes back to whoever sent it.
void answer(QHttpServerResponder &responder, Status status, const char *text)
{
    responder.write(QByteArray(text), QByteArrayLiteral("text/plain; charset=us-ascii"), status);
}

// Kannel's values are form-encoded ('+' for a space, then %XX), and so is our id.
QString formDecode(QByteArray value)
{
    value.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
}

// For the log and the delivery record: one line, whatever the SMS centre put into its reply.
QString oneLine(QString text)
{
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return text;
}

bool isDigits(const QString &text)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

// The TCP side of the endpoint. QHttpServer 6.4 reads a request of any size and keeps a connection for
// as long as the client does; this counts what a connection sends before its answer, refuses it past the
// limit before the HTTP server reads on, and closes connections that stay silent.
class GuardedTcpServer : public QTcpServer
{
public:
    GuardedTcpServer(const DlrServerSettings &settings, QObject *parent)
        : QTcpServer(parent), m_settings(settings)
    {
        m_clock.start();
        m_sweep.setInterval(qMin(kSweepMs, settings.idleCloseMs));
        QObject::connect(&m_sweep, &QTimer::timeout, &m_sweep, [this] { sweep(); });
        m_sweep.start();
    }

    // An answer went out on `socket`: its next request starts from nothing.
    void answered(QTcpSocket *socket)
    {
        const auto it = m_connections.find(socket);
        if (it != m_connections.end()) {
            it->bytes = 0;
            it->lastActiveMs = m_clock.elapsed();
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        prune();
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor) || m_connections.size() >= m_settings.maxConnections) {
            socket->abort();
            delete socket;
            return;
        }
        m_connections.insert(socket, Connection {socket, 0, m_clock.elapsed(), false});
        // Connected before the HTTP server connects its own, so that this sees the bytes first.
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] { onReadyRead(socket); });
        addPendingConnection(socket);
    }

private:
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        qint64 bytes = 0; // of the request not answered yet
        qint64 lastActiveMs = 0;
        bool refused = false;
    };

    void onReadyRead(QTcpSocket *socket)
    {
        const auto it = m_connections.find(socket);
        if (it == m_connections.end() || it->refused)
            return;
        it->lastActiveMs = m_clock.elapsed();
        // The HTTP server has read all earlier bytes (it holds a partial request in a read transaction),
        // so what is available now is new.
        it->bytes += socket->bytesAvailable();
        if (it->bytes <= m_settings.maxRequestBytes)
            return;
        it->refused = true;
        // The HTTP server must not read this: it would take a request of any size.
        QObject::disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
        socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                      "Content-Length: 17\r\nConnection: close\r\n\r\nrequest too large");
        socket->disconnectFromHost();
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    }

    void prune()
    {
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (it->socket.isNull())
                it = m_connections.erase(it);
            else
                ++it;
        }
    }

    void sweep()
    {
        prune();
        const qint64 now = m_clock.elapsed();
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (now - it->lastActiveMs < m_settings.idleCloseMs) {
                ++it;
                continue;
            }
            // Also a connection the HTTP server gave up on without closing it, or one that does not take
            // its refusal.
            QTcpSocket *socket = it->socket.data();
            it = m_connections.erase(it);
            socket->abort();
            socket->deleteLater();
        }
    }

    DlrServerSettings m_settings;
    QHash<QTcpSocket *, Connection> m_connections;
    QElapsedTimer m_clock;
    QTimer m_sweep;
};

bool statusForDlrType(int dlrType, reception::DeliveryStatus *status)
{
    reception::DeliveryStatus s;
    switch (dlrType) {
    case DlrDelivered:
        s = reception::DeliveryStatus::Delivered;
        break;
    case DlrFailed:
    case DlrSmscRejected:
        s = reception::DeliveryStatus::Failed;
        break;
    case DlrBuffered:
    case DlrSmscAccepted:
        s = reception::DeliveryStatus::Pending;
        break;
    default:
        return false;
    }
    if (status)
        *status = s;
    return true;
}

reception::DeliveryStatus laterStatus(reception::DeliveryStatus current, reception::DeliveryStatus report)
{
    if (report == reception::DeliveryStatus::Pending && current != reception::DeliveryStatus::Pending)
        return current;
    return report;
}

DlrServer::DlrServer(QObject *parent) : QObject(parent)
{}

DlrServer::~DlrServer() = default;

bool DlrServer::listen(const DlrServerSettings &settings, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (m_http)
        return fail(QStringLiteral("the delivery report endpoint is already listening"));
    if (settings.address.isNull())
        return fail(QStringLiteral("no address for the delivery report endpoint"));
    if (settings.maxIssuedIds < 1 || settings.maxRequestBytes < 512 || settings.maxConnections < 1
        || settings.idleCloseMs < 1)
        return fail(QStringLiteral("the delivery report endpoint's limits must be positive"));
    if (!settings.callbackHost.isEmpty()) {
        // A host only: it goes into every callback URL given to the gateway.
        QUrl probe;
        probe.setScheme(QStringLiteral("http"));
        probe.setHost(settings.callbackHost, QUrl::StrictMode);
        if (!probe.isValid() || probe.host().isEmpty() || settings.callbackHost.contains(QLatin1Char('/')))
            return fail(QStringLiteral("the delivery report host must be a host name or address"));
    }

    m_settings = settings;
    m_http = new QHttpServer(this);
    m_tcp = new GuardedTcpServer(settings, m_http);
    if (!m_tcp->listen(settings.address, settings.port)) {
        const QString why = QStringLiteral("cannot listen for delivery reports on %1 port %2: %3")
                                .arg(settings.address.toString())
                                .arg(settings.port)
                                .arg(m_tcp->errorString());
        delete m_http;
        m_http = nullptr;
        m_tcp = nullptr;
        return fail(why);
    }
    m_http->route(path(), [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        onReport(request, std::move(responder));
    });
    m_http->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        onOther(request, std::move(responder));
    });
    m_http->bind(m_tcp);
    m_port = m_tcp->serverPort();

    QString host = settings.callbackHost;
    if (host.isEmpty()) {
        if (settings.address == QHostAddress::Any || settings.address == QHostAddress::AnyIPv4)
            host = QStringLiteral("127.0.0.1");
        else if (settings.address == QHostAddress::AnyIPv6)
            host = QStringLiteral("::1");
        else
            host = settings.address.toString();
    }
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    m_base = QStringLiteral("http://%1:%2").arg(host).arg(m_port);
    return true;
}

QString DlrServer::callbackUrl(const QString &id)
{
    if (!isListening() || id.isEmpty() || id.size() > kMaxIdChars)
        return {};
    remember(id);
    QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(id));
    encoded.replace(QLatin1Char('%'), QLatin1String("%%"));
    return m_base + path() + QStringLiteral("?id=") + encoded
           + QStringLiteral("&type=%d&status=%A&to=%p&ts=%T");
}

void DlrServer::remember(const QString &id)
{
    if (m_issued.contains(id))
        return;
    m_issued.insert(id);
    m_issuedOrder.enqueue(id);
    while (m_issuedOrder.size() > m_settings.maxIssuedIds)
        m_issued.remove(m_issuedOrder.dequeue());
}

void DlrServer::onReport(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    m_tcp->answered(responder.socket());
    if (request.method() != QHttpServerRequest::Method::Get) {
        answer(responder, Status::MethodNotAllowed, "only GET");
        return;
    }

    QHash<QByteArray, QByteArray> values;
    const QByteArray query = request.url().query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray &item : query.split('&')) {
        if (item.isEmpty())
            continue;
        const qsizetype eq = item.indexOf('=');
        const QByteArray key = eq < 0 ? item : item.left(eq);
        // A name given twice leaves it open which one is meant.
        if (values.contains(key)) {
            answer(responder, Status::BadRequest, "bad request");
            return;
        }
        values.insert(key, eq < 0 ? QByteArray() : item.mid(eq + 1));
    }

    const QString typeText = formDecode(values.value("type"));
    reception::DeliveryStatus status;
    if (!values.contains("id") || !isDigits(typeText) || !statusForDlrType(typeText.toInt(), &status)) {
        answer(responder, Status::BadRequest, "bad request");
        return;
    }
    // Kannel leaves %T empty when it does not know the time.
    const QString ts = formDecode(values.value("ts"));
    if (!ts.isEmpty() && !isDigits(ts)) {
        answer(responder, Status::BadRequest, "bad request");
        return;
    }
    const QDateTime at = ts.isEmpty() ? QDateTime::currentDateTimeUtc()
                                      : QDateTime::fromSecsSinceEpoch(ts.toLongLong(), Qt::UTC);
    if (!at.isValid()) {
        answer(responder, Status::BadRequest, "bad request");
        return;
    }
    const QString id = formDecode(values.value("id"));
    if (!m_issued.contains(id)) {
        answer(responder, Status::NotFound, "unknown id");
        return;
    }
    answer(responder, Status::Ok, "OK");
    emit report(id, typeText.toInt(), oneLine(formDecode(values.value("status"))),
                oneLine(formDecode(values.value("to"))), at);
}

void DlrServer::onOther(const QHttpServerRequest &, QHttpServerResponder &&responder)
{
    m_tcp->answered(responder.socket());
    answer(responder, Status::NotFound, "not found");
}

} // namespace sms
