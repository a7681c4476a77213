// The delivery report endpoint against requests shaped like Kannel's callbacks, written on raw sockets in
// the test process: what it takes, what it refuses, and that its answers carry nothing of a request.
#include "messaging/gateway/dlrserver.h"
#include "messaging/gateway/kannelrequest.h"
#include "tests/messaging/gateway/dlrsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using gwtest::Answer;
using gwtest::exchange;
using gwtest::exchangeOne;
using gwtest::get;
using gwtest::kannelFill;
using gwtest::Report;
using gwtest::serveUntil;
using gwtest::target;
using reception::DeliveryStatus;

// Each test gets a fresh DlrServer listening with default settings, and the reports it emits are
// gathered in one list. Tests ask the server for a callback template, which also issues the id in
// it, fill the template in as Kannel would, send it as a raw request, then compare the answer's
// status and body with what landed in `reports`. The two are checked separately because a 200 does
// not prove that a report was taken: an unknown id gets 200 as well.
class DlrServerTest : public ::testing::Test
{
protected:
    // Default settings here; a test that needs others calls start() again in its body.
    void SetUp() override { start({}); }

    // Calling this a second time replaces the running server, so ids, keys and port from the
    // earlier one no longer apply; take templates and port() afterwards.
    void start(const sms::DlrServerSettings &settings)
    {
        // The assignment destroys any earlier server before the new one begins to listen.
        server = std::make_unique<sms::DlrServer>();
        QString why;
        ASSERT_TRUE(server->listen(settings, &why)) << why.toStdString();
        // Hooked up before a test can send anything, so no report is missed. The list is not
        // cleared here.
        gwtest::collectReports(server.get(), &reports);
    }

    // Read from the listening server, since the tests do not fix a port themselves.
    quint16 port() const { return server->port(); }

    std::unique_ptr<sms::DlrServer> server;
    QList<Report> reports;
};

// --- What a report type means -----------------------------------------------------------------------------

struct TypeCase
{
    int type;
    bool known;
    // Compared only where `known` is true; the rows of unknown types leave it value-initialised.
    DeliveryStatus status;
};

void PrintTo(const TypeCase &c, std::ostream *os)
{
    *os << "type " << c.type;
}

class DlrTypes : public ::testing::TestWithParam<TypeCase>
{};

// statusForDlrType answers twice: its return value says whether the type exists, and the status
// comes through the pointer. For an unknown type just the return value is checked.
TEST_P(DlrTypes, EachTypeHasItsStatusAndOthersNone)
{
    const TypeCase &c = GetParam();
    DeliveryStatus status = DeliveryStatus::Pending;
    ASSERT_EQ(sms::statusForDlrType(c.type, &status), c.known);
    if (c.known) {
        EXPECT_EQ(status, c.status);
    }
}

// The known types are single bits. 3 (1+2) and 31 (all five bits) are valid as masks but not as
// the type of one report, so they are refused like 0, -1 and 32, the next bit up.
INSTANTIATE_TEST_SUITE_P(Kannel, DlrTypes,
                         ::testing::Values(TypeCase {1, true, DeliveryStatus::Delivered},
                                           TypeCase {2, true, DeliveryStatus::Failed},
                                           TypeCase {4, true, DeliveryStatus::Pending},
                                           TypeCase {8, true, DeliveryStatus::Pending},
                                           TypeCase {16, true, DeliveryStatus::Failed},
                                           TypeCase {0, false, {}}, TypeCase {3, false, {}},
                                           TypeCase {32, false, {}}, TypeCase {31, false, {}},
                                           TypeCase {-1, false, {}}));

