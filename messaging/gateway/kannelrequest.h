// Requests to a Kannel smsbox's HTTP send interface (/cgi-bin/sendsms) and what its answers mean.
// Pure functions: no network, no files.
#pragma once

#include "messaging/pdu/smspdu.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

namespace sms {

struct GatewaySettings
{
    QUrl base; // http(s)://host:port, optionally with a path prefix in front of /cgi-bin/sendsms
    QString user, password, from;
    int parallel = 8; // requests at once
    int timeoutMs = 30000; // per request, from its start to the whole answer
    // Where the gateway reports deliveries, a Kannel template ("%d" and the like filled in by Kannel, "%%"
    // for a '%'); none asked for when empty.
    QString dlrUrl;
    int dlrMask = 0; // which reports (Kannel's dlr-mask bits); 0 gives delivered-or-failed
    // Trusted for https besides the system's: a gateway behind a private certificate authority.
    QList<QSslCertificate> caCertificates;
};

// Kannel's dlr-mask: 1 delivered to the phone, 2 not delivered; what a status report of the modem
// path tells.
constexpr int kDefaultDlrMask = 1 | 2;

// How one text travels through the gateway, decided once per run with the modem path's analysis so
// that both paths agree on the alphabet and the number of parts.
struct GatewayMessage
{
    int code = 0; // 0, or why the text cannot be sent (TextTooLong, TooManyParts)
    QString text;
    int coding = 0; // Kannel's coding: 0 GSM 7-bit default alphabet, 2 UCS-2
    int mclass = -1; // 0 for a flash message (shown at once, not stored); -1 none
    int maxMessages = 1; // the parts the text needs
    bool report = false; // a delivery report was asked for
};

GatewayMessage analyseForGateway(const QString &text, pdu::MessageKind kind, bool report);

// Why the settings cannot be used; empty when they can.
QString settingsProblem(const GatewaySettings &settings);

// "host:port" as the texts for the operator name the gateway.
QString gatewayName(const GatewaySettings &settings);

// The send URL for one recipient. Every value is percent-encoded in full, so that a '+', '&' or '='
// in the text or the number arrives as itself and can never add a parameter of its own.
QUrl sendUrl(const GatewaySettings &settings, const GatewayMessage &message, const QString &recipient);
// The same with the delivery report address of this one message (DlrServer::callbackUrl) in place of
// settings.dlrUrl; none asked for when it is empty.
QUrl sendUrl(const GatewaySettings &settings, const GatewayMessage &message, const QString &recipient,
             const QString &dlrUrl);

// The URL as the log shows it: the password's value replaced by "***".
QString maskedUrl(const QUrl &url);

// A gateway's answer as it may be shown or logged: a server or proxy that echoes the request would
// hand the password back. The password (as it is, percent-encoded, form-encoded) and the value of
// any password= or pass= item become "***".
QByteArray maskedAnswer(const QByteArray &answer, const QString &password);

struct GatewayOutcome
{
    int code = 0;
    QString detail; // short, for the operator: the gateway's answer or the failure, the gateway named
    bool mayHaveGoneOut() const;
};

// True only for success and Unconfirmed: every other code means the message did not go out.
bool mayHaveGoneOut(int code);

// The meaning of an HTTP answer of the gateway.
GatewayOutcome outcomeForAnswer(const QString &gateway, int httpStatus, const QByteArray &body);

// How an exchange failed before a whole answer came.
enum class NetworkFailure {
    HostNotFound,
    ConnectionRefused,
    Tls, // the TLS handshake or the certificate check failed
    Timeout,
    Closed, // the gateway closed the connection
    BadAnswer, // bytes that are not an HTTP answer, or one too large
    Other,
};

// `requestSent`: some of the request left for the gateway. After that, nothing but an answer can
// tell whether the message went out.
GatewayOutcome outcomeForFailure(const QString &gateway, NetworkFailure failure, bool requestSent,
                                 const QString &reason);

} // namespace sms
