// The inbox: each received message once, durable, readable back whatever its text holds.
#include "recipients/reception/inbox.h"
#include "tests/support/files.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace reception;
using namespace testsupport;

namespace {

// Takes minutes and seconds from 0 to 59. The offset is fixed at 5 * 3600 = 18,000 seconds instead
// of the machine's zone, so the written times are the same wherever the tests run.
QDateTime at(int minute, int second = 0)
{
    return QDateTime(QDate(2026, 3, 1), QTime(12, minute, second), Qt::OffsetFromUTC, 5 * 3600);
}

} // namespace

// A message is known by its instant, its sender in one common form and its exact text. The first
// half fills the file; the second opens it again and shows that this knowledge comes back from the
// rows.
TEST(Inbox, EachMessageOnceAcrossReadsAndReopens)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Inbox.csv");
    QString error;
    bool added = false;
    {
        // Destroyed at the end of this block, so the second Inbox has only the file to learn from.
        Inbox inbox(path);
        ASSERT_TRUE(inbox.add(at(0), "+923001234567", "STOP", &error, &added)) << error.toStdString();
        EXPECT_TRUE(added);
        // On the disk when add returns.
        EXPECT_TRUE(
            readExisting(path).endsWith(csv::formatTime(at(0)).toUtf8() + ",'+923001234567,STOP\r\n"));
        // The modem's memory read again: the same message, the sender written nationally.
        ASSERT_TRUE(inbox.add(at(0), "03001234567", "STOP", &error, &added));
        // The flag still held true from the first call, so this also shows that add writes false
        // for a repeat.
        EXPECT_FALSE(added);
        // Starts with = and holds a comma, quotes and a line break, so its repeat after reopening
        // is recognised only if the row reads back exactly.
        ASSERT_TRUE(inbox.add(at(0), "03001234567", "=1+1, \"hi\"\r\nthere", &error, &added));
        EXPECT_TRUE(added);
        EXPECT_EQ(inbox.size(), 2);
    }
    // Kept to show at the end that later adds only append and leave the old rows byte for byte.
    const QByteArray before = readExisting(path);

    Inbox reopened(path);
    const struct
    {
        QDateTime receivedAt;
        const char *from;
        const char *text;
        bool added;
    } cases[] = {
        {at(0), "00923001234567", "STOP", false},
        {at(0), "+923001234567", "=1+1, \"hi\"\r\nthere", false},
        {at(0).toUTC(), "+923001234567", "STOP", false}, // the same instant, another zone
        {at(0, 1), "+923001234567", "STOP", true}, // a second later: sent again
        {at(0), "+923001234568", "STOP", true}, // another sender
        {at(0), "+923001234567", "stop", true}, // another text
        {at(0), "Telenor", "STOP", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.text);
        ASSERT_TRUE(
            reopened.add(c.receivedAt, QString::fromUtf8(c.from), QString::fromUtf8(c.text), &error, &added))
            << error.toStdString();
        EXPECT_EQ(added, c.added);
    }
    // Two from before the reopening plus the four cases marked true.
    EXPECT_EQ(reopened.size(), 6);
    EXPECT_TRUE(readExisting(path).startsWith(before));
}

TEST(Inbox, TextsComeBackAsReceived)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Inbox.csv");
    // The leading apostrophe is the hard one: the file puts an apostrophe of its own before a
    // number starting with +, so reading has to remove that one yet keep one that came with the
    // text.
    const InboxMessage messages[] = {
        {at(1), "+923001234567", "-5 @ noon, \"ok\""},
        {at(2), "Jazz,Info", "line one\r\nline two\nthree"},
        {at(3), "03451111111", QStringLiteral("\u0628\u0646\u062F")},
        {at(4), "8558", "'quoted"},
        {at(5), "8558", ""},
    };
    Inbox inbox(path);
    QString error;
    for (const InboxMessage &m : messages)
        ASSERT_TRUE(inbox.add(m.receivedAt, m.from, m.text, &error)) << error.toStdString();
    const QByteArray bytes = readExisting(path);
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"
                                 "received at,from,text,kind\r\n"));

    QList<InboxMessage> read;
    // Starts as true, so the check below proves that read clears it.
    bool torn = true;
    ASSERT_TRUE(Inbox::read(path, &read, &error, &torn)) << error.toStdString();
    EXPECT_FALSE(torn);
    ASSERT_EQ(read.size(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read.at(i).receivedAt, messages[i].receivedAt);
        // The sender comes back as it was given, without the file's guard and not in the common
        // form used for matching.
        EXPECT_EQ(read.at(i).from, messages[i].from);
        EXPECT_EQ(read.at(i).text, messages[i].text);
    }
}

