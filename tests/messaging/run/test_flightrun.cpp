// A run with several devices, when a failure may be the number's as well as the device's: a bad number
// is given up after its tries without taking good devices out, and a device leaves only for failures
// that its numbers do not explain.
#include "messaging/run/flightrun.h"
#include "messaging/smserrors.h"

#include <QHash>
#include <QMap>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace sendrun;

namespace {

const int kServerFailure = sms::cmsCode(500); // "unknown error": the number's or the modem's
const int kUnassigned = sms::cmsCode(1); // the number's own fault

struct Attempt
{
    QString device;
    QString number;
    int code;
};

// The list in memory, as the ledger keeps it: entries in order, each free or held by a slot.
class MemoryQueue : public FlightQueue
{
public:
    explicit MemoryQueue(const QStringList &numbers)
    {
        for (const QString &n : numbers)
            m_entries.push_back({n, 0});
    }

    bool take(quint32 slot, const QString &, const Skip &skip, QString *entry, QString *) override
    {
        for (Entry &e : m_entries) {
            if (e.slot != 0 || (skip && skip(e.number)))
                continue;
            e.slot = slot;
            *entry = e.number;
            return true;
        }
        return false;
    }
    bool hasUntaken() const override { return untakenCount() > 0; }
    int untakenCount() const override
    {
        return int(
            std::count_if(m_entries.begin(), m_entries.end(), [](const Entry &e) { return e.slot == 0; }));
    }
    bool recordAttempts(const QList<quint32> &, QString *) override { return true; }
    bool confirm(const QList<quint32> &ids, QString *) override
    {
        for (quint32 s : ids)
            sent.append(remove(s));
        return true;
    }
    bool release(quint32 slot, QString *) override
    {
        for (Entry &e : m_entries) {
            if (e.slot == slot)
                e.slot = 0;
        }
        return true;
    }
    bool refuse(quint32 slot, const QString &line, QString *) override
    {
        failed.insert(remove(slot), line);
        return true;
    }
    QStringList left() const
    {
        QStringList out;
        for (const Entry &e : m_entries)
            out.append(e.number);
        return out;
    }

    QStringList sent;
    QMap<QString, QString> failed; // number -> its line in the failed record

private:
    struct Entry
    {
        QString number;
        quint32 slot;
    };
    QString remove(quint32 slot)
    {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->slot == slot) {
                const QString n = it->number;
                m_entries.erase(it);
                return n;
            }
        }
        return QString();
    }
    std::vector<Entry> m_entries;
};

// A device whose answer for each number a rule decides; it answers on the next turn of the event loop.
class RuleDevice : public FlightDevice
{
public:
    using Rule = std::function<int(const QString &number)>;
    RuleDevice(const QString &name, Rule rule, QList<Attempt> *log, bool mayHaveGoneOut = false)
        : m_name(name), m_rule(std::move(rule)), m_log(log), m_mayHaveGoneOut(mayHaveGoneOut)
    {}
    QString name() const override { return m_name; }
    bool recordsAtCommit() const override { return false; }
    void submit(quint64 ticket, const QString &number) override
    {
        const int code = m_rule(number);
        m_log->append({m_name, number, code});
        const bool gone = sms::isSuccess(code) || m_mayHaveGoneOut;
        QTimer::singleShot(0, this, [this, ticket, code, gone] {
            emit finished(ticket, code, gone, QStringLiteral("ERROR %1 : result").arg(code), {});
        });
    }

private:
    QString m_name;
    Rule m_rule;
    QList<Attempt> *m_log;
    bool m_mayHaveGoneOut;
};

QStringList numbers(int first, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(QString::number(3001000000LL + first + i));
    return out;
}

RuleDevice::Rule failing(const QSet<QString> &bad, int code = kServerFailure)
{
    return [bad, code](const QString &n) { return bad.contains(n) ? code : int(sms::Success); };
}

RuleDevice::Rule failingAll(int code = kServerFailure)
{
    return [code](const QString &) { return code; };
}

struct Pool
{
    QList<Attempt> log;
    std::vector<std::unique_ptr<RuleDevice>> devices;
    std::unique_ptr<MemoryQueue> queue;
    FlightOutcome outcome;

