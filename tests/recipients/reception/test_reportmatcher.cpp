// Matching delivery reports to the messages that asked for them.
#include "recipients/reception/deliveryrecord.h"
#include "recipients/reception/reportmatcher.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace reception;

namespace {

// Tells a ReportMatcher which messages were sent, hands it delivery reports, and checks which
// message each report is credited to. addSent registers a message with its device and references;
// match then either fills a row and marks the part as answered, or returns false with a reason and
// leaves the message waiting. The results depend on the order of these calls, because each match
// changes what is still awaited. Times come from a fixed morning, so that rows can be compared
// exactly. The restart test also sends rows through a DeliveryRecord file and loads them into a
// new matcher.
QDateTime at(int minute)
{
    return QDateTime(QDate(2026, 3, 1), QTime(10, minute), Qt::OffsetFromUTC, 5 * 3600);
}

constexpr DeliveryStatus D = DeliveryStatus::Delivered;
constexpr DeliveryStatus P = DeliveryStatus::Pending;
constexpr DeliveryStatus F = DeliveryStatus::Failed;

// A report as a modem's status report gives it: a TP-MR, the SMS centre's time `centre`, arrived a
// little later.
DeliveryReport modemReport(const QString &device, int reference, const QString &recipient,
                           DeliveryStatus status, const QString &words, const QDateTime &centre)
{
    DeliveryReport report;
    report.device = device;
    report.reference = reference;
    report.recipient = recipient;
    report.status = status;
    report.words = words;
    report.centreTime = centre;
    // The gap of 17 seconds makes arrival differ from the centre's time, so a test can tell which
    // of the two ended up in the row.
    report.arrivedAt = centre.addSecs(17);
    return report;
}

} // namespace

