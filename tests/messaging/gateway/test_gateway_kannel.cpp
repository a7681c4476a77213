// GatewayClient against a real Kannel (bearerbox, smsbox, fakesmsc as the SMS centre): what reaches the
// SMS centre, and what the caller is told when parts of Kannel are down, paused or killed.
// Skipped where Kannel is not installed.
#include "tests/messaging/gateway/clientthread.h"
#include "tests/support/files.h"
#include "tests/support/kannelfixture.h"

#include "messaging/modem/smserrors.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using gwtest::ClientThread;
using gwtest::Result;
using testsupport::KannelFixture;
using testsupport::SmscMessage;

// The upper limit for every wait, in milliseconds. It is a deadline and not a delay, so it can be
// generous without slowing a good run.
constexpr int kWaitMs = 60000;

// Valid credentials for the fixture's Kannel. Tests change the timeout or the number of parallel
// requests where the outcome depends on them.
sms::GatewaySettings settingsFor(const KannelFixture &kannel, int timeoutMs = 30000, int parallel = 8)
{
    sms::GatewaySettings s;
    s.base = kannel.base();
    s.user = QString::fromLatin1(KannelFixture::kUser);
    s.password = QString::fromLatin1(KannelFixture::kPassword);
    s.timeoutMs = timeoutMs;
    s.parallel = parallel;
    return s;
}

// "+923001000000"-like numbers of one series, every other one in international form.
QString number(int series, int i)
{
    // The index is padded to six digits: number(7, 3) is `+92307000003` and number(7, 4) is
    // `92307000004`. Recipients are later looked up by this same string, with or without the plus.
    return (i % 2 ? QStringLiteral("+9230") : QStringLiteral("9230")) + QString::number(series)
           + QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0'));
}

// Keeps every message in a list per recipient, so that a number served twice shows as a list of
// two instead of being overwritten.
QHash<QString, QList<SmscMessage>> byRecipient(const QList<SmscMessage> &messages)
{
    QHash<QString, QList<SmscMessage>> out;
    for (const SmscMessage &m : messages)
        out[m.to].append(m);
    return out;
}

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in, which has to be the test itself. The do/while makes it a single statement.
#define START_KANNEL(kannel)                                                                                 \
    do {                                                                                                     \
        const QString missing = KannelFixture::missingPrograms();                                            \
        if (!missing.isEmpty())                                                                              \
            GTEST_SKIP() << missing.toStdString();                                                           \
        QString why;                                                                                         \
        ASSERT_TRUE((kannel).start(&why)) << why.toStdString();                                              \
    } while (false)

// --- Messages that go through: one Kannel for all of them ---------------------------------------------

struct DeliveryCase
{
    const char *name;
    QString text;
    pdu::MessageKind kind;
    int numbers;
    int series; // keeps the rows' numbers apart in the one SMS centre
    // What the SMS centre should see: 0 for the texts in the GSM alphabet, 2 for the Urdu ones.
    int coding;
    // The message class: 0 for flash, -1 where none is set.
    int mclass;
};

// Starting Kannel is slow, so the tests of a suite share one. The SMS centre's list of messages
// therefore keeps growing from test to test, and each test has to count from where it began and
// use a number series of its own.
class KannelDelivery : public ::testing::TestWithParam<DeliveryCase>
{
public:
    static void SetUpTestSuite()
    {
        // Nothing to start; SetUp looks again and skips each test.
        if (!KannelFixture::missingPrograms().isEmpty())
            return;
        s_kannel = std::make_unique<KannelFixture>();
        QString why;
        // Only noted here and reported by SetUp, so that every test fails with the reason instead
        // of running against a Kannel that is not up.
        if (!s_kannel->start(&why))
            s_startProblem = why;
    }
    // Ends Kannel with the suite and not at program exit, when static objects are destroyed.
    static void TearDownTestSuite() { s_kannel.reset(); }

protected:
    void SetUp() override
    {
        const QString missing = KannelFixture::missingPrograms();
        // Skipping in SetUp keeps the test body from running, which would dereference a null
        // s_kannel.
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(s_startProblem.isEmpty()) << s_startProblem.toStdString();
    }

