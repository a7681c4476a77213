// The replies keywords.ini asks for, as the keeper owes them and the reply sender sends them: once a
// message, once a day a number and keyword, never to a name or an unallowed short code, each on the
// disk before it goes and counted against its SIM's day.
#include "messaging/pool/dailycounts.h"
#include "messaging/run/receptionkeeper.h"
#include "messaging/run/replysender.h"
#include "recipients/reception/optoutlog.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

using reception::ReplyRecord;
using reception::ReplyRow;

const QDateTime kStart(QDate(2026, 3, 1), QTime(12, 0), Qt::OffsetFromUTC, 5 * 3600);

sms::Incoming message(const QString &from, const QString &text, int secondsAgo = 60, int senderType = 0x91)
{
    sms::Incoming in;
    in.kind = sms::Incoming::Kind::Message;
    in.storage = "SM";
    in.message.sender = from;
    in.message.senderType = senderType;
    in.message.text = text;
    in.message.timestamp = kStart.addSecs(-secondsAgo);
    return in;
}

class KeywordReplies : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(testsupport::writeFile(path("keywords.ini"),
                                           "[stop]\nreply = Stopped\n[help]\nreply = Helped\n"
                                           "[start]\nreply = Started\n"));
    }
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

    std::unique_ptr<sendrun::ReceptionKeeper> open()
    {
        auto keeper = std::make_unique<sendrun::ReceptionKeeper>(m_dir.path(), path("Sent.txt"));
        keeper->setClock([this] { return m_now; });
        QString error;
        EXPECT_TRUE(keeper->open(&error)) << error.toStdString();
        return keeper;
    }
    void handle(sendrun::ReceptionKeeper &keeper, const sms::Incoming &in, const QString &device = "modem-1")
    {
        QString error;
        EXPECT_TRUE(keeper.handle(device, in, &m_said, &error)) << error.toStdString();
    }
    // Sends what the keeper owes through modem-1, into m_sent; every send answers `ok`.
    void sendOwed(sendrun::ReceptionKeeper &keeper, bool ok = true, pool::DailyCounts *counts = nullptr,
                  int cap = 0)
    {
        sendrun::ReplyChannel channel;
        channel.device = QStringLiteral("modem-1");
        channel.counts = counts;
        channel.sim = QStringLiteral("410010000000001");
        channel.dailyCap = cap;
        channel.send = [this, ok](const QString &to, const QString &text) {
            // The row that says it may go is on the disk before it goes.
            const QList<ReplyRow> rows = replies();
            EXPECT_FALSE(rows.isEmpty());
            if (!rows.isEmpty()) {
                EXPECT_EQ(rows.last().status, QStringLiteral("sending"));
                EXPECT_EQ(rows.last().to, to);
            }
            m_sent << to + QLatin1Char(' ') + text;
            return sendrun::ReplyOutcome {ok, ok ? QStringLiteral("SUCCESS, MessageReference = 7")
                                                 : QStringLiteral("ERROR 23005 : no network")};
        };
        QString error;
        EXPECT_TRUE(sendrun::sendReplies(keeper, channel, &m_said, &error)) << error.toStdString();
    }
    QList<ReplyRow> replies() const
    {
        QList<ReplyRow> rows;
        QString error;
        EXPECT_TRUE(ReplyRecord::read(path("Replies.csv"), &rows, &error)) << error.toStdString();
        return rows;
    }
    QStringList statuses() const
    {
        QStringList out;
        for (const ReplyRow &r : replies())
            out << r.to + QLatin1Char(' ') + r.keyword + QLatin1Char(' ') + r.status;
        return out;
    }

    QTemporaryDir m_dir;
    QDateTime m_now = kStart;
    QStringList m_said;
    QStringList m_sent;
};

