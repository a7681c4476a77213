// One modem of a run doing all it does between its numbers at once: keyword replies owed as messages come
// in, health readings every minute, each number with its own text. What the simulated modem took says
// whether every number went once, to itself, with its own text, as the run's message kind and report
// ask; every reply without a report and as text; and the SIM's count of the day holds them all.
#include "messaging/pool/dailycounts.h"
#include "messaging/run/modemlane.h"
#include "messaging/run/receptionkeeper.h"
#include "messaging/run/replysender.h"
#include "messaging/sim/simmodemdevice.h"
#include "tests/messaging/run/flightfakes.h"
#include "tests/messaging/run/movingclock.h"
#include "tests/support/files.h"
#include "tests/support/simgsmout.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace sendrun;
using namespace flightfakes;

namespace {

// Each entry's own text.
class OwnTextQueue : public MemoryQueue
{
public:
    using MemoryQueue::MemoryQueue;
    bool textOf(const QString &entry, QString *text, QString *) const override
    {
        *text = texts.value(entry);
        return true;
    }
    QMap<QString, QString> texts;
};

// What comes in goes to the keeper, which owes the keyword replies.
class KeeperHost : public RecordingHost
{
public:
    void incoming(const QString &device, const QList<sms::Incoming> &items) override
    {
        RecordingHost::incoming(device, items);
        for (const sms::Incoming &in : items) {
            QString error;
            EXPECT_TRUE(keeper->handle(device, in, &said, &error)) << error.toStdString();
        }
    }
    void sentWith(const QString &e, const QString &d, const QList<int> &refs) override
    {
        RecordingHost::sentWith(e, d, refs);
        clock->advance(25 * 1000);
    }
    void deviceHealth(const QString &, const sms::ModemHealth &) override { ++readings; }

