// Each number's own text: the run asks the queue for it, hands it to the device that takes the number,
// and gives it back with the confirmation, for every kind of device; a number without one is never sent.
#include "flightfakes.h"

#include <gtest/gtest.h>

using namespace sendrun;
using namespace flightfakes;

namespace {

// Each entry's text is the one in `texts` (none: the run stops at it); what each confirmed message was
// is kept in `sentTexts`.
class TextQueue : public MemoryQueue
{
public:
    using MemoryQueue::MemoryQueue;
    bool textOf(const QString &entry, QString *text, QString *error) const override
    {
        if (!texts.contains(entry)) {
            *error = QStringLiteral("no text for ") + entry;
            return false;
        }
        *text = texts.value(entry);
        return true;
    }
    bool confirmSent(const QList<SentMessage> &messages, QString *error) override
    {
        for (const SentMessage &m : messages)
            sentTexts.insert(m.entry, m.text);
        return FlightQueue::confirmSent(messages, error);
    }
    QMap<QString, QString> texts;
    QMap<QString, QString> sentTexts;
};

TextQueue &textQueue(Pool &pool, const QStringList &list)
{
    auto queue = std::make_unique<TextQueue>(list);
    TextQueue &made = *queue;
    pool.queue = std::move(queue);
    return made;
}

struct TextsCase
{
    const char *name;
    int devices;
    int capacity;
    bool recordsAtCommit; // a modem records its own attempts; a gateway lets the run record them
};

class OwnTexts : public ::testing::TestWithParam<TextsCase>
{};

TEST_P(OwnTexts, EachNumberReachesItsDeviceWithItsOwnTextAndIsConfirmedWithIt)
{
    const TextsCase &c = GetParam();
    const QStringList list = numbers(1, 40);
    Pool pool;
    for (int i = 0; i < c.devices; ++i) {
        RuleDevice &d = pool.add(QStringLiteral("d%1").arg(i), failing({}));
        d.setCapacity(c.capacity);
        d.setRecordsAtCommit(c.recordsAtCommit);
    }
    TextQueue &queue = textQueue(pool, list);
    for (const QString &n : list)
        queue.texts.insert(n, QStringLiteral("Dear %1").arg(n.right(3)));
    pool.run();

    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    EXPECT_EQ(pool.outcome.sent, int(list.size()));
    ASSERT_EQ(pool.log.size(), list.size());
    for (const Attempt &a : pool.log)
        EXPECT_EQ(a.text, queue.texts.value(a.number)) << a.number.toStdString();
    EXPECT_EQ(queue.sentTexts, queue.texts);
}

INSTANTIATE_TEST_SUITE_P(Devices, OwnTexts,
                         ::testing::Values(TextsCase {"one_modem", 1, 1, true},
                                           TextsCase {"pool", 3, 1, true}, TextsCase {"gateway", 1, 8, false},
                                           TextsCase {"gateway_and_modem", 2, 4, false}),
                         [](const ::testing::TestParamInfo<TextsCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(OwnTexts, AQueueWithoutTextsOfItsOwnHandsTheRunsOneMessage)
{
    Pool pool;
    pool.add(QStringLiteral("m1"), failing({}));
    pool.run(numbers(1, 5));
    ASSERT_EQ(pool.log.size(), 5);
    for (const Attempt &a : pool.log)
        EXPECT_TRUE(a.text.isEmpty());
}

TEST(OwnTexts, ANumberWithoutItsTextStopsTheRunAndIsNeverHandedOver)
{
    const QStringList list = numbers(1, 6);
    Pool pool;
    pool.add(QStringLiteral("m1"), failing({}));
    TextQueue &queue = textQueue(pool, list);
    for (const QString &n : list.mid(0, 3))
        queue.texts.insert(n, QStringLiteral("text of ") + n);
    pool.run();

    EXPECT_EQ(pool.outcome.end, RunEnd::RecordFailed);
    EXPECT_EQ(pool.outcome.sent, 3);
    EXPECT_TRUE(pool.outcome.recordError.contains(list.at(3))) << pool.outcome.recordError.toStdString();
    EXPECT_EQ(pool.triedOn(list.at(3)), QStringList());
    // It stays in the list, untried, for a run that has its text.
    EXPECT_TRUE(queue.left().contains(list.at(3)));
}

} // namespace
