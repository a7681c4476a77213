/*
 * Turns an INI file into gateway settings and, on request, settings for the delivery report
 * endpoint. loadGatewayConfig() refuses unknown keys, then goes through the report keys, the CA
 * file and the password, and stops at the first problem with a text in *error. *out is assigned
 * only after settingsProblem() has accepted the whole, so a failed load leaves those settings as
 * they were. gatewayConfigured() is a lighter look at the url alone and does not tell whether the
 * file would load.
 */
#include "messaging/gateway/gatewayconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

namespace sms {

// *host is written only on success; a wrong key elsewhere in the file still gives true.
bool gatewayConfigured(const QString &path, QString *host)
{
    if (!QFileInfo(path).isFile())
        return false;
    const QSettings ini(path, QSettings::IniFormat);
    const QUrl url(ini.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    *host = url.host();
    return true;
}

// *out is replaced, not added to, and only when at least one certificate was found.
bool loadCaCertificates(const QString &path, QList<QSslCertificate> *out, QString *error)
{
    const QString name = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the certificate file %1: %2")
                     .arg(name, file.exists() ? file.errorString() : QStringLiteral("no such file"));
        return false;
    }
    // A CA bundle is small; anything much larger is not one.
    const QByteArray pem = file.read(4 * 1024 * 1024);
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certificates.isEmpty()) {
        *error = QStringLiteral("the certificate file %1 holds no PEM certificate").arg(name);
        return false;
    }
    *out = certificates;
    return true;
}

namespace {

// The report endpoint's keys; false with *error naming the key.
bool readReportKeys(const QSettings &ini, DlrServerSettings *reports, QString *error)
{
    // Filled apart from *reports, so that a bad report-url does not leave a new address behind in
    // it; an empty key keeps the default.
    DlrServerSettings where;
    const QString address = ini.value(QStringLiteral("report-address")).toString();
    if (!address.isEmpty() && !parseListenAddress(address, &where.address, &where.port)) {
        *error = QStringLiteral("report-address: HOST:PORT with a numeric address ([ADDRESS]:PORT for IPv6)");
        return false;
    }
    const QString url = ini.value(QStringLiteral("report-url")).toString();
    if (!url.isEmpty()) {
        where.callbackBase = QUrl(url, QUrl::StrictMode);
        const QString bad = callbackBaseProblem(where.callbackBase);
        if (!bad.isEmpty()) {
            *error = QStringLiteral("report-url: %1").arg(bad);
            return false;
        }
    }
    // Without a receiver the keys are still checked, so a mistake in them stops the load either
    // way.
    if (reports)
        *reports = where;
    return true;
}

} // namespace

bool loadGatewayConfig(const QString &path, GatewaySettings *out, QString *error, DlrServerSettings *reports)
{
    const QString name = QDir::toNativeSeparators(path);
    // QSettings takes a missing file for an empty one without an error, hence the test beforehand.
    if (!QFileInfo(path).isFile()) {
        *error = QStringLiteral("%1: no such file").arg(name);
        return false;
    }
    const QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        *error = QStringLiteral("%1: the file cannot be read as an INI file").arg(name);
        return false;
    }
    static const QStringList known {QStringLiteral("url"),      QStringLiteral("user"),
                                    QStringLiteral("sender"),   QStringLiteral("password"),
                                    QStringLiteral("parallel"), QStringLiteral("ca"),
                                    QStringLiteral("report-address"), QStringLiteral("report-url")};
    // A key inside a section comes as "section/key" and is refused as unknown too; only [General]
    // adds no prefix.
    for (const QString &key : ini.allKeys()) {
        if (!known.contains(key)) {
            *error = QStringLiteral("%1: unknown key \"%2\" (known: %3)").arg(name, key, known.join(QStringLiteral(", ")));
            return false;
        }
    }
    QString why;
    if (!readReportKeys(ini, reports, &why)) {
        *error = QStringLiteral("%1: %2").arg(name, why);
        return false;
    }
    GatewaySettings s;
    s.base = QUrl(ini.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    s.user = ini.value(QStringLiteral("user")).toString();
    s.from = ini.value(QStringLiteral("sender")).toString();
    // A missing key keeps the default of GatewaySettings, but an empty one is refused: " 8 " gives
    // 8, while "" and "8x" are not numbers. The range is not looked at here.
    if (ini.contains(QStringLiteral("parallel"))) {
        bool ok = false;
        s.parallel = ini.value(QStringLiteral("parallel")).toString().trimmed().toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("%1: parallel: not a number").arg(name);
            return false;
        }
    }
    const QString ca = ini.value(QStringLiteral("ca")).toString();
    if (!ca.isEmpty()) {
        QString why;
        // filePath() joins a relative name to the INI file's folder, whatever the working
        // directory is, and leaves an absolute one as it is.
        if (!loadCaCertificates(QFileInfo(path).absoluteDir().filePath(ca), &s.caCertificates, &why)) {
            *error = QStringLiteral("%1: ca: %2").arg(name, why);
            return false;
        }
    }
    // Looked at before the environment: outside Windows a password in a file of mode 640 is
    // refused even when the variable would replace it, while 600 passes.
    const QString fromFile = ini.value(QStringLiteral("password")).toString();
#ifndef Q_OS_WIN
    // Qt reports read bits for everyone on Windows; there the folder's rights protect the file.
    if (!fromFile.isEmpty()
        && (QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))) {
        *error = QStringLiteral("%1 holds the gateway's password but others may read it; make it readable by "
                                "its owner only (chmod 600 %1) or give the password in the environment "
                                "variable BRENVIK_SMS_GATEWAY_PASSWORD")
                     .arg(name);
        return false;
    }
#endif
    const QString fromEnvironment = qEnvironmentVariable("BRENVIK_SMS_GATEWAY_PASSWORD");
    // A variable that is set but empty counts as not set.
    s.password = fromEnvironment.isEmpty() ? fromFile : fromEnvironment;
    const QString problem = settingsProblem(s);
    if (!problem.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(name, problem);
        return false;
    }
    *out = s;
    return true;
}

} // namespace sms