    // Static, because GoogleTest makes a new fixture object for every test while Kannel has to
    // outlive them.
    static std::unique_ptr<KannelFixture> s_kannel;
    static QString s_startProblem;
};

std::unique_ptr<KannelFixture> KannelDelivery::s_kannel;
QString KannelDelivery::s_startProblem;

// Follows one text to many numbers and checks both ends: what the client reports for each
// submission, and what the SMS centre received for each number.
TEST_P(KannelDelivery, EveryNumberGetsTheTextExactlyOnce)
{
    const DeliveryCase &c = GetParam();
    KannelFixture &kannel = *s_kannel;
    // Messages of earlier rows are still in the list. If the first row left 1000 there, the next
    // row of 1000 waits for 2000.
    const int before = int(kannel.received().size());
    ClientThread client;
    client.configure(settingsFor(kannel), QString());
    // The text is prepared once and then used for every submit() that follows.
    ASSERT_EQ(client.prepare(c.text, c.kind), 0);
    // Kannel splits the text itself: into as many parts as the modem path would.
    const int parts = sms::analyseForGateway(c.text, c.kind, false).maxMessages;
    // Guards the table itself: a multipart row has to need more than one part, and any other row
    // just one.
    EXPECT_EQ(parts > 1, c.kind == pdu::MessageKind::Multipart);
    for (int i = 0; i < c.numbers; ++i)
        client.submit(quint64(i), number(c.series, i));
    ASSERT_TRUE(client.waitForResults(c.numbers, kWaitMs));
    for (const Result &r : client.results()) {
        // Kannel's acceptance carries no message reference, hence this code for success.
        ASSERT_EQ(r.code, sms::SuccessNoReference) << r.detail.toStdString();
        EXPECT_EQ(r.detail, QStringLiteral("0: Accepted for delivery"));
        // One result per submission, even if a request were retried or answered late.
        EXPECT_EQ(r.times, 1);
    }
    // Accepted is not yet arrived: Kannel answers the client before the SMS centre has the
    // message, so this needs a wait of its own.
    ASSERT_TRUE(kannel.waitForReceived(before + c.numbers, kWaitMs));

    const QHash<QString, QList<SmscMessage>> got = byRecipient(kannel.received());
    for (int i = 0; i < c.numbers; ++i) {
        const QList<SmscMessage> messages = got.value(number(c.series, i));
        // A number without a message gives an empty list here, so both a lost message and a
        // doubled one fail, and first() below has an element.
        ASSERT_EQ(messages.size(), 1) << number(c.series, i).toStdString();
        const SmscMessage &m = messages.first();
        EXPECT_EQ(m.text, c.text) << m.to.toStdString();
        EXPECT_EQ(m.from, QString::fromLatin1(KannelFixture::kSender));
        EXPECT_EQ(m.coding, c.coding);
        EXPECT_EQ(m.mclass, c.mclass);
        // The parts counted at the SMS centre must match the client's own forecast.
        EXPECT_EQ(m.parts, parts);
    }
}

// All of it is in the GSM alphabet, including characters from its extension table such as `{`,
// `[`, `~`, `€` and `^`, so coding 0 is expected. `+`, `=`, `&` and `%` also have a meaning in a
// URL and would be lost by careless encoding.
const QString kGsm = QStringLiteral(
    "Brenvik: 1+1=2 & 50% off {today} [ok] ~5€ @home ^|\\ ÄÖÑÜ§¿ äöñüà ΔΦΓΛΩ");
// The Urdu letters are outside the GSM alphabet, so the whole text has to go as coding 2.
const QString kUrdu = QStringLiteral(u"آپ کا پیغام: سلام دنیا! + & = ۱۲۳");
const QString kFlash = QStringLiteral("Flash: your code is 4711 (+&=)");

