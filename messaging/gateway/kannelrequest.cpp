#include "messaging/gateway/kannelrequest.h"

#include "messaging/modem/smserrors.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrlQuery>

#include <algorithm>

namespace sms {

namespace {

bool isHttpUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// The first line of an answer, without control characters and bounded: a text for a log line and for
// the operator, whatever the gateway (or something in front of it) sent.
QString answerText(const QByteArray &body)
{
    constexpr int kMaxChars = 200;
    QString text = QString::fromUtf8(body.left(4 * kMaxChars));
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    if (end >= 0)
        text.truncate(end);
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    text = text.trimmed();
    if (text.size() > kMaxChars)
        text = text.left(kMaxChars) + QStringLiteral("...");
    return text;
}

// A dlr-url is a Kannel template: "%d", "%A" and the like stand for values Kannel fills in, and "%%" for a
// '%'. The address it becomes, with a plain value for each of them, is what must be valid.
QString filledTemplate(const QString &pattern)
{
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c != QLatin1Char('%') || i + 1 == pattern.size()) {
            out += c;
            continue;
        }
        const QChar code = pattern.at(++i);
        if (code == QLatin1Char('%'))
            out += QLatin1Char('%');
        else if (code.isLetter() && code.unicode() < 128)
            out += QLatin1Char('0');
        else
            out += QLatin1Char('%') + code;
    }
    return out;
}

GatewayOutcome outcome(int code, const QString &detail)
{
    GatewayOutcome o;
    o.code = code;
    o.detail = detail;
    return o;
}

} // namespace

GatewayMessage analyseForGateway(const QString &text, pdu::MessageKind kind, bool report)
{
    GatewayMessage message;
    message.text = text;
    message.report = report;
    message.mclass = kind == pdu::MessageKind::Flash ? 0 : -1;
    // The modem path's encoder decides, so that a text refused there is refused here and both count
    // the same parts. Only the text is judged: any valid number does for the destination.
    pdu::SubmitRequest probe;
    probe.destination = QStringLiteral("0");
    probe.text = text;
    probe.kind = kind;
    const pdu::EncodeResult encoded = pdu::encodeSubmit(probe);
    message.coding = encoded.coding == pdu::Coding::Gsm7 ? 0 : 2;
    switch (encoded.status) {
    case pdu::EncodeStatus::Ok:
        message.maxMessages = qMax(1, int(encoded.parts.size()));
        break;
    case pdu::EncodeStatus::TextTooLong:
        message.code = TextTooLong;
        break;
    case pdu::EncodeStatus::TooManyParts:
        message.code = TooManyParts;
        break;
    case pdu::EncodeStatus::NoRecipient:
    case pdu::EncodeStatus::InvalidRecipient:
        message.code = EncodingFailed;
        break;
    }
    return message;
}

QString settingsProblem(const GatewaySettings &settings)
{
    if (!isHttpUrl(settings.base))
        return QStringLiteral("the gateway address must be an http:// or https:// address with a host");
    if (!settings.base.userInfo().isEmpty() || settings.base.hasQuery() || settings.base.hasFragment())
        return QStringLiteral("the gateway address must not carry a user, a query or a fragment");
    if (settings.user.isEmpty())
        return QStringLiteral("no user name for the gateway");
    if (settings.parallel < 1 || settings.parallel > 64)
        return QStringLiteral("requests at once must be 1 to 64");
    if (settings.timeoutMs < 1)
        return QStringLiteral("the time allowed for a request must be positive");
    if (!settings.dlrUrl.isEmpty() && !isHttpUrl(QUrl(filledTemplate(settings.dlrUrl), QUrl::StrictMode)))
        return QStringLiteral("the delivery report address must be an http:// or https:// address");
    if (settings.dlrMask < 0 || settings.dlrMask > 63)
        return QStringLiteral("the delivery report mask must be 0 to 63");
    return {};
}

QString gatewayName(const GatewaySettings &settings)
{
    const QUrl &base = settings.base;
    const int defaultPort = base.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    QString host = base.host(QUrl::EncodeUnicode);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return host + QLatin1Char(':') + QString::number(base.port(defaultPort));
}

QUrl sendUrl(const GatewaySettings &settings, const GatewayMessage &message, const QString &recipient)
{
    return sendUrl(settings, message, recipient, settings.dlrUrl);
}

QUrl sendUrl(const GatewaySettings &settings, const GatewayMessage &message, const QString &recipient,
             const QString &dlrUrl)
{
    QUrl url = settings.base;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString sendPath = QStringLiteral("/cgi-bin/sendsms");
    if (!path.endsWith(sendPath))
        path += sendPath;
    url.setPath(path);

    // Kannel reads a '+' in a value as a space; QUrlQuery alone would leave it as it is. An empty value
    // still gets its '=' (QUrlQuery leaves it off for a null string).
    QUrlQuery query;
    const auto add = [&query](const char *key, const QString &value) {
        const QByteArray encoded = QUrl::toPercentEncoding(value);
        query.addQueryItem(QLatin1String(key),
                           encoded.isEmpty() ? QStringLiteral("") : QString::fromLatin1(encoded));
    };
    add("username", settings.user);
    add("password", settings.password);
    add("to", recipient);
    add("text", message.text);
    add("charset", QStringLiteral("UTF-8"));
    add("coding", QString::number(message.coding));
    if (message.mclass >= 0)
        add("mclass", QString::number(message.mclass));
    if (!settings.from.isEmpty())
        add("from", settings.from);
    add("max-messages", QString::number(message.maxMessages));
    if (message.report && !dlrUrl.isEmpty()) {
        add("dlr-mask", QString::number(settings.dlrMask > 0 ? settings.dlrMask : kDefaultDlrMask));
        add("dlr-url", dlrUrl);
    }
    url.setQuery(query);
    return url;
}

