// The receiving records of a run: parts of replies kept on the disk until their reply is whole or given
// up on, 8-bit data kept in hex with its kind, the modem's own messages left alone.
#include "messaging/run/receptionkeeper.h"
#include "recipients/reception/inbox.h"
#include "recipients/reception/inboxparts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace {

using reception::Inbox;
using reception::InboxMessage;
using reception::InboxParts;

// A fixed moment at UTC+5. Message times and waits are sums from it, so no expected value depends
// on the wall clock.
const QDateTime kStart(QDate(2026, 3, 1), QTime(12, 0), Qt::OffsetFromUTC, 5 * 3600);

// A message as if read from the "SM" storage, stamped one minute before kStart. The default coding
// 0x00 makes it text; a test passes 0x04 to have the same characters taken as 8-bit data.
sms::Incoming message(const QString &from, const QString &text, int dcs = 0x00)
{
    sms::Incoming in;
    in.kind = sms::Incoming::Kind::Message;
    in.storage = "SM";
    in.message.sender = from;
    in.message.text = text;
    in.message.dataCoding = dcs;
    in.message.timestamp = kStart.addSecs(-60);
    return in;
}

// One part of a longer reply. It starts from message() and then replaces the timestamp, so that
// every sequence number has its own second: part 1 is at kStart - 59 s, part 3 at kStart - 57 s.
// That lets a test tell whose time the joined reply took.
sms::Incoming part(const QString &from, int reference, int total, int sequence, const QString &text)
{
    sms::Incoming in = message(from, text);
    in.message.concat = {reference, total, sequence, false};
    in.message.timestamp = kStart.addSecs(-60 + sequence);
    return in;
}

// Works on a temporary folder in which keepers are opened one after another, as runs of the
// program would be. The helpers inbox() and partsHeld() read the files and not the keeper, so what
// they show has reached the disk.
class Keeper : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.path();
    }
    // Built from m_folder and not from m_dir, so a test that points m_folder elsewhere moves all
    // its records with it.
    QString path(const char *name) const { return QDir(m_folder).filePath(QLatin1String(name)); }

    // A keeper as a new run of the program opens it, with the test's clock.
    std::unique_ptr<sendrun::ReceptionKeeper> open(qint64 partsTimeout = -1)
    {
        auto keeper = std::make_unique<sendrun::ReceptionKeeper>(m_folder, path("Sent.txt"));
        // The lambda reads m_now at each call, so a test can move time on after opening. It holds
        // the fixture's pointer, so a keeper must not outlive the fixture. The clock and the
        // timeout are set before open(), which then already runs under them.
        keeper->setClock([this] { return m_now; });
        // A negative value leaves the keeper's own default in force; 0 would be passed on as a
        // real timeout.
        if (partsTimeout >= 0)
            keeper->setPartsTimeout(partsTimeout);
        QString error;
        EXPECT_TRUE(keeper->open(&error)) << error.toStdString();
        return keeper;
    }

    // Gives back what the keeper returned, while an error text fails the test here, so callers
    // that ignore the result still notice errors. The keeper's words are added to m_said and pile
    // up over several calls.
    bool handle(sendrun::ReceptionKeeper &keeper, const sms::Incoming &in)
    {
        QString error;
        const bool kept = keeper.handle(QStringLiteral("modem"), in, &m_said, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return kept;
    }

    // The read has to succeed even when no reply has been recorded yet; the list is then empty.
    QList<InboxMessage> inbox() const
    {
        QList<InboxMessage> rows;
        QString error;
        EXPECT_TRUE(Inbox::read(path("Inbox.csv"), &rows, &error)) << error.toStdString();
        return rows;
    }

    // Opens the parts file a second time, in places while a keeper is still open on it. The keeper
    // must therefore have written its changes by the time handle() or settleParts() returns.
    int partsHeld() const
    {
        InboxParts parts(path("InboxParts.csv"));
        QString error;
        EXPECT_TRUE(parts.open(&error)) << error.toStdString();
        return parts.size();
    }

    QTemporaryDir m_dir;
    QString m_folder; // the data folder, with the sent file and the records beside it
    QDateTime m_now = kStart;
    QStringList m_said;
};

TEST_F(Keeper, PartsOnTheDiskJoinAcrossRunsOfTheProgram)
{
    const QString from = QStringLiteral("+923001112233");
    {
        // The inner block ends this keeper's life before the next is opened, so the second one can
        // know of the parts from the disk alone.
        auto first = open();
        // Kept on the disk, so the modem may delete it though its reply is not whole.
        EXPECT_TRUE(handle(*first, part(from, 7, 3, 3, QStringLiteral("three"))));
        EXPECT_TRUE(handle(*first, part(from, 7, 3, 1, QStringLiteral("one "))));
        // Read again from a memory not deleted: held once.
        EXPECT_TRUE(handle(*first, part(from, 7, 3, 1, QStringLiteral("one "))));
        EXPECT_TRUE(m_said.isEmpty()) << m_said.join(QLatin1Char('|')).toStdString();
    }
    // Three calls, two parts: sequence 3 and sequence 1, with the repeat of 1 adding nothing.
    EXPECT_EQ(partsHeld(), 2);
    EXPECT_TRUE(inbox().isEmpty());

    auto next = open();
    // The missing part completes the reply. The parts came as 3, 1, 2 and are joined by sequence:
    // "one " + "two " + "three".
    EXPECT_TRUE(handle(*next, part(from, 7, 3, 2, QStringLiteral("two "))));
    EXPECT_EQ(m_said, QStringList({QStringLiteral("reply\t+923001112233\tone two three")}));
    const QList<InboxMessage> rows = inbox();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.front().text, QStringLiteral("one two three"));
    EXPECT_EQ(rows.front().kind, QString());
    // Part 1's own time, -60 + 1 = -59 s. The part that completed the reply carries -58 s, so
    // neither it nor the clock sets the time.
    EXPECT_EQ(rows.front().receivedAt, kStart.addSecs(-59));
    EXPECT_EQ(partsHeld(), 0);
}