    ReceptionKeeper *keeper = nullptr;
    MovingClock *clock = nullptr;
    QStringList said;
    int readings = 0;
};

// The data folder of a run that answers STOP and HELP: its keeper and its SIMs' counts of the day.
struct Records
{
    bool open()
    {
        QString error;
        if (!testsupport::writeFile(dir.filePath(QStringLiteral("keywords.ini")),
                                    "[stop]\nreply = Stopped\n[help]\nreply = Helped\n"))
            return false;
        keeper = std::make_unique<ReceptionKeeper>(dir.path(), dir.filePath(QStringLiteral("Sent.txt")));
        counts = std::make_unique<pool::DailyCounts>(dir.filePath(QStringLiteral("DailyCounts.txt")));
        const bool ok = keeper->open(&error) && counts->load(&error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return ok;
    }
    QTemporaryDir dir;
    std::unique_ptr<ReceptionKeeper> keeper;
    std::unique_ptr<pool::DailyCounts> counts;
};

sms::SimIncoming word(const QString &from, const QString &text)
{
    sms::SimIncoming in;
    in.from = from;
    in.text = text;
    return in;
}

struct InterplayCase
{
    const char *name;
    MessageKind kind;
    DeliveryReport report;
    bool ownTexts; // each number its own text; false: the run's one message
    bool alone = false; // a modem alone without a cap: it asks who its SIM is with its first number
};

void PrintTo(const InterplayCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each message the modem took (a multipart message once) as a number's or a reply's, each checked for
// what the run's message asks; how many there were.
int sortRecords(const QList<sms::SimRecord> &records, const InterplayCase &c,
                const QMap<QString, QString> &replies, QMap<QString, QString> *numbersGot,
                QMap<QString, QString> *repliesGot)
{
    int messages = 0;
    for (const sms::SimRecord &r : records) {
        if (r.concatenated && r.concatPart > 1)
            continue; // a multipart message's later parts
        ++messages;
        if (replies.contains(r.destination)) {
            EXPECT_FALSE(repliesGot->contains(r.destination))
                << "a reply twice: " << r.destination.toStdString();
            repliesGot->insert(r.destination, r.text);
            EXPECT_FALSE(r.statusReport) << "a reply asks for no report";
            EXPECT_EQ(r.messageClass, -1) << "a reply is no flash message";
            continue;
        }
        EXPECT_FALSE(numbersGot->contains(r.destination)) << "twice: " << r.destination.toStdString();
        numbersGot->insert(r.destination, r.text);
        EXPECT_EQ(r.statusReport, c.report == DeliveryReport::Requested) << r.destination.toStdString();
        EXPECT_EQ(r.messageClass == 0, c.kind == MessageKind::Flash) << r.destination.toStdString();
        EXPECT_EQ(r.concatenated, c.kind == MessageKind::Multipart) << r.destination.toStdString();
    }
    return messages;
}

class LaneInterplay : public ::testing::TestWithParam<InterplayCase>
{};

TEST_P(LaneInterplay, RepliesAndReadingsBetweenNumbersLeaveEachNumberItsOwnMessage)
{
    const InterplayCase &c = GetParam();
    Records records;
    ASSERT_TRUE(records.open());
    ReceptionKeeper &keeper = *records.keeper;
    pool::DailyCounts &counts = *records.counts;

    testsupport::SimOpener sim;
    // Keywords come in after the first, second and fourth numbers: the replies go before the next ones.
    sim.options.repliesAfter = {{1, word(QStringLiteral("+923001110001"), QStringLiteral("HELP"))},
                                {2, word(QStringLiteral("+923001110002"), QStringLiteral("STOP"))},
                                {2, word(QStringLiteral("+923001110003"), QStringLiteral("HELP"))},
                                {4, word(QStringLiteral("+923001110004"), QStringLiteral("STOP"))}};
    sim.options.reportDelayMs = 0;
    LaneSettings settings;
    settings.name = QStringLiteral("modem-1");
    settings.port = QStringLiteral("sim");
    settings.dailyCap = c.alone ? 0 : 100;
    settings.identityOptional = c.alone;
    ModemLane lane(settings, &counts);
    lane.out().setDeviceOpener(sim.opener());
    SendSettings message;
    message.text = c.kind == MessageKind::Multipart ? QString(200, QLatin1Char('m'))
                                                    : QStringLiteral("The run's");
    message.options.kind = c.kind;
    message.options.report = c.report;
    lane.prepare(message);
    ASSERT_EQ(lane.startsWithFirstMessage(), c.alone);
    if (!c.alone) {
        ASSERT_TRUE(lane.start(QString()).isEmpty());
    }
    lane.setReplies(std::make_unique<LaneReplies>(keeper, lane.name(), &counts, settings.dailyCap));

    MovingClock clock(QDateTime(QDate(2027, 1, 4), QTime(12, 0)).toMSecsSinceEpoch());
    KeeperHost host;
    host.keeper = &keeper;
    host.clock = &clock;
    QObject::connect(&lane, &ModemLane::health, &lane,
                     [&host](const sms::ModemHealth &h) { host.deviceHealth(h.device, h); });
    lane.watchHealth(&clock);
    const QStringList list = numbers(0, 8);
    OwnTextQueue queue(list);
    QMap<QString, QString> expected; // the destination as the modem takes it -> its text
    for (int i = 0; i < list.size(); ++i) {
        if (c.ownTexts)
            queue.texts.insert(list.at(i), QStringLiteral("Own text %1").arg(i));
        expected.insert(list.at(i), c.ownTexts ? QStringLiteral("Own text %1").arg(i) : message.text);
    }
    FlightRun run({&lane}, queue, host, {}, &clock);
    const FlightOutcome outcome = run.run();
    lane.watchHealth(nullptr);
    ASSERT_EQ(outcome.sent, list.size()) << host.notes.join('\n').toStdString();
    EXPECT_GE(host.readings, 3) << "read at the start and between numbers";

    const QMap<QString, QString> replies {{QStringLiteral("+923001110001"), QStringLiteral("Helped")},
                                          {QStringLiteral("+923001110002"), QStringLiteral("Stopped")},
                                          {QStringLiteral("+923001110003"), QStringLiteral("Helped")},
                                          {QStringLiteral("+923001110004"), QStringLiteral("Stopped")}};
    QMap<QString, QString> numbersGot;
    QMap<QString, QString> repliesGot;
    const int messages = sortRecords(*sim.records, c, replies, &numbersGot, &repliesGot);
    EXPECT_EQ(repliesGot, replies);
    // The simulated modem keeps a part's text: a multipart message is told by its first part's.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        ASSERT_TRUE(numbersGot.contains(it.key())) << it.key().toStdString();
        EXPECT_TRUE(it.value().startsWith(numbersGot.value(it.key()))) << it.key().toStdString();
    }
    EXPECT_EQ(counts.count(sim.options.imsi), messages) << "each number and each reply counted once";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LaneInterplay,
    ::testing::Values(InterplayCase {"TextWithReports", MessageKind::Text, DeliveryReport::Requested, true},
                      InterplayCase {"FlashWithReports", MessageKind::Flash, DeliveryReport::Requested, true},
                      InterplayCase {"MultipartRunMessage", MessageKind::Multipart,
                                     DeliveryReport::NotRequested, false},
                      InterplayCase {"TextRunMessage", MessageKind::Text, DeliveryReport::Requested, false},
                      InterplayCase {"ALoneModem", MessageKind::Text, DeliveryReport::Requested, true, true}),
    [](const ::testing::TestParamInfo<InterplayCase> &info) { return std::string(info.param.name); });

} // namespace

namespace {

// The modem falls silent on a keyword reply, with a number waiting behind it: the number is given back,
// the modem reset, and once it is back the number goes, once; the reply is never sent twice, and the
// readings wait until the modem is back.
TEST(LaneReplyComeback, AModemSilentOnAReplyComesBackAndSendsTheNumberThatWaitedOnce)
{
    Records records;
    ASSERT_TRUE(records.open());
    ReceptionKeeper &keeper = *records.keeper;
    pool::DailyCounts &counts = *records.counts;

    sms::SimModemOptions o;
    o.repliesAfter = {{2, word(QStringLiteral("+923001110001"), QStringLiteral("HELP"))},
                      {2, word(QStringLiteral("+923001110002"), QStringLiteral("STOP"))}};
    o.silentAfter = 3; // two numbers, the first reply: the second reply's body is swallowed
    o.backOnReset = true;
    o.rebootMs = 100;
    auto modem = std::make_shared<sms::SimModem>(o);
    LaneSettings settings;
    settings.name = QStringLiteral("modem-1");
    settings.port = QStringLiteral("sim");
    settings.dailyCap = 100;
    settings.timeoutMs = 400;
    settings.comeback = {60 * 1000, 2};
    ModemLane lane(settings, &counts);
    lane.out().setDeviceOpener([modem](const QString &, int, int *code) -> std::unique_ptr<QIODevice> {
        auto device = std::make_unique<sms::SimModemDevice>(modem);
        device->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        *code = sms::Success;
        return device;
    });
    lane.out().setRestartTimeouts(1500, 1500, 50);
    SendSettings message;
    message.text = QStringLiteral("After the rest");
    lane.prepare(message);
    ASSERT_TRUE(lane.start(QString()).isEmpty());
    lane.setReplies(std::make_unique<LaneReplies>(keeper, lane.name(), &counts, settings.dailyCap));

    MovingClock clock(QDateTime(QDate(2027, 1, 4), QTime(12, 0)).toMSecsSinceEpoch());
    KeeperHost host;
    host.keeper = &keeper;
    host.clock = &clock;
    QObject::connect(&lane, &ModemLane::health, &lane,
                     [&host](const sms::ModemHealth &h) { host.deviceHealth(h.device, h); });
    lane.watchHealth(&clock);
    const QStringList list = numbers(0, 5);
    OwnTextQueue queue(list);
    for (const QString &n : list)
        queue.texts.insert(n, QStringLiteral("For ") + n);
    FlightPolicy policy;
    policy.keepGoing = true;
    FlightRun run({&lane}, queue, host, policy, &clock);
    const FlightOutcome outcome = run.run();
    lane.watchHealth(nullptr);

    ASSERT_EQ(outcome.comebacks.size(), 1) << host.notes.join('\n').toStdString();
    EXPECT_TRUE(outcome.comebacks.first().ok);
    EXPECT_EQ(modem->restarts(), 1);
    EXPECT_EQ(outcome.sent, list.size());
    EXPECT_TRUE(outcome.inFlight.isEmpty()) << "the number behind the reply had not begun";
    QStringList destinations;
    for (const sms::SimRecord &r : modem->records()) {
        destinations.append(r.destination);
        if (list.contains(r.destination)) {
            EXPECT_EQ(r.text, QStringLiteral("For ") + r.destination);
        }
    }
    for (const QString &n : list)
        EXPECT_EQ(destinations.count(n), 1) << n.toStdString();
    EXPECT_EQ(destinations.count(QStringLiteral("+923001110001")), 1);
    EXPECT_EQ(destinations.count(QStringLiteral("+923001110002")), 0) << "swallowed, and never sent again";
    EXPECT_EQ(counts.count(o.imsi), destinations.size() + 1) << "the swallowed reply counts against its SIM";
}

} // namespace
