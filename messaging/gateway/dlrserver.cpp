#include "messaging/gateway/dlrserver.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMessageAuthenticationCode>
#include <QNetworkInterface>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace sms {

namespace {

constexpr int kMaxIdChars = 256;
constexpr int kSweepMs = 1000;
constexpr int kKeyHexChars = 32; // 128 bits of the HMAC
constexpr int kSecretWords = 8; // 256 bits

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

// Compares in a time that does not tell how much of a key was right.
bool sameKey(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

bool isAny(const QHostAddress &address)
{
    return address == QHostAddress::Any || address == QHostAddress::AnyIPv4
           || address == QHostAddress::AnyIPv6;
}

} // namespace

bool parseListenAddress(const QString &text, QHostAddress *address, quint16 *port)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    // An IPv6 address names its port after brackets, or its last group could be read as the port.
    if (host.contains(QLatin1Char(':')) != bracketed || host.contains(QLatin1Char('%')))
        return false;
    const QString portText = text.mid(colon + 1);
    bool ok = !portText.isEmpty();
    for (const QChar c : portText)
        ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const uint value = ok ? portText.toUInt(&ok) : 0;
    QHostAddress parsed;
    if (!ok || value > 65535 || !parsed.setAddress(host))
        return false;
    *address = parsed;
    *port = quint16(value);
    return true;
}

QString callbackBaseProblem(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral(
            "the delivery report address must be an http:// or https:// address with a host");
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || (!url.path().isEmpty() && url.path() != QLatin1String("/")))
        return QStringLiteral("the delivery report address must be http://HOST:PORT, without a path, a user, "
                              "a query or a fragment");
    return {};
}

QHostAddress reachableAddress(const QHostAddress &any)
{
    QHostAddress ipv6;
    for (const QNetworkInterface &nif : QNetworkInterface::allInterfaces()) {
        const auto flags = nif.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : nif.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // A link-local address needs its interface named, which a URL given away cannot carry.
            if (ip.isLoopback() || ip.isLinkLocal() || ip.isNull())
                continue;
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && any != QHostAddress::AnyIPv6)
                return ip;
            if (ip.protocol() == QAbstractSocket::IPv6Protocol && any != QHostAddress::AnyIPv4
                && ipv6.isNull())
                ipv6 = ip;
        }
    }
    return ipv6;
}

// The TCP side of the endpoint. QHttpServer 6.4 reads a request of any size and keeps a connection for
// as long as the client does; this counts what a connection sends before its answer, refuses it past the
// limit before the HTTP server reads on, bounds the connections of each client, and closes a connection
// whose request takes too long to come whole or that starts none after its last answer.
class GuardedTcpServer : public QTcpServer
{
public:
    GuardedTcpServer(const DlrServerSettings &settings, QObject *parent)
        : QTcpServer(parent), m_settings(settings)
    {
        m_clock.start();
        m_sweep.setInterval(qMin(kSweepMs, qMin(settings.idleCloseMs, settings.requestDeadlineMs)));
        QObject::connect(&m_sweep, &QTimer::timeout, &m_sweep, [this] { sweep(); });
        m_sweep.start();
    }

    // An answer went out on `socket`: its next request starts from nothing.
    void answered(QTcpSocket *socket)
    {
        const auto it = m_connections.find(socket);
        if (it != m_connections.end()) {
            it->bytes = 0;
            it->requestStartMs = -1;
            it->lastAnswerMs = m_clock.elapsed();
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        prune();
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor) || m_connections.size() >= m_settings.maxConnections
            || fromSameClient(socket->peerAddress()) >= m_settings.maxConnectionsPerClient) {
            socket->abort();
            delete socket;
            return;
        }
        m_connections.insert(socket,
                             Connection {socket, socket->peerAddress(), 0, m_clock.elapsed(), -1, false});
        // Connected before the HTTP server connects its own, so that this sees the bytes first.
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] { onReadyRead(socket); });
        addPendingConnection(socket);
    }

private:
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        QHostAddress peer;
        qint64 bytes = 0; // of the request not answered yet
        qint64 lastAnswerMs = 0; // or when it connected
        qint64 requestStartMs = -1; // the first byte of the request not answered yet; -1: none
        bool refused = false;
    };

    int fromSameClient(const QHostAddress &peer) const
    {
        int n = 0;
        for (const Connection &c : m_connections)
            n += !c.socket.isNull() && c.peer.isEqual(peer, QHostAddress::TolerantConversion) ? 1 : 0;
        return n;
    }

    void onReadyRead(QTcpSocket *socket)
    {
        const auto it = m_connections.find(socket);
        if (it == m_connections.end() || it->refused)
            return;
        // A request trickled in a byte at a time must still be whole in time: its clock starts once.
        if (it->requestStartMs < 0)
            it->requestStartMs = m_clock.elapsed();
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
            const bool late = it->requestStartMs >= 0
                                  ? now - it->requestStartMs >= m_settings.requestDeadlineMs
                                  : now - it->lastAnswerMs >= m_settings.idleCloseMs;
            if (!late) {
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
{
    quint32 words[kSecretWords];
    QRandomGenerator::system()->fillRange(words);
    m_secret = QByteArray(reinterpret_cast<const char *>(words), sizeof words);
}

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
        || settings.maxConnectionsPerClient < 1 || settings.idleCloseMs < 1 || settings.requestDeadlineMs < 1)
        return fail(QStringLiteral("the delivery report endpoint's limits must be positive"));
    if (!settings.callbackBase.isEmpty()) {
        const QString problem = callbackBaseProblem(settings.callbackBase);
        if (!problem.isEmpty())
            return fail(problem);
    }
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

    if (!settings.callbackBase.isEmpty()) {
        m_base = settings.callbackBase.toString(QUrl::RemovePath | QUrl::FullyEncoded);
        return true;
    }
    QString host = settings.callbackHost;
    if (host.isEmpty()) {
        // Listening on every address: a gateway elsewhere must be told one it can reach, and the
        // loopback is only where nothing else is.
        QHostAddress shown = isAny(settings.address) ? reachableAddress(settings.address) : settings.address;
        if (shown.isNull())
            shown = settings.address == QHostAddress::AnyIPv6 ? QHostAddress(QHostAddress::LocalHostIPv6)
                                                              : QHostAddress(QHostAddress::LocalHost);
        host = shown.toString();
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
    return m_base + path() + QStringLiteral("?id=") + encoded + QStringLiteral("&key=")
           + QString::fromLatin1(keyFor(id)) + QStringLiteral("&type=%d&status=%A&to=%p&ts=%T");
}

QByteArray DlrServer::keyFor(const QString &id) const
{
    return QMessageAuthenticationCode::hash(id.toUtf8(), m_secret, QCryptographicHash::Sha256)
        .toHex()
        .left(kKeyHexChars);
}

bool DlrServer::takes(const QString &id, const QByteArray &key) const
{
    return m_issued.contains(id) && sameKey(key, keyFor(id));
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
    // The same answer whether the id is ours or not: nothing to learn from guessing.
    answer(responder, Status::Ok, "OK");
    if (!takes(id, values.value("key")))
        return;
    emit report(id, typeText.toInt(), oneLine(formDecode(values.value("status"))),
                oneLine(formDecode(values.value("to"))), at);
}

void DlrServer::onOther(const QHttpServerRequest &, QHttpServerResponder &&responder)
{
    m_tcp->answered(responder.socket());
    answer(responder, Status::NotFound, "not found");
}

} // namespace sms
