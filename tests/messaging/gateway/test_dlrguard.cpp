// What keeps the delivery report endpoint from being fooled or held: each id's key, the same answer for
// every id, the time a request may take, the connections one client may hold, and the address a gateway
// elsewhere is given.
#include "messaging/gateway/dlrserver.h"
#include "tests/messaging/gateway/dlrsupport.h"

#include <QNetworkInterface>
#include <QSet>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using gwtest::Answer;
using gwtest::exchangeOne;
using gwtest::get;
using gwtest::kannelFill;
using gwtest::Report;
using gwtest::serveUntil;
using gwtest::target;

// The value of `key` in a callback template.
QString keyOf(const QString &pattern)
{
    return QUrlQuery(QUrl(pattern).query()).queryItemValue(QStringLiteral("key"));
}

// A socket to the endpoint from `source` (any address of the loopback's 127/8 is this machine).
std::unique_ptr<QTcpSocket> connectFrom(const QHostAddress &source, const QHostAddress &server, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!source.isNull() && !socket->bind(source))
        return nullptr;
    socket->connectToHost(server, port);
    if (!serveUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 5000))
        return nullptr;
    return socket;
}

// One request on a new connection from `source`; the answer's status, 0 when none came.
int statusFrom(const QHostAddress &source, const QHostAddress &server, quint16 port,
               const QByteArray &request)
{
    const std::unique_ptr<QTcpSocket> socket = connectFrom(source, server, port);
    if (!socket)
        return 0;
    socket->write(request);
    QByteArray data;
    Answer answer;
    serveUntil([&] {
        data += socket->readAll();
        return gwtest::takeAnswer(data, &answer) || socket->state() == QAbstractSocket::UnconnectedState;
    });
    return answer.status;
}

class DlrGuard : public ::testing::Test
{
protected:
    void start(const sms::DlrServerSettings &settings = {})
    {
        server = std::make_unique<sms::DlrServer>();
        QString why;
        ASSERT_TRUE(server->listen(settings, &why)) << why.toStdString();
        gwtest::collectReports(server.get(), &reports);
    }

    QByteArray report(const QString &pattern) const
    {
        return get(target(kannelFill(pattern, 1, QStringLiteral("stat:DELIVRD"), QStringLiteral("1"), 1)));
    }

    std::unique_ptr<sms::DlrServer> server;
    QList<Report> reports;
};

TEST_F(DlrGuard, AReportWithoutItsKeyIsAnsweredAlikeAndNotTaken)
{
    start();
    const QString pattern = server->callbackUrl(QStringLiteral("1001"));
    const QString key = keyOf(pattern);
    ASSERT_EQ(key.size(), 32) << pattern.toStdString();
    server->callbackUrl(QStringLiteral("1002"));
    sms::DlrServer other;
    ASSERT_TRUE(other.listen({}, nullptr));
    const QString otherKey = keyOf(other.callbackUrl(QStringLiteral("1001")));

    QString flipped = key;
    flipped[0] = flipped.at(0) == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    const struct
    {
        const char *name;
        QString id, key;
    } forged[] = {
        {"no_key", QStringLiteral("1001"), QString()},
        {"one_digit_off", QStringLiteral("1001"), flipped},
        {"another_endpoints_key", QStringLiteral("1001"), otherKey},
        {"key_of_another_id", QStringLiteral("1002"), key},
        {"key_cut_short", QStringLiteral("1001"), key.left(16)},
        {"never_issued", QStringLiteral("1003"), key},
    };
    const Answer genuine = exchangeOne(server->port(), report(pattern));
    ASSERT_EQ(reports.size(), 1);
    reports.clear();
    for (const auto &f : forged) {
        QString url = QStringLiteral("http://127.0.0.1/dlr?id=%1").arg(f.id);
        if (!f.key.isNull())
            url += QStringLiteral("&key=") + f.key;
        url += QStringLiteral("&type=%d&status=%A&to=%p&ts=%T");
        const Answer a = exchangeOne(server->port(), report(url));
        EXPECT_EQ(a.status, genuine.status) << f.name;
        EXPECT_EQ(a.body, genuine.body) << f.name;
    }
    EXPECT_TRUE(reports.isEmpty());
    // The genuine one is still taken after them.
    exchangeOne(server->port(), report(pattern));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first().id, QStringLiteral("1001"));
}

