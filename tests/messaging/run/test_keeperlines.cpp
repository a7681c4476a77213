// The receiving records of a run: what a reply may do to the opt-out list, and the lines the operator
// is told, whatever the reply holds.
#include "messaging/run/receptionkeeper.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using sendrun::ReceptionKeeper;

namespace {

// A fixed instant in UTC keeps the message timestamps independent of the machine's clock and time
// zone.
const QDateTime kAt(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// Builds a received message as the modem layer would hand it over. The second argument is the
// sender's type-of-address octet, or -1 where it is not known, and the last one shifts the
// timestamp so that replies within a test can differ in time.
sms::Incoming reply(const QString &from, int type, const QString &text, int second = 0)
{
    sms::Incoming in;
    in.kind = sms::Incoming::Kind::Message;
    in.message.sender = from;
    in.message.senderType = type;
    in.message.text = text;
    in.message.timestamp = kAt.addSecs(second);
    return in;
}

class KeeperTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }
    QTemporaryDir m_dir;
};

} // namespace

// Bits 4 to 6 of the type octet decide the case: 0xD0 and 0x50 both give 5, an alphanumeric name,
// while 0x91 gives 1 and 0x81 gives 0, both real numbers. A name made of digits must not opt out
// the number it resembles.
TEST_F(KeeperTest, ANamedSenderNeverOptsOutTheNumberItsNameSpells)
{
    const struct
    {
        const char *name;
        const char *from;
        int type;
        bool optsOut;
    } cases[] = {
        {"alphanumeric, all digits", "923001234567", 0xD0, false},
        {"alphanumeric without the extension bit", "923001234568", 0x50, false},
        {"alphanumeric, national digits", "03001234569", 0xD0, false},
        {"international number", "+923001234570", 0x91, true},
        {"unknown type of number", "03001234571", 0x81, true},
        {"type not known", "03001234572", -1, true},
    };
    // One keeper serves all the cases, so the file read at the end shows what they added together.
    ReceptionKeeper keeper(m_dir.path(), path("Sent.txt"));
    QString error;
    ASSERT_TRUE(keeper.open(&error)) << error.toStdString();
    int second = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so the count below sees only the lines told for this reply.
        QStringList said;
        ASSERT_TRUE(keeper.handle(QStringLiteral("modem"),
                                  reply(QLatin1String(c.from), c.type, "STOP", ++second), &said, &error))
            << error.toStdString();
        EXPECT_EQ(said.filter(QStringLiteral("opt-out\t")).size(), c.optsOut ? 1 : 0)
            << said.join('|').toStdString();
        EXPECT_EQ(keeper.optOut().contains(QLatin1String(c.from)), c.optsOut);
    }
    // Entries end in CRLF, and skipping empty parts drops the piece after the last one. Comparing
    // whole lists checks order of arrival as well as content.
    const QStringList listed = testsupport::readExisting(path("OptOut.txt")).isEmpty()
                                   ? QStringList()
                                   : QString::fromUtf8(testsupport::readExisting(path("OptOut.txt")))
                                         .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    EXPECT_EQ(listed, QStringList({"+923001234570", "03001234571", "03001234572"}));
}

TEST_F(KeeperTest, EachReplyIsOneLineWithNothingThatDrivesATerminal)
{
    ReceptionKeeper keeper(m_dir.path(), path("Sent.txt"));
    QString error;
    ASSERT_TRUE(keeper.open(&error)) << error.toStdString();
    // Mixes terminal escapes, a line break followed by a forged opt-out line, tabs, a NUL, a line
    // separator and a right-to-left override.
    const QString hostile = QStringLiteral("\x1b]0;owned\x07hi\nopt-out\t+923009999999\r\nreply\tx\ty")
                            + QChar(0) + QStringLiteral("cut\u2028\u202Eevil");
    QStringList said;
    ASSERT_TRUE(keeper.handle(QStringLiteral("modem"), reply(QStringLiteral("Bank\x1b[2J"), 0xD0, hostile),
                              &said, &error));
    // The line breaks in the text must not yield a second line, which would read as a real
    // opt-out.
    ASSERT_EQ(said.size(), 1) << said.join('|').toStdString();
    EXPECT_EQ(said.first().count(QLatin1Char('\t')), 2); // the line's own two
    EXPECT_TRUE(
        said.first().startsWith(QStringLiteral("reply\t\"Bank\\x1b[2J\"\t\"\\x1b]0;owned\\x07hi\\nopt-out")))
        << said.first().toStdString();
    // Control covers ESC, BEL and NUL, Format covers U+202E, and Separator_Line covers U+2028.
    // Tabs are controls too, but were counted above.
    for (const QChar c : said.first()) {
        if (c == QLatin1Char('\t'))
            continue;
        EXPECT_FALSE(c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
                     || c.category() == QChar::Separator_Line)
            << "U+" << std::hex << c.unicode();
    }
    // The record keeps the reply as it came.
    EXPECT_FALSE(keeper.optOut().contains(QStringLiteral("+923009999999")));
}

TEST_F(KeeperTest, ASettingsFileFaultIsToldApartFromTheRecords)
{
    {
        // A blank line and a remark leave no word to match, which must count as a settings fault.
        ASSERT_TRUE(testsupport::writeFile(path("optout-words.txt"), "\r\n# none\r\n"));
        ReceptionKeeper keeper(m_dir.path(), path("Sent.txt"));
        QString error;
        ReceptionKeeper::OpenFailure failure = ReceptionKeeper::OpenFailure::None;
        EXPECT_FALSE(keeper.open(&error, &failure));
        EXPECT_EQ(failure, ReceptionKeeper::OpenFailure::Settings);
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path("optout-words.txt"))))
            << error.toStdString();
        // Left in place, the file would make the second half fail for its settings again.
        ASSERT_TRUE(QFile::remove(path("optout-words.txt")));
    }
    // A directory under the record's name cannot be opened as a file, so opening the records must
    // fail.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("DeliveryReports.csv")));
    ReceptionKeeper keeper(m_dir.path(), path("Sent.txt"));
    QString error;
    ReceptionKeeper::OpenFailure failure = ReceptionKeeper::OpenFailure::None;
    EXPECT_FALSE(keeper.open(&error, &failure));
    EXPECT_EQ(failure, ReceptionKeeper::OpenFailure::Records) << error.toStdString();
}
