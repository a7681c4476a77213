// Trust and secrets at the gateway's edge: https to a gateway whose certificate comes from a certificate
// authority of its own (made here with the openssl program, for this test only), and answers that echo
// the request, password and all, as a misconfigured server or proxy does.
#include "messaging/gateway/gatewayconfig.h"
#include "messaging/modem/smserrors.h"
#include "tests/messaging/gateway/clientthread.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QHostAddress>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using gwtest::ClientThread;

// Besides the reserved signs it holds a space, which can be written as "+" or "%20" in a query, so
// masking has one more spelling to deal with.
const QString kPassword = QStringLiteral("Pw+&=%x9Q s3");

bool openssl(const QStringList &args, const QString &dir)
{
    QProcess p;
    // The file names in the arguments are relative, so they are read and written in `dir`.
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    // The exit status and code mean something only once the program has finished, so that is
    // checked first. A program that can't be started, crashes, reports an error or takes over 30
    // seconds gives false.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// In `dir`: <name>-ca.pem (a certificate authority) and <name>-server.pem / .key, a server certificate
// it signed for 127.0.0.1.
bool makeAuthority(const QString &dir, const QString &name)
{
    const QString ca = name + QStringLiteral("-ca");
    const QString server = name + QStringLiteral("-server");
    // Shared by both key-making calls. "-nodes" leaves the key files without a passphrase, so
    // openssl does not stop to ask for one and QSslKey can read them as they are.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    if (!testsupport::writeFile(QDir(dir).filePath(QStringLiteral("ext.cnf")),
                                "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                "extendedKeyUsage=serverAuth\n"))
        return false;
    // Three steps, each needing the files of those before: the self-signed authority, the server's
    // key and signing request, then the server certificate signed with the authority's key. The
    // first failure stops the chain. Two days of validity are enough, as the files are made afresh
    // for each test.
    return openssl(QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + ec
                       + QStringList {QStringLiteral("-keyout"), ca + QStringLiteral(".key"),
                                      QStringLiteral("-out"), ca + QStringLiteral(".pem"),
                                      QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                      QStringLiteral("/CN=Brenvik test CA ") + name,
                                      QStringLiteral("-addext"),
                                      QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                      QStringLiteral("-addext"),
                                      QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                   dir)
           && openssl(QStringList {QStringLiteral("req")} + ec
                          + QStringList {QStringLiteral("-keyout"), server + QStringLiteral(".key"),
                                         QStringLiteral("-out"), server + QStringLiteral(".csr"),
                                         QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
                      dir)
           && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                       server + QStringLiteral(".csr"), QStringLiteral("-CA"), ca + QStringLiteral(".pem"),
                       QStringLiteral("-CAkey"), ca + QStringLiteral(".key"),
                       QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                       server + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-extfile"), QStringLiteral("ext.cnf")},
                      dir);
}

// Reads GET requests (no body) and answers each: over TLS with the given certificate, or in plain
// HTTP with `status` and a body that repeats the request line and the password it carried, decoded.
class TestGateway : public QTcpServer
{
public:
    // Leaves m_echoStatus at 0, which is what selects TLS and the plain "accepted" body. The other
    // constructor needs a non-zero status to select the echo.
    TestGateway(const QString &certFile, const QString &keyFile)
    {
        QFile cert(certFile), key(keyFile);
        if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            m_cert = QSslCertificate(cert.readAll());
            m_key = QSslKey(key.readAll(), QSsl::Ec);
        }
        listen(QHostAddress::LocalHost, 0);
    }
    explicit TestGateway(int echoStatus) : m_echoStatus(echoStatus) { listen(QHostAddress::LocalHost, 0); }

    // Counts whole requests, not connections. Over TLS the socket has bytes to read only after the
    // handshake, so a client that rejects the certificate adds nothing.
    int requests = 0;

protected:
    // Overridden to make a QSslSocket from the descriptor in place of QTcpServer's plain socket.
    // One that never starts encryption behaves as an ordinary TCP socket, so the same class serves
    // both kinds of gateway.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QIODevice::readyRead, socket, [this, socket] { onRead(socket); });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        // The certificate and key must be set before encryption starts, since the server presents
        // them in the handshake.
        if (m_echoStatus == 0) {
            socket->setLocalCertificate(m_cert);
            socket->setPrivateKey(m_key);
            socket->startServerEncryption();
        }
    }

private:
    void onRead(QSslSocket *socket)
    {
        // One buffer serves all connections, and each call takes at most one request from it. This
        // relies on the tests submitting a single request and waiting for its result before the
        // next.
        m_buffer += socket->readAll();
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray line = m_buffer.left(m_buffer.indexOf("\r\n"));
        m_buffer.remove(0, end + 4);
        ++requests;
        QByteArray body = "0: Accepted for delivery";
        // The body shows the password twice, as it was sent and decoded: "a%26b" would appear as
        // both "a%26b" and "a&b". A client that masks only one spelling would therefore be found
        // out.
        if (m_echoStatus != 0) {
            const QByteArray query = line.mid(line.indexOf('?') + 1);
            body = "You sent: " + line + "\nDecoded: " + QByteArray::fromPercentEncoding(query) + "\n";
        }
        const int status = m_echoStatus == 0 ? 202 : m_echoStatus;
        // The length is taken from the finished body, because the echo varies with the request.
        socket->write("HTTP/1.1 " + QByteArray::number(status)
                      + " X\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    int m_echoStatus = 0;
    QSslCertificate m_cert;
    QSslKey m_key;
    QByteArray m_buffer;
};

sms::GatewaySettings settingsFor(const char *scheme, quint16 port)
{
    sms::GatewaySettings s;
    s.base = QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port));
    s.user = QStringLiteral("brenvik");
    s.password = kPassword;
    s.timeoutMs = 10000;
    return s;
}

