#include "messaging/gateway/gatewayclient.h"

#include "messaging/gateway/httpchannel.h"
#include "messaging/modem/smserrors.h"

#include <QSslConfiguration>

namespace sms {

namespace {

// For the log only: coding 0, two parts, class 0 and a report give "GSM 7-bit, 2 part(s), flash,
// report asked".
QString kindText(const GatewayMessage &m)
{
    QString text = m.coding == 0 ? QStringLiteral("GSM 7-bit") : QStringLiteral("UCS-2");
    text += QStringLiteral(", %1 part(s)").arg(m.maxMessages);
    if (m.mclass == 0)
        text += QStringLiteral(", flash");
    if (m.report)
        text += QStringLiteral(", report asked");
    return text;
}

// Several requests run at once, so the tag in front, as in "[7] GET ...", pairs an answer in the
// log with its request.
QByteArray tagged(quint64 tag, const QString &text)
{
    return '[' + QByteArray::number(tag) + "] " + text.toUtf8();
}

} // namespace

GatewayClient::GatewayClient(QObject *parent) : QObject(parent)
{}

GatewayClient::~GatewayClient()
{
    closeChannels();
    m_log.end();
}

void GatewayClient::configure(const GatewaySettings &settings, const QString &logFile)
{
    // Drops what is queued or under way without a finished(). The counter is reset after it
    // because closeChannels() writes the old total into it.
    closeChannels();
    m_closedConnections = 0;
    m_settings = settings;
    m_trusted.clear();
    // Qt stops loading the system's authorities by itself once a list is given: both go in.
    if (!settings.caCertificates.isEmpty())
        m_trusted = QSslConfiguration::systemCaCertificates() + settings.caCertificates;
    m_gateway = gatewayName(settings);
    m_log.end();
    m_log.setPath(logFile);
    // Until prepare() runs again, submit() refuses numbers with this code.
    m_prepareCode = GatewaySettingsInvalid;
    m_prepareDetail = QStringLiteral("no run prepared");
}

int GatewayClient::prepare(const QString &text, pdu::MessageKind kind, bool report)
{
    // A log that cannot be written does not stop the run; logProblem() says why.
    m_log.begin();
    m_message = GatewayMessage();
    const QString problem = settingsProblem(m_settings);
    if (!problem.isEmpty()) {
        m_prepareCode = GatewaySettingsInvalid;
        m_prepareDetail = QStringLiteral("Gateway settings: %1").arg(problem);
        m_log.note(m_prepareDetail);
        return m_prepareCode;
    }
    m_prepareKind = kind;
    m_message = analyseForGateway(text, kind, report);
    m_prepareCode = m_message.code;
    m_prepareDetail = m_prepareCode == Success ? QString() : smsErrorDescription(m_prepareCode);
    m_log.note(
        QStringLiteral("gateway %1: %2%3")
            .arg(m_gateway, kindText(m_message),
                 m_prepareCode == Success ? QString() : QStringLiteral("; refused: ") + m_prepareDetail));
    return m_prepareCode;
}

void GatewayClient::submit(quint64 tag, const QString &recipient, const QString &dlrUrl, const QString &text)
{
    int code = m_prepareCode;
    QString detail = m_prepareDetail;
    GatewayMessage message = m_message;
    if (code == Success && !text.isEmpty() && text != m_message.text) {
        message = analyseForGateway(text, m_prepareKind, m_message.report);
        code = message.code;
        detail = smsErrorDescription(code);
    }
    if (code == Success) {
        // A number is checked before it can become part of a URL.
        if (recipient.isEmpty())
            code = NoRecipient;
        else if (!pdu::isValidRecipient(recipient))
            code = InvalidRecipient;
        detail = smsErrorDescription(code);
    }
    if (code != Success) {
        m_log.note(QString::fromUtf8(tagged(tag, QStringLiteral("%1: %2").arg(recipient, detail))));
        emit finished(tag, code, detail);
        return;
    }
    m_queue.enqueue(Job {tag, recipient, dlrUrl, message});
    pump();
}

int GatewayClient::connectionsOpened() const
{
    int n = m_closedConnections;
    for (const HttpChannel *channel : m_channels)
        n += channel->connectionsOpened();
    return n;
}

// Order of choice: an idle channel with an open connection, an idle one without, a new one while
// there are fewer than `parallel`. Null means all are busy, and the job waits for the next
// onChannelFinished().
HttpChannel *GatewayClient::freeChannel()
{
    HttpChannel *idle = nullptr;
    for (HttpChannel *channel : qAsConst(m_channels)) {
        if (channel->isBusy())
            continue;
        if (channel->isConnected())
            return channel; // a kept connection first
        if (!idle)
            idle = channel;
    }
    if (idle)
        return idle;
    if (m_channels.size() >= m_settings.parallel)
        return nullptr;
    auto *channel = new HttpChannel(m_settings.base, this, m_trusted);
    connect(channel, &HttpChannel::finished, this,
            [this, channel](const HttpExchange &exchange) { onChannelFinished(channel, exchange); });
    m_channels.append(channel);
    return channel;
}

void GatewayClient::pump()
{
    while (!m_queue.isEmpty()) {
        HttpChannel *channel = freeChannel();
        if (!channel)
            return;
        const Job job = m_queue.dequeue();
        const QUrl url = job.dlrUrl.isEmpty() ? sendUrl(m_settings, job.message, job.recipient)
                                              : sendUrl(m_settings, job.message, job.recipient, job.dlrUrl);
        m_log.sent(tagged(job.tag, QStringLiteral("GET ") + maskedUrl(url)));
        m_active.insert(channel, job);
        channel->start(url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment),
                       m_settings.timeoutMs);
    }
}

void GatewayClient::onChannelFinished(HttpChannel *channel, const HttpExchange &exchange)
{
    // Taken out before pump(), which may give this same channel its next job.
    const Job job = m_active.take(channel);
    // Whatever shows the answer (the result line, the log) gets it with the password masked.
    const QByteArray body = exchange.answered ? maskedAnswer(exchange.body, m_settings.password)
                                              : QByteArray();
    const GatewayOutcome outcome = exchange.answered
                                       ? outcomeForAnswer(m_gateway, exchange.status, body)
                                       : outcomeForFailure(m_gateway, exchange.failure, exchange.requestSent,
                                                           exchange.reason);
    if (exchange.answered) {
        m_log.received(
            tagged(job.tag,
                   QStringLiteral("HTTP %1 %2").arg(exchange.status).arg(QString::fromUtf8(body.left(512)))));
    } else {
        m_log.received(tagged(job.tag, outcome.detail));
    }
    pump();
    // Last, since a slot may call configure() and so clear the pool; pending() no longer counts
    // this number by then.
    emit finished(job.tag, outcome.code, outcome.detail);
}

void GatewayClient::closeChannels()
{
    // Read before the list is cleared, as each channel keeps its own count.
    m_closedConnections = connectionsOpened();
    for (HttpChannel *channel : qAsConst(m_channels)) {
        // Later: this may run inside the channel's own finished() (a caller configuring from its slot).
        channel->disconnect(this);
        channel->deleteLater();
    }
    m_channels.clear();
    m_active.clear();
    m_queue.clear();
}

} // namespace sms
