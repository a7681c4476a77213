#include "tests/support/smppcentre.h"

#include "messaging/pdu/gsm7alphabet.h"
#include "tests/support/smpppdu.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWaitCondition>

namespace testsupport {

using namespace smpp;

class SmppSession;

// What the centre's thread records and the test's thread reads.
struct SmppCentre::Shared
{
    // Only the centre's thread touches these: its sessions, so that a receipt for a transmitter's
    // message can go to a receiver of the same system_id.
    QList<SmppSession *> sessions;
    QByteArray systemId;
    QByteArray password;
    mutable QMutex mutex;
    mutable QWaitCondition changed;
    QList<SmppSubmit> submits;
    QList<SmppBind> binds;
    QStringList problems;
    int bound = 0;
    quint64 nextMessageId = 1;

    template<typename F>
    void update(F f)
    {
        QMutexLocker lock(&mutex);
        f();
        changed.wakeAll();
    }

    template<typename F>
    bool waitFor(F done, int timeoutMs) const
    {
        QDeadlineTimer deadline(timeoutMs);
        QMutexLocker lock(&mutex);
        while (!done())
            if (!changed.wait(&mutex, deadline))
                return done();
        return true;
    }
};

namespace {

QString commandName(quint32 id)
{
    switch (id) {
    case kBindReceiver:
        return QStringLiteral("bind_receiver");
    case kBindTransmitter:
        return QStringLiteral("bind_transmitter");
    case kBindTransceiver:
        return QStringLiteral("bind_transceiver");
    case kSubmitSm:
        return QStringLiteral("submit_sm");
    default:
        return QStringLiteral("command 0x%1").arg(id, 8, 16, QLatin1Char('0'));
    }
}

// "id:X sub:001 dlvrd:001 submit date:... done date:... stat:DELIVRD err:000 text:", the receipt text
// Kannel reads the message id and state from.
QByteArray receiptText(const QByteArray &messageId)
{
    const QByteArray now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyMMddHHmm")).toLatin1();
    return "id:" + messageId + " sub:001 dlvrd:001 submit date:" + now + " done date:" + now
           + " stat:DELIVRD err:000 text:";
}

} // namespace

// One connection: reads PDUs as they complete and answers each.
class SmppSession
{
public:
    SmppSession(QTcpSocket *socket, SmppCentre::Shared *shared) : m_socket(socket), m_shared(shared)
    {
        m_shared->sessions.append(this);
    }

    ~SmppSession()
    {
        m_shared->sessions.removeAll(this);
        setBound(0);
    }

    SmppSession(const SmppSession &) = delete;
    SmppSession &operator=(const SmppSession &) = delete;

    void readable()
    {
        m_buffer += m_socket->readAll();
        while (m_buffer.size() >= kHeaderSize && m_socket->state() == QAbstractSocket::ConnectedState) {
            Header header;
            QString why;
            if (!parseHeader(m_buffer, &header, &why)) {
                problem(QStringLiteral("connection closed: %1").arg(why));
                m_buffer.clear();
                m_socket->abort();
                return;
            }
            if (quint32(m_buffer.size()) < header.length)
                return;
            const QByteArray body = m_buffer.mid(kHeaderSize, int(header.length) - kHeaderSize);
            m_buffer.remove(0, int(header.length));
            handle(header, body);
        }
    }

private:
    void handle(const Header &header, const QByteArray &body)
    {
        switch (header.id) {
        case kBindReceiver:
        case kBindTransmitter:
        case kBindTransceiver:
            bind(header, body);
            break;
        case kSubmitSm:
            submit(header, body);
            break;
        case kEnquireLink:
            send(pdu(kEnquireLink | kResponse, kOk, header.sequence));
            break;
        case kUnbind:
            send(pdu(kUnbind | kResponse, kOk, header.sequence));
            setBound(0);
            m_socket->disconnectFromHost();
            break;
        default:
            // Responses (to receipts and enquire_links of the centre's own) want no answer.
            if (!(header.id & kResponse))
                send(pdu(kGenericNack, kInvalidCommand, header.sequence));
            break;
        }
    }