// The multipart rows are cut to lengths that cannot fit one message: 400 characters against 160 in
// the GSM alphabet, and 150 against 70 in UCS-2. Each row has its own series, 1 to 5; the password
// test below uses 6.
INSTANTIATE_TEST_SUITE_P(
    Texts, KannelDelivery,
    ::testing::Values(
        DeliveryCase {"gsm_1000", kGsm, pdu::MessageKind::Text, 1000, 1, 0, -1},
        DeliveryCase {"urdu_1000", kUrdu, pdu::MessageKind::Text, 1000, 2, 2, -1},
        DeliveryCase {"flash_1000", kFlash, pdu::MessageKind::Flash, 1000, 3, 0, 0},
        DeliveryCase {"gsm_parts", kGsm.repeated(6).left(400), pdu::MessageKind::Multipart, 50, 4, 0, -1},
        DeliveryCase {"urdu_parts", kUrdu.repeated(6).left(150), pdu::MessageKind::Multipart, 50, 5, 2, -1}),
    [](const auto &info) { return std::string(info.param.name); });

// Absence cannot be waited for, so a message that does arrive is sent last and marks the point at
// which the refused ones would have been seen.
TEST_F(KannelDelivery, WrongPasswordIsRefusedNothingArrivesAndThePasswordIsNeverLogged)
{
    KannelFixture &kannel = *s_kannel;
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("GsmLog.txt"));
    ClientThread client;
    sms::GatewaySettings wrong = settingsFor(kannel);
    // Full of characters that URL encoding changes, so its plain and encoded forms differ and the
    // log has to be searched for both.
    wrong.password = QStringLiteral("pw+&=%x9R");
    client.configure(wrong, log);
    ASSERT_EQ(client.prepare(QStringLiteral("must not arrive"), pdu::MessageKind::Text), 0);
    for (int i = 0; i < 20; ++i)
        client.submit(quint64(i), number(6, i));
    ASSERT_TRUE(client.waitForResults(20, kWaitMs));
    for (const Result &r : client.results()) {
        EXPECT_EQ(r.code, sms::GatewayAuthorisationFailed);
        // Kannel's own words are passed on after the HTTP status, so a user can see that the login
        // was the cause.
        EXPECT_EQ(r.detail, QStringLiteral("Gateway %1 answered HTTP 403: Authorization failed for sendsms")
                                .arg(sms::gatewayName(wrong)));
    }

    // One message with the right password after them: once it is there, so would they be.
    const int before = int(kannel.received().size());
    // The same client and log go on with the right password, so both passwords have had a chance
    // to reach the log.
    client.configure(settingsFor(kannel), log);
    ASSERT_EQ(client.prepare(QStringLiteral("the one that arrives"), pdu::MessageKind::Text), 0);
    client.submit(100, number(6, 100));
    // Results add up over the client's life: 20 refused and 1 accepted.
    ASSERT_TRUE(client.waitForResults(21, kWaitMs));
    // Results are looked up by the id given to submit(), here 100, clear of 0 to 19.
    EXPECT_EQ(client.results().value(100).code, sms::SuccessNoReference);
    ASSERT_TRUE(kannel.waitForReceived(before + 1, kWaitMs));
    const QHash<QString, QList<SmscMessage>> got = byRecipient(kannel.received());
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(got.contains(number(6, i)));
    EXPECT_EQ(got.value(number(6, 100)).size(), 1);

    const QByteArray text = testsupport::readAll(log);
    // One masked entry per request, 20 + 1. This also proves that the requests were logged at all,
    // without which the searches below would pass on an empty file.
    EXPECT_EQ(text.count("password=***"), 21);
    for (const QString &password : {QString::fromLatin1(KannelFixture::kPassword), wrong.password}) {
        EXPECT_FALSE(text.contains(password.toUtf8()));
        EXPECT_FALSE(text.contains(QUrl::toPercentEncoding(password)));
    }
}

// --- Kannel in trouble: one Kannel per test --------------------------------------------------------------

