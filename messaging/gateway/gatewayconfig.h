// The window's gateway file, "gateway.ini" in the data folder: the address, user, sender and
// requests at once, and the password unless the environment gives it.
#pragma once

#include "messaging/gateway/dlrserver.h"
#include "messaging/gateway/kannelrequest.h"

#include <QString>

namespace sms {

inline QString gatewayFileName()
{
    return QStringLiteral("gateway.ini");
}

// Keys: url (http:// or https://), user, sender, password, parallel (1..64), ca (a PEM file of
// certificate authorities trusted for https besides the system's, relative to the file's folder),
// report-address (HOST:PORT the delivery report endpoint listens on; default loopback, any port) and
// report-url (the address the gateway is given for it, when not that one) into *reports when given. The password of the
// environment variable BRENVIK_SMS_GATEWAY_PASSWORD wins over the file's; a file that holds a
// password must be readable by its owner only. False with *error naming the file and the key; the
// password never appears in *error.
bool loadGatewayConfig(const QString &path, GatewaySettings *out, QString *error,
                       DlrServerSettings *reports = nullptr);

// The certificates of a PEM file, for GatewaySettings::caCertificates. False with *error naming the
// file when it cannot be read or holds no certificate.
bool loadCaCertificates(const QString &path, QList<QSslCertificate> *out, QString *error);

// For the device list: the file exists and names a gateway; *host is its host.
bool gatewayConfigured(const QString &path, QString *host);

} // namespace sms