// Each case holds parts 3 and 1 of 4, closes the keeper, moves the clock and settles with a new
// keeper. The two default cases stand on either side of the limit: 23 hours leaves the parts
// waiting, and exactly 24 hours already counts as up.
TEST_F(Keeper, AReplyLeftUnfinishedIsRecordedIncompleteOnceItsTimeIsUp)
{
    const struct
    {
        const char *name;
        qint64 timeout; // -1: the default, a day
        qint64 waited;
        bool recorded;
    } cases[] = {
        {"a day by default, not up yet", -1, 23 * 3600, false},
        {"a day by default, up", -1, 24 * 3600, true},
        {"an hour, up", 3600, 2 * 3600, true},
        {"a week, not up", 7 * 24 * 3600, 3 * 24 * 3600, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so parts or rows left by one case are not counted in the next.
        m_folder = m_dir.filePath(QLatin1String(c.name));
        ASSERT_TRUE(QDir().mkpath(m_folder));
        m_said.clear();
        m_now = kStart;
        const QString from = QStringLiteral("+923004445566");
        {
            auto keeper = open(c.timeout);
            handle(*keeper, part(from, 9, 4, 3, QStringLiteral("third")));
            handle(*keeper, part(from, 9, 4, 1, QStringLiteral("first ")));
        }
        // Time passes while no keeper is open, so the age of the parts has to come from what was
        // stored with them.
        m_now = kStart.addSecs(c.waited);
        auto later = open(c.timeout);
        QString error;
        // open() takes no list for words, so the line about the reply given up on is collected
        // here.
        ASSERT_TRUE(later->settleParts(&m_said, &error)) << error.toStdString();
        const QList<InboxMessage> rows = inbox();
        if (!c.recorded) {
            EXPECT_TRUE(rows.isEmpty());
            // Parts whose time is not up stay held, ready for a later run to complete them.
            EXPECT_EQ(partsHeld(), 2);
            continue;
        }
        ASSERT_EQ(rows.size(), 1);
        // The text has no mark where parts 2 and 4 are missing; only the kind tells which parts
        // came.
        EXPECT_EQ(rows.front().text, QStringLiteral("first third"));
        EXPECT_EQ(rows.front().kind, QStringLiteral("incomplete, parts 1, 3 of 4"));
        EXPECT_EQ(
            m_said,
            QStringList({QStringLiteral("reply\t+923004445566\tfirst third\tincomplete, parts 1, 3 of 4")}));
        EXPECT_EQ(partsHeld(), 0);
    }
}

TEST_F(Keeper, EightBitDataIsKeptInHexWithItsKindAndNeverTakenForText)
{
    auto keeper = open();
    // A WAP push: application ports 2948 (to) and 9200 (from), then the octets.
    sms::Incoming push = message(QStringLiteral("+923007778899"),
                                 QString::fromLatin1("\x01\x06\x03\xBE\xAF\x84", 6), 0x04);
    // Two 16-bit ports, high byte first: 0B84 is 2948 and 23F0 is 9200. Only the destination port
    // shows in the kind.
    push.message.headerElements = {{0x05, QByteArray::fromHex("0B8423F0")}};
    // Data that happens to spell a word: S, T, O, P are the octets 53 54 4F 50, which is the hex
    // expected below.
    sms::Incoming stop = message(QStringLiteral("+923007778800"), QStringLiteral("STOP"), 0x04);
    sms::Incoming text = message(QStringLiteral("+923007778811"), QStringLiteral("Theek hai"));
    for (const sms::Incoming &in : {push, stop, text})
        EXPECT_TRUE(handle(*keeper, in));

    EXPECT_EQ(m_said, QStringList({
                          QStringLiteral("reply\t+923007778899\t010603BEAF84\tbinary, 6 octets; port 2948"),
                          QStringLiteral("reply\t+923007778800\t53544F50\tbinary, 4 octets"),
                          QStringLiteral("reply\t+923007778811\tTheek hai"),
                      }));
    const QList<InboxMessage> rows = inbox();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.at(0).text, QStringLiteral("010603BEAF84"));
    EXPECT_EQ(rows.at(0).kind, QStringLiteral("binary, 6 octets; port 2948"));
    EXPECT_EQ(rows.at(2).kind, QString());
    // The sender is not put on the opt-out list, because the coding says data, whatever the octets
    // spell.
    EXPECT_FALSE(keeper->optOut().contains(QStringLiteral("+923007778800")));
}

TEST_F(Keeper, TheModemsOwnMessageIsLeftAloneInWords)
{
    auto keeper = open();
    sms::Incoming own;
    // The message fields stay at their defaults; the storage and index are what the words are made
    // from.
    own.kind = sms::Incoming::Kind::OwnMessage;
    own.storage = "ME";
    own.index = 4;
    // True although no row is written, so the result alone does not tell that something was
    // recorded.
    EXPECT_TRUE(handle(*keeper, own));
    EXPECT_EQ(
        m_said,
        QStringList({QStringLiteral("left alone\ta message of the modem's own (SMS-SUBMIT) at ME index 4")}));
    EXPECT_TRUE(inbox().isEmpty());
}

} // namespace
