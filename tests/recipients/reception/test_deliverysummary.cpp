// The delivery record summed up in one pass: the same messages, statuses and counts as the full
// read, and the latest rows in the same order.
#include "recipients/reception/deliverysummary.h"
#include "tests/support/files.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace reception;
using namespace testsupport;

namespace {

// The byte order mark takes the first three bytes, which is why one fixture uses kHeader.mid(3) to
// get the bare header line.
const QByteArray kHeader =
    "\xEF\xBB\xBFnumber,device,references,sent at,status,status in words,reported at\r\n";
// The default for row(), so two rows agree on the time unless a fixture overrides it. It is 07:00
// UTC, which the fixture with other offsets relies on.
const QByteArray kSentAt = "2026-03-01T12:00:00+05:00";

// A record file and the counts it must give. A message counts once, under the status of its last
// readable row, so delivered, failed and pending add up to messages; unreadable rows stand outside
// that sum. The members are filled by position in fixtures(), so their order must not change
// alone.
struct Fixture
{
    const char *name;
    QByteArray file;
    qint64 messages, delivered, failed, pending, unreadable;
    // Set when the file ends inside a row. Such a row counts neither as a message nor as
    // unreadable.
    bool tornTail;
};

// Joins the fields as they are, without quoting, so a caller that wants commas, quotes or line
// breaks inside a field passes the quotes itself. The seventh field, the report time, stays empty.
QByteArray row(const QByteArray &number, const QByteArray &refs, const QByteArray &status,
               const QByteArray &device = "modem1", const QByteArray &sentAt = kSentAt,
               const QByteArray &words = "Awaiting report")
{
    return number + ',' + device + ',' + refs + ',' + sentAt + ',' + status + ',' + words + ",\r\n";
}

// A table of record files, each with what the summary must say of it.
QList<Fixture> fixtures()
{
    // A later row with the same number, device, references and instant replaces this one's status:
    // pending then delivered gives 1 message, 1 delivered and 0 pending.
    const QByteArray a = row("03001", "5", "pending");
    // The fixture also uses huge + 'x', which differs only by its last byte. Matching on a prefix
    // would merge the two and give 2 messages instead of 3.
    const QByteArray huge(1536 * 1024, '9'); // longer than a block of the summary's entries
    // The last row wins even when it goes from delivered back to pending. References are an
    // ordered list of numbers: "5 6" and "6 5" are two messages, while " 005  6 " equals "5 6".
    // Reference 70000 is readable for the device gateway but not for modem1, where 256 is already
    // refused. The bytes FF and FE both decode to the replacement character, so those two rows are
    // one message. A repeated header is one unreadable row, but blank lines count as nothing.
    return {
        {"awaiting then delivered", kHeader + a + row("03001", "5", "delivered", "modem1", kSentAt, "ok"), 1,
         1, 0, 0, 0, false},
        {"awaiting then failed",
         kHeader + a + row("03001", "5", "failed", "modem1", kSentAt, "\"absent, \"\"off\"\"\r\nnow\""), 1, 0,
         1, 0, 0, false},
        {"still pending", kHeader + a + row("03002", "6", "pending"), 2, 0, 0, 2, 0, false},
        {"delivered, then a late pending report",
         kHeader + a + row("03001", "5", "delivered") + row("03001", "5", "pending"), 1, 0, 0, 1, 0, false},
        {"multipart partly delivered",
         kHeader + row("03001", "5 6", "pending")
             + row("03001", "5 6", "pending", "modem1", kSentAt, withPartsNote(QString(), 5, {5}).toUtf8()),
         1, 0, 0, 1, 0, false},
        {"multipart, references in another order are another message",
         kHeader + row("03001", "5 6", "pending") + row("03001", "6 5", "delivered"), 2, 1, 0, 1, 0, false},
        {"report with no awaiting row", kHeader + row("03001", "5", "delivered"), 1, 1, 0, 0, 0, false},
        {"same number, other time, device or reference",
         kHeader + a + row("03001", "5", "delivered", "modem1", "2026-03-01T12:00:01+05:00")
             + row("03001", "5", "failed", "modem2") + row("03001", "7", "failed"),
         4, 1, 2, 1, 0, false},
        {"the same instant written at another offset",
         kHeader + a + row("03001", "5", "delivered", "modem1", "2026-03-01T07:00:00Z")
             + row("03001", "5", "failed", "modem1", "2026-03-01T08:00:00+01:00"),
         1, 0, 1, 0, 0, false},
        {"references written loosely",
         kHeader + row("03001", "5 6", "pending") + row("03001", "\" 005  6 \"", "delivered"), 1, 1, 0, 0, 0,
         false},
        {"a gateway's identifiers past 255",
         kHeader + row("03001", "70000", "pending", "gateway") + row("03001", "70000", "delivered", "gateway")
             + row("03001", "70000", "delivered"),
         1, 1, 0, 0, 1, false},
        {"guarded and plain number",
         kHeader + row("'+923001", "5", "pending") + row("+923001", "5", "failed"), 1, 0, 1, 0, 0, false},
        {"invalid UTF-8 reads as the same replacement",
         kHeader + row("0300\xFF", "5", "pending") + row("0300\xFE", "5", "delivered")
             + row("\xD8\xA8", "5", "failed"),
         2, 1, 1, 0, 0, false},
        {"unreadable rows",
         kHeader + a + "03001,modem1,5\r\n" + row("", "5", "failed") + row("03001", "256", "failed")
             + row("03001", "-1", "failed") + row("03001", "5", "lost")
             + row("03001", "5", "failed", "modem1", "yesterday") + row("03001", "x", "failed")
             + row("03001", "5", "failed", "") + row("03001", "", "failed"),
         1, 0, 0, 1, 9, false},
        {"torn tail", kHeader + a + "03001,modem1,5,2026-03-01T12:00:00+05:00,deliv", 1, 0, 0, 1, 0, true},
        {"torn tail inside quotes", kHeader + a + "03002,modem1,5,2026-03-01T12:00:00+05:00,failed,\"no\r\n",
         1, 0, 0, 1, 0, true},
        {"no header, no mark", a + row("03001", "5", "delivered"), 1, 1, 0, 0, 0, false},
        {"mark, no header", "\xEF\xBB\xBF" + a, 1, 0, 0, 1, 0, false},
        {"header again further down", kHeader + a + kHeader.mid(3), 1, 0, 0, 1, 1, false},
        {"lone CR and LF line ends, blank lines",
         kHeader + "\r\n" + a.chopped(2) + "\r" + row("03001", "5", "failed").chopped(2) + "\n\n", 1, 0, 1, 0,
         0, false},
        {"a later version's extra column", kHeader + a.chopped(2) + ",extra\r\n", 1, 0, 0, 1, 0, false},
        {"a number longer than a block",
         kHeader + row(huge, "5", "pending") + a + row(huge + 'x', "5", "failed")
             + row(huge, "5", "delivered"),
         3, 1, 1, 1, 0, false},
        {"header only", kHeader, 0, 0, 0, 0, 0, false},
        {"empty", "", 0, 0, 0, 0, 0, false},
    };
}

// Uses EXPECT rather than ASSERT, so a bad row reports each field that differs, not just the
// first.
void expectSameRow(const DeliveryRow &a, const DeliveryRow &b)
{
    EXPECT_EQ(a.number, b.number);
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.references, b.references);
    EXPECT_EQ(a.sentAt, b.sentAt);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.statusWords, b.statusWords);
    EXPECT_EQ(a.reportedAt, b.reportedAt);
}

} // namespace

