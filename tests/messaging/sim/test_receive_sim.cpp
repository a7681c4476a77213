// Receiving end to end against the simulated modem inside the test process: status reports on the
// messages sent, messages stored before and during the run, through the driver and through GsmOut.
#include "messaging/modem/modemdriver.h"
#include "messaging/sim/simmodemdevice.h"
#include "messaging/device/smsdevice.h"
#include "messaging/modem/smserrors.h"
#include "tests/support/simgsmout.h"

#include <gtest/gtest.h>

namespace {

using Kind = sms::Incoming::Kind;

// Builds a new list in the order of arrival and leaves the source untouched, so it can also run
// inside a Listen predicate on the messages gathered so far.
QList<sms::Incoming> ofKind(const QList<sms::Incoming> &all, Kind kind)
{
    QList<sms::Incoming> some;
    for (const sms::Incoming &in : all) {
        if (in.kind == kind)
            some << in;
    }
    return some;
}

// Fills only what these tests vary and leaves the other fields at their defaults. Single messages
// leave parts at 0; the test of a message in parts asks for 2.
sms::SimIncoming incoming(const char *from, const QString &text, int parts = 0)
{
    sms::SimIncoming m;
    m.from = QString::fromLatin1(from);
    m.text = text;
    m.parts = parts;
    return m;
}

// Each Send leaves a message reference behind, and the reports that come later are matched to the
// numbers by that reference alone, not by the order they arrive in.
TEST(ReceiveFromSim, ReportsOnTheMessagesSentArriveWhileListening)
{
    // Delivered for one number, failed for the other: each report names its message's reference.
    sms::SimModemOptions options;
    options.reportDelayMs = 50;
    // Only this number gets a status of its own. The one ending in 7 is not in the map, and its
    // report has to say delivered.
    options.reportStatus.insert(QStringLiteral("+923001234568"), sms::kSimReportFailed);
    testsupport::SimGsmOut sim(options);
    GsmOut &out = sim.out;
    out.SetMessageType(SmsConstants().TextMessageType());
    out.SetDeliveryReport(1);
    out.SetMessageText(QStringLiteral("Hello"));
    QHash<int, QString> sentTo;
    for (const char *number : {"+923001234567", "+923001234568"}) {
        out.SetRecipient(QString::fromLatin1(number));
        out.Send();
        ASSERT_EQ(out.GetLastError(), sms::Success);
        sentTo.insert(out.GetMessageReference(), QString::fromLatin1(number));
    }
    // Two messages with the same reference would overwrite each other in the hash and leave one
    // entry, and the reports could not be told apart.
    ASSERT_EQ(sentTo.size(), 2);

    QList<sms::Incoming> arrived;
    // The wait ends as soon as two status reports are in. Only reports are counted, so an incoming
    // item of another kind cannot end it early.
    out.Listen(10000, &arrived,
               [](const QList<sms::Incoming> &all) { return ofKind(all, Kind::StatusReport).size() >= 2; });
    ASSERT_EQ(out.GetLastError(), sms::Success);
    const QList<sms::Incoming> reports = ofKind(arrived, Kind::StatusReport);
    ASSERT_EQ(reports.size(), 2);
    for (const sms::Incoming &r : reports) {
        ASSERT_TRUE(sentTo.contains(r.report.messageReference)) << r.report.messageReference;
        // The number decides what to expect: +923001234568 ends in 8 and must have failed,
        // +923001234567 must be delivered.
        const QString to = sentTo.value(r.report.messageReference);
        EXPECT_EQ(r.report.recipient, to);
        EXPECT_EQ(pdu::statusClass(r.report.status), to.endsWith(QLatin1Char('8'))
                                                         ? pdu::DeliveryStatus::Failed
                                                         : pdu::DeliveryStatus::Delivered);
    }
    // What Listen has handed over must not be handed over a second time here.
    EXPECT_TRUE(out.TakeIncoming().isEmpty());
}

// The steps build on each other: one message is read and kept, then both are read and deleted,
// then the storage is found empty.
TEST(ReceiveFromSim, StoredMessagesAreReadAndOnlyDeletedWhenAsked)
{
    sms::SimModemOptions options;
    // The messages take the indexes from 1 in this order, so index 2 below is "Second".
    options.inbox << incoming("+923009876543", QStringLiteral("First"))
                  << incoming("03001112222", QStringLiteral("Second"));
    testsupport::SimGsmOut sim(options);
    GsmOut &out = sim.out;

    sms::Incoming one;
    // With false the message stays in the storage; the full read that follows still has to find
    // two.
    out.ReadStoredAt(QStringLiteral("SM"), 2, false, &one);
    ASSERT_EQ(out.GetLastError(), sms::Success);
    EXPECT_EQ(one.kind, Kind::Message);
    EXPECT_EQ(one.message.text, QStringLiteral("Second"));
    EXPECT_FALSE(one.deleted);

    QList<sms::Incoming> all;
    out.ReadStored(QStringLiteral("SM"), true, &all);
    ASSERT_EQ(out.GetLastError(), sms::Success);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].message.sender, QStringLiteral("+923009876543"));
    EXPECT_EQ(all[0].message.text, QStringLiteral("First"));
    EXPECT_EQ(all[1].message.text, QStringLiteral("Second"));
    EXPECT_EQ(all[1].stat, 1); // read once already
    EXPECT_TRUE(all[0].deleted && all[1].deleted);

    QList<sms::Incoming> again;
    // Reading an empty storage is a success with an empty list, not an error.
    out.ReadStored(QStringLiteral("SM"), false, &again);
    EXPECT_EQ(out.GetLastError(), sms::Success);
    EXPECT_TRUE(again.isEmpty());

    // The quote in this name would close the quoted argument of an AT command, and +CMGD=1,4 would
    // follow as a command of its own. The name has to be refused with InvalidStorage.
    out.ReadStored(QStringLiteral("SM\";+CMGD=1,4"), true, &again);
    EXPECT_EQ(out.GetLastError(), sms::InvalidStorage);
}

