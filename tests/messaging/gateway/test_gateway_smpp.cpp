// The example's SMPP link: GatewayClient through a real Kannel whose SMS centre is the example's
// commented-out SMPP group, connected to an SMPP centre in the test process; what that centre receives,
// a wrong password keeping the link down, and delivery receipts coming back as reports. Before that, the
// test centre itself: what it refuses and how. The Kannel tests are skipped where Kannel is not
// installed.
#include "messaging/gateway/dlrserver.h"
#include "tests/messaging/gateway/clientthread.h"
#include "tests/messaging/gateway/dlrsupport.h"
#include "tests/support/kannelfixture.h"
#include "tests/support/smppcentre.h"
#include "tests/support/smpppdu.h"

#include "messaging/modem/smserrors.h"

#include <QHash>
#include <QHostAddress>
#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

namespace {

using gwtest::ClientThread;
using gwtest::Result;
using testsupport::KannelFixture;
using testsupport::SmppCentre;
using testsupport::SmppSubmit;
using testsupport::SmscLink;
namespace smpp = testsupport::smpp;

constexpr int kWaitMs = 60000;
constexpr int kTonInternational = 1;

sms::GatewaySettings settingsFor(const KannelFixture &kannel)
{
    sms::GatewaySettings s;
    s.base = kannel.base();
    s.user = QString::fromLatin1(KannelFixture::kUser);
    s.password = QString::fromLatin1(KannelFixture::kPassword);
    s.timeoutMs = 30000;
    s.parallel = 8;
    return s;
}

// --- The test centre on its own --------------------------------------------------------------------------

QByteArray bindBody(const QByteArray &systemId, const QByteArray &password)
{
    return smpp::cString(systemId) + smpp::cString(password) + smpp::cString("")
           + QByteArray("\x34\x00\x00", 3) + smpp::cString("");
}

// A connection to the centre that reads whole PDUs back.
class Peer
{
public:
    explicit Peer(quint16 port) { m_socket.connectToHost(QHostAddress::LocalHost, port); }