    void add(const QString &name, RuleDevice::Rule rule, bool mayHaveGoneOut = false)
    {
        devices.push_back(std::make_unique<RuleDevice>(name, std::move(rule), &log, mayHaveGoneOut));
    }
    void run(const QStringList &list, FlightPolicy policy = {})
    {
        queue = std::make_unique<MemoryQueue>(list);
        QList<FlightDevice *> all;
        for (const auto &d : devices)
            all.append(d.get());
        SendHost host;
        FlightRun flights(all, *queue, host, policy);
        outcome = flights.run();
    }
    // The devices that tried `number`, in order.
    QStringList triedOn(const QString &number) const
    {
        QStringList out;
        for (const Attempt &a : log) {
            if (a.number == number)
                out.append(a.device);
        }
        return out;
    }
    QStringList out() const
    {
        QStringList names;
        for (const DeviceOut &d : outcome.devicesOut)
            names.append(d.device);
        return names;
    }
};

} // namespace

// The fault of old: a bad number went round every modem three times each, until none was left.
TEST(FlightRunNumberFailures, ABadNumberIsGivenUpOnTwoModemsAndNoModemLeaves)
{
    const QStringList list = numbers(1, 100);
    const QString bad = list.at(3);
    Pool pool;
    for (const char *name : {"m1", "m2", "m3", "m4"})
        pool.add(QString::fromLatin1(name), failing({bad}));
    pool.run(list);

    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    EXPECT_TRUE(pool.out().isEmpty()) << pool.out().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(pool.outcome.sent, 99);
    EXPECT_EQ(pool.outcome.refused, 1);
    ASSERT_TRUE(pool.queue->failed.contains(bad));
    EXPECT_EQ(pool.queue->failed.value(bad), QStringLiteral("ERROR %1 : result").arg(kServerFailure));
    const QStringList tried = pool.triedOn(bad);
    ASSERT_EQ(tried.size(), 2);
    EXPECT_NE(tried.at(0), tried.at(1)) << "the second try goes to another modem";
    EXPECT_TRUE(pool.queue->left().isEmpty());
}

struct TriesCase
{
    const char *what;
    int modems;
    int numberTries;
    int badCount; // bad numbers, spread through the list
    int expectedTries; // of each bad number
    bool differentModems; // each try of a bad number on a modem of its own
};

class NumberTries : public ::testing::TestWithParam<TriesCase>
{};