TEST(KannelTrouble, WithoutTheSmscLinkKannelQueuesAndTheCallerIsToldSo)
{
    KannelFixture kannel;
    START_KANNEL(kannel);
    // Cuts the link between Kannel and the SMS centre; smsbox and bearerbox keep running and still
    // take requests.
    kannel.stopSmsc();
    ClientThread client;
    client.configure(settingsFor(kannel), QString());
    ASSERT_EQ(client.prepare(kFlash, pdu::MessageKind::Text), 0);
    for (int i = 0; i < 10; ++i)
        client.submit(quint64(i), number(7, i));
    ASSERT_TRUE(client.waitForResults(10, kWaitMs));
    for (const Result &r : client.results()) {
        // Queued counts as success for the caller, since Kannel has taken charge of the message;
        // the difference shows in the detail alone.
        EXPECT_EQ(r.code, sms::SuccessNoReference);
        EXPECT_EQ(r.detail, QStringLiteral("3: Queued for later delivery"));
    }
    // Nothing has arrived yet, so the ten messages counted below must come from Kannel's queue.
    EXPECT_TRUE(kannel.received().isEmpty());

    QString why;
    // With the link back, the queue is delivered without the client submitting anything again.
    ASSERT_TRUE(kannel.startSmsc(&why)) << why.toStdString();
    ASSERT_TRUE(kannel.waitForReceived(10, kWaitMs));
    const QHash<QString, QList<SmscMessage>> got = byRecipient(kannel.received());
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(got.value(number(7, i)).size(), 1);
        EXPECT_EQ(got.value(number(7, i)).first().text, kFlash);
    }
}

// Paused, bearerbox takes the requests smsbox hands it but acknowledges none, so smsbox answers none:
// the caller cannot know, and indeed the messages go out once bearerbox runs again.
TEST(KannelTrouble, UnansweredRequestsEndUnconfirmedAndDoGoOut)
{
    KannelFixture kannel;
    START_KANNEL(kannel);
    kannel.pauseBearerbox();
    ClientThread client;
    // A short timeout, because here it is the timeout that ends the requests. Five of them fit in
    // the eight allowed in parallel, so none waits behind another.
    client.configure(settingsFor(kannel, 1500), QString());
    ASSERT_EQ(client.prepare(QStringLiteral("sent without an answer"), pdu::MessageKind::Text), 0);
    for (int i = 0; i < 5; ++i)
        client.submit(quint64(i), number(8, i));
    ASSERT_TRUE(client.waitForResults(5, kWaitMs));
    for (const Result &r : client.results()) {
        // Not a failure: reporting one would invite a second send of messages that do go out
        // below.
        EXPECT_EQ(r.code, sms::Unconfirmed);
        EXPECT_EQ(r.detail,
                  QStringLiteral("Gateway %1: the request went out and no answer in the time allowed; "
                                 "the message may have gone out")
                      .arg(sms::gatewayName(settingsFor(kannel))));
    }
    // The client has given up by now, yet each message still arrives, which is why the result had
    // to be left open.
    kannel.resumeBearerbox();
    ASSERT_TRUE(kannel.waitForReceived(5, kWaitMs));
    const QHash<QString, QList<SmscMessage>> got = byRecipient(kannel.received());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(got.value(number(8, i)).size(), 1);
}