TEST(Inbox, TornLastRowIsNeitherReadNorKnown)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Inbox.csv");
    QString error;
    {
        Inbox inbox(path);
        ASSERT_TRUE(inbox.add(at(0), "03001234567", "first", &error));
    }
    const QByteArray whole = readExisting(path);
    // Lacks the closing quote and the line end, like a write that stopped halfway.
    const QByteArray torn = csv::formatTime(at(1)).toUtf8() + ",03001234567,\"second";
    ASSERT_TRUE(writeFile(path, whole + torn));

    QList<InboxMessage> read;
    bool tornTail = false;
    // A torn tail is no failure: read returns true, gives the whole rows and sets the flag.
    ASSERT_TRUE(Inbox::read(path, &read, &error, &tornTail));
    EXPECT_TRUE(tornTail);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read.front().text, "first");

    // The message whose row was torn is written again, whole, where the torn row was.
    Inbox reopened(path);
    bool added = false;
    ASSERT_TRUE(reopened.add(at(1), "03001234567", "second", &error, &added)) << error.toStdString();
    EXPECT_TRUE(added);
    // Compares the entire file, so any leftover of the torn bytes would fail.
    EXPECT_EQ(readExisting(path), whole + csv::formatTime(at(1)).toUtf8() + ",03001234567,second\r\n");
}

TEST(Inbox, FailureNamesTheFile)
{
    QTemporaryDir dir;
    // The folders are missing, so the file cannot be created. The error comes out of add, not the
    // constructor, and the flag goes from true to false.
    const QString path = dir.filePath("no/such/Inbox.csv");
    Inbox inbox(path);
    QString error;
    bool added = true;
    EXPECT_FALSE(inbox.add(at(0), "03001234567", "hi", &error, &added));
    EXPECT_FALSE(added);
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path))) << error.toStdString();
}

// Files begun before the kind column still read, and take rows of a kind; a text's row keeps the three
// fields it always had.
TEST(Inbox, KindsAndFilesBegunBeforeTheKindColumn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Inbox.csv");
    const QByteArray before = "\xEF\xBB\xBF"
                              "received at,from,text\r\n"
                              + csv::formatTime(at(0)).toUtf8() + ",03001234567,first\r\n";
    ASSERT_TRUE(writeFile(path, before));
    QString error;
    {
        Inbox inbox(path);
        bool added = true;
        // A row of the old three-field form has to be matched too, or the message would be stored
        // twice.
        ASSERT_TRUE(inbox.add(at(0), "03001234567", "first", &error, &added)) << error.toStdString();
        EXPECT_FALSE(added);
        EXPECT_EQ(inbox.size(), 1); // the old header is no message
        // The kind holds a comma, so its field is quoted in the file. The text is the two octets
        // written as hex digits.
        ASSERT_TRUE(
            inbox.add(at(1), "03001234568", "0B84", QStringLiteral("binary, 2 octets"), &error, &added));
        EXPECT_TRUE(added);
        ASSERT_TRUE(inbox.add(at(2), "03001234568", "second", QString(), &error, &added));
    }
    // The old header stays without the kind column even though a four-field row now follows it. An
    // empty kind adds no field and no trailing comma.
    EXPECT_EQ(readExisting(path).toStdString(), before.toStdString() + csv::formatTime(at(1)).toStdString()
                                      + ",03001234568,0B84,\"binary, 2 octets\"\r\n"
                                      + csv::formatTime(at(2)).toStdString() + ",03001234568,second\r\n");
    QList<InboxMessage> read;
    ASSERT_TRUE(Inbox::read(path, &read, &error)) << error.toStdString();
    ASSERT_EQ(read.size(), 3);
    EXPECT_EQ(read.at(0).text, QStringLiteral("first"));
    EXPECT_EQ(read.at(1).kind, QStringLiteral("binary, 2 octets"));
    // A row with only three fields reads back with an empty kind.
    EXPECT_EQ(read.at(2).kind, QString());

    // A new file names the column.
    Inbox fresh(dir.filePath("New.csv"));
    ASSERT_TRUE(fresh.add(at(0), "03001234567", "hi", &error));
    EXPECT_TRUE(readExisting(dir.filePath("New.csv"))
                    .startsWith("\xEF\xBB\xBF"
                                "received at,from,text,kind\r\n"));
}