TEST_P(NumberTries, ABadNumberHasItsTriesThenGoesToTheFailedRecord)
{
    const TriesCase &c = GetParam();
    const QStringList list = numbers(100, 30);
    QSet<QString> bad;
    for (int i = 0; i < c.badCount; ++i)
        bad.insert(list.at(2 + i * 9));
    Pool pool;
    for (int m = 0; m < c.modems; ++m)
        pool.add(QStringLiteral("m%1").arg(m), failing(bad));
    FlightPolicy policy;
    policy.numberTries = c.numberTries;
    pool.run(list, policy);

    EXPECT_EQ(pool.outcome.end, RunEnd::Completed);
    EXPECT_TRUE(pool.out().isEmpty()) << pool.out().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(pool.outcome.sent, list.size() - c.badCount);
    EXPECT_EQ(pool.outcome.refused, c.badCount);
    for (const QString &n : bad) {
        EXPECT_TRUE(pool.queue->failed.contains(n)) << n.toStdString();
        const QStringList tried = pool.triedOn(n);
        EXPECT_EQ(tried.size(), c.expectedTries) << n.toStdString();
        if (c.differentModems) {
            EXPECT_EQ(QSet<QString>(tried.begin(), tried.end()).size(), tried.size()) << n.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NumberTries,
                         ::testing::Values(TriesCase {"OneModemTwice", 1, 2, 1, 2, false},
                                           TriesCase {"OneModemThreeBadNumbers", 1, 2, 3, 2, false},
                                           TriesCase {"TwoModems", 2, 2, 3, 2, true},
                                           TriesCase {"ThreeTriesOnThreeModems", 3, 3, 2, 3, true},
                                           TriesCase {"OneTry", 3, 1, 2, 1, true},
                                           // Fewer modems than tries: the last tries go round again.
                                           TriesCase {"MoreTriesThanModems", 2, 4, 1, 4, false}),
                         [](const ::testing::TestParamInfo<TriesCase> &info) {
                             return std::string(info.param.what);
                         });

TEST(FlightRunNumberFailures, AModemThatFailsNumbersOthersSendLeavesAndTheyAreSent)
{
    const QStringList list = numbers(200, 40);
    Pool pool;
    pool.add(QStringLiteral("broken"), failingAll());
    pool.add(QStringLiteral("good-1"), failing({}));
    pool.add(QStringLiteral("good-2"), failing({}));
    pool.run(list);

    EXPECT_EQ(pool.out(), QStringList {QStringLiteral("broken")});
    EXPECT_EQ(pool.outcome.sent, list.size());
    EXPECT_TRUE(pool.queue->failed.isEmpty());
    int brokenTries = 0;
    for (const Attempt &a : pool.log)
        brokenTries += a.device == QLatin1String("broken") ? 1 : 0;
    EXPECT_EQ(brokenTries, 3) << "three numbers, each failed once";
}

TEST(FlightRunNumberFailures, OneModemLeavesOnlyAfterFailuresOnSeveralNumbersInARow)
{
    const QStringList list = numbers(300, 10);
    Pool pool;
    pool.add(QStringLiteral("only"), failingAll());
    FlightPolicy policy;
    policy.numberTries = 2;
    pool.run(list, policy);

    EXPECT_EQ(pool.outcome.end, RunEnd::DevicesOut);
    EXPECT_EQ(pool.out(), QStringList {QStringLiteral("only")});
    // The first two numbers had their two tries; the third number's failure makes three in a row.
    EXPECT_EQ(pool.queue->failed.keys(), (QStringList {list.at(0), list.at(1)}));
    EXPECT_EQ(pool.triedOn(list.at(2)).size(), 1);
    EXPECT_TRUE(pool.queue->left().contains(list.at(2)));
    EXPECT_EQ(pool.queue->left().size(), 8);
}

TEST(FlightRunNumberFailures, BadNumbersBetweenGoodOnesNeverTakeAModemOut)
{
    // Every other number fails: one modem alone gives each up and sends the rest.
    const QStringList list = numbers(400, 12);
    QSet<QString> bad;
    for (int i = 0; i < list.size(); i += 2)
        bad.insert(list.at(i));
    Pool pool;
    pool.add(QStringLiteral("only"), failing(bad));
    pool.run(list);
    EXPECT_TRUE(pool.out().isEmpty());
    EXPECT_EQ(pool.outcome.sent, 6);
    EXPECT_EQ(pool.outcome.refused, 6);
}

TEST(FlightRunNumberFailures, AFailureThatMayHaveGoneOutIsNeverTriedAgain)
{
    const QStringList list = numbers(500, 6);
    const QString bad = list.at(1);
    Pool pool;
    pool.add(QStringLiteral("m1"), failing({bad}), true);
    pool.add(QStringLiteral("m2"), failing({bad}), true);
    pool.run(list);
    EXPECT_EQ(pool.triedOn(bad).size(), 1);
    EXPECT_EQ(pool.outcome.inFlight, QStringList {bad});
    EXPECT_TRUE(pool.queue->failed.isEmpty());
    EXPECT_EQ(pool.outcome.sent, 5);
}

TEST(FlightRunNumberFailures, ANumberRefusedForItselfGoesAtOnce)
{
    const QStringList list = numbers(600, 6);
    const QString bad = list.at(2);
    Pool pool;
    pool.add(QStringLiteral("m1"), failing({bad}, kUnassigned));
    pool.add(QStringLiteral("m2"), failing({bad}, kUnassigned));
    pool.run(list);
    EXPECT_EQ(pool.triedOn(bad).size(), 1);
    EXPECT_TRUE(pool.queue->failed.contains(bad));
    EXPECT_TRUE(pool.out().isEmpty());
}