TEST_F(KeywordReplies, EachKeywordIsAnsweredOnceAndTheSameDayNotAgain)
{
    auto keeper = open();
    handle(*keeper, message("+923001234567", "STOP", 50));
    handle(*keeper, message("+923001234567", "stop", 40)); // the same day, before the first went
    handle(*keeper, message("+923007654321", "Stop please", 30));
    handle(*keeper, message("+923007654321", "HELP", 20));
    sendOwed(*keeper);
    EXPECT_EQ(m_sent, QStringList({"+923001234567 Stopped", "+923007654321 Helped"}));
    handle(*keeper, message("+923001234567", "Stop", 10)); // after it went
    sendOwed(*keeper);
    EXPECT_EQ(m_sent.size(), 2);
    EXPECT_EQ(statuses(), QStringList({"+923001234567 stop not sent", "+923001234567 stop sending",
                                       "+923001234567 stop sent", "+923007654321 help sending",
                                       "+923007654321 help sent", "+923001234567 stop not sent"}));
    EXPECT_TRUE(m_said.contains("no reply\t+923001234567\tthe stop reply went to this number today already"));
    EXPECT_TRUE(m_said.contains("replied\t+923001234567\tstop"));

    // The next day it is answered again; a start answered as the stop was.
    m_now = kStart.addDays(1);
    handle(*keeper, message("+923001234567", "STOP", -86400 + 5));
    handle(*keeper, message("+923007654321", "start", -86400 + 6));
    sendOwed(*keeper);
    EXPECT_EQ(m_sent.mid(2), QStringList({"+923001234567 Stopped", "+923007654321 Started"}));
}

TEST_F(KeywordReplies, AMessageReadAgainIsNotAnsweredAgainEvenWithoutItsInboxRow)
{
    {
        auto keeper = open();
        handle(*keeper, message("+923001234567", "HELP"));
        sendOwed(*keeper, false); // the modem failed: not tried again, the operator sees why
    }
    EXPECT_EQ(statuses(), QStringList({"+923001234567 help sending", "+923001234567 help failed"}));
    EXPECT_EQ(replies().last().detail, QStringLiteral("ERROR 23005 : no network"));
    // A later run reads the same message again, its inbox gone: Replies.csv still knows it was answered.
    ASSERT_TRUE(QFile::remove(path("Inbox.csv")));
    m_now = kStart.addDays(1);
    auto keeper = open();
    handle(*keeper, message("+923001234567", "HELP"));
    EXPECT_FALSE(keeper->hasDueReplies());
    sendOwed(*keeper);
    EXPECT_EQ(m_sent.size(), 1);
}

TEST_F(KeywordReplies, NamesAndShortCodesAreNotAnsweredUnlessAllowed)
{
    auto keeper = open();
    handle(*keeper, message("BANK", "STOP", 50, 0xD0)); // alphanumeric: neither opted out nor answered
    handle(*keeper, message("8558", "HELP", 40, 0x81));
    sendOwed(*keeper);
    EXPECT_TRUE(m_sent.isEmpty());
    EXPECT_EQ(statuses(), QStringList({"8558 help not sent"}));
    EXPECT_TRUE(replies().first().detail.contains(QStringLiteral("short code")));
    EXPECT_FALSE(QFile::exists(path("OptOut.txt")));

    ASSERT_TRUE(testsupport::writeFile(path("keywords.ini"),
                                       "[help]\nreply = Helped\n[replies]\nto-short-codes = true\n"));
    auto allowing = open();
    handle(*allowing, message("8558", "INFO", 30, 0x81));
    sendOwed(*allowing);
    EXPECT_EQ(m_sent, QStringList({"8558 Helped"}));
}

TEST_F(KeywordReplies, RepliesCountAgainstTheSimsDayAndStopAtItsCap)
{
    pool::DailyCounts counts(path("DailyCounts.txt"), [this] { return m_now; });
    QString error;
    ASSERT_TRUE(counts.load(&error)) << error.toStdString();
    ASSERT_TRUE(counts.add(QStringLiteral("410010000000001"), &error));
    auto keeper = open();
    handle(*keeper, message("+923001111111", "HELP", 50));
    handle(*keeper, message("+923002222222", "HELP", 40));
    handle(*keeper, message("+923003333333", "HELP", 30));
    sendOwed(*keeper, true, &counts, 2);
    EXPECT_EQ(m_sent, QStringList({"+923001111111 Helped"}));
    EXPECT_EQ(counts.count(QStringLiteral("410010000000001")), 2);
    EXPECT_EQ(statuses().mid(2), QStringList({"+923002222222 help not sent", "+923003333333 help not sent"}));
    EXPECT_EQ(replies().last().detail, QStringLiteral("the SIM is at its daily cap of 2"));
}

