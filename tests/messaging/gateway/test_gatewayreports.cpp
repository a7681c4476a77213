// A run's gateway reports in the reception keeper: those that come before their message's row wait for
// it, and those of a message already finished, sent again and again, cost nothing and change nothing.
#include "messaging/run/gatewaylane.h"
#include "messaging/run/receptionkeeper.h"
#include "recipients/reception/deliveryrecord.h"
#include "tests/support/files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using reception::DeliveryStatus;

// The gateway lane's record name, which the delivery record has always kept for it.
const QString kGateway = QStringLiteral("gateway");

class GatewayReports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        keeper = std::make_unique<sendrun::ReceptionKeeper>(dir.path(),
                                                            dir.filePath(QStringLiteral("Sent.txt")));
        QString why;
        ASSERT_TRUE(keeper->open(&why)) << why.toStdString();
        // As keepReportsOf tells it of the lane.
        keeper->setReferenceKind(kGateway, sendrun::GatewayLane::referenceKind());
    }

    QStringList report(int reference, const QString &to, DeliveryStatus status)
    {
        reception::DeliveryReport r;
        r.device = kGateway;
        r.referenceKind = sendrun::GatewayLane::referenceKind();
        r.reference = reference;
        r.recipient = to;
        r.status = status;
        r.arrivedAt = QDateTime::currentDateTime();
        r.words = QStringLiteral("words");
        QStringList said;
        QString why;
        EXPECT_TRUE(keeper->handleReport(r, &said, &why)) << why.toStdString();
        return said;
    }

    QStringList sent(const QString &number, int reference)
    {
        QString why;
        EXPECT_TRUE(keeper->noteSent(number, kGateway, {reference}, &why)) << why.toStdString();
        return rows();
    }

    // The delivery record's rows after its header.
    QStringList rows() const { return testsupport::rowsAfterHeader(keeper->deliveryPath()); }

    QTemporaryDir dir;
    std::unique_ptr<sendrun::ReceptionKeeper> keeper;
};

TEST_F(GatewayReports, ReplaysOfAFinishedMessageAreDroppedAtOnce)
{
    sent(QStringLiteral("923001234567"), 501);
    EXPECT_EQ(report(501, QStringLiteral("923001234567"), DeliveryStatus::Delivered).size(), 1);
    const qsizetype recorded = rows().size();
    for (int i = 0; i < 20000; ++i) {
        const DeliveryStatus status = i % 2 ? DeliveryStatus::Failed : DeliveryStatus::Pending;
        EXPECT_TRUE(report(501, QStringLiteral("923001234567"), status).isEmpty());
    }
    // Nothing of them waits for a row, and nothing reached the record.
    EXPECT_EQ(keeper->earlyReports(), 0);
    EXPECT_EQ(rows().size(), recorded);
}

TEST_F(GatewayReports, AnEarlyReportWaitsForItsRowAndARepeatOfItDoesNotPile)
{
    // Kannel's reports of 601 (accepted, then delivered, then that again and again) before its answer.
    report(601, QStringLiteral("923001230601"), DeliveryStatus::Pending);
    for (int i = 0; i < 1000; ++i)
        report(601, QStringLiteral("923001230601"), DeliveryStatus::Delivered);
    EXPECT_EQ(keeper->earlyReports(), 2);
    // Another message's row does not take them.
    sent(QStringLiteral("923001230602"), 602);
    EXPECT_EQ(keeper->earlyReports(), 2);
    const QStringList after = sent(QStringLiteral("923001230601"), 601);
    EXPECT_EQ(keeper->earlyReports(), 0);
    ASSERT_FALSE(after.isEmpty());
    EXPECT_TRUE(after.last().contains(QStringLiteral("923001230601"))) << after.last().toStdString();
    EXPECT_TRUE(after.last().contains(QStringLiteral("delivered"))) << after.last().toStdString();
    EXPECT_EQ(keeper->awaiting(), 1); // 602 only
}

TEST_F(GatewayReports, ReportsOfNoMessageOfOursWaitBounded)
{
    for (int r = 1; r <= 30000; ++r)
        report(1000000 + r, QStringLiteral("923001234567"), DeliveryStatus::Delivered);
    EXPECT_LE(keeper->earlyReports(), 10000);
    EXPECT_GT(keeper->earlyReports(), 0);
    // The most recent still wait for their rows.
    const QStringList after = sent(QStringLiteral("923001234567"), 1030000);
    EXPECT_TRUE(after.last().contains(QStringLiteral("delivered"))) << after.last().toStdString();
}

TEST_F(GatewayReports, RowsOfTheGatewayWrittenBeforeMatchAfterARestart)
{
    // As a run of this version wrote it: the gateway's own identifier past one byte, still pending.
    ASSERT_TRUE(testsupport::writeFile(
        keeper->deliveryPath(), "number,device,references,sent at,status,status in words,reported at\r\n"
                                "923001234567,gateway,1073741900,2026-03-01T12:00:00+05:00,pending,"
                                "Awaiting report,\r\n"));
    keeper = std::make_unique<sendrun::ReceptionKeeper>(dir.path(), dir.filePath(QStringLiteral("Sent.txt")));
    QString why;
    ASSERT_TRUE(keeper->open(&why)) << why.toStdString();
    EXPECT_EQ(keeper->awaiting(), 1);
    const QStringList said = report(1073741900, QStringLiteral("+923001234567"), DeliveryStatus::Delivered);
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said.first().startsWith(QStringLiteral("report\t923001234567\tdelivered")))
        << said.first().toStdString();
    EXPECT_EQ(keeper->awaiting(), 0);
    ASSERT_EQ(rows().size(), 2);
    EXPECT_TRUE(rows().last().startsWith(QStringLiteral("923001234567,gateway,1073741900,")))
        << rows().last().toStdString();
}

} // namespace
