// GatewayClient on its own thread against small gateways in this process that answer, refuse, stall or
// break off: what reaches the caller, what the wire carried, that nothing is sent twice, and what the
// log holds. The real Kannel is in test_gateway_kannel.cpp.
#include "tests/messaging/gateway/clientthread.h"
#include "tests/support/files.h"

#include "messaging/modem/smserrors.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using gwtest::ClientThread;
using gwtest::Result;

// Each value scripts how one FakeGateway ends every exchange. answer() acts on the value once a
// whole request has been read, except PlainToTls, which onRead() handles as soon as bytes arrive
// because a TLS handshake is no GET request to wait for.
enum class Behaviour {
    Accept, // 202 "0: Accepted for delivery" with a length, kept alive
    AcceptChunked,
    AcceptUntilClose, // HTTP/1.0, no length: the answer ends with the connection
    AcceptAndClose, // "Connection: close": the next request needs a new connection
    RefuseLogin, // 403 "Authorization failed for sendsms"
    CloseWithoutAnswer,
    CloseInsideAnswer,
    Silent, // reads the request and never answers
    Garbage, // an answer that is not HTTP
    PlainToTls, // answers a TLS handshake in plain HTTP and closes
};

// Reads GET requests (they have no body) and answers each as told, after `delayMs`.
class FakeGateway : public QObject
{
public:
    // The slots run in the thread the gateway was created in, when that thread's event loop turns,
    // so the counters and buffers need no lock. A test should read them from that same thread.
    explicit FakeGateway(Behaviour behaviour, int delayMs = 0) : m_behaviour(behaviour), m_delayMs(delayMs)
    {
        // Port 0 lets the system pick a free port, so several gateways can run side by side. Tests
        // must build their URL from port().
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Takes all connections that are pending, so none is left waiting if several arrived
            // before this slot ran.
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++connections;
                ++m_open;
                maxOpen = qMax(maxOpen, m_open);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onRead(s); });
                // The socket is deleted later, not here, because this signal can be raised from
                // inside answer(): abort() emits it before returning, while the socket is still in
                // use further up the stack.
                QObject::connect(s, &QTcpSocket::disconnected, this, [this, s] {
                    --m_open;
                    s->deleteLater();
                });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }

    int connections = 0;
    int maxOpen = 0;
    // The highest number of requests that were read in full but not yet answered, summed over all
    // connections. It shows how many the client really had under way at once.
    int maxInFlight = 0;
    QList<QByteArray> requests; // request lines, "GET /cgi-bin/sendsms?... HTTP/1.1"

private:
    void onRead(QTcpSocket *s)
    {
        // Bytes are kept per socket, since a request may arrive in pieces and pieces from
        // different connections must not mix.
        QByteArray &buffer = m_buffers[s];
        buffer += s->readAll();
        // This returns before anything is added to requests, so a test can tell from an empty list
        // that no HTTP request was taken. disconnectFromHost() still sends what was written before
        // it closes.
        if (m_behaviour == Behaviour::PlainToTls) {
            s->write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
            s->disconnectFromHost();
            return;
        }
        // A request ends at its first blank line, and one read may hold several. For "GET /a
        // HTTP/1.1", "Host: x" and a blank line, end is 24: the first 15 bytes are stored as the
        // request line and 28 are removed, which leaves the next request at the front.
        for (qsizetype end; (end = buffer.indexOf("\r\n\r\n")) >= 0;) {
            requests << buffer.left(buffer.indexOf("\r\n"));
            buffer.remove(0, end + 4);
            ++m_inFlight;
            maxInFlight = qMax(maxInFlight, m_inFlight);
            // Even with a delay of 0 the answer is sent from the event loop, after this loop has
            // finished with the buffer. Using the socket as context drops the answer if the socket
            // is deleted first.
            QTimer::singleShot(m_delayMs, s, [this, s] {
                --m_inFlight;
                answer(s);
            });
        }
    }

    void answer(QTcpSocket *s)
    {
        switch (m_behaviour) {
        case Behaviour::Accept:
            // The length must match the body exactly: "0: " is 3 bytes and "Accepted for delivery"
            // 21, together 24. On a kept connection a wrong length would spoil the reading of the
            // next answer.
            s->write("HTTP/1.1 202 Accepted\r\nContent-Length: 24\r\nContent-type: text/html\r\n\r\n"
                     "0: Accepted for delivery");
            break;
        case Behaviour::AcceptChunked:
            // Chunk sizes are hexadecimal: 3 for "0: ", then 15, which is 21, for the rest. The
            // ";x=y" is a chunk extension that a reader has to skip, and the 0 chunk ends the
            // body. The joined text is the same as for Accept.
            s->write("HTTP/1.1 202 Accepted\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "3\r\n0: \r\n15;x=y\r\nAccepted for delivery\r\n0\r\n\r\n");
            break;
        case Behaviour::AcceptUntilClose:
            // Without a length or chunks only the close marks the end of the body, so here a
            // closed connection completes the answer, unlike in CloseInsideAnswer.
            s->write("HTTP/1.0 202 Accepted\r\n\r\n3: Queued for later delivery");
            s->disconnectFromHost();
            break;
        case Behaviour::AcceptAndClose:
            s->write("HTTP/1.1 202 Accepted\r\nConnection: close\r\nContent-Length: 24\r\n\r\n"
                     "0: Accepted for delivery");
            s->disconnectFromHost();
            break;
        case Behaviour::RefuseLogin:
            s->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 32\r\n\r\nAuthorization failed for sendsms");
            break;
        case Behaviour::CloseWithoutAnswer:
            // abort() drops the connection at once with nothing written, after the request has
            // been read and counted.
            s->abort();
            break;
        case Behaviour::CloseInsideAnswer:
            // Promises 24 bytes and sends 6, so the close comes 18 bytes too early. The client has
            // seen a 202 by then, but the test still expects the message to count as unconfirmed.
            s->write("HTTP/1.1 202 Accepted\r\nContent-Length: 24\r\n\r\n0: Acc");
            s->flush();
            s->disconnectFromHost();
            break;
        case Behaviour::Silent:
            break;
        case Behaviour::Garbage:
            // The blank line ends it as it would end a header block, so a reader has something
            // complete to judge rather than waiting for more.
            s->write("HELLO THERE\r\n\r\n");
            break;
        case Behaviour::PlainToTls:
            break;
        }
    }

    Behaviour m_behaviour;
    int m_delayMs;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_open = 0;
    int m_inFlight = 0;
};