TEST_F(DlrGuard, KeysDifferFromIdToIdAndFromEndpointToEndpoint)
{
    start();
    sms::DlrServer other;
    ASSERT_TRUE(other.listen({}, nullptr));
    QSet<QString> keys;
    for (int id = 1; id <= 1000; ++id) {
        keys.insert(keyOf(server->callbackUrl(QString::number(id))));
        keys.insert(keyOf(other.callbackUrl(QString::number(id))));
    }
    EXPECT_EQ(keys.size(), 2000);
    // Issuing an id again gives the same template: a number's report address does not move.
    EXPECT_EQ(server->callbackUrl(QStringLiteral("7")), server->callbackUrl(QStringLiteral("7")));
}

TEST_F(DlrGuard, ARequestTrickledInAndAnIdleConnectionAreClosed)
{
    sms::DlrServerSettings settings;
    settings.requestDeadlineMs = 500;
    settings.idleCloseMs = 2000;
    start(settings);
    const QHostAddress loopback(QHostAddress::LocalHost);
    const std::unique_ptr<QTcpSocket> trickle = connectFrom({}, loopback, server->port());
    const std::unique_ptr<QTcpSocket> silent = connectFrom({}, loopback, server->port());
    ASSERT_TRUE(trickle && silent);
    trickle->write("GET /dlr?id=1&type=1 HTTP/1.1\r\n");
    // A header line well within the idle time each round, as a client holding the slot would send.
    int lines = 0;
    const bool closed = serveUntil(
        [&] {
            if (trickle->state() == QAbstractSocket::UnconnectedState)
                return true;
            if (++lines % 20 == 0)
                trickle->write("X-Hold: 1\r\n");
            return false;
        },
        10000);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(serveUntil([&] { return silent->state() == QAbstractSocket::UnconnectedState; }, 10000));
    // Others are served as before.
    EXPECT_EQ(exchangeOne(server->port(), report(server->callbackUrl(QStringLiteral("x")))).status, 200);
    EXPECT_EQ(reports.size(), 1);
}

TEST_F(DlrGuard, OneClientCannotTakeEveryConnection)
{
    // Smaller than the defaults, in the same proportion.
    sms::DlrServerSettings settings;
    settings.maxConnections = 64;
    settings.maxConnectionsPerClient = 16;
    start(settings);
    const QHostAddress loopback(QHostAddress::LocalHost);
    // As many held connections as the endpoint takes in all, each with a request begun.
    const int total = settings.maxConnections;
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < total; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(loopback, server->port());
        // Written once connected: a request begun and never finished.
        held.back()->write("GET /dlr?id=1 HTTP/1.1\r\n");
    }
    const auto count = [&](QAbstractSocket::SocketState state) {
        int n = 0;
        for (const auto &s : held)
            n += s->state() == state ? 1 : 0;
        return n;
    };
    const int perClient = settings.maxConnectionsPerClient;
    serveUntil([&] { return count(QAbstractSocket::UnconnectedState) >= total - perClient; }, 10000);
    EXPECT_EQ(count(QAbstractSocket::ConnectedState), perClient);
    // Another address of this machine is another client: the gateway is still heard.
    const QString pattern = server->callbackUrl(QStringLiteral("still-heard"));
    EXPECT_EQ(
        statusFrom(QHostAddress(QStringLiteral("127.0.0.2")), loopback, server->port(), report(pattern)),
        200);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first().id, QStringLiteral("still-heard"));
}

// --- Where the endpoint listens and what the gateway is told --------------------------------------------