    void bind(const Header &header, const QByteArray &body)
    {
        Bind request;
        QString why;
        if (!parseBind(body, &request, &why))
            return refuse(header, why);
        quint32 status = kOk;
        if (m_bound)
            status = kAlreadyBound;
        else if (request.systemId != m_shared->systemId)
            status = kInvalidSystemId;
        else if (request.password != m_shared->password)
            status = kInvalidPassword;
        send(pdu(header.id | kResponse, status, header.sequence, cString("brenvik-centre")));
        m_shared->update([&] {
            m_shared->binds.append(SmppBind {header.id, request.systemId, request.password,
                                             request.systemType, request.interfaceVersion, status});
        });
        if (status == kOk) {
            m_systemId = request.systemId;
            setBound(header.id);
        }
    }

    void submit(const Header &header, const QByteArray &body)
    {
        if (m_bound != kBindTransmitter && m_bound != kBindTransceiver) {
            send(pdu(kSubmitSm | kResponse, kInvalidBindStatus, header.sequence));
            return;
        }
        ShortMessage message;
        QString why;
        if (!parseShortMessage(body, &message, &why))
            return refuse(header, why);
        QByteArray messageId;
        m_shared->update([&] {
            messageId = QByteArray::number(m_shared->nextMessageId++, 16).rightJustified(8, '0');
            m_shared->submits.append(SmppSubmit {
                m_systemId, message.source, message.sourceTon, message.destination, message.destinationTon,
                message.esmClass, message.dataCoding, message.registeredDelivery, message.shortMessage,
                message.udh, message.data, messageId});
        });
        send(pdu(kSubmitSm | kResponse, kOk, header.sequence, cString(messageId)));
        // Bits 1-0 = 01: a receipt whatever the outcome; every message is delivered here.
        if ((message.registeredDelivery & 0x03) == 0x01)
            sendReceipt(message, messageId);
    }

    void sendReceipt(const ShortMessage &submitted, const QByteArray &messageId)
    {
        SmppSession *to = m_bound == kBindTransceiver ? this : nullptr;
        for (SmppSession *s : qAsConst(m_shared->sessions))
            if (!to && s->m_bound == kBindReceiver && s->m_systemId == m_systemId)
                to = s;
        if (!to)
            return;
        ShortMessage receipt;
        receipt.sourceTon = submitted.destinationTon;
        receipt.sourceNpi = submitted.destinationNpi;
        receipt.source = submitted.destination;
        receipt.destinationTon = submitted.sourceTon;
        receipt.destinationNpi = submitted.sourceNpi;
        receipt.destination = submitted.source;
        receipt.esmClass = kEsmDeliveryReceipt;
        receipt.shortMessage = receiptText(messageId);
        to->send(pdu(kDeliverSm, kOk, ++to->m_sequence, shortMessageBody(receipt)));
    }

    // A body that cannot be read: noted, and answered as an invalid length (the usual reason).
    void refuse(const Header &header, const QString &why)
    {
        problem(QStringLiteral("%1: %2").arg(commandName(header.id), why));
        send(pdu(kGenericNack, kInvalidLength, header.sequence));
    }

    void problem(const QString &text)
    {
        m_shared->update([&] { m_shared->problems.append(text); });
    }

    void setBound(quint32 command)
    {
        if (bool(m_bound) != bool(command))
            m_shared->update([&] { m_shared->bound += command ? 1 : -1; });
        m_bound = command;
    }

    void send(const QByteArray &bytes) { m_socket->write(bytes); }

    QTcpSocket *m_socket;
    SmppCentre::Shared *m_shared;
    QByteArray m_buffer;
    QByteArray m_systemId;
    quint32 m_bound = 0; // the bind command taken; 0 while not bound
    quint32 m_sequence = 0; // of the PDUs the centre sends itself
};

namespace {

void accept(QTcpServer *server, SmppCentre::Shared *shared)
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        auto *session = new SmppSession(socket, shared);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [session] { session->readable(); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QObject::destroyed, [session] { delete session; });
    }
}

} // namespace

SmppCentre::SmppCentre(const QByteArray &systemId, const QByteArray &password)
    : m_shared(std::make_unique<Shared>())
{
    m_shared->systemId = systemId;
    m_shared->password = password;
}