// Reports can arrive out of order. Pending therefore gives way to a final status and does not
// replace one, while between two final statuses the later wins: Failed followed by Delivered ends
// as Delivered.
TEST(DlrStatus, AFinalStatusIsNotUndoneByALaterPendingOne)
{
    using S = DeliveryStatus;
    // current, report, after
    const struct
    {
        S current, report, after;
    } cases[] = {
        {S::Pending, S::Pending, S::Pending},    {S::Pending, S::Delivered, S::Delivered},
        {S::Pending, S::Failed, S::Failed},      {S::Delivered, S::Pending, S::Delivered},
        {S::Failed, S::Pending, S::Failed},      {S::Delivered, S::Failed, S::Failed},
        {S::Failed, S::Delivered, S::Delivered},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sms::laterStatus(c.current, c.report), c.after)
            << int(c.current) << " then " << int(c.report);
    // The mask is the sum of the five known types: 1 + 2 + 4 + 8 + 16 = 31.
    EXPECT_EQ(sms::kAllDlrTypes, 31);
}

// --- Callbacks Kannel makes -------------------------------------------------------------------------------

TEST_F(DlrServerTest, ListensOnTheLoopbackAndNamesItInTheTemplate)
{
    // With default settings the endpoint can be reached from this machine alone.
    EXPECT_EQ(server->address(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_NE(port(), 0);
    // The id, then its key: 128 bits in hex, of this endpoint alone.
    const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QStringLiteral("http://127\\.0\\.0\\.1:%1/dlr\\?id=run-1\\.7&key=[0-9a-f]{32}"
                       "&type=%d&status=%A&to=%p&ts=%T")
            .arg(port())));
    // The `%d`, `%A`, `%p` and `%T` must still stand in the template, because Kannel fills them in
    // when it calls back. The `arg()` above replaces just `%1`, the port, and leaves them in the
    // pattern as well.
    EXPECT_TRUE(shape.match(server->callbackUrl(QStringLiteral("run-1.7"))).hasMatch())
        << server->callbackUrl(QStringLiteral("run-1.7")).toStdString();
}

// One callback as Kannel would make it; `reply` and `to` are the plain values, encoded later by
// kannelFill.
struct CallbackCase
{
    const char *name;
    int type;
    QString reply; // Kannel's %A
    QString to;
};

void PrintTo(const CallbackCase &c, std::ostream *os)
{
    *os << c.name;
}

// Joins the server fixture with a parameter, so every row runs against its own server.
class DlrCallbacks : public DlrServerTest, public ::testing::WithParamInterface<CallbackCase>
{};

// The round trip is template, filled-in URL, request, report: whatever was encoded on the way must
// come out of the report exactly as it went in.
TEST_P(DlrCallbacks, EveryTypeIsReportedWithItsValuesDecoded)
{
    const CallbackCase &c = GetParam();
    // Our ids may hold anything: reserved characters, a '%' followed by hex digits, non-ASCII.
    const QList<QString> ids = {QStringLiteral("run 7/é&x=1+2"), QStringLiteral("%41%%d%T"),
                                QStringLiteral("42")};
    // The second id is the hard one: decoded once too often, its `%41` would turn into `A`, and if
    // its `%d` or `%T` were left open in the template, Kannel would fill them in.
    for (const QString &id : ids) {
        // The three ids share one server, so the list is emptied for the count of one below to
        // hold each time.
        reports.clear();
        const QString pattern = server->callbackUrl(id);
        // A fixed time in the past that differs by type, for example 1765000016 for type 16, so a
        // report stamped with the time of arrival would not match.
        const qint64 ts = 1765000000 + c.type;
        const Answer a = exchangeOne(port(), get(target(kannelFill(pattern, c.type, c.reply, c.to, ts))));
        EXPECT_EQ(a.status, 200) << id.toStdString();
        EXPECT_EQ(a.body, "OK");
        // Fatal, because first() below needs an element.
        ASSERT_EQ(reports.size(), 1) << id.toStdString();
        const Report &r = reports.first();
        EXPECT_EQ(r.id, id);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.statusText, c.reply);
        EXPECT_EQ(r.to, c.to);
        // The request carries whole seconds since the epoch, which are to be read as UTC.
        EXPECT_EQ(r.at, QDateTime::fromSecsSinceEpoch(ts, Qt::UTC));
    }
}