TEST(DlrAddress, ListenAddressesAreNumericWithIPv6InBrackets)
{
    const struct
    {
        QString text;
        bool taken;
        QHostAddress address;
        quint16 port;
    } cases[] = {
        {QStringLiteral("127.0.0.1:8080"), true, QHostAddress(QHostAddress::LocalHost), 8080},
        {QStringLiteral("0.0.0.0:0"), true, QHostAddress(QHostAddress::AnyIPv4), 0},
        {QStringLiteral("[::]:9000"), true, QHostAddress(QHostAddress::AnyIPv6), 9000},
        {QStringLiteral("[::1]:65535"), true, QHostAddress(QHostAddress::LocalHostIPv6), 65535},
        {QStringLiteral("[2001:db8::5]:80"), true, QHostAddress(QStringLiteral("2001:db8::5")), 80},
        {QStringLiteral("::1:80"), false, {}, 0},
        {QStringLiteral("[127.0.0.1]:80"), false, {}, 0},
        {QStringLiteral("127.0.0.1:65536"), false, {}, 0},
        {QStringLiteral("127.0.0.1:-1"), false, {}, 0},
        {QStringLiteral("127.0.0.1:"), false, {}, 0},
        {QStringLiteral("localhost:80"), false, {}, 0},
        {QStringLiteral(":80"), false, {}, 0},
        {QStringLiteral("[fe80::1%eth0]:80"), false, {}, 0},
    };
    for (const auto &c : cases) {
        QHostAddress address;
        quint16 port = 1;
        ASSERT_EQ(sms::parseListenAddress(c.text, &address, &port), c.taken) << c.text.toStdString();
        if (c.taken) {
            EXPECT_EQ(address, c.address) << c.text.toStdString();
            EXPECT_EQ(port, c.port) << c.text.toStdString();
        }
    }
}

TEST(DlrAddress, EveryAddressIsAdvertisedAsOneOtherMachinesReach)
{
    if (sms::reachableAddress(QHostAddress(QHostAddress::Any)).isNull())
        GTEST_SKIP() << "this machine has no network address besides the loopback";
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    for (const QHostAddress &any : {QHostAddress(QHostAddress::Any), QHostAddress(QHostAddress::AnyIPv4)}) {
        sms::DlrServerSettings settings;
        settings.address = any;
        sms::DlrServer server;
        ASSERT_TRUE(server.listen(settings, nullptr));
        const QHostAddress shown(QUrl(server.callbackUrl(QStringLiteral("x"))).host());
        EXPECT_FALSE(shown.isLoopback()) << shown.toString().toStdString();
        EXPECT_TRUE(own.contains(shown)) << shown.toString().toStdString();
        EXPECT_EQ(shown.protocol(), QAbstractSocket::IPv4Protocol);
    }
}

TEST(DlrAddress, TheOperatorsReportUrlWins)
{
    const struct
    {
        QString url;
        bool taken;
        QString base;
    } cases[] = {
        {QStringLiteral("http://reports.example:8443"), true,
         QStringLiteral("http://reports.example:8443/dlr?id=x&key=")},
        {QStringLiteral("https://10.9.8.7/"), true, QStringLiteral("https://10.9.8.7/dlr?id=x&key=")},
        {QStringLiteral("http://[2001:db8::7]:81"), true,
         QStringLiteral("http://[2001:db8::7]:81/dlr?id=x&key=")},
        {QStringLiteral("ftp://reports.example"), false, {}},
        {QStringLiteral("http://reports.example/dlr?id=1"), false, {}},
        {QStringLiteral("http://user@reports.example"), false, {}},
        {QStringLiteral("http://reports.example/other"), false, {}},
        {QStringLiteral("reports.example:80"), false, {}},
    };
    for (const auto &c : cases) {
        sms::DlrServerSettings settings;
        settings.address = QHostAddress(QHostAddress::Any);
        settings.callbackBase = QUrl(c.url, QUrl::StrictMode);
        sms::DlrServer server;
        QString why;
        ASSERT_EQ(server.listen(settings, &why), c.taken) << c.url.toStdString();
        if (c.taken) {
            EXPECT_TRUE(server.callbackUrl(QStringLiteral("x")).startsWith(c.base))
                << server.callbackUrl(QStringLiteral("x")).toStdString();
        } else {
            EXPECT_FALSE(why.isEmpty());
        }
    }
}

TEST_F(DlrGuard, AnIPv6EndpointTakesReports)
{
    const QHostAddress v6(QHostAddress::LocalHostIPv6);
    QTcpSocket probe;
    if (!probe.bind(v6))
        GTEST_SKIP() << "no IPv6 loopback here";
    probe.abort();
    sms::DlrServerSettings settings;
    settings.address = v6;
    start(settings);
    const QString pattern = server->callbackUrl(QStringLiteral("six"));
    EXPECT_TRUE(pattern.startsWith(QStringLiteral("http://[::1]:%1/dlr?id=six&key=").arg(server->port())))
        << pattern.toStdString();
    EXPECT_EQ(statusFrom({}, v6, server->port(), report(pattern)), 200);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first().id, QStringLiteral("six"));
}

} // namespace