// Comparing the two readers alone would pass if both made the same mistake, so countDeliveries is
// first held to the table's numbers and the full read is then held to countDeliveries.
TEST(DeliverySummary, CountsAsTheFullReadOnEachFixture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("DeliveryReports.csv");
    for (const Fixture &f : fixtures()) {
        SCOPED_TRACE(f.name);
        // The fixtures share one path, so the counts rely on writeFile replacing what the previous
        // one left.
        ASSERT_TRUE(writeFile(path, f.file));
        QString error;
        DeliveryReadout full;
        ASSERT_TRUE(DeliveryRecord::read(path, &full, &error, 0)) << error.toStdString();
        DeliveryCounts counts;
        ASSERT_TRUE(countDeliveries(path, &counts, &error)) << error.toStdString();
        EXPECT_EQ(counts.messages, f.messages);
        EXPECT_EQ(counts.delivered, f.delivered);
        EXPECT_EQ(counts.failed, f.failed);
        EXPECT_EQ(counts.pending, f.pending);
        EXPECT_EQ(counts.unreadable, f.unreadable);
        EXPECT_EQ(counts.tornTail, f.tornTail);
        // The full read, which the window and the reception keep, says the same.
        EXPECT_EQ(full.messages.size(), counts.messages);
        EXPECT_EQ(full.delivered, counts.delivered);
        EXPECT_EQ(full.failed, counts.failed);
        EXPECT_EQ(full.pending, counts.pending);
        EXPECT_EQ(full.unreadable, counts.unreadable);
        EXPECT_EQ(full.tornTail, counts.tornTail);
    }
}