TEST(KannelTrouble, SmsboxKilledWhileRequestsAreOutEndsThemUnconfirmedAndNothingIsSentTwice)
{
    KannelFixture kannel;
    START_KANNEL(kannel);
    constexpr int kOut = 20;
    // bearerbox paused: smsbox takes the requests and waits for it, so they are all out at once.
    kannel.pauseBearerbox();
    ClientThread client;
    // The opposite of the test above: the timeout is long, so that the killed connection ends the
    // requests, and all 20 may be out at once.
    client.configure(settingsFor(kannel, 60000, kOut), QString());
    ASSERT_EQ(client.prepare(QStringLiteral("out when smsbox died"), pdu::MessageKind::Text), 0);
    for (int i = 0; i < kOut; ++i)
        client.submit(quint64(i), number(9, i));
    QElapsedTimer clock;
    clock.start();
    // Waits until smsbox has taken every request. Killing it sooner would leave some unsent, and
    // those would end as refused instead of unconfirmed.
    while (kannel.requestsTaken() < kOut && clock.elapsed() < kWaitMs)
        QThread::msleep(20);
    ASSERT_EQ(kannel.requestsTaken(), kOut);
    // No answers so far, so each result below stems from the kill.
    EXPECT_TRUE(client.results().isEmpty());

    kannel.killSmsbox();
    ASSERT_TRUE(client.waitForResults(kOut, kWaitMs));
    for (const Result &r : client.results()) {
        EXPECT_EQ(r.code, sms::Unconfirmed);
        EXPECT_TRUE(r.detail.contains(QStringLiteral("may have gone out"))) << r.detail.toStdString();
        // A connection lost after the request went out must not lead to a second result for the
        // same submission.
        EXPECT_EQ(r.times, 1);
    }
    // With smsbox gone nothing is taken: refused, and not sent.
    client.submit(500, number(9, 500));
    ASSERT_TRUE(client.waitForResults(kOut + 1, kWaitMs));
    // No connection came about, so it is certain that this one was not sent, unlike the twenty
    // before it.
    EXPECT_EQ(client.results().value(500).code, sms::PortOpenFailed);

    // They had reached bearerbox: each goes out once bearerbox runs again, and once only.
    kannel.resumeBearerbox();
    QString why;
    // A new smsbox is needed for message 501, which shows that the client recovers by itself once
    // the port is open again.
    ASSERT_TRUE(kannel.startSmsbox(&why)) << why.toStdString();
    ASSERT_TRUE(client.prepare(QStringLiteral("after"), pdu::MessageKind::Text) == 0);
    client.submit(501, number(9, 501));
    ASSERT_TRUE(client.waitForResults(kOut + 2, kWaitMs));
    EXPECT_EQ(client.results().value(501).code, sms::SuccessNoReference);
    // 20 that were out plus 501 make 21; message 500 was refused and does not count.
    ASSERT_TRUE(kannel.waitForReceived(kOut + 1, kWaitMs));
    const QHash<QString, QList<SmscMessage>> got = byRecipient(kannel.received());
    for (int i = 0; i < kOut; ++i)
        EXPECT_EQ(got.value(number(9, i)).size(), 1) << i;
    EXPECT_FALSE(got.contains(number(9, 500)));
    // The exact total also catches a message to a number that the checks above do not look up.
    EXPECT_EQ(kannel.received().size(), kOut + 1);
}

// Stopped, bearerbox takes smsbox with it: the send port closes, and nothing goes out.
TEST(KannelTrouble, BearerboxStoppedClosesTheSendPort)
{
    KannelFixture kannel;
    START_KANNEL(kannel);
    kannel.stopBearerbox();
    QElapsedTimer clock;
    clock.start();
    // The port closes some time after bearerbox has stopped, so it is polled until nothing
    // answers.
    while (kannel.sendPortAnswers() && clock.elapsed() < kWaitMs)
        QThread::msleep(50);
    // Had the port still been open, the submission below could have been taken, and the result
    // would say nothing about a closed port.
    ASSERT_FALSE(kannel.sendPortAnswers());
    ClientThread client;
    client.configure(settingsFor(kannel), QString());
    ASSERT_EQ(client.prepare(QStringLiteral("x"), pdu::MessageKind::Text), 0);
    client.submit(1, number(10, 1));
    ASSERT_TRUE(client.waitForResults(1, kWaitMs));
    const Result r = client.results().value(1);
    EXPECT_EQ(r.code, sms::PortOpenFailed);
    // This is what a caller goes by before sending again: after a refused connection a second
    // attempt cannot make a duplicate.
    EXPECT_FALSE(sms::mayHaveGoneOut(r.code));
    EXPECT_EQ(r.detail,
              QStringLiteral("Gateway %1: connection refused").arg(sms::gatewayName(settingsFor(kannel))));
}

} // namespace