class GatewayTrust : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp() also keeps the test's body from running. A missing tool skips the
        // test, while a failure to make the certificates, below, fails it.
        if (!QSslSocket::supportsSsl())
            GTEST_SKIP() << "no TLS backend";
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            GTEST_SKIP() << "the openssl program is not installed; deps.sh installs it";
        ASSERT_TRUE(makeAuthority(dir.path(), QStringLiteral("ours")));
        // A second authority made in the same way but with its own key. It is a valid certificate
        // that did not sign the gateway's, so being refused with it shows that the signature
        // counts, not merely having some authority loaded.
        ASSERT_TRUE(makeAuthority(dir.path(), QStringLiteral("theirs")));
    }

    QString file(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

TEST_F(GatewayTrust, AGatewayOfAPrivateAuthorityIsTrustedOnlyWithItsCertificate)
{
    TestGateway gateway(file(QStringLiteral("ours-server.pem")), file(QStringLiteral("ours-server.key")));
    const struct
    {
        const char *name;
        QString ca; // empty: the system's authorities only
        int code;
    } cases[] = {
        {"its_authority", QStringLiteral("ours-ca.pem"), sms::SuccessNoReference},
        {"system_only", QString(), sms::PortOpenFailed},
        {"another_authority", QStringLiteral("theirs-ca.pem"), sms::PortOpenFailed},
    };
    // Each case has a new client, so each waits for one result, while the tag keeps rising from
    // case to case.
    quint64 tag = 0;
    for (const auto &c : cases) {
        sms::GatewaySettings settings = settingsFor("https", gateway.serverPort());
        QString why;
        // With no file named, caCertificates stays empty and only the system's authorities apply,
        // which do not know the one made here.
        if (!c.ca.isEmpty()) {
            ASSERT_TRUE(sms::loadCaCertificates(file(c.ca), &settings.caCertificates, &why))
                << why.toStdString();
        }
        ClientThread client;
        client.configure(settings, QString());
        ASSERT_EQ(client.prepare(QStringLiteral("hi"), pdu::MessageKind::Text), 0);
        client.submit(++tag, QStringLiteral("+923001234567"));
        ASSERT_TRUE(client.waitForResults(1, 20000)) << c.name;
        EXPECT_EQ(client.results().value(tag).code, c.code)
            << c.name << ": " << client.results().value(tag).detail.toStdString();
    }
    // Only the trusted exchange carried a request.
    EXPECT_EQ(gateway.requests, 1);
}

TEST_F(GatewayTrust, ACertificateFileMustHoldACertificate)
{
    ASSERT_TRUE(testsupport::writeFile(file(QStringLiteral("junk.pem")), "not a certificate\n"));
    QList<QSslCertificate> certificates;
    QString why;
    EXPECT_FALSE(sms::loadCaCertificates(file(QStringLiteral("missing.pem")), &certificates, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("missing.pem"))) << why.toStdString();
    EXPECT_FALSE(sms::loadCaCertificates(file(QStringLiteral("junk.pem")), &certificates, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("no PEM certificate"))) << why.toStdString();
    EXPECT_FALSE(sms::loadCaCertificates(dir.path(), &certificates, &why));
    // None of the three failed loads, a missing file, one without a certificate and a folder, may
    // leave anything in the list. The next load then has to give exactly one.
    EXPECT_TRUE(certificates.isEmpty());
    ASSERT_TRUE(sms::loadCaCertificates(file(QStringLiteral("ours-ca.pem")), &certificates, &why));
    EXPECT_EQ(certificates.size(), 1);

    // The window's gateway file names it relative to its own folder.
    const QString ini = file(QStringLiteral("gateway.ini"));
    // "ours-ca.pem" has no folder, and the test doesn't change its working directory, so it is
    // found only if it is looked up beside gateway.ini.
    ASSERT_TRUE(testsupport::writeFile(ini, "url = https://127.0.0.1:1\nuser = u\nca = ours-ca.pem\n"));
    sms::GatewaySettings settings;
    ASSERT_TRUE(sms::loadGatewayConfig(ini, &settings, &why)) << why.toStdString();
    EXPECT_EQ(settings.caCertificates, certificates);
    ASSERT_TRUE(testsupport::writeFile(ini, "url = https://127.0.0.1:1\nuser = u\nca = junk.pem\n"));
    EXPECT_FALSE(sms::loadGatewayConfig(ini, &settings, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("ca:"))) << why.toStdString();
}

// The window's gateway file also says where its delivery reports are taken; a wrong value is named by its key.
TEST(GatewayFile, TheReportEndpointKeys)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("gateway.ini"));
    const struct
    {
        const char *lines;
        bool ok;
        const char *address; // what is listened on, or the key the error names
        int port;
        const char *url;
    } cases[] = {
        {"", true, "127.0.0.1", 0, ""},
        {"report-address = 0.0.0.0:8099\n", true, "0.0.0.0", 8099, ""},
        {"report-address = \"[::1]:0\"\nreport-url = http://reports.example:8099\n", true, "::1", 0,
         "http://reports.example:8099"},
        {"report-address = somewhere:80\n", false, "report-address", 0, ""},
        {"report-url = ftp://x\n", false, "report-url", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        ASSERT_TRUE(testsupport::writeFile(ini, QByteArray("url = http://127.0.0.1:1\nuser = u\n") + c.lines));
        // New objects for each case, so a value read from one file cannot make the next case pass.
        sms::GatewaySettings settings;
        sms::DlrServerSettings reports;
        QString why;
        EXPECT_EQ(sms::loadGatewayConfig(ini, &settings, &why, &reports), c.ok) << why.toStdString();
        // For a refused file `address` holds the key that the message must name. The settings are
        // not compared, since the test expects nothing of them after a failure.
        if (!c.ok) {
            EXPECT_TRUE(why.contains(QLatin1String(c.address))) << why.toStdString();
            continue;
        }
        EXPECT_EQ(reports.address, QHostAddress(QString::fromLatin1(c.address)));
        EXPECT_EQ(reports.port, c.port);
        EXPECT_EQ(reports.callbackBase.toString(), QString::fromLatin1(c.url));
    }
}