SmppCentre::~SmppCentre()
{
    if (!m_context)
        return;
    // The server, its sockets and so their sessions go in the thread they live in.
    QMetaObject::invokeMethod(
        m_context, [this] { qDeleteAll(m_context->children()); }, Qt::BlockingQueuedConnection);
    m_context->deleteLater();
    m_thread.quit();
    m_thread.wait();
}

bool SmppCentre::start(QString *error)
{
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
    QString why;
    QMetaObject::invokeMethod(
        m_context,
        [this, &why] {
            auto *server = new QTcpServer(m_context);
            QObject::connect(server, &QTcpServer::newConnection, server,
                             [server, this] { accept(server, m_shared.get()); });
            if (server->listen(QHostAddress::LocalHost, 0))
                m_port = server->serverPort();
            else
                why = server->errorString();
        },
        Qt::BlockingQueuedConnection);
    if (m_port == 0 && error)
        *error = QStringLiteral("the SMPP centre cannot listen on 127.0.0.1: %1").arg(why);
    return m_port != 0;
}

QList<SmppSubmit> SmppCentre::submits() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->submits;
}

QList<SmppBind> SmppCentre::binds() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->binds;
}

QStringList SmppCentre::problems() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->problems;
}

int SmppCentre::boundSessions() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->bound;
}

bool SmppCentre::waitForSubmits(int count, int timeoutMs) const
{
    return m_shared->waitFor([this, count] { return m_shared->submits.size() >= count; }, timeoutMs);
}

bool SmppCentre::waitForBinds(int count, int timeoutMs) const
{
    return m_shared->waitFor([this, count] { return m_shared->binds.size() >= count; }, timeoutMs);
}

QString smppText(int dataCoding, const QByteArray &data)
{
    QString text;
    switch (dataCoding) {
    case 0:
        for (qsizetype i = 0; i < data.size(); ++i) {
            const quint8 septet = quint8(data[i]) & 0x7F;
            if (septet == pdu::detail::kGsmEscape && i + 1 < data.size())
                text += QChar(pdu::detail::gsmExtensionChar(quint8(data[++i]) & 0x7F));
            else
                text += QChar(pdu::detail::gsmBasicChar(septet));
        }
        return text;
    case 3:
        return QString::fromLatin1(data);
    case 8:
        for (qsizetype i = 0; i + 1 < data.size(); i += 2)
            text += QChar(char16_t((quint8(data[i]) << 8) | quint8(data[i + 1])));
        return text;
    default:
        return {};
    }
}

QList<SmppSubmit> joinSmppParts(const QList<SmppSubmit> &submits)
{
    struct Split
    {
        int total = 0;
        QMap<int, SmppSubmit> parts;
    };
    QMap<QByteArray, Split> splits;
    QList<SmppSubmit> out;
    QList<QByteArray> order; // the key of each output slot; empty for a message in one part
    for (const SmppSubmit &s : submits) {
        const QByteArray &udh = s.udh;
        int reference = -1, total = 0, number = 0;
        if (udh.size() >= 6 && udh[1] == 0x00 && udh[2] == 0x03) {
            reference = quint8(udh[3]);
            total = quint8(udh[4]);
            number = quint8(udh[5]);
        } else if (udh.size() >= 7 && udh[1] == 0x08 && udh[2] == 0x04) {
            reference = (quint8(udh[3]) << 8) | quint8(udh[4]);
            total = quint8(udh[5]);
            number = quint8(udh[6]);
        }
        if (reference < 0) {
            out << s;
            order << QByteArray();
            continue;
        }
        const QByteArray key = s.source + ' ' + s.destination + ' ' + QByteArray::number(reference);
        Split &split = splits[key];
        if (split.parts.isEmpty()) {
            out << s;
            order << key;
        }
        split.total = total;
        split.parts.insert(number, s);
    }
    QList<SmppSubmit> joined;
    for (int i = 0; i < out.size(); ++i) {
        if (order[i].isEmpty()) {
            joined << out[i];
            continue;
        }
        const Split &split = splits[order[i]];
        if (split.parts.size() < split.total)
            continue;
        SmppSubmit whole = split.parts.first();
        whole.data.clear();
        for (const SmppSubmit &part : split.parts)
            whole.data += part.data;
        joined << whole;
    }
    return joined;
}

} // namespace testsupport