    bool connected() { return m_socket.waitForConnected(5000); }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(5000);
    }
    // The next PDU's header (and body); false when none came whole before the connection closed.
    bool read(smpp::Header *header, QByteArray *body = nullptr)
    {
        while (m_buffer.size() < smpp::kHeaderSize
               || quint32(m_buffer.size()) < qFromBigEndian<quint32>(m_buffer.constData())) {
            if (!m_socket.waitForReadyRead(5000))
                return false;
            m_buffer += m_socket.readAll();
        }
        if (!smpp::parseHeader(m_buffer, header, nullptr))
            return false;
        if (body)
            *body = m_buffer.mid(smpp::kHeaderSize, int(header->length) - smpp::kHeaderSize);
        m_buffer.remove(0, int(header->length));
        return true;
    }
    bool closedByCentre()
    {
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        return m_socket.waitForDisconnected(5000);
    }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

TEST(SmppPdu, AStringWithoutItsNulIsRefusedNamingItsField)
{
    smpp::Bind bind;
    QString why;
    EXPECT_FALSE(smpp::parseBind(smpp::cString("id") + "secret", &bind, &why));
    EXPECT_EQ(why, QStringLiteral("password: no NUL within the PDU"));
    smpp::ShortMessage message;
    const QByteArray cut = smpp::cString("") + QByteArray("\x01\x01", 2) + "4455";
    EXPECT_FALSE(smpp::parseShortMessage(cut, &message, &why));
    EXPECT_EQ(why, QStringLiteral("source_addr: no NUL within the PDU"));
    EXPECT_FALSE(smpp::parseBind(smpp::cString("a-system-id-too-long"), &bind, &why));
    EXPECT_EQ(why, QStringLiteral("system_id: longer than 16 octets with its NUL"));
}

TEST(SmppPdu, AShortMessageLongerThanItsPduIsRefused)
{
    smpp::ShortMessage message;
    message.destination = "923001234567";
    message.shortMessage = "Hello";
    QByteArray body = smpp::shortMessageBody(message);
    ASSERT_TRUE(smpp::parseShortMessage(body, &message, nullptr));
    EXPECT_EQ(message.data, QByteArray("Hello"));
    body.chop(1);
    QString why;
    EXPECT_FALSE(smpp::parseShortMessage(body, &message, &why));
    EXPECT_EQ(why, QStringLiteral("short_message: 5 octets beyond the end of the PDU"));
}

TEST(SmppCentreAlone, WrongPasswordUnknownCommandsAndAnOverlongPdu)
{
    SmppCentre centre("sys", "pw");
    QString why;
    ASSERT_TRUE(centre.start(&why)) << why.toStdString();
    Peer peer(centre.port());
    ASSERT_TRUE(peer.connected());
    smpp::Header header;
    peer.send(smpp::pdu(smpp::kBindTransceiver, 0, 1, bindBody("sys", "wrong")));
    ASSERT_TRUE(peer.read(&header));
    EXPECT_EQ(header.id, smpp::kBindTransceiver | smpp::kResponse);
    EXPECT_EQ(header.status, smpp::kInvalidPassword);
    EXPECT_EQ(header.sequence, 1u);
    // Not bound: a submit_sm is refused.
    peer.send(smpp::pdu(smpp::kSubmitSm, 0, 2, smpp::shortMessageBody({})));
    ASSERT_TRUE(peer.read(&header));
    EXPECT_EQ(header.status, smpp::kInvalidBindStatus);
    peer.send(smpp::pdu(smpp::kBindTransmitter, 0, 3, bindBody("sys", "pw")));
    ASSERT_TRUE(peer.read(&header));
    EXPECT_EQ(header.status, smpp::kOk);
    EXPECT_EQ(centre.boundSessions(), 1);
    peer.send(smpp::pdu(0x00000103, 0, 4)); // data_sm: not taken here
    ASSERT_TRUE(peer.read(&header));
    EXPECT_EQ(header.id, smpp::kGenericNack);
    EXPECT_EQ(header.status, smpp::kInvalidCommand);
    EXPECT_EQ(header.sequence, 4u);
    peer.send(smpp::pdu(smpp::kEnquireLink, 0, 5));
    ASSERT_TRUE(peer.read(&header));
    EXPECT_EQ(header.id, smpp::kEnquireLink | smpp::kResponse);
    EXPECT_TRUE(centre.problems().isEmpty());

    // A command_length past 64 KiB closes the connection instead of being waited for.
    QByteArray overlong = smpp::pdu(smpp::kSubmitSm, 0, 6);
    qToBigEndian<quint32>(smpp::kMaxCommandLength + 1, overlong.data());
    peer.send(overlong);
    EXPECT_TRUE(peer.closedByCentre());
    ASSERT_EQ(centre.problems().size(), 1);
    EXPECT_TRUE(centre.problems().first().startsWith(QStringLiteral("connection closed: command_length:")))
        << centre.problems().first().toStdString();
    ASSERT_EQ(centre.binds().size(), 2);
    EXPECT_EQ(centre.binds()[0].status, smpp::kInvalidPassword);
    EXPECT_EQ(centre.binds()[1].command, smpp::kBindTransmitter);
}

// --- Through Kannel's SMPP link: one Kannel for the messages ---------------------------------------------

struct SmppCase
{
    const char *name;
    QString text;
    pdu::MessageKind kind;
    int numbers;
    int series; // keeps the rows' numbers apart in the one SMS centre
    int dataCoding;
};

QString number(int series, int i)
{
    return QStringLiteral("9230%1%2").arg(series).arg(i, 6, 10, QLatin1Char('0'));
}

class KannelSmpp : public ::testing::TestWithParam<SmppCase>
{
public:
    static void SetUpTestSuite()
    {
        if (!KannelFixture::missingPrograms().isEmpty())
            return;
        s_kannel = std::make_unique<KannelFixture>(SmscLink::Smpp);
        QString why;
        if (!s_kannel->start(&why))
            s_startProblem = why;
    }
    static void TearDownTestSuite() { s_kannel.reset(); }

protected:
    void SetUp() override
    {
        const QString missing = KannelFixture::missingPrograms();
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(s_startProblem.isEmpty()) << s_startProblem.toStdString();
    }

