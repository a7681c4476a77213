// A delivery report reaches the reception keeper the same way from every kind of device; what it
// does with one follows the kind of references the device gives, never the device's name.
#include "messaging/modem/deliveryreports.h"
#include "messaging/run/receptionkeeper.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace {

using reception::DeliveryReport;
using reception::DeliveryStatus;
using reception::ReferenceKind;

// The centre's time in the reports. They arrive 30 seconds later, so a test can tell which of the
// two was recorded.
const QDateTime kCentre(QDate(2026, 3, 1), QTime(12, 0), Qt::OffsetFromUTC, 5 * 3600);
// Written without a plus, as it is noted when sent. The reports carry it with one, so matching has
// to see both forms as the same number.
const QString kNumber = QStringLiteral("923001234567");

// One device and what is expected of it. The tests read the expected outcome from these flags and
// do not look at the device's name to decide it.
struct DeviceCase
{
    const char *name;
    const char *device;
    ReferenceKind kind;
    // What the kind's rules make of an early report, a replay, and a reference past one byte.
    bool earlyKept;
    // Whether a second report for a message already answered is dropped in silence; otherwise it
    // is said to be unmatched.
    bool replayDropped;
    bool wideTaken;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DeviceCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const DeviceCase &c, std::ostream *os)
{
    *os << c.name;
}

// A modem called "gateway" and an own-identifier device called otherwise: names decide nothing.
const DeviceCase kDevices[] = {
    {"a modem", "COM3", ReferenceKind::MessageReference, false, false, false},
    {"a modem whatever its name", "gateway", ReferenceKind::MessageReference, false, false, false},
    {"a device of its own identifiers", "relay", ReferenceKind::OwnIdentifier, true, true, true},
};

// Every test here runs once for each entry of kDevices, with a new folder and a newly opened
// keeper, so references used in one test mean nothing in another.
class ReportKinds : public ::testing::TestWithParam<DeviceCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        keeper = std::make_unique<sendrun::ReceptionKeeper>(dir.path(),
                                                            dir.filePath(QStringLiteral("Sent.txt")));
        QString why;
        ASSERT_TRUE(keeper->open(&why)) << why.toStdString();
    }

    // A report from the device under test, with both times filled in. A test that needs one
    // without the centre's time clears it afterwards.
    DeliveryReport report(int reference, DeliveryStatus status) const
    {
        DeliveryReport r;
        r.device = QLatin1String(GetParam().device);
        r.referenceKind = GetParam().kind;
        r.reference = reference;
        r.recipient = QStringLiteral("+") + kNumber;
        r.status = status;
        r.centreTime = kCentre;
        r.arrivedAt = kCentre.addSecs(30);
        r.words = QStringLiteral("words");
        return r;
    }

    // The list is new at each call, so it holds what this one report caused to be said. Success is
    // expected even for a report that is dropped, unmatched or out of range: those are told in
    // words and are not errors.
    QStringList handle(const DeliveryReport &r)
    {
        QStringList said;
        QString why;
        EXPECT_TRUE(keeper->handleReport(r, &said, &why)) << why.toStdString();
        return said;
    }

    // Notes a message of a single part, hence the list of one reference. The result is returned
    // unchecked because a refusal is the expected outcome in one test; a caller that passes no
    // `why` loses the reason.
    bool sent(int reference, QString *why = nullptr)
    {
        QString ignored;
        return keeper->noteSent(kNumber, QLatin1String(GetParam().device), GetParam().kind, {reference},
                                why ? why : &ignored);
    }

    // The delivery record's rows after its header.
    QStringList rows() const { return testsupport::rowsAfterHeader(keeper->deliveryPath()); }

    // Declared before the keeper, so the keeper is destroyed first, while its folder still exists.
    QTemporaryDir dir;
    std::unique_ptr<sendrun::ReceptionKeeper> keeper;
};

TEST_P(ReportKinds, AReportBeforeItsRowWaitsForItOnlyForOwnIdentifiers)
{
    const DeviceCase &c = GetParam();
    // The report comes before sent(7), the reverse of the usual order.
    const QStringList early = handle(report(7, DeliveryStatus::Delivered));
    EXPECT_EQ(keeper->earlyReports(), c.earlyKept ? 1 : 0);
    // Kept quietly, or answered at once as of no message.
    EXPECT_EQ(early.filter(QStringLiteral("\tunmatched\t")).size(), c.earlyKept ? 0 : 1)
        << early.join('|').toStdString();
    // For an own identifier the waiting report settles the row at once: nothing is awaited and two
    // rows stand, the last one delivered. For a modem the early report is gone, so there is one
    // pending row and one message still awaited.
    ASSERT_TRUE(sent(7));
    EXPECT_EQ(keeper->earlyReports(), 0);
    EXPECT_EQ(keeper->awaiting(), c.earlyKept ? 0 : 1);
    const QStringList written = rows();
    ASSERT_EQ(written.size(), c.earlyKept ? 2 : 1);
    EXPECT_TRUE(
        written.last().contains(c.earlyKept ? QStringLiteral(",delivered,") : QStringLiteral(",pending,")))
        << written.last().toStdString();
}

