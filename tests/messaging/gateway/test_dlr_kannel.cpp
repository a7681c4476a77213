// Delivery reports from a real Kannel: a message sent through GatewayClient with our endpoint's dlr-url and
// every report type asked for; Kannel's fake SMS centre link reports it taken by the SMS centre, then
// delivered, and smsbox calls the endpoint for each. (fakesmsc itself cannot send a report: the failed
// and rejected types never come from this set-up, and are covered by the in-process tests.)
// Skipped where Kannel is not installed.
#include "messaging/gateway/dlrserver.h"
#include "tests/messaging/gateway/clientthread.h"
#include "tests/messaging/gateway/dlrsupport.h"
#include "tests/support/kannelfixture.h"

#include "messaging/modem/smserrors.h"

#include <gtest/gtest.h>

namespace {

using gwtest::ClientThread;
using gwtest::Report;
using gwtest::serveUntil;
using testsupport::KannelFixture;

constexpr int kWaitMs = 60000;

TEST(KannelReports, EachReportOfAMessageReachesTheEndpointWithItsIdAndNumber)
{
    const QString missing = KannelFixture::missingPrograms();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    KannelFixture kannel;
    QString why;
    ASSERT_TRUE(kannel.start(&why)) << why.toStdString();

    sms::DlrServer server;
    ASSERT_TRUE(server.listen({}, &why)) << why.toStdString();
    QList<Report> reports;
    gwtest::collectReports(&server, &reports);

    // Characters that Kannel would read as its own escapes if they were not doubled.
    const QString id = QStringLiteral("run 3/é&%41 #1");
    sms::GatewaySettings settings;
    settings.base = kannel.base();
    settings.user = QString::fromLatin1(KannelFixture::kUser);
    settings.password = QString::fromLatin1(KannelFixture::kPassword);
    settings.dlrUrl = server.callbackUrl(id);
    settings.dlrMask = sms::kAllDlrTypes;

    const QString number = QStringLiteral("923007000001");
    ClientThread client;
    client.configure(settings, QString());
    ASSERT_EQ(client.prepare(QStringLiteral("report me"), pdu::MessageKind::Text, true), 0);
    client.submit(1, number);
    ASSERT_TRUE(client.waitForResults(1, kWaitMs));
    ASSERT_EQ(client.results().value(1).code, sms::SuccessNoReference)
        << client.results().value(1).detail.toStdString();

    // The report of the SMS centre taking it and the final one may come in either order.
    const auto bothCame = [&reports] {
        bool accepted = false, delivered = false;
        for (const Report &r : reports) {
            accepted = accepted || r.type == sms::DlrSmscAccepted;
            delivered = delivered || r.type == sms::DlrDelivered;
        }
        return accepted && delivered;
    };
    ASSERT_TRUE(serveUntil(bothCame, kWaitMs)) << reports.size();

    reception::DeliveryStatus status = reception::DeliveryStatus::Pending;
    QList<int> types;
    for (const Report &r : reports) {
        EXPECT_EQ(r.id, id);
        EXPECT_EQ(r.to, number);
        EXPECT_TRUE(r.at.isValid());
        reception::DeliveryStatus s;
        ASSERT_TRUE(sms::statusForDlrType(r.type, &s));
        status = sms::laterStatus(status, s);
        types << r.type;
    }
    EXPECT_EQ(types.count(sms::DlrSmscAccepted), 1);
    EXPECT_EQ(types.count(sms::DlrDelivered), 1);
    EXPECT_EQ(status, reception::DeliveryStatus::Delivered);
}

} // namespace