TEST(ReportMatcher, ReferenceComeRoundMatchesTheLatestUnansweredMessage)
{
    ReportMatcher matcher;
    // Reference 5 again 256 messages later, to the same recipient written another way.
    matcher.addSent("03001234567", "COM3", {5}, at(0));
    // The same reference is now open twice for one recipient. A one-byte reference repeats after
    // 256 messages, so it cannot identify a message alone, and the matcher has to choose between
    // candidates.
    matcher.addSent("+923001234567", "COM3", {5}, at(30));
    matcher.addSent("03001234567", "COM4", {5}, at(40)); // another modem's own counter
    DeliveryRow row;
    QString reason;
    ASSERT_TRUE(matcher.match(modemReport("COM3", 5, "923001234567", D, "Delivered", at(31)), &row, &reason))
        << reason.toStdString();
    EXPECT_EQ(row.sentAt, at(30));
    // The row keeps the number as it was given to addSent, not as the report spelled it. The two
    // are compared in normal form only.
    EXPECT_EQ(row.number, "+923001234567");
    EXPECT_EQ(row.device, "COM3");
    EXPECT_EQ(row.references, QList<int>({5}));
    EXPECT_EQ(row.status, D);
    EXPECT_EQ(row.statusWords, "Delivered");
    // This is the centre's time; the arrival 17 seconds later is not used when the centre's time
    // is known.
    EXPECT_EQ(row.reportedAt, at(31));

    // The newer one is answered: a late report for the older one still finds it.
    ASSERT_TRUE(
        matcher.match(modemReport("COM3", 5, "+92 300 1234567", F, "Expired", at(50)), &row, &reason));
    EXPECT_EQ(row.sentAt, at(0));
    EXPECT_EQ(row.status, F);
    // Both COM3 messages are answered by now, so a third report must fail rather than overwrite
    // one of them or take the message sent through COM4.
    EXPECT_FALSE(matcher.match(modemReport("COM3", 5, "03001234567", D, "Delivered", at(51)), &row, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(matcher.awaitingCount(), 1); // COM4's
}

TEST(ReportMatcher, RecipientMustMatch)
{
    ReportMatcher matcher;
    matcher.addSent("03001111111", "COM3", {9}, at(0));
    matcher.addSent("03002222222", "COM3", {9}, at(1)); // newer, same reference, another recipient
    DeliveryRow row;
    QString reason;
    // Picking the newest message with reference 9 before looking at the recipient would credit
    // 03002222222. The recipient has to narrow the candidates first.
    ASSERT_TRUE(matcher.match(modemReport("COM3", 9, "+923001111111", D, "Delivered", at(2)), &row, &reason));
    EXPECT_EQ(row.number, "03001111111");

    EXPECT_FALSE(matcher.match(modemReport("COM3", 9, "03003333333", D, "Delivered", at(3)), &row, &reason));
    EXPECT_TRUE(reason.contains("recipient")) << reason.toStdString();
    // A recipient that is text or empty is not a wildcard, even though only one message with this
    // reference is still open.
    EXPECT_FALSE(matcher.match(modemReport("COM3", 9, "Telenor", D, "Delivered", at(3)), &row, &reason));
    EXPECT_FALSE(matcher.match(modemReport("COM3", 9, "", D, "Delivered", at(3)), &row, &reason));
    // The three refused reports have used up nothing, which is why the correct one can still match
    // afterwards.
    EXPECT_EQ(matcher.awaitingCount(), 1);
    ASSERT_TRUE(matcher.match(modemReport("COM3", 9, "03002222222", D, "Delivered", at(4)), &row, &reason));
    EXPECT_EQ(row.number, "03002222222");
    EXPECT_EQ(matcher.awaitingCount(), 0);
}

TEST(ReportMatcher, UnknownReferenceOrDeviceMatchesNothing)
{
    ReportMatcher matcher;
    matcher.addSent("03001234567", "COM3", {5}, at(0));
    // 261 and -251 are 5 plus and minus 256, so both would turn into 5 if the reference were cut
    // to one byte before comparing. The last row shows that device names are compared with their
    // case.
    const struct
    {
        const char *device;
        int reference;
    } cases[] = {{"COM3", 6}, {"COM4", 5}, {"gateway", 5}, {"COM3", 261}, {"COM3", -251}, {"com3", 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.reference));
        DeliveryRow row;
        QString reason;
        EXPECT_FALSE(matcher.match(modemReport(c.device, c.reference, "03001234567", D, "Delivered", at(1)),
                                   &row, &reason));
        EXPECT_TRUE(reason.contains(QString::number(c.reference))) << reason.toStdString();
    }
    EXPECT_EQ(matcher.awaitingCount(), 1);
}

// A multipart message is delivered once every part is, failed as soon as one is.
TEST(ReportMatcher, MultipartStatusFollowsItsParts)
{
    struct Step
    {
        int reference;
        DeliveryStatus report;
        bool matched;
        DeliveryStatus message; // when matched
    };
    // In "one failed ends it", part 10 leaves the message pending, the failure of 11 makes it
    // failed and closes it, and the report for 12 then finds nothing. In "a part reported twice",
    // the second report for 10 is refused, but the message stays open for 11 and 12. A pending
    // report matches without answering its part, so that part can still be delivered later.
    const struct
    {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"all delivered in order", {{10, D, true, P}, {11, D, true, P}, {12, D, true, D}}},
        {"out of order", {{12, D, true, P}, {10, D, true, P}, {11, D, true, D}}},
        {"one failed ends it", {{10, D, true, P}, {11, F, true, F}, {12, D, false, D}}},
        {"first part failed", {{10, F, true, F}, {11, D, false, D}}},
        {"still trying is no answer",
         {{10, P, true, P}, {10, D, true, P}, {11, D, true, P}, {12, D, true, D}}},
        {"a part reported twice", {{10, D, true, P}, {10, D, false, D}, {11, D, true, P}, {12, D, true, D}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReportMatcher matcher;
        matcher.addSent("03001234567", "COM3", {10, 11, 12}, at(0));
        int i = 0;
        for (const Step &step : c.steps) {
            // The increment comes before at(i) is used, so the first report is timed one minute
            // after sending.
            SCOPED_TRACE(i++);
            DeliveryRow row;
            QString reason;
            const bool matched = matcher.match(
                modemReport("COM3", step.reference, "03001234567", step.report, "words", at(i)), &row,
                &reason);
            // Stops the test on a mismatch, because later steps build on the state that this one
            // leaves.
            ASSERT_EQ(matched, step.matched) << reason.toStdString();
            if (matched) {
                EXPECT_EQ(row.status, step.message);
                EXPECT_EQ(row.references, QList<int>({10, 11, 12}));
                // Only the beginning is compared, since the list of delivered parts after it grows
                // from step to step.
                EXPECT_TRUE(row.statusWords.startsWith(
                    QStringLiteral("words [part %1; delivered:").arg(step.reference)))
                    << row.statusWords.toStdString();
            }
        }
        EXPECT_EQ(matcher.awaitingCount(), 0);
    }
}

TEST(ReportMatcher, PartsDeliveredBeforeARestartCount)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("DeliveryReports.csv");
    QString error;
    {
        // Both objects end with this block, as they would when the program stops. What the new
        // matcher learns below can come only from the file.
        ReportMatcher matcher;
        DeliveryRecord record(path);
        // addSent returns the row for the new message, and appending it is what lets a later run
        // know that a report is still due.
        ASSERT_TRUE(record.append(matcher.addSent("03001234567", "COM3", {10, 11, 12}, at(0)), &error));
        ASSERT_TRUE(record.append(matcher.addSent("03007654321", "COM3", {13}, at(1)), &error));
        ASSERT_TRUE(record.append(matcher.addSent("03001111111", "COM3", {14}, at(2)), &error));
        DeliveryRow row;
        QString reason;
        // Part 11 is left open on purpose. The parts are reported in descending order, so the
        // check below shows that the words list them in ascending order, whatever the order of
        // arrival.
        for (const int part : {12, 10}) {
            ASSERT_TRUE(matcher.match(modemReport("COM3", part, "03001234567", D, "Delivered", at(3)), &row,
                                      &reason));
            ASSERT_TRUE(record.append(row, &error));
        }
        EXPECT_EQ(row.statusWords, "Delivered [part 10; delivered: 10 12]");
        ASSERT_TRUE(
            matcher.match(modemReport("COM3", 14, "03001111111", D, "Delivered", at(3)), &row, &reason));
        ASSERT_TRUE(record.append(row, &error));
    }

    DeliveryReadout readout;
    ASSERT_TRUE(DeliveryRecord::read(path, &readout, &error));
    ReportMatcher restarted;
    // Still waiting are the three-part message, for part 11, and the message with reference 13.
    EXPECT_EQ(restarted.loadPending(readout), 2); // the delivered one awaits nothing
    DeliveryRow row;
    QString reason;
    // Part 10 was delivered before the restart. Accepting it again would mean that the delivered
    // parts had been forgotten, and the message could then never be completed by part 11 alone.
    EXPECT_FALSE(
        restarted.match(modemReport("COM3", 10, "03001234567", D, "Delivered", at(4)), &row, &reason));
    EXPECT_FALSE(
        restarted.match(modemReport("COM3", 14, "03001111111", D, "Delivered", at(4)), &row, &reason));
    ASSERT_TRUE(restarted.match(modemReport("COM3", 11, "03001234567", D, "Delivered", at(4)), &row, &reason))
        << reason.toStdString();
    // One report is enough for the final status, because parts 10 and 12 are counted from the
    // file.
    EXPECT_EQ(row.status, D);
    EXPECT_EQ(row.sentAt, at(0));
    // The new row has to be recognised as belonging to the message already on record, so that it
    // updates that message instead of standing for another.
    EXPECT_TRUE(sameMessage(row, readout.messages.front()));
    ASSERT_TRUE(restarted.match(modemReport("COM3", 13, "03007654321", F, "Rejected", at(4)), &row, &reason));
    EXPECT_EQ(row.status, F);
    EXPECT_EQ(restarted.awaitingCount(), 0);
}

// How wide a reference may be and which time the record shows come with the report, whatever the
// device is called.
TEST(ReportMatcher, TheReportsKindAndTimesDecideNotTheDevicesName)
{
    constexpr ReferenceKind MR = ReferenceKind::MessageReference;
    constexpr ReferenceKind Own = ReferenceKind::OwnIdentifier;
    // The kind sets the permitted range: 70000 is too large for a one-byte message reference but
    // valid as an own identifier. The device called "gateway" is still held to one byte, so its
    // name plays no part.
    const struct
    {
        const char *name;
        const char *device;
        ReferenceKind kind;
        int reference;
        bool centreTime;
        bool matched;
    } cases[] = {
        {"a TP-MR with the SMS centre's time", "COM3", MR, 200, true, true},
        {"a TP-MR without it", "COM3", MR, 200, false, true},
        {"a TP-MR past one byte", "COM3", MR, 70000, true, false},
        {"an own identifier, no centre's time", "relay", Own, 70000, false, true},
        {"an own identifier with a centre's time", "relay", Own, 70000, true, true},
        {"a device called gateway that gives TP-MRs", "gateway", MR, 70000, false, false},
        {"an own identifier is never negative", "relay", Own, -5, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReportMatcher matcher;
        // The message is registered with the same reference and kind as the report, so in the
        // refused rows the range is the only thing that can prevent a match.
        matcher.addSent("03001234567", c.device, {c.reference}, at(0), c.kind);
        DeliveryReport report = modemReport(c.device, c.reference, "923001234567", D, "DELIVRD", at(5));
        report.referenceKind = c.kind;
        // An invalid date stands for a report without a centre's time.
        if (!c.centreTime)
            report.centreTime = QDateTime();
        DeliveryRow row;
        QString reason;
        ASSERT_EQ(matcher.match(report, &row, &reason), c.matched) << reason.toStdString();
        if (c.matched) {
            // With a centre's time the row shows at(5); without one it falls back to the arrival,
            // 17 seconds later.
            EXPECT_EQ(row.reportedAt, c.centreTime ? at(5) : at(5).addSecs(17));
            EXPECT_EQ(row.referenceKind, c.kind);
            EXPECT_EQ(row.status, D);
        } else {
            // The reason names the largest reference allowed for that kind, for the negative value
            // as well.
            EXPECT_TRUE(reason.contains(QString::number(maxReferenceOf(c.kind)))) << reason.toStdString();
            EXPECT_EQ(matcher.awaitingCount(), 1);
        }
    }
}
