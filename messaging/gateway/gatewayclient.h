// Sends one text to many numbers through an SMS gateway (Kannel's sendsms interface), several requests
// at once over kept-alive connections.
//
// Like the modem's device worker it lives on a thread of its own: create it, call it and destroy it
// there (QMetaObject::invokeMethod from the owner's thread). It never sends a request twice: a request
// whose answer did not come ends Unconfirmed, and only the operator may send that number again.
// Destroying it abandons the numbers still pending without a finished() for them: those already
// handed over count as Unconfirmed for the caller.
#pragma once

#include "messaging/gateway/kannelrequest.h"
#include "messaging/modem/smserrors.h"
#include "messaging/modem/smslog.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>

namespace sms {

class HttpChannel;
struct HttpExchange;

class GatewayClient : public QObject
{
    Q_OBJECT
public:
    explicit GatewayClient(QObject *parent = nullptr);
    ~GatewayClient() override;

    // Takes effect for the next prepare(); `logFile` gets the requests (password masked) and answers
    // in the modem log's format. Connections of an earlier configuration are closed.
    void configure(const GatewaySettings &settings, const QString &logFile);

    // Once per run: checks the settings and analyses the text as the modem path does. 0, or the code
    // every submit() of this run then ends with (GatewaySettingsInvalid, TextTooLong, TooManyParts...);
    // a refused text never reaches the gateway.
    int prepare(const QString &text, pdu::MessageKind kind, bool report);

    // Queues one number; finished() follows once for `tag`, in this thread (at once when the number
    // itself is refused).
    // `dlrUrl`: where this message's delivery report goes (DlrServer::callbackUrl); empty: the
    // settings' own.
    // `text`: this number's own text, judged as prepare() judges the run's; empty: the prepared one.
    void submit(quint64 tag, const QString &recipient, const QString &dlrUrl = QString(),
                const QString &text = QString());

    // Numbers submitted whose finished() has not come yet.
    int pending() const { return int(m_queue.size() + m_active.size()); }
    // Connections opened since configure(); for tests and measurements.
    int connectionsOpened() const;
    // Why the log file is not written; empty when it is, or when none was named.
    QString logProblem() const { return m_log.problem(); }
    // The analysis of the prepared run.
    const GatewayMessage &message() const { return m_message; }

signals:
    // `detail`: a short text for the operator, the gateway's answer or what failed, the gateway named.
    void finished(quint64 tag, int code, const QString &detail);

private:
    struct Job
    {
        quint64 tag = 0;
        QString recipient;
        QString dlrUrl;
        GatewayMessage message;
    };

    void pump();
    HttpChannel *freeChannel();
    void onChannelFinished(HttpChannel *channel, const HttpExchange &exchange);
    void closeChannels();

    GatewaySettings m_settings;
    QList<QSslCertificate> m_trusted; // the system's and the settings' own, when it has its own
    QString m_gateway; // "host:port"
    int m_prepareCode = GatewaySettingsInvalid;
    QString m_prepareDetail = QStringLiteral("no run prepared");
    GatewayMessage m_message;
    pdu::MessageKind m_prepareKind = pdu::MessageKind::Text;
    SmsLog m_log;
    QList<HttpChannel *> m_channels;
    int m_closedConnections = 0;
    QQueue<Job> m_queue;
    QHash<HttpChannel *, Job> m_active;
};

} // namespace sms