TEST(ReceiveFromSim, AMessageInPartsAnnouncedWhileListeningIsReadDeletedAndJoins)
{
    // A borrowed pointer to the device the driver owns. It is set when the driver opens the line,
    // and it is declared before the driver because the lambda holds a reference to it.
    sms::SimModemDevice *modem = nullptr;
    sms::ModemDriver driver([&modem](const QString &, int, int *code) -> std::unique_ptr<QIODevice> {
        auto device = std::make_unique<sms::SimModemDevice>();
        device->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        modem = device.get();
        *code = sms::Success;
        return device;
    });
    const sms::DeviceSettings device {QStringLiteral("sim"), 0, {}};
    QList<sms::Incoming> arrived;
    ASSERT_EQ(driver.listen(device, 0, &arrived), sms::Success); // opens the line and routes reports
    ASSERT_NE(modem, nullptr);
    EXPECT_TRUE(arrived.isEmpty());

    // The two halves differ, so parts joined in the wrong order would not give this text back.
    const QString text = QString(100, QLatin1Char('a')) + QString(100, QLatin1Char('b'));
    QString error;
    ASSERT_TRUE(modem->modem().receive(incoming("+923009876543", text, 2), &error)) << error.toStdString();
    // Each part arrives as an item of its own, so the wait is for two items and not for one
    // message.
    ASSERT_EQ(
        driver.listen(
            device, 10000, &arrived, [](const QList<sms::Incoming> &all) { return all.size() >= 2; }, true),
        sms::Success);
    ASSERT_EQ(arrived.size(), 2);
    pdu::Reassembler joiner;
    pdu::DeliverMessage whole;
    int joined = 0;
    for (const sms::Incoming &in : arrived) {
        ASSERT_EQ(in.kind, Kind::Message) << in.error.toStdString();
        EXPECT_TRUE(in.deleted);
        // add() returns true only when a message is complete: 0 for the first part and 1 for the
        // second, which makes joined 1.
        joined += joiner.add(in.message, &whole) ? 1 : 0;
    }
    ASSERT_EQ(joined, 1);
    EXPECT_EQ(whole.text, text);
    // Checked on the modem's side as well: both parts have left its storage, whatever the driver's
    // own flags say.
    EXPECT_EQ(modem->modem().deletions().size(), 2);
}

} // namespace
