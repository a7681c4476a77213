#include "messaging/run/gatewaylane.h"

#include "messaging/run/receptionkeeper.h"

#include "messaging/gateway/gatewayclient.h"
#include "messaging/gateway/dlrserver.h"
#include "messaging/device/resultline.h"
#include "messaging/modem/smserrors.h"

#include <QRandomGenerator>

namespace sendrun {

QString gatewayResultLine(int code, const QString &detail)
{
    if (sms::isSuccess(code))
        return formatResult(code, true, 0, QString());
    const QString description = smsErrorDescription(code);
    QString said = detail.isEmpty() ? description : description + QStringLiteral(" (") + detail + QLatin1Char(')');
    // Kannel's words for a user without a sender of its own: what to do about it is ours to say.
    if (detail.contains(QLatin1String("Sender missing"), Qt::CaseInsensitive))
        said += QStringLiteral("; the gateway has no sender for this user: give one with --from, or sender in "
                               "gateway.ini");
    return formatResult(code, true, 0, said);
}

GatewayLane::GatewayLane(const sms::GatewaySettings &settings, const QString &logFile, QObject *parent)
    : FlightDevice(parent),
      m_settings(settings),
      m_logFile(logFile),
      m_name(QStringLiteral("gateway ") + sms::gatewayName(settings))
{
    m_referenceBase = QRandomGenerator::global()->bounded(1u << 30);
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
    m_reports.reset();
    sms::GatewayClient *client = m_client;
    QMetaObject::invokeMethod(client, [client] { delete client; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

int GatewayLane::prepare(const SendSettings &settings)
{
    if (m_reports && settings.options.report == DeliveryReport::Requested) {
        // Every report type, so that a message held somewhere shows as pending until the final one.
        m_settings.dlrMask = sms::kAllDlrTypes;
        sms::GatewayClient *c = m_client;
        const sms::GatewaySettings s = m_settings;
        const QString log = m_logFile;
        QMetaObject::invokeMethod(c, [c, s, log] { c->configure(s, log); }, Qt::BlockingQueuedConnection);
    } else {
        m_reports.reset();
    }
    const pdu::MessageKind kind = settings.options.kind;
    const bool report = settings.options.report == DeliveryReport::Requested;
    int code = 0;
    sms::GatewayClient *client = m_client;
    const QString text = settings.text;
    QMetaObject::invokeMethod(
        client, [&] { code = client->prepare(text, kind, report); }, Qt::BlockingQueuedConnection);
    return code;
}

void GatewayLane::submit(quint64 ticket, const QString &number, const QString &text)
{
    sms::GatewayClient *client = m_client;
    const QString dlrUrl = m_reports ? m_reports->callbackUrl(QString::number(referenceOf(ticket))) : QString();
    QMetaObject::invokeMethod(
        client, [client, ticket, number, dlrUrl, text] { client->submit(ticket, number, dlrUrl, text); },
        Qt::QueuedConnection);
}

bool GatewayLane::serveReports(const sms::DlrServerSettings &where, QString *error)
{
    m_reports = std::make_unique<sms::DlrServer>();
    if (!m_reports->listen(where, error)) {
        m_reports.reset();
        return false;
    }
    connect(m_reports.get(), &sms::DlrServer::report, this,
            [this](const QString &id, int type, const QString &words, const QString &to, const QDateTime &) {
                reception::DeliveryReport report;
                if (!sms::statusForDlrType(type, &report.status))
                    return;
                report.device = recordName();
                report.referenceKind = referenceKind();
                report.reference = id.toInt();
                report.recipient = to;
                report.arrivedAt = QDateTime::currentDateTime();
                report.words = reportWords(type, words);
                emit deliveryReport(report);
            });
    return true;
}

QString reportWords(int type, const QString &kannelSaid)
{
    // Kannel passes on the SMS centre's answer, "ACK/" or "NACK/0x0b/Invalid Destination Address":
    // one wording for each status first, then what the centre added, without the empty tail.
    QString said = kannelSaid.trimmed();
    while (said.endsWith(QLatin1Char('/')))
        said.chop(1);
    if (said.isEmpty() || said.compare(QLatin1String("ACK"), Qt::CaseInsensitive) == 0)
        return dlrWords(type);
    return QStringLiteral("%1 (%2)").arg(dlrWords(type), said);
}

QString dlrWords(int type)
{
    switch (type) {
    case sms::DlrDelivered:
        // The words a modem's status report gives for the same outcome.
        return QStringLiteral("Short message received by the SME");
    case sms::DlrFailed:
        return QStringLiteral("Delivery failed");
    case sms::DlrBuffered:
        return QStringLiteral("Buffered by the gateway");
    case sms::DlrSmscAccepted:
        return QStringLiteral("Accepted by the SMS centre");
    case sms::DlrSmscRejected:
        return QStringLiteral("Rejected by the SMS centre");
    default:
        break;
    }
    return QStringLiteral("Report type %1").arg(type);
}

void GatewayLane::onFinished(quint64 ticket, int code, const QString &detail)
{
    // Taken, but held at the gateway (no SMS centre connected): the operator should know.
    if (sms::isSuccess(code) && detail.startsWith(QLatin1String("3:")))
        emit note(QStringLiteral("the gateway answered \"%1\": its messages wait there until it can send them")
                      .arg(detail));
    emit finished(ticket, code, sms::mayHaveGoneOut(code), gatewayResultLine(code, detail),
                  QList<int> {referenceOf(ticket)});
}

void keepReportsOf(GatewayLane &gateway, ReceptionKeeper &keeper, std::function<void(const QStringList &)> say)
{
    // The keeper learns the kind of the gateway's references here, for the rows of its messages.
    keeper.setReferenceKind(gateway.recordName(), gateway.referenceKind());
    QObject::connect(&gateway, &GatewayLane::deliveryReport, &gateway,
                     [&keeper, say = std::move(say)](const reception::DeliveryReport &report) {
                         QStringList said;
                         QString error;
                         if (!keeper.handleReport(report, &said, &error))
                             said << QStringLiteral("not recorded: %1").arg(error);
                         say(said);
                     });
}

} // namespace sendrun