// --- Answers that echo the request -----------------------------------------------------------------------

TEST(GatewayEcho, ThePasswordInAnAnswerIsMaskedWhereverItShows)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("GsmLog.txt"));
    // Success with a strange text, a refusal, a proxy's answer: each shows the answer's words.
    const int statuses[] = {200, 403, 502};
    quint64 tag = 0;
    for (const int status : statuses) {
        // The echo speaks plain HTTP, so this test needs neither TLS nor the openssl program and
        // stands outside the GatewayTrust fixture.
        TestGateway echo(status);
        ClientThread client;
        client.configure(settingsFor("http", echo.serverPort()), log);
        ASSERT_EQ(client.prepare(QStringLiteral("hi"), pdu::MessageKind::Text), 0);
        client.submit(++tag, QStringLiteral("+923001234567"));
        ASSERT_TRUE(client.waitForResults(1, 10000)) << status;
        ASSERT_EQ(echo.requests, 1);
        const QString detail = client.results().value(tag).detail;
        // The echoed words must be present, or the checks for the password below would also pass
        // on a detail that left the answer out.
        EXPECT_TRUE(detail.contains(QStringLiteral("You sent"))) << detail.toStdString();
        EXPECT_TRUE(detail.contains(QStringLiteral("password=***"))) << detail.toStdString();
        // Looks for the password as typed, percent-encoded, and by a piece from its middle that
        // encoding does not change, which catches a mask that covers only part of it.
        for (const QString &secret :
             {kPassword, QString::fromLatin1(QUrl::toPercentEncoding(kPassword)), QStringLiteral("x9Q")})
            EXPECT_FALSE(detail.contains(secret)) << status << ": " << detail.toStdString();
    }
    const QByteArray text = testsupport::readAll(log);
    // All three exchanges share one log, so the answer's words must be there once per status. The
    // searches after it then cover logged answers as well as requests.
    EXPECT_EQ(text.count("You sent"), 3) << text.toStdString();
    EXPECT_FALSE(text.contains(kPassword.toUtf8()));
    EXPECT_FALSE(text.contains(QUrl::toPercentEncoding(kPassword)));
    EXPECT_FALSE(text.contains("x9Q")) << text.toStdString();
}

} // namespace