TEST_P(ReportKinds, AReplayOfAFinalReportIsDroppedOnlyForOwnIdentifiers)
{
    const DeviceCase &c = GetParam();
    ASSERT_TRUE(sent(8));
    EXPECT_EQ(handle(report(8, DeliveryStatus::Delivered)).size(), 1);
    // Taken after the final report, so the comparison at the end shows whether a replay added a
    // row.
    const qsizetype recorded = rows().size();
    // The same status again, then two that contradict it: a late Pending or Failed must not reopen
    // or change an answer that is final.
    for (const DeliveryStatus again :
         {DeliveryStatus::Delivered, DeliveryStatus::Pending, DeliveryStatus::Failed}) {
        const QStringList said = handle(report(8, again));
        // Dropped without a word, or looked for and found answered: never a row, never a wait.
        EXPECT_EQ(said.isEmpty(), c.replayDropped) << said.join('|').toStdString();
        EXPECT_EQ(said.filter(QStringLiteral("\tunmatched\t")).size(), c.replayDropped ? 0 : 1);
    }
    EXPECT_EQ(keeper->earlyReports(), 0);
    EXPECT_EQ(rows().size(), recorded);
}

// A modem's message reference is a single byte, so 300 cannot be one. A device with its own
// identifiers has no such limit.
TEST_P(ReportKinds, AReferencePastOneByteIsTakenOnlyAsAnOwnIdentifier)
{
    const DeviceCase &c = GetParam();
    QString why;
    EXPECT_EQ(sent(300, &why), c.wideTaken) << why.toStdString();
    if (!c.wideTaken) {
        // The refusal has to name the limit, so the reader learns why the reference was not taken.
        EXPECT_TRUE(why.contains(QStringLiteral("255"))) << why.toStdString();
    }
    // Reported even where noting it was refused. Both kinds answer with one line: the delivery, or
    // the range that was missed.
    const QStringList said = handle(report(300, DeliveryStatus::Delivered));
    ASSERT_EQ(said.size(), 1);
    if (c.wideTaken) {
        EXPECT_TRUE(
            said.first().startsWith(QStringLiteral("report\t") + kNumber + QStringLiteral("\tdelivered")))
            << said.first().toStdString();
        // One row from noting the message as sent and one from its report.
        ASSERT_EQ(rows().size(), 2);
    } else {
        EXPECT_TRUE(said.first().contains(QStringLiteral("outside 0 to 255"))) << said.first().toStdString();
        // Neither the refused sending nor the refused report may leave a row behind.
        EXPECT_TRUE(rows().isEmpty());
    }
}

// Reported at: the SMS centre's time when the report has one, else its arrival; for every kind.
TEST_P(ReportKinds, TheRecordShowsTheCentresTimeElseTheArrival)
{
    for (const bool withCentre : {true, false}) {
        SCOPED_TRACE(withCentre);
        // Both passes share one keeper, so each needs its own reference; with the same one, the
        // second report would be a replay of a final one.
        const int reference = withCentre ? 20 : 21;
        ASSERT_TRUE(sent(reference));
        DeliveryReport r = report(reference, DeliveryStatus::Failed);
        if (!withCentre)
            r.centreTime = QDateTime();
        handle(r);
        reception::DeliveryReadout readout;
        QString why;
        ASSERT_TRUE(reception::DeliveryRecord::read(keeper->deliveryPath(), &readout, &why))
            << why.toStdString();
        // last() on an empty list is undefined, so the test stops here if nothing was read.
        ASSERT_FALSE(readout.recent.isEmpty());
        EXPECT_EQ(readout.recent.last().status, DeliveryStatus::Failed);
        // 12:00:00 with the centre's time, 12:00:30 without it.
        EXPECT_EQ(readout.recent.last().reportedAt, withCentre ? kCentre : kCentre.addSecs(30));
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, ReportKinds, ::testing::ValuesIn(kDevices),
                         [](const ::testing::TestParamInfo<DeviceCase> &info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ, so the readable name with its spaces will not do. These
                             // become COM3_tpmr, gateway_tpmr and relay_own.
                             return std::string(info.param.device) + "_"
                                    + (info.param.kind == ReferenceKind::OwnIdentifier ? "own" : "tpmr");
                         });

// A modem's status report, converted once, is such a report: its TP-MR, TP-DT as the centre's time.
TEST(ModemReports, AStatusReportIsADeliveryReportOfTpMrs)
{
    pdu::StatusReport status;
    status.messageReference = 42;
    status.recipient = QStringLiteral("+923001234567");
    status.dischargeTime = kCentre;
    status.status = 0x00;
    // The arrival is given as five seconds after the centre's time, so reportedAt() shows which of
    // the two it chose.
    const DeliveryReport r = sms::deliveryReportOf(QStringLiteral("COM3"), status, kCentre.addSecs(5));
    EXPECT_EQ(r.device, QStringLiteral("COM3"));
    EXPECT_EQ(r.referenceKind, ReferenceKind::MessageReference);
    EXPECT_EQ(r.reference, 42);
    EXPECT_EQ(r.recipient, QStringLiteral("+923001234567"));
    EXPECT_EQ(r.status, DeliveryStatus::Delivered);
    EXPECT_EQ(r.reportedAt(), kCentre);
    EXPECT_EQ(r.words, pdu::statusText(0x00));
    // An invalid time stands for a report without one, and reportedAt() falls back to the arrival.
    // The status changes in the same step: 0x41 is a failure where 0x00 was a delivery.
    status.dischargeTime = QDateTime();
    status.status = 0x41;
    const DeliveryReport failed = sms::deliveryReportOf(QStringLiteral("COM3"), status, kCentre.addSecs(5));
    EXPECT_EQ(failed.status, DeliveryStatus::Failed);
    EXPECT_EQ(failed.reportedAt(), kCentre.addSecs(5));
}

} // namespace