// The values are picked for what URL encoding can spoil: `+`, `%`, `&`, spaces, slashes and
// non-ASCII letters. Numbers come in several written forms and must be reported as sent, not
// normalised. The last row has an empty reply, which is still a full report.
INSTANTIATE_TEST_SUITE_P(
    Kannel, DlrCallbacks,
    ::testing::Values(
        CallbackCase {"delivered", 1,
                      QStringLiteral("id:1a2b sub:001 dlvrd:001 submit date:2612161210 done date:2612161211 "
                                     "stat:DELIVRD err:000 text:Hello + 50% & more"),
                      QStringLiteral("+923001234567")},
        CallbackCase {"failed", 2, QStringLiteral("stat:UNDELIV err:001"), QStringLiteral("923001234567")},
        CallbackCase {"buffered", 4, QStringLiteral("stat:ENROUTE"), QStringLiteral("00923001234567")},
        CallbackCase {"smsc_accepted", 8, QStringLiteral("ACK/"), QStringLiteral("03001234567")},
        CallbackCase {"smsc_rejected", 16, QStringLiteral("NACK/0x0000000b/Invalid Destination Address"),
                      QStringLiteral("+92 300 ÄΩ")},
        CallbackCase {"no_reply", 1, QString(), QStringLiteral("923001234567")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DlrServerTest, KannelsEmptyTimeIsTheTimeOfArrival)
{
    const QString pattern = server->callbackUrl(QStringLiteral("m1"));
    // One second of slack, so that an arrival time cut to whole seconds does not count as earlier
    // than the start of the test.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    // The time is the last parameter of the template, which is why cutting one character off the
    // end empties it and touches nothing else.
    QByteArray url = kannelFill(pattern, 8, QStringLiteral("ACK/"), QStringLiteral("1"), 0);
    url.chop(1); // "ts=0" becomes "ts="
    // An empty time is accepted, unlike one that is not a number, which the refusals below answer
    // with 400.
    ASSERT_EQ(exchangeOne(port(), get(target(url))).status, 200);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_GE(reports.first().at, before);
}

TEST_F(DlrServerTest, ReportsOnOneKeptAliveConnectionAreAllTaken)
{
    // smsbox keeps its connection: the size limit is per request, not per connection.
    const QString pattern = server->callbackUrl(QStringLiteral("multi"));
    // Twenty replies of 3000 characters make 60000 in all. A single request with 20000 characters
    // of padding is refused as too large further down, so a limit counted over the connection
    // would be hit here.
    const QString reply(3000, QLatin1Char('x'));
    QList<QByteArray> requests;
    // Types alternate between 8 and 1, and each request has its own second, so that the reports
    // can be told apart.
    for (int i = 0; i < 20; ++i)
        requests << get(
            target(kannelFill(pattern, i % 2 ? 1 : 8, reply, QStringLiteral("1"), 1765000000 + i)));
    // All twenty requests go through one call, in contrast to exchangeOne, and an answer is
    // expected for each.
    const QList<Answer> answers = exchange(port(), requests);
    ASSERT_EQ(answers.size(), 20);
    for (const Answer &a : answers)
        EXPECT_EQ(a.status, 200);
    ASSERT_EQ(reports.size(), 20);
    // The last request has i = 19, hence 1765000019: the reports come in the order of the
    // requests.
    EXPECT_EQ(reports.last().at, QDateTime::fromSecsSinceEpoch(1765000019, Qt::UTC));
}

// --- What is refused ----------------------------------------------------------------------------------------

struct RefusalCase
{
    const char *name;
    QByteArray request; // "{id}" stands for the issued id, percent-encoded
    // 200 for an unknown id, 400 for a bad parameter, 404 for another path, 405 for another
    // method, 413 for too many bytes.
    int status;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class DlrRefusals : public DlrServerTest, public ::testing::WithParamInterface<RefusalCase>
{};

// Each row sends one request that must leave no report, then a good one to show that the refusal
// did not harm the server.
TEST_P(DlrRefusals, NothingIsReportedAndNothingOfTheRequestComesBack)
{
    const RefusalCase &c = GetParam();
    // Called for its effect as much as its result: it issues the id, so `{id}` in a row names one
    // the server knows. The id itself contains angle brackets and is one of the strings looked for
    // in the answer.
    ASSERT_FALSE(server->callbackUrl(QStringLiteral("issued<1>")).isEmpty());
    QByteArray request = c.request;
    // The id goes in as `issued%3C1%3E`. Rows without the placeholder are left as they are.
    request.replace("{id}", QUrl::toPercentEncoding(QStringLiteral("issued<1>")));
    const Answer a = exchangeOne(port(), request);
    EXPECT_EQ(a.status, c.status);
    // Checked before the good request is sent, as that one adds a report of its own.
    EXPECT_TRUE(reports.isEmpty());
    // Every request carries a marker; an answer echoing any of the request would carry it too.
    for (const QByteArray &echo :
         {QByteArray("<script>"), QByteArray("%3Cscript"), QByteArray("issued"), QByteArray("script")})
        EXPECT_FALSE(a.body.contains(echo)) << a.body.toStdString();
    // The server is still there for a good report after it.
    const QByteArray good = kannelFill(server->callbackUrl(QStringLiteral("after")), 1, QString(),
                                       QStringLiteral("1"), 1);
    EXPECT_EQ(exchangeOne(port(), get(target(good))).status, 200);
    // Exactly one report, the good one; a late report from the refused request would make it two.
    EXPECT_EQ(reports.size(), 1);
}

// Most rows spoil one thing in a request that otherwise has the usual parameters.
// `id_never_issued_but_close` decodes to `issued<2>`, one character away from the issued id.
// `type_twice` is refused although both values are valid, so neither is picked. The out-of-range
// time still fits a signed 64-bit integer, so a 64-bit parse alone would not turn it away. The
// size limit is tried once in the request line and once in the body.
INSTANTIATE_TEST_SUITE_P(
    Requests, DlrRefusals,
    ::testing::Values(
        // An id not ours is answered as one of ours is, so that answers tell nothing about ids.
        RefusalCase {"unknown_id", get("/dlr?id=%3Cscript%3E&type=1&status=&to=1&ts=1"), 200},
        RefusalCase {"id_never_issued_but_close", get("/dlr?id=issued%3C2%3E&type=1&to=1&ts=1&x=<script>"),
                     200},
        RefusalCase {"no_id", get("/dlr?type=1&status=<script>&to=1&ts=1"), 400},
        RefusalCase {"no_type", get("/dlr?id={id}&status=<script>&to=1&ts=1"), 400},
        RefusalCase {"empty_type", get("/dlr?id={id}&type=&status=<script>&to=1&ts=1"), 400},
        RefusalCase {"type_not_a_number", get("/dlr?id={id}&type=1x&status=<script>&to=1&ts=1"), 400},
        RefusalCase {"type_negative", get("/dlr?id={id}&type=-1&status=<script>&to=1&ts=1"), 400},
        RefusalCase {"type_no_kannel_type", get("/dlr?id={id}&type=3&status=<script>&to=1&ts=1"), 400},
        RefusalCase {"type_unfilled", get("/dlr?id={id}&type=%d&status=<script>&to=1&ts=1"), 400},
        RefusalCase {"type_twice", get("/dlr?id={id}&type=2&type=1&status=<script>&to=1&ts=1"), 400},
        RefusalCase {"time_not_a_number", get("/dlr?id={id}&type=1&status=<script>&to=1&ts=yesterday"), 400},
        RefusalCase {"time_out_of_range",
                     get("/dlr?id={id}&type=1&status=<script>&to=1&ts=999999999999999999"), 400},
        RefusalCase {"wrong_path", get("/dlrs?id={id}&type=1&status=<script>&to=1&ts=1"), 404},
        RefusalCase {"path_below", get("/dlr/<script>?id={id}&type=1&to=1&ts=1"), 404},
        RefusalCase {"root", get("/?id={id}&type=1&status=<script>"), 404},
        RefusalCase {"post",
                     "POST /dlr?id={id}&type=1&status=<script>&to=1&ts=1 HTTP/1.1\r\nHost: x\r\n"
                     "Content-Length: 8\r\n\r\n<script>",
                     405},
        RefusalCase {"too_large",
                     "GET /dlr?id={id}&type=1&status=<script>" + QByteArray(20000, 'a')
                         + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                     413},
        RefusalCase {
            "too_large_body",
            "GET /dlr?id={id}&type=1&to=1&ts=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40000\r\n\r\n"
                + QByteArray(40000, 'b') + "<script>",
            413}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DlrServerTest, OnlyTheMostRecentIdsAreRemembered)
{
    sms::DlrServerSettings settings;
    // One fewer than the ids issued below, so that exactly one has to be forgotten.
    settings.maxIssuedIds = 3;
    // Replaces the server that SetUp started; the templates below come from the new one.
    start(settings);
    QList<QString> patterns;
    for (const char *id : {"a", "b", "c", "d"})
        patterns << server->callbackUrl(QString::fromLatin1(id));
    // Issuing one again does not make it count twice.
    server->callbackUrl(QStringLiteral("d"));
    // Issued were a, b, c, d and d again. With room for three, a is dropped and b, c, d remain;
    // had the second d counted, b would be gone too.
    EXPECT_EQ(server->issuedCount(), 3);
    // The forgotten one is answered alike, and not taken.
    const int expected[] = {200, 200, 200, 200};
    // The template for `a` is still complete, with id and key, so it fails just because the server
    // has forgotten the id.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(
            exchangeOne(port(), get(target(kannelFill(patterns[i], 1, {}, QStringLiteral("1"), 1)))).status,
            expected[i])
            << i;
    // Four answers of 200 but three reports: the difference shows in the reports, not in the
    // answers.
    ASSERT_EQ(reports.size(), 3);
    EXPECT_EQ(reports.first().id, QStringLiteral("b"));
}

// Callers must be ready for an empty template: it is how callbackUrl says that it issued nothing.
TEST_F(DlrServerTest, NoTemplateForAnEmptyOrOverlongId)
{
    EXPECT_TRUE(server->callbackUrl(QString()).isEmpty());
    // The limit is 256 characters, inclusive: 257 is refused and 256 is taken.
    EXPECT_TRUE(server->callbackUrl(QString(257, QLatin1Char('x'))).isEmpty());
    EXPECT_FALSE(server->callbackUrl(QString(256, QLatin1Char('x'))).isEmpty());
    // A server that does not listen has no port to put in a URL, so it gives no template and does
    // not count the id.
    sms::DlrServer idle;
    EXPECT_TRUE(idle.callbackUrl(QStringLiteral("x")).isEmpty());
    EXPECT_EQ(idle.issuedCount(), 0);
}

TEST_F(DlrServerTest, APortInUseIsRefusedWithTheReason)
{
    sms::DlrServerSettings settings;
    // The port held by the fixture's own server, so the clash is certain without relying on a
    // fixed number.
    settings.port = port();
    sms::DlrServer second;
    QString why;
    EXPECT_FALSE(second.listen(settings, &why));
    // The reason has to name the port, since that is what a user would have to change.
    EXPECT_TRUE(why.contains(QString::number(port()))) << why.toStdString();
    EXPECT_FALSE(second.isListening());
}

// The host is pasted into a URL, so anything that could end the host part must be refused by
// listen(). With `evil.example/x?id=1#`, for instance, the port and path that follow would become
// a mere fragment.
TEST(DlrServerSettings, TheCallbackHostIsAHostOnly)
{
    const struct
    {
        QString host;
        bool taken;
        // An IPv6 address needs brackets in a URL, or its colons could not be told from the one
        // before the port.
        QString base;
    } cases[] = {
        {QStringLiteral("gw-reports.example"), true, QStringLiteral("http://gw-reports.example:")},
        {QStringLiteral("10.1.2.3"), true, QStringLiteral("http://10.1.2.3:")},
        {QStringLiteral("::1"), true, QStringLiteral("http://[::1]:")},
        {QStringLiteral("evil.example/x?id=1#"), false, {}},
        {QStringLiteral("a b"), false, {}},
        {QStringLiteral("user@host"), false, {}},
    };
    for (const auto &c : cases) {
        sms::DlrServerSettings settings;
        settings.callbackHost = c.host;
        sms::DlrServer server;
        QString why;
        // Fatal, because callbackUrl below gives a usable template only if listen() succeeded.
        ASSERT_EQ(server.listen(settings, &why), c.taken) << c.host.toStdString();
        if (c.taken) {
            EXPECT_TRUE(
                server.callbackUrl(QStringLiteral("x"))
                    .startsWith(c.base + QString::number(server.port()) + QStringLiteral("/dlr?id=x&")))
                << server.callbackUrl(QStringLiteral("x")).toStdString();
        } else {
            // A refusal must come with a reason to show.
            EXPECT_FALSE(why.isEmpty());
        }
    }
}

// --- The template in the send request ----------------------------------------------------------------------

TEST_F(DlrServerTest, TheTemplatePassesTheGatewaySettingsCheckAndTravelsWhole)
{
    sms::GatewaySettings s;
    s.base = QUrl(QStringLiteral("http://127.0.0.1:13013"));
    s.user = QStringLiteral("u");
    s.dlrMask = sms::kAllDlrTypes;
    // The run's template. It differs from the per-message one below, so the test can tell which of
    // them was sent.
    s.dlrUrl = server->callbackUrl(QStringLiteral("run 1/é"));
    // An empty string means no problem: the endpoint's own template must pass the check, with its
    // encoded id and Kannel's escapes in it.
    EXPECT_EQ(sms::settingsProblem(s), QString());
    // A per-message template in place of the run's.
    const QString own = server->callbackUrl(QStringLiteral("msg%41"));
    const sms::GatewayMessage m = sms::analyseForGateway(QStringLiteral("x"), pdu::MessageKind::Text, true);
    // The last argument takes precedence over `s.dlrUrl`.
    const QUrl url = sms::sendUrl(s, m, QStringLiteral("923001234567"), own);
    QString dlrUrl, mask;
    // The template has its own `&` and `=`, encoded while it travels as one value. The query is
    // therefore split first and decoded afterwards; the other way round it would fall apart into
    // extra parameters.
    for (const QString &item : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'))) {
        const QString key = item.section(QLatin1Char('='), 0, 0);
        // Decoded exactly once, as the receiver would do, so the escapes inside the template must
        // survive.
        const QByteArray value = QByteArray::fromPercentEncoding(
            item.section(QLatin1Char('='), 1).toLatin1());
        if (key == QLatin1String("dlr-url"))
            dlrUrl = QString::fromUtf8(value);
        else if (key == QLatin1String("dlr-mask"))
            mask = QString::fromUtf8(value);
    }
    // Compared as a whole: nothing cut off at an `&`, and no escape resolved too early.
    EXPECT_EQ(dlrUrl, own);
    EXPECT_EQ(mask, QStringLiteral("31"));
    // Kannel's escapes that fill nothing in stay a problem.
    s.dlrUrl = QStringLiteral("http://127.0.0.1:1/dlr?id=%1z&type=%d");
    EXPECT_NE(sms::settingsProblem(s), QString());
}

} // namespace
