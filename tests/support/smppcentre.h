// A small SMPP 3.4 SMS centre for tests, in place of an operator's: it takes binds (transceiver,
// transmitter, receiver) for one system_id and password, answers submit_sm with a message_id,
// enquire_link and unbind, refuses other commands with generic_nack, and records every submit_sm. When
// a submit_sm asks for a receipt it sends a deliver_sm delivery receipt back. It listens on 127.0.0.1
// on a free port, on a thread of its own, so that a test may block its main thread while Kannel talks
// to it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

class QObject;
class QTcpServer;

namespace testsupport {

// One submit_sm as the centre received it.
struct SmppSubmit
{
    QByteArray systemId; // of the session it came on
    QByteArray source;
    int sourceTon = 0;
    QByteArray destination;
    int destinationTon = 0;
    int esmClass = 0;
    int dataCoding = 0;
    int registeredDelivery = 0;
    QByteArray shortMessage; // as sent
    QByteArray udh; // the user data header (with its length octet) when esm_class has 0x40
    QByteArray data; // the short message after the header
    QByteArray messageId; // what the centre answered
};

// One bind request and the command_status it was answered with.
struct SmppBind
{
    quint32 command = 0; // smpp::kBindTransceiver, ...
    QByteArray systemId;
    QByteArray password;
    QByteArray systemType;
    int interfaceVersion = 0;
    quint32 status = 0;
};

class SmppCentre
{
public:
    // Binds with this system_id and password are taken; a wrong password is answered with
    // ESME_RINVPASWD, a wrong system_id with ESME_RINVSYSID.
    SmppCentre(const QByteArray &systemId, const QByteArray &password);
    ~SmppCentre();
    SmppCentre(const SmppCentre &) = delete;
    SmppCentre &operator=(const SmppCentre &) = delete;

    // Listens on 127.0.0.1 on a free port; false, and why, when it cannot.
    bool start(QString *error);
    quint16 port() const { return m_port; }

    QList<SmppSubmit> submits() const;
    QList<SmppBind> binds() const;
    // PDUs the centre could not read, each "<what>: <why>", and connections it closed for them.
    QStringList problems() const;
    // Sessions bound now.
    int boundSessions() const;
    // Wait until at least `count` submits (binds) came; false when they did not within `timeoutMs`.
    bool waitForSubmits(int count, int timeoutMs) const;
    bool waitForBinds(int count, int timeoutMs) const;

    struct Shared;

private:
    std::unique_ptr<Shared> m_shared;
    QThread m_thread;
    QObject *m_context = nullptr;
    quint16 m_port = 0;
};

// The text of a short message per its data_coding: 0 the GSM default alphabet one septet an octet (as
// Kannel sends it without alt-charset), 8 UCS-2 big-endian, 3 Latin-1; empty for other codings.
QString smppText(int dataCoding, const QByteArray &data);
// The parts of split messages joined, in order of their concatenation header (8- or 16-bit
// reference); messages without one stay as they are. A message whose parts did not all come is left out.
QList<SmppSubmit> joinSmppParts(const QList<SmppSubmit> &submits);

} // namespace testsupport
