// The simulated modem's health and balance answers, read through the device object as a run reads them:
// what its options set comes back, each USSD writing decodes to the same text, and a network that never
// answers ends in UssdNoAnswer within the wait, the modem still usable.
#include "tests/support/simgsmout.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using testsupport::SimGsmOut;

namespace {

TEST(SimHealth, TellsWhatItsOptionsSet)
{
    sms::SimModemOptions o;
    o.rssi = 9;
    o.registration = 5;
    o.operatorName = QStringLiteral("Roam Tel");
    o.imsi = QStringLiteral("410010000000042");
    SimGsmOut sim(o);
    sms::ModemHealth h;
    sim.out.ReadHealth(&h);
    ASSERT_EQ(sim.out.GetLastError(), sms::Success)
        << smsErrorDescription(sim.out.GetLastError()).toStdString();
    // The +CSQ scale starts at -113 dBm and rises by 2 a step: -113 + 2 * 9 = -95.
    EXPECT_EQ(sms::signalDbm(h.signal.rssi), -95);
    EXPECT_EQ(sms::signalBars(h.signal.rssi), 2);
    EXPECT_EQ(h.registration.stat, 5);
    // 5 is +CREG's value for registered while roaming, which has to count as registered just like
    // the home network.
    EXPECT_TRUE(h.registration.registered());
    EXPECT_EQ(h.network.name, QStringLiteral("Roam Tel"));
    EXPECT_EQ(h.imsi, QStringLiteral("410010000000042"));
}

TEST(SimHealth, ANetworkLostNamesNone)
{
    sms::SimModemOptions o;
    o.registration = 2;
    // In +CSQ 99 means not known, so it must not be turned into a signal strength.
    o.rssi = 99;
    SimGsmOut sim(o);
    sms::ModemHealth h;
    sim.out.ReadHealth(&h);
    // Having no network is a finding, not a failed reading: the call succeeds and the fields tell
    // the story.
    ASSERT_EQ(sim.out.GetLastError(), sms::Success);
    EXPECT_FALSE(h.signal.known());
    EXPECT_EQ(h.registration.stat, 2);
    EXPECT_FALSE(h.registration.registered());
    EXPECT_TRUE(h.network.name.isEmpty());
}

TEST(SimHealth, AGoneSimIsTheReadingsCode)
{
    sms::SimModemOptions o;
    o.simFailsAfter = 0;
    SimGsmOut sim(o);
    sim.out.SetRecipient(QStringLiteral("+923001234567"));
    sim.out.SetMessageText(QStringLiteral("x"));
    sim.out.Send(); // the SIM goes with the first message
    sms::ModemHealth h;
    sim.out.ReadHealth(&h);
    // The SIM's error is reported, yet the reading goes on past it. A caller may therefore find
    // usable fields in h even when the last error is not Success.
    EXPECT_EQ(sim.out.GetLastError(), sms::cmeCode(10));
    EXPECT_TRUE(h.imsi.isEmpty());
    EXPECT_TRUE(h.signal.known()) << "the rest is still read";
}

TEST(SimUssd, EachWritingGivesTheBalance)
{
    // Each row pairs a way of writing the answer with a text; whichever way it travels, the same
    // text must come out.
    const struct
    {
        sms::UssdWriting writing;
        QString text;
    } cases[] = {{sms::UssdWriting::PackedHex, QStringLiteral("Your balance is 12.50")},
                 {sms::UssdWriting::PlainText, QStringLiteral("Balance: 7.25, valid to 31.01")},
                 {sms::UssdWriting::Ucs2Hex, QStringLiteral("Баланс: 10 руб.")},
                 // Beyond the 7-bit alphabet: the simulator sends it as UCS2 whatever it was told.
                 {sms::UssdWriting::PackedHex, QStringLiteral("رصید: ۵۰")}};
    for (const auto &c : cases) {
        sms::SimModemOptions o;
        o.ussdText = c.text;
        o.ussdWriting = c.writing;
        // Short enough to fit well inside the 2000 ms wait below, so no row ends in a timeout.
        o.ussdDelayMs = 50;
        SimGsmOut sim(o);
        sms::UssdAnswer a;
        sim.out.QueryUssd(QStringLiteral("*123#"), 2000, &a);
        ASSERT_EQ(sim.out.GetLastError(), sms::Success)
            << smsErrorDescription(sim.out.GetLastError()).toStdString();
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.text, c.text) << int(c.writing);
    }
}

TEST(SimUssd, SilenceEndsInTimeAndTheModemGoesOn)
{
    sms::SimModemOptions o;
    o.ussdSilent = true;
    SimGsmOut sim(o);
    sms::UssdAnswer a;
    QElapsedTimer clock;
    clock.start();
    sim.out.QueryUssd(QStringLiteral("*123#"), 300, &a);
    EXPECT_EQ(sim.out.GetLastError(), sms::UssdNoAnswer);
    // -1 shows that no answer arrived; 0 would be a real status from the network.
    EXPECT_EQ(a.status, -1);
    // Far above the 300 ms wait, to leave room for clean-up and a slow machine while still
    // catching a hang.
    EXPECT_LT(clock.elapsed(), 5000) << "reported, not hung";
    // A second command on the same device shows that the query left unanswered does not block the
    // port.
    sms::ModemHealth h;
    sim.out.ReadHealth(&h);
    EXPECT_EQ(sim.out.GetLastError(), sms::Success);
}

TEST(SimUssd, ALateAnswerCancelledIsNotTheNextOnes)
{
    sms::SimModemOptions o;
    // The answer comes later than the first wait of 100 ms but well within the second of 2000 ms,
    // so the first query times out with its answer still due and the second must succeed.
    o.ussdDelayMs = 400;
    o.ussdText = QStringLiteral("Late");
    SimGsmOut sim(o);
    sms::UssdAnswer a;
    sim.out.QueryUssd(QStringLiteral("*123#"), 100, &a);
    EXPECT_EQ(sim.out.GetLastError(), sms::UssdNoAnswer);
    sim.out.QueryUssd(QStringLiteral("*123#"), 2000, &a);
    EXPECT_EQ(sim.out.GetLastError(), sms::Success);
    EXPECT_EQ(a.text, QStringLiteral("Late"));
}

TEST(SimUssd, NotSupportedAndRefusedCodes)
{
    sms::SimModemOptions o;
    // In +CUSD 4 means operation not supported. The caller gets it twice: as the error code and as
    // the raw status in the answer.
    o.ussdStatus = 4;
    SimGsmOut sim(o);
    sms::UssdAnswer a;
    sim.out.QueryUssd(QStringLiteral("*123#"), 1000, &a);
    EXPECT_EQ(sim.out.GetLastError(), sms::UssdNotSupported);
    EXPECT_EQ(a.status, 4);
    // The quote would end the quoted string in the AT command and let the rest pass as parameters.
    // The code is refused with an error of its own, distinct from the UssdNotSupported above.
    sim.out.QueryUssd(QStringLiteral("*123#\",1"), 1000, &a);
    EXPECT_EQ(sim.out.GetLastError(), sms::InvalidUssdCode);
}

} // namespace