TEST_F(KeywordReplies, StopAndStartChangeTheListWithTheTextAndDeviceLogged)
{
    auto keeper = open();
    handle(*keeper, message("+923001234567", " Stop\n", 50), "modem-2");
    EXPECT_TRUE(keeper->optOut().contains("03001234567"));
    EXPECT_TRUE(keeper->takeOptOutNews());
    handle(*keeper, message("+923001234567", "UNSTOP", 40), "modem-3");
    EXPECT_FALSE(keeper->optOut().contains("03001234567"));
    QList<reception::OptOutLogRow> log;
    QString error;
    ASSERT_TRUE(reception::readOptOutLog(path("OptOutLog.csv"), &log, &error)) << error.toStdString();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log.at(0).why, QStringLiteral(" Stop\n"));
    EXPECT_EQ(log.at(0).device, QStringLiteral("modem-2"));
    EXPECT_TRUE(log.at(0).out);
    EXPECT_EQ(log.at(0).at, kStart);
    EXPECT_EQ(log.at(1).why, QStringLiteral("UNSTOP"));
    EXPECT_EQ(log.at(1).device, QStringLiteral("modem-3"));
    EXPECT_FALSE(log.at(1).out);

    // Owed through a device no face can send on: recorded as not sent, with why.
    QStringList said;
    ASSERT_TRUE(sendrun::recordUnsentReplies(*keeper, QStringLiteral("no modem of the run took the message"),
                                             &said, &error));
    EXPECT_EQ(statuses(), QStringList({"+923001234567 stop not sent", "+923001234567 start not sent"}));
}

TEST_F(KeywordReplies, AStopWhoseChangeCouldNotBeWrittenCountsWhenReadAgain)
{
    auto keeper = open();
    // The list cannot be changed (a folder in its place): the stop must not be taken as done.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("OptOut.txt")));
    QString error;
    EXPECT_FALSE(
        keeper->handle(QStringLiteral("modem-1"), message("+923001234567", "STOP"), &m_said, &error));
    EXPECT_FALSE(keeper->optOut().contains("03001234567"));
    // The message stays in the modem and is read again once the operator has mended the folder.
    ASSERT_TRUE(QDir(m_dir.path()).rmdir(QStringLiteral("OptOut.txt")));
    handle(*keeper, message("+923001234567", "STOP"));
    EXPECT_TRUE(keeper->optOut().contains("03001234567"));
    QList<reception::OptOutLogRow> log;
    ASSERT_TRUE(reception::readOptOutLog(path("OptOutLog.csv"), &log, &error)) << error.toStdString();
    EXPECT_EQ(log.size(), 1);
    QList<reception::InboxMessage> inbox;
    ASSERT_TRUE(reception::Inbox::read(path("Inbox.csv"), &inbox, &error)) << error.toStdString();
    EXPECT_EQ(inbox.size(), 1);
    sendOwed(*keeper);
    EXPECT_EQ(m_sent, QStringList({"+923001234567 Stopped"}));
    // Read once more, it changes and answers nothing.
    handle(*keeper, message("+923001234567", "STOP"));
    EXPECT_FALSE(keeper->hasDueReplies());
}

// A SIM fills the places freed by deleting in any order, so a reading may hand over a newer stop
// before an older start of the same number: the older start must not undo the stop.
TEST_F(KeywordReplies, AStartOlderThanAStopReadBeforeItChangesNothing)
{
    auto keeper = open();
    handle(*keeper, message("+923001234567", "STOP", 10));
    handle(*keeper, message("03001234567", "START", 50));
    EXPECT_TRUE(keeper->optOut().contains("03001234567"));
    EXPECT_TRUE(m_said.contains("no change\t03001234567\tthe start came before a stop read already"));
    sendOwed(*keeper);
    EXPECT_EQ(m_sent, QStringList({"+923001234567 Stopped"}));
    // A start sent after the stop counts.
    handle(*keeper, message("+923001234567", "START", 5));
    EXPECT_FALSE(keeper->optOut().contains("03001234567"));
}

TEST(KeywordSettingsFault, AFaultyKeywordsFileIsASettingsFailure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.filePath("keywords.ini"), "[stop]\nwords =\n"));
    sendrun::ReceptionKeeper keeper(dir.path(), dir.filePath("Sent.txt"));
    QString error;
    sendrun::ReceptionKeeper::OpenFailure failure = sendrun::ReceptionKeeper::OpenFailure::None;
    EXPECT_FALSE(keeper.open(&error, &failure));
    EXPECT_EQ(failure, sendrun::ReceptionKeeper::OpenFailure::Settings);
    EXPECT_TRUE(error.contains(QLatin1String("keywords.ini"))) << error.toStdString();
}

} // namespace