// The password holds "+", "&", "=" and "%", which all mean something in a query string, so it only
// arrives intact if the client percent-encodes it. `parallel` is the number of requests allowed at
// once, which the tests check against maxInFlight.
sms::GatewaySettings settingsFor(const QString &base, int timeoutMs = 5000, int parallel = 4)
{
    sms::GatewaySettings s;
    s.base = QUrl(base);
    s.user = QStringLiteral("brenvik");
    s.password = QStringLiteral("Pw+&=%x9Q");
    s.parallel = parallel;
    s.timeoutMs = timeoutMs;
    return s;
}

QString localBase(quint16 port, const char *scheme = "http")
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port);
}

// A request line's query read the way Kannel reads it.
QHash<QString, QString> queryOf(const QByteArray &requestLine)
{
    QHash<QString, QString> out;
    // The target is the second word of the request line. It is split at "&" before any decoding,
    // so an encoded "%26" inside a value does not cut that value in two.
    const QByteArray target = requestLine.split(' ').value(1);
    for (const QByteArray &item : target.mid(target.indexOf('?') + 1).split('&')) {
        QByteArray value = item.mid(item.indexOf('=') + 1);
        // "+" has to become a space before the percent-decoding. "1%2B1+x" then gives "1+1 x"; in
        // the other order the decoded plus would turn into a space as well.
        value.replace('+', ' ');
        out.insert(QString::fromLatin1(item.left(item.indexOf('='))),
                   QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return out;
}

// The Arabic word is outside the GSM 7-bit alphabet, which is why the requests are expected to
// carry coding=2 (UCS-2). The signs before it would break the query if they were sent unencoded.
const QString kText = QStringLiteral(u"Brenvik 1+1=2 & 50% off; سلام");

TEST(GatewayClient, ManyNumbersTravelOverFewKeptConnections)
{
    // The 5 ms delay keeps each request open long enough for others to overlap with it. With
    // immediate answers the lower bound on maxInFlight below could fail by chance.
    FakeGateway gateway(Behaviour::Accept, 5);
    ClientThread client;
    client.configure(settingsFor(localBase(gateway.port())), QString());
    ASSERT_EQ(client.prepare(kText, pdu::MessageKind::Text), 0);
    constexpr int kNumbers = 200;
    QSet<QString> numbers;
    for (int i = 0; i < kNumbers; ++i) {
        // Even values give the national form and odd ones the international form: 0 becomes
        // 03001000000 and 1 becomes +923001000001. All 200 differ, and a "+" sent unencoded would
        // arrive as a space and not match.
        const QString number = (i % 2 ? QStringLiteral("+92300") : QStringLiteral("0300"))
                               + QString::number(1000000 + i);
        numbers.insert(number);
        client.submit(quint64(i), number);
    }
    ASSERT_TRUE(client.waitForResults(kNumbers, 30000));
    for (const Result &r : client.results()) {
        EXPECT_EQ(r.code, sms::SuccessNoReference);
        EXPECT_EQ(r.detail, QStringLiteral("0: Accepted for delivery"));
        EXPECT_EQ(r.times, 1);
    }
    // The count and the set comparison below work together. Were one number sent twice and another
    // lost, the count would still be 200 but the set of arrived numbers would be short.
    ASSERT_EQ(gateway.requests.size(), kNumbers);
    QSet<QString> arrived;
    for (const QByteArray &line : qAsConst(gateway.requests)) {
        const QHash<QString, QString> q = queryOf(line);
        arrived.insert(q.value(QStringLiteral("to")));
        EXPECT_EQ(q.value(QStringLiteral("text")), kText);
        EXPECT_EQ(q.value(QStringLiteral("password")), QStringLiteral("Pw+&=%x9Q"));
        EXPECT_EQ(q.value(QStringLiteral("coding")), QStringLiteral("2"));
    }
    EXPECT_EQ(arrived, numbers);
    // Kept alive: never more connections than requests at once allowed, and never more at once.
    EXPECT_LE(gateway.connections, 4);
    EXPECT_EQ(client.connectionsOpened(), gateway.connections);
    EXPECT_LE(gateway.maxInFlight, 4);
    // At least two at once shows that the requests really overlapped; a client that sent them one
    // by one would pass the upper limits too.
    EXPECT_GE(gateway.maxInFlight, 2);
}

struct ExchangeCase
{
    // Becomes part of the test's name, so it must be unique among the cases and hold only letters,
    // digits and underscores.
    const char *name;
    Behaviour behaviour;
    int code;
    const char *detailHas;
};

class Exchanges : public ::testing::TestWithParam<ExchangeCase>
{};

// Each request is written once, whatever happens to its connection: a second GET would be a second SMS.
TEST_P(Exchanges, EndOnceWithTheirCodeAndAreNeverSentAgain)
{
    const ExchangeCase &c = GetParam();
    FakeGateway gateway(c.behaviour);
    ClientThread client;
    // The 800 ms limit keeps the silent case short. With two requests allowed at once, the third
    // has to wait for one of the others to end, so it also tests that the client carries on after
    // a timeout or a lost connection.
    client.configure(settingsFor(localBase(gateway.port()), 800, 2), QString());
    ASSERT_EQ(client.prepare(QStringLiteral("hello"), pdu::MessageKind::Text), 0);
    for (quint64 tag = 1; tag <= 3; ++tag)
        client.submit(tag, QStringLiteral("92300000000") + QString::number(tag));
    ASSERT_TRUE(client.waitForResults(3, 20000));
    for (const Result &r : client.results()) {
        EXPECT_EQ(r.code, c.code) << r.detail.toStdString();
        EXPECT_TRUE(r.detail.contains(QString::fromUtf8(c.detailHas))) << r.detail.toStdString();
        EXPECT_EQ(r.times, 1);
    }
    // Three submissions must leave exactly three request lines, also where the connection broke
    // off. A client that tried again by itself would show up here as a fourth.
    EXPECT_EQ(gateway.requests.size(), 3);
}

// The cases fall into three groups. A complete 202 counts as success, whether its text begins with
// 0 or 3. A 403 is a definite refusal. Where the request was written but no usable answer came,
// the code is Unconfirmed, because the gateway may already have taken the message.
INSTANTIATE_TEST_SUITE_P(
    Gateways, Exchanges,
    ::testing::Values(ExchangeCase {"accepted", Behaviour::Accept, sms::SuccessNoReference,
                                    "0: Accepted for delivery"},
                      ExchangeCase {"chunked", Behaviour::AcceptChunked, sms::SuccessNoReference,
                                    "0: Accepted for delivery"},
                      ExchangeCase {"until_close", Behaviour::AcceptUntilClose, sms::SuccessNoReference,
                                    "3: Queued for later delivery"},
                      ExchangeCase {"closed_after_answer", Behaviour::AcceptAndClose, sms::SuccessNoReference,
                                    "0: Accepted for delivery"},
                      ExchangeCase {"refused_login", Behaviour::RefuseLogin, sms::GatewayAuthorisationFailed,
                                    "answered HTTP 403: Authorization failed for sendsms"},
                      ExchangeCase {"closed_without_answer", Behaviour::CloseWithoutAnswer, sms::Unconfirmed,
                                    "may have gone out"},
                      ExchangeCase {"closed_inside_answer", Behaviour::CloseInsideAnswer, sms::Unconfirmed,
                                    "may have gone out"},
                      ExchangeCase {"no_answer_in_time", Behaviour::Silent, sms::Unconfirmed,
                                    "no answer in the time allowed"},
                      ExchangeCase {"not_http", Behaviour::Garbage, sms::Unconfirmed, "not an HTTP answer"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GatewayClient, ConnectionRefusedSaysNothingWentOut)
{
    quint16 port = 0;
    {
        // The probe is closed at the end of this block, which leaves a port number that was free a
        // moment ago and has no listener, so connecting to it is refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    ClientThread client;
    client.configure(settingsFor(localBase(port)), QString());
    ASSERT_EQ(client.prepare(QStringLiteral("x"), pdu::MessageKind::Text), 0);
    client.submit(1, QStringLiteral("923001234567"));
    ASSERT_TRUE(client.waitForResults(1, 10000));
    const Result r = client.results().value(1);
    EXPECT_EQ(r.code, sms::PortOpenFailed);
    EXPECT_EQ(r.detail, QStringLiteral("Gateway 127.0.0.1:%1: connection refused").arg(port));
    // No connection was made, so no request can have been written, and the caller may send this
    // message again without risking a second SMS.
    EXPECT_FALSE(sms::mayHaveGoneOut(r.code));
}

TEST(GatewayClient, UnknownHostSaysNothingWentOut)
{
    ClientThread client;
    // RFC 6761: names under .invalid never resolve.
    client.configure(settingsFor(QStringLiteral("http://brenvik-gateway.invalid:13013")), QString());
    ASSERT_EQ(client.prepare(QStringLiteral("x"), pdu::MessageKind::Text), 0);
    client.submit(1, QStringLiteral("923001234567"));
    ASSERT_TRUE(client.waitForResults(1, 15000));
    const Result r = client.results().value(1);
    EXPECT_EQ(r.code, sms::PortNotFound);
    EXPECT_TRUE(r.detail.startsWith(QStringLiteral("Gateway brenvik-gateway.invalid:13013: host not found")))
        << r.detail.toStdString();
}

TEST(GatewayClient, TlsFailuresSayNothingWentOut)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";
    // A plain HTTP server where TLS is expected: the handshake fails.
    FakeGateway plain(Behaviour::PlainToTls);
    // One that takes the connection and never speaks: the handshake never ends.
    FakeGateway silent(Behaviour::Silent);
    ClientThread client;
    client.configure(settingsFor(localBase(plain.port(), "https"), 3000), QString());
    ASSERT_EQ(client.prepare(QStringLiteral("x"), pdu::MessageKind::Text), 0);
    client.submit(1, QStringLiteral("923001234567"));
    ASSERT_TRUE(client.waitForResults(1, 10000));
    // The same client is pointed at the second gateway only after the first result is in. Results
    // add up over both configurations, which is why the next wait is for 2 and each result is
    // looked up by its tag.
    client.configure(settingsFor(localBase(silent.port(), "https"), 500), QString());
    ASSERT_EQ(client.prepare(QStringLiteral("x"), pdu::MessageKind::Text), 0);
    client.submit(2, QStringLiteral("923001234567"));
    ASSERT_TRUE(client.waitForResults(2, 10000));

    const Result handshake = client.results().value(1);
    EXPECT_EQ(handshake.code, sms::PortOpenFailed) << handshake.detail.toStdString();
    EXPECT_TRUE(handshake.detail.contains(QStringLiteral("TLS failure"))) << handshake.detail.toStdString();
    const Result stalled = client.results().value(2);
    // A stall during the handshake is a Timeout, not the Unconfirmed of a silent gateway over
    // plain HTTP, because here the request had not yet been written.
    EXPECT_EQ(stalled.code, sms::Timeout) << stalled.detail.toStdString();
    EXPECT_TRUE(plain.requests.isEmpty());
    EXPECT_TRUE(silent.requests.isEmpty());
}

struct RefusalCase
{
    const char *name;
    QString text;
    pdu::MessageKind kind;
    // Left empty, the case uses the test's own FakeGateway, so a request that slipped through
    // would be seen there.
    QString base;
    QString recipient;
    // What prepare() returns, as against `code`, which the submitted number ends with. Text and
    // settings are judged in prepare(), the recipient only on submit, so a bad number has 0 here
    // and an error there.
    int prepareCode;
    int code;
};

class Refusals : public ::testing::TestWithParam<RefusalCase>
{};

// Refused before any request: the gateway never sees these.
TEST_P(Refusals, NeverReachTheGateway)
{
    const RefusalCase &c = GetParam();
    FakeGateway gateway(Behaviour::Accept);
    ClientThread client;
    client.configure(settingsFor(c.base.isEmpty() ? localBase(gateway.port()) : c.base), QString());
    // Some cases expect prepare() to fail, and the test goes on regardless: a number submitted
    // after that must still get a result, carrying the same code, so the caller isn't left
    // waiting.
    EXPECT_EQ(client.prepare(c.text, c.kind), c.prepareCode);
    client.submit(7, c.recipient);
    ASSERT_TRUE(client.waitForResults(1, 5000));
    const Result r = client.results().value(7);
    EXPECT_EQ(r.code, c.code);
    EXPECT_FALSE(r.detail.isEmpty());
    EXPECT_TRUE(gateway.requests.isEmpty());
    EXPECT_EQ(gateway.connections, 0);
}

// 161 letters are one more than a single 7-bit SMS holds. In a multipart message each UCS-2 part
// carries 67 characters, so 70 * 255 = 17850 characters need 267 parts, above the limit of 255.
// The "&smsc=other" recipient would add a parameter of its own to the query if it were pasted in
// unchecked.
INSTANTIATE_TEST_SUITE_P(
    Before, Refusals,
    ::testing::Values(
        RefusalCase {"text_too_long",
                     QString(161, QLatin1Char('a')),
                     pdu::MessageKind::Text,
                     {},
                     QStringLiteral("923001234567"),
                     sms::TextTooLong,
                     sms::TextTooLong},
        RefusalCase {"too_many_parts",
                     QString(70 * 255, QChar(0x0633)),
                     pdu::MessageKind::Multipart,
                     {},
                     QStringLiteral("923001234567"),
                     sms::TooManyParts,
                     sms::TooManyParts},
        RefusalCase {"number_with_a_parameter",
                     QStringLiteral("x"),
                     pdu::MessageKind::Text,
                     {},
                     QStringLiteral("923001234567&smsc=other"),
                     0,
                     sms::InvalidRecipient},
        RefusalCase {
            "no_number", QStringLiteral("x"), pdu::MessageKind::Text, {}, QString(), 0, sms::NoRecipient},
        RefusalCase {"not_http", QStringLiteral("x"), pdu::MessageKind::Text, QStringLiteral("file:///tmp/x"),
                     QStringLiteral("923001234567"), sms::GatewaySettingsInvalid,
                     sms::GatewaySettingsInvalid}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GatewayClient, LogShowsEveryExchangeAndNeverThePassword)
{
    FakeGateway accept(Behaviour::Accept);
    FakeGateway refuse(Behaviour::RefuseLogin);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("GsmLog.txt"));
    ClientThread client;
    const sms::GatewaySettings good = settingsFor(localBase(accept.port()));
    client.configure(good, log);
    ASSERT_EQ(client.prepare(QStringLiteral("hi"), pdu::MessageKind::Text), 0);
    client.submit(11, QStringLiteral("+923001234567"));
    ASSERT_TRUE(client.waitForResults(1, 10000));
    // Both configurations name the same log file, so the second must add to it: the checks below
    // look for the exchanges of tags 11 and 12 together.
    client.configure(settingsFor(localBase(refuse.port())), log);
    ASSERT_EQ(client.prepare(QStringLiteral("hi"), pdu::MessageKind::Text), 0);
    client.submit(12, QStringLiteral("+923001234568"));
    ASSERT_TRUE(client.waitForResults(2, 10000));
    EXPECT_TRUE(client.logProblem().isEmpty());

    const QByteArray text = testsupport::readAll(log);
    EXPECT_FALSE(text.contains(good.password.toUtf8()));
    EXPECT_FALSE(text.contains(QUrl::toPercentEncoding(good.password)));
    // The password's tail has only characters that percent-encoding leaves alone, so it would show
    // up in any form of the password, even a partly masked one.
    EXPECT_FALSE(text.contains("x9Q"));
    // One masked password for each of the two request lines. This also proves that the requests
    // were logged at all, without which the checks above would pass on an empty file.
    EXPECT_EQ(text.count("password=***"), 2);
    // In the modem log's format: time, direction, then the exchange tagged with its number.
    EXPECT_TRUE(text.contains(" --> [11] GET http://127.0.0.1:" + QByteArray::number(accept.port())
                              + "/cgi-bin/sendsms?username=brenvik&password=***&to=%2B923001234567&text=hi"));
    EXPECT_TRUE(text.contains(" <-- [11] HTTP 202 0: Accepted for delivery\n"));
    EXPECT_TRUE(text.contains(" <-- [12] HTTP 403 Authorization failed for sendsms\n"));
}

} // namespace