    static std::unique_ptr<KannelFixture> s_kannel;
    static QString s_startProblem;
};

std::unique_ptr<KannelFixture> KannelSmpp::s_kannel;
QString KannelSmpp::s_startProblem;

TEST_P(KannelSmpp, TheCentreGetsEachTextOnceInItsCoding)
{
    const SmppCase &c = GetParam();
    const SmppCentre &centre = *s_kannel->smppCentre();
    // Bearerbox logged in once, as the example's block says: a transceiver with the login filled in.
    ASSERT_EQ(centre.binds().size(), 1);
    EXPECT_EQ(centre.binds()[0].command, smpp::kBindTransceiver);
    EXPECT_EQ(centre.binds()[0].systemId, QByteArray(KannelFixture::kSmppSystemId));
    EXPECT_EQ(centre.binds()[0].status, smpp::kOk);

    const int before = int(centre.submits().size());
    const int parts = sms::analyseForGateway(c.text, c.kind, false).maxMessages;
    ClientThread client;
    client.configure(settingsFor(*s_kannel), QString());
    ASSERT_EQ(client.prepare(c.text, c.kind), 0);
    // Every other number in international form: Kannel sends it without its '+', as such.
    for (int i = 0; i < c.numbers; ++i)
        client.submit(quint64(i), (i % 2 ? QStringLiteral("+") : QString()) + number(c.series, i));
    ASSERT_TRUE(client.waitForResults(c.numbers, kWaitMs));
    for (const Result &r : client.results())
        ASSERT_EQ(r.code, sms::SuccessNoReference) << r.detail.toStdString();
    ASSERT_TRUE(centre.waitForSubmits(before + c.numbers * parts, kWaitMs));

    const QList<SmppSubmit> all = centre.submits();
    QHash<QByteArray, QList<SmppSubmit>> got;
    for (const SmppSubmit &s : testsupport::joinSmppParts(all.mid(before)))
        got[s.destination].append(s);
    for (int i = 0; i < c.numbers; ++i) {
        const QList<SmppSubmit> messages = got.value(number(c.series, i).toLatin1());
        ASSERT_EQ(messages.size(), 1) << number(c.series, i).toStdString();
        const SmppSubmit &m = messages.first();
        if (i % 2) {
            EXPECT_EQ(m.destinationTon, kTonInternational);
        }
        EXPECT_EQ(m.source, QByteArray(KannelFixture::kSender));
        EXPECT_EQ(m.dataCoding, c.dataCoding);
        EXPECT_EQ(bool(m.esmClass & smpp::kEsmUdhi), parts > 1);
        EXPECT_EQ(testsupport::smppText(m.dataCoding, m.data), c.text) << m.destination.toStdString();
        EXPECT_EQ(m.registeredDelivery, 0);
    }
    EXPECT_TRUE(centre.problems().isEmpty()) << centre.problems().join(QLatin1Char('\n')).toStdString();
}

const QString kGsm = QStringLiteral(
    "Brenvik: 1+1=2 & 50% off {today} [ok] ~5€ @home ^|\\ ÄÖÑÜ§¿ äöñüà ΔΦΓΛΩ");
const QString kUrdu = QStringLiteral(u"آپ کا پیغام: سلام دنیا! + & = ۱۲۳");

INSTANTIATE_TEST_SUITE_P(Texts, KannelSmpp,
                         ::testing::Values(SmppCase {"gsm", kGsm, pdu::MessageKind::Text, 50, 1, 0},
                                           SmppCase {"urdu", kUrdu, pdu::MessageKind::Text, 50, 2, 8},
                                           SmppCase {"gsm_parts", kGsm.repeated(6).left(400),
                                                     pdu::MessageKind::Multipart, 10, 3, 0},
                                           SmppCase {"urdu_parts", kUrdu.repeated(6).left(150),
                                                     pdu::MessageKind::Multipart, 10, 4, 8}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Through Kannel's SMPP link: one Kannel per test -------------------------------------------------------

TEST(KannelSmppLogin, AWrongPasswordKeepsTheLinkDown)
{
    const QString missing = KannelFixture::missingPrograms();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    KannelFixture kannel(SmscLink::Smpp, QStringLiteral("wrong"));
    QString why;
    EXPECT_FALSE(kannel.start(&why));
    const SmppCentre &centre = *kannel.smppCentre();
    ASSERT_EQ(centre.binds().size(), 1) << why.toStdString();
    EXPECT_EQ(centre.binds()[0].password, QByteArray("wrong"));
    EXPECT_EQ(centre.binds()[0].status, smpp::kInvalidPassword);
    EXPECT_EQ(centre.boundSessions(), 0);
    // Refused for its password, bearerbox gives the link up rather than trying again.
    EXPECT_TRUE(kannel.waitForSmscStatus(QStringLiteral("(dead"), kWaitMs))
        << kannel.smscStatus().toStdString();
}

TEST(KannelSmppLogin, AReceiptComesBackAsTheDeliveredReport)
{
    const QString missing = KannelFixture::missingPrograms();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    KannelFixture kannel(SmscLink::Smpp);
    QString why;
    ASSERT_TRUE(kannel.start(&why)) << why.toStdString();
    sms::DlrServer server;
    ASSERT_TRUE(server.listen({}, &why)) << why.toStdString();
    QList<gwtest::Report> reports;
    gwtest::collectReports(&server, &reports);

    const QString id = QStringLiteral("smpp run 1");
    sms::GatewaySettings settings = settingsFor(kannel);
    settings.dlrUrl = server.callbackUrl(id);
    settings.dlrMask = sms::kAllDlrTypes;
    const QString to = number(5, 1);
    ClientThread client;
    client.configure(settings, QString());
    ASSERT_EQ(client.prepare(QStringLiteral("report me"), pdu::MessageKind::Text, true), 0);
    client.submit(1, to);
    ASSERT_TRUE(client.waitForResults(1, kWaitMs));
    ASSERT_EQ(client.results().value(1).code, sms::SuccessNoReference);

    const auto delivered = [&reports] {
        for (const gwtest::Report &r : reports)
            if (r.type == sms::DlrDelivered)
                return true;
        return false;
    };
    ASSERT_TRUE(gwtest::serveUntil(delivered, kWaitMs)) << reports.size();
    const QList<SmppSubmit> submits = kannel.smppCentre()->submits();
    ASSERT_EQ(submits.size(), 1);
    EXPECT_EQ(submits[0].registeredDelivery & 0x03, 0x01);
    for (const gwtest::Report &r : reports) {
        EXPECT_EQ(r.id, id);
        EXPECT_EQ(r.to, to);
    }
}

} // namespace
