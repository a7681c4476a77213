#include "messaging/run/gatewaylane.h"

#include "messaging/gateway/gatewayclient.h"
#include "messaging/resultline.h"
#include "messaging/smserrors.h"

namespace sendrun {

QString gatewayResultLine(int code, const QString &detail)
{
    if (sms::isSuccess(code))
        return formatResult(code, true, 0, QString());
    const QString description = smsErrorDescription(code);
    return formatResult(code, true, 0, detail.isEmpty() ? description : description + QStringLiteral(" (") + detail + QLatin1Char(')'));
}

GatewayLane::GatewayLane(const sms::GatewaySettings &settings, const QString &logFile, QObject *parent)
    : FlightDevice(parent), m_settings(settings), m_name(QStringLiteral("gateway ") + sms::gatewayName(settings))
{
    m_thread.setObjectName(QStringLiteral("gateway"));
    m_thread.start();
    // Used and destroyed in its own thread: its sockets are made there.
    auto *client = new sms::GatewayClient;
    client->moveToThread(&m_thread);
    m_client = client;
    QMetaObject::invokeMethod(
        m_client, [client, settings, logFile] { client->configure(settings, logFile); }, Qt::BlockingQueuedConnection);
    connect(m_client, &sms::GatewayClient::finished, this, &GatewayLane::onFinished, Qt::QueuedConnection);
}

GatewayLane::~GatewayLane()
{
    sms::GatewayClient *client = m_client;
    QMetaObject::invokeMethod(client, [client] { delete client; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

int GatewayLane::prepare(const SendSettings &settings)
{
    pdu::MessageKind kind = pdu::MessageKind::Text;
    if (settings.options.kind == MessageKind::Multipart)
        kind = pdu::MessageKind::Multipart;
    else if (settings.options.kind == MessageKind::Flash)
        kind = pdu::MessageKind::Flash;
    const bool report = settings.options.report == DeliveryReport::Requested;
    int code = 0;
    sms::GatewayClient *client = m_client;
    const QString text = settings.text;
    QMetaObject::invokeMethod(
        client, [&] { code = client->prepare(text, kind, report); }, Qt::BlockingQueuedConnection);
    return code;
}

void GatewayLane::submit(quint64 ticket, const QString &number)
{
    sms::GatewayClient *client = m_client;
    QMetaObject::invokeMethod(client, [client, ticket, number] { client->submit(ticket, number); }, Qt::QueuedConnection);
}

void GatewayLane::onFinished(quint64 ticket, int code, const QString &detail)
{
    // Taken, but held at the gateway (no SMS centre connected): the operator should know.
    if (sms::isSuccess(code) && detail.startsWith(QLatin1String("3:")))
        emit note(QStringLiteral("the gateway answered \"%1\": its messages wait there until it can send them")
                      .arg(detail));
    emit finished(ticket, code, sms::mayHaveGoneOut(code), gatewayResultLine(code, detail));
}

} // namespace sendrun