// Runs the same table through the callback form, which hands over the latest row of each message.
// Rows are compared index by index, so the right set in a wrong order fails too.
TEST(DeliverySummary, LatestRowsComeInTheOrderSentAsTheFullReadHasThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("DeliveryReports.csv");
    for (const Fixture &f : fixtures()) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(writeFile(path, f.file));
        QString error;
        DeliveryReadout full;
        ASSERT_TRUE(DeliveryRecord::read(path, &full, &error, 0));
        QList<DeliveryRow> latest;
        DeliveryCounts counts;
        ASSERT_TRUE(forEachLatestDelivery(
            path, [&](const DeliveryRow &r) { latest.append(r); }, &counts, &error))
            << error.toStdString();
        EXPECT_EQ(counts.messages, f.messages);
        EXPECT_EQ(counts.unreadable, f.unreadable);
        // Has to stop the test on a difference, since at(i) below needs i to be valid in both
        // lists.
        ASSERT_EQ(latest.size(), full.messages.size());
        for (qsizetype i = 0; i < latest.size(); ++i)
            expectSameRow(latest.at(i), full.messages.at(i));
    }
}

TEST(DeliverySummary, ManyMessagesOutgrowTheFirstTableAndBlock)
{
    // Enough messages, with long numbers, to grow the table several times and fill more than one
    // block of entries, on many modems; every third one gets a report.
    QByteArray file = kHeader;
    // Goes to odd i only: 15,000 numbers of over 200 bytes, some 3 MB in all. Since i is part of
    // the number, no two messages share one.
    const QByteArray padding(200, '7');
    for (int i = 0; i < 30000; ++i) {
        const QByteArray number = "0300" + QByteArray::number(i) + (i % 2 ? padding : QByteArray("x"));
        // Stays within 0 to 255, as a modem's row with reference 256 would be unreadable.
        const QByteArray refs = QByteArray::number(i % 256);
        const QByteArray device = "modem"
                                  + QByteArray::number(i % 20); // more modems than a record usually has
        file += row(number, refs, "pending", device);
        // Multiples of 3 give 10,000 reports, half of them multiples of 6. So 6 is delivered, 9 is
        // failed and 7 keeps its pending row, which leaves 20,000 pending.
        if (i % 3 == 0)
            file += row(number, refs, i % 6 == 0 ? "delivered" : "failed", device);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("DeliveryReports.csv");
    ASSERT_TRUE(writeFile(path, file));
    QString error;
    DeliveryCounts counts;
    ASSERT_TRUE(countDeliveries(path, &counts, &error)) << error.toStdString();
    EXPECT_EQ(counts.messages, 30000);
    EXPECT_EQ(counts.delivered, 5000);
    EXPECT_EQ(counts.failed, 5000);
    EXPECT_EQ(counts.pending, 20000);
    DeliveryReadout full;
    ASSERT_TRUE(DeliveryRecord::read(path, &full, &error, 0));
    // Both the count of callbacks and the index into the full read. Past the end value() gives a
    // default row, so surplus rows show as mismatches, and the check after the call catches
    // missing ones.
    qsizetype i = 0;
    ASSERT_TRUE(forEachLatestDelivery(
        path, [&](const DeliveryRow &r) { expectSameRow(r, full.messages.value(i++)); }, &counts, &error));
    EXPECT_EQ(i, 30000);
}

// A record that does not exist is an empty one, so counting it succeeds with zeros. A folder in
// its place fails in both functions.
TEST(DeliverySummary, MissingFileCountsNothingAndAFolderIsRefusedByName)
{
    QTemporaryDir dir;
    DeliveryCounts counts;
    QString error;
    EXPECT_TRUE(countDeliveries(dir.filePath("missing.csv"), &counts, &error));
    EXPECT_EQ(counts.messages, 0);
    EXPECT_FALSE(counts.tornTail);
    EXPECT_FALSE(countDeliveries(dir.path(), &counts, &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(dir.path()))) << error.toStdString();
    // Cleared so that the text checked below can only come from the second call.
    error.clear();
    EXPECT_FALSE(forEachLatestDelivery(
        dir.path(), [](const DeliveryRow &) {}, &counts, &error));
    EXPECT_FALSE(error.isEmpty());
}