QString maskedUrl(const QUrl &url)
{
    QStringList items = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
    for (QString &item : items) {
        const QString key = item.section(QLatin1Char('='), 0, 0);
        // Kannel takes "pass" for "password" too.
        if (key == QLatin1String("password") || key == QLatin1String("pass"))
            item = key + QStringLiteral("=***");
    }
    QString shown = url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment
                                 | QUrl::FullyEncoded);
    if (url.hasQuery())
        shown += QLatin1Char('?') + items.join(QLatin1Char('&'));
    return shown;
}

QByteArray maskedAnswer(const QByteArray &answer, const QString &password)
{
    QByteArray out = answer;
    if (!password.isEmpty()) {
        const QByteArray raw = password.toUtf8();
        const QByteArray encoded = QUrl::toPercentEncoding(password);
        QByteArray form = QUrl::toPercentEncoding(password, " ");
        form.replace(' ', '+');
        QList<QByteArray> forms {raw, encoded, encoded.toLower(), form};
        // The longest first, so that no part of a longer form is left behind a shorter one's mask.
        std::sort(forms.begin(), forms.end(),
                  [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });
        for (const QByteArray &f : std::as_const(forms))
            out.replace(f, "***");
    }
    // Latin-1 keeps every byte as it is, whatever the answer holds.
    static const QRegularExpression item(QStringLiteral("(^|[?&;\\s])(password|pass)=[^&\\s]*"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString text = QString::fromLatin1(out);
    text.replace(item, QStringLiteral("\\1\\2=***"));
    return text.toLatin1();
}

bool mayHaveGoneOut(int code)
{
    return isSuccess(code) || code == Unconfirmed;
}

bool GatewayOutcome::mayHaveGoneOut() const
{
    return sms::mayHaveGoneOut(code);
}

GatewayOutcome outcomeForAnswer(const QString &gateway, int httpStatus, const QByteArray &body)
{
    const QString answer = answerText(body);
    const QString refusal =
        answer.isEmpty()
            ? QStringLiteral("Gateway %1 answered HTTP %2").arg(gateway).arg(httpStatus)
            : QStringLiteral("Gateway %1 answered HTTP %2: %3").arg(gateway).arg(httpStatus).arg(answer);
    if (httpStatus >= 200 && httpStatus < 300) {
        // Kannel's answers for a message it took: accepted, queued while no SMS centre is connected,
        // and "Sent." when it answers at once without waiting for its bearerbox.
        if (answer.startsWith(QLatin1String("0: Accepted")) || answer.startsWith(QLatin1String("3: Queued"))
            || answer.startsWith(QLatin1String("Sent.")))
            return outcome(SuccessNoReference, answer);
        // A success status with a text Kannel never gives: something took the request, so it may
        // have gone out.
        return outcome(Unconfirmed, refusal + QStringLiteral("; the message may have gone out"));
    }
    switch (httpStatus) {
    case 401:
    case 403:
        if (answer.contains(QLatin1String("Not routable"), Qt::CaseInsensitive))
            return outcome(GatewayNotRoutable, refusal);
        return outcome(GatewayAuthorisationFailed, refusal);
    case 400:
        if (answer.contains(QLatin1String("too long"), Qt::CaseInsensitive))
            return outcome(GatewayTextTooLong, refusal);
        return outcome(GatewayBadRequest, refusal);
    case 413:
    case 414:
        return outcome(GatewayTextTooLong, refusal);
    case 500:
    case 503:
        return outcome(GatewaySendingFailed, refusal);
    case 502:
    case 504:
        // A proxy in front of the gateway answers for it: the gateway may have taken the message.
        return outcome(Unconfirmed, refusal + QStringLiteral("; the message may have gone out"));
    default:
        return outcome(GatewayHttpStatus, refusal);
    }
}

GatewayOutcome outcomeForFailure(const QString &gateway, NetworkFailure failure, bool requestSent,
                                 const QString &reason)
{
    const QString where = QStringLiteral("Gateway %1: ").arg(gateway);
    const QString why = reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason);
    if (requestSent) {
        const QString what = failure == NetworkFailure::Timeout
                                 ? QStringLiteral("no answer in the time allowed")
                                 : QStringLiteral("no whole answer") + why;
        return outcome(
            Unconfirmed,
            where + QStringLiteral("the request went out and %1; the message may have gone out").arg(what));
    }
    switch (failure) {
    case NetworkFailure::HostNotFound:
        return outcome(PortNotFound, where + QStringLiteral("host not found") + why);
    case NetworkFailure::ConnectionRefused:
        return outcome(PortOpenFailed, where + QStringLiteral("connection refused"));
    case NetworkFailure::Tls:
        return outcome(PortOpenFailed, where + QStringLiteral("TLS failure") + why);
    case NetworkFailure::Timeout:
        return outcome(Timeout, where + QStringLiteral("no connection in the time allowed"));
    case NetworkFailure::Closed:
        return outcome(PortOpenFailed,
                       where + QStringLiteral("the connection closed before the request") + why);
    case NetworkFailure::BadAnswer:
    case NetworkFailure::Other:
        break;
    }
    return outcome(PortOpenFailed, where + QStringLiteral("connection failed") + why);
}

} // namespace sms
