// Fakes for runs of sendrun::FlightRun: the list in memory as the ledger keeps it, devices whose answers,
// capacity and readiness a test decides, and a host that keeps what it was told.
#pragma once

#include "messaging/run/flightrun.h"
#include "messaging/modem/smserrors.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace flightfakes {

using sendrun::FlightDevice;
using sendrun::FlightOutcome;
using sendrun::FlightPolicy;
using sendrun::FlightQueue;
using sendrun::FlightRun;

inline const int kServerFailure = sms::cmsCode(500); // "unknown error": the number's or the modem's
inline const int kUnassigned = sms::cmsCode(1); // the number's own fault
inline const int kNoNetwork = sms::cmsCode(331); // the modem's: it leaves at once

inline QString resultLine(int code)
{
    return QStringLiteral("ERROR %1 : result").arg(code);
}

struct Attempt
{
    QString device;
    QString number;
    int code;
    QString text = {}; // as handed to the device: empty for the run's one message
};

inline const QString kDiskFull = QStringLiteral("disk full");

// Works for `after` calls, then fails every call with `error`; never fails while `after` is negative.
struct Breakdown
{
    int after = -1;
    QString error = kDiskFull;

    bool fails()
    {
        if (after < 0)
            return false;
        if (after == 0)
            return true;
        --after;
        return false;
    }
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

    bool take(quint32 slot, const QString &, const Skip &skip, QString *entry, QString *error) override
    {
        for (Entry &e : m_entries) {
            if (e.slot != 0 || (skip && skip(e.number)))
                continue;
            if (takeFault.fails()) {
                *error = takeFault.error;
                return false;
            }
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
    bool recordAttempts(const QList<quint32> &ids, QString *error) override
    {
        recordCalls.append(ids);
        return works(recordFault, error);
    }
    bool confirm(const QList<quint32> &ids, QString *error) override
    {
        confirmCalls.append(ids);
        if (!works(confirmFault, error))
            return false;
        for (quint32 s : ids)
            sent.append(remove(s));
        return true;
    }
    bool release(quint32 slot, QString *error) override
    {
        ++releaseCalls;
        if (!works(releaseFault, error))
            return false;
        for (Entry &e : m_entries) {
            if (e.slot == slot)
                e.slot = 0;
        }
        return true;
    }
    bool refuse(quint32 slot, const QString &line, QString *error) override
    {
        if (!works(refuseFault, error))
            return false;
        failed.insert(remove(slot), line);
        return true;
    }
    QStringList leaveOut(const std::function<bool(const QString &)> &drop) override
    {
        QStringList out;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->slot == 0 && drop(it->number)) {
                out.append(it->number);
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
        leftOut += out;
        return out;
    }

    // Every entry still listed, in order.
    QStringList left() const
    {
        QStringList out;
        for (const Entry &e : m_entries)
            out.append(e.number);
        return out;
    }
    // The entries still listed and held by a slot: handed over without a recorded outcome.
    QStringList held() const
    {
        QStringList out;
        for (const Entry &e : m_entries) {
            if (e.slot != 0)
                out.append(e.number);
        }
        return out;
    }

    QStringList sent; // in the order confirmed
    QMap<QString, QString> failed; // number -> its line in the failed record
    QStringList leftOut; // opted out during the run
    QList<QList<quint32>> recordCalls;
    QList<QList<quint32>> confirmCalls;
    int releaseCalls = 0;
    Breakdown takeFault;
    Breakdown recordFault;
    Breakdown confirmFault;
    Breakdown releaseFault;
    Breakdown refuseFault;

private:
    struct Entry
    {
        QString number;
        quint32 slot;
    };
    static bool works(Breakdown &fault, QString *error)
    {
        if (!fault.fails())
            return true;
        if (error)
            *error = fault.error;
        return false;
    }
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

// Milliseconds on a clock the test chooses.
using Clock = std::function<qint64()>;

inline Clock steadyClock()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->elapsed(); };
}

// A device whose answer for each number a rule decides. Everything it holds is answered at once on a
// later turn of the event loop (so the answers of a device of capacity N share that turn), or, held,
// only when the test says.
class RuleDevice : public FlightDevice
{
public:
    using Rule = std::function<int(const QString &number)>;
    RuleDevice(const QString &name, Rule rule, QList<Attempt> *log, bool mayHaveGoneOut = false)
        : m_name(name), m_rule(std::move(rule)), m_log(log), m_mayHaveGoneOut(mayHaveGoneOut)
    {}

    QString name() const override { return m_name; }
    int capacity() const override { return m_capacity; }
    bool recordsAtCommit() const override { return m_recordsAtCommit; }
    qint64 msUntilReady() override
    {
        const qint64 wait = readiness();
        if (wait > 0)
            ++waitsSaid;
        return wait;
    }
    qint64 readiness() const
    {
        if (m_restsFrom >= 0 && m_clock() >= m_restsFrom)
            return kResting;
        // Once `back` has come, a new day counts only what was sent since.
        int today = m_submitted;
        if (m_back.isValid() && m_clock() >= m_back.toMSecsSinceEpoch()) {
            const qint64 back = m_back.toMSecsSinceEpoch();
            today = int(std::count_if(submittedAt.begin(), submittedAt.end(), [back](qint64 t) { return t >= back; }));
        }
        if (m_dailyCap >= 0 && today >= m_dailyCap)
            return kResting;
        if (m_interval > 0 && m_submitted > 0)
            return std::max<qint64>(0, m_lastSubmit + m_interval - m_clock());
        return 0;
    }
    QDateTime restingUntil() const override { return m_back; }
    pool::PaceLimits paceLimits() const override { return m_pace; }
    QList<qint64> earlierSendAges() const override { return m_earlier; }

    void submit(quint64 ticket, const QString &number, const QString &text) override
    {
        if (readiness() != 0)
            ++notReadyButGiven;
        const int code = m_rule(number);
        m_log->append({m_name, number, code, text});
        ++m_submitted;
        m_lastSubmit = m_clock();
        submittedAt.append(m_lastSubmit);
        m_pending.append({ticket, number, code});
        maxHeld = std::max(maxHeld, int(m_pending.size()));
        if (!m_held)
            answer(int(m_pending.size()));
    }

    // Answers the first `count` numbers it holds on the next turn of the event loop.
    void answer(int count)
    {
        for (int i = 0; i < count && m_scheduled < m_pending.size(); ++i)
            ++m_scheduled;
        QTimer::singleShot(0, this, [this] { answerScheduled(); });
    }
    void answerAll() { answer(int(m_pending.size())); }
    int holding() const { return int(m_pending.size()); }
    // Hands reports and messages to the run, as a modem does when they come in.
    void hand(const QList<sms::Incoming> &items) { emit incoming(items); }
    void say(const QString &text) { emit note(text); }

    void setCapacity(int n) { m_capacity = n; }
    void setRecordsAtCommit(bool on) { m_recordsAtCommit = on; }
    // Nothing answered until answer() says.
    void setHeld(bool on) { m_held = on; }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // At most one number each `ms` on its clock.
    void setRate(qint64 ms) { m_interval = ms; }
    // The pace the run keeps it to, and what it sent before the run (ms ago, oldest first).
    void setPace(const pool::PaceLimits &pace, const QList<qint64> &earlierAges = {})
    {
        m_pace = pace;
        m_earlier = earlierAges;
    }
    // Rests once it took `cap` numbers, or from `restsFrom` on its clock, until `back`.
    void setDay(int cap, const QDateTime &back, qint64 restsFrom = -1)
    {
        m_dailyCap = cap;
        m_back = back;
        m_restsFrom = restsFrom;
    }
    // Called with each number answered, after its answer went out.
    std::function<void(RuleDevice &, const QString &number)> afterAnswer;

    int maxHeld = 0;
    int notReadyButGiven = 0;
    int waitsSaid = 0; // times it told the run to wait for its rate
    QList<qint64> submittedAt; // on its clock
    QList<bool> gates; // what the gate said, for each number it was asked for
    QStringList committed; // the numbers it sent a body for

private:
    struct Pending
    {
        quint64 ticket;
        QString number;
        int code;
    };
    void answerScheduled()
    {
        // What is given to it meanwhile is answered on a turn of its own.
        const int count = std::min(m_scheduled, int(m_pending.size()));
        m_scheduled -= count;
        for (int i = 0; i < count; ++i) {
            Pending p = m_pending.takeFirst();
            bool gone = sms::isSuccess(p.code) || m_mayHaveGoneOut;
            if (m_recordsAtCommit) {
                // As a modem at the body prompt: nothing leaves unless the attempt is on the disk.
                const bool open = openGate(p.ticket);
                gates.append(open);
                if (!open) {
                    p.code = sms::AttemptNotRecorded;
                    gone = false;
                }
            }
            if (gone)
                committed.append(p.number);
            emit finished(p.ticket, p.code, gone, resultLine(p.code), {int(p.ticket)});
            if (afterAnswer)
                afterAnswer(*this, p.number);
        }
    }

    QString m_name;
    Rule m_rule;
    QList<Attempt> *m_log;
    bool m_mayHaveGoneOut;
    int m_capacity = 1;
    bool m_recordsAtCommit = false;
    bool m_held = false;
    Clock m_clock = steadyClock();
    qint64 m_interval = 0;
    qint64 m_lastSubmit = 0;
    int m_submitted = 0;
    int m_dailyCap = -1;
    qint64 m_restsFrom = -1;
    QDateTime m_back;
    pool::PaceLimits m_pace;
    QList<qint64> m_earlier;
    QList<Pending> m_pending;
    int m_scheduled = 0;
};

// A host that keeps what the run told it, and asks a function of the test whether to stop.
class RecordingHost : public sendrun::SendHost
{
public:
    bool stopConfirmed() override
    {
        ++stopAsked;
        return stop && stop(*this);
    }
    void showStatus(const QString &s) override { statuses.append(s); }
    void showSending(const QString &e) override { sending.append(e); }
    void showResult(const QString &r) override { results.append(r); }
    void setProgressRange(int n) override { progressRange = n; }
    void setProgress(int n) override { progress.append(n); }
    void setSending(bool on) override { sendingFlags.append(on); }
    void emptyList() override { ++emptyLists; }
    void recordFailed(const QString &e) override { recordErrors.append(e); }
    void deviceOut(const QString &d, const QString &why) override { devicesOut.append({d, why}); }
    void deviceNote(const QString &d, const QString &text) override { notes.append(d + QLatin1Char(':') + text); }
    void sentWith(const QString &e, const QString &d, const QList<int> &refs) override
    {
        sentOn.insert(e, d);
        references.insert(e, refs);
    }
    // A message whose text is STOP puts its sender on the opt-out list.
    void incoming(const QString &, const QList<sms::Incoming> &items) override
    {
        for (const sms::Incoming &i : items) {
            if (i.kind == sms::Incoming::Kind::Message && i.message.text.trimmed() == QLatin1String("STOP")) {
                optOutList.insert(i.message.sender);
                news = true;
            }
        }
    }
    bool takeOptOutNews() override { return std::exchange(news, false); }
    bool optedOut(const QString &entry) override { return optOutList.contains(entry.trimmed()); }
    void skippedOptedOut(const QString &e) override { skipped.append(e); }
    void paused(const QDateTime &until, const QString &text, sendrun::PauseReason why) override
    {
        pauses.append({until, why});
        pauseTexts.append(sendrun::pausedStatus(text, why));
    }
    void resumed() override { ++resumes; }

    std::function<bool(RecordingHost &)> stop;
    int stopAsked = 0;
    QStringList statuses, sending, results, recordErrors, notes, skipped;
    QList<int> progress;
    QList<bool> sendingFlags;
    int progressRange = -1;
    int emptyLists = 0;
    QList<QPair<QString, QString>> devicesOut;
    QMap<QString, QString> sentOn; // number -> the record name of the device that sent it
    QMap<QString, QList<int>> references;
    QSet<QString> optOutList;
    bool news = false;
    QList<QPair<QDateTime, sendrun::PauseReason>> pauses;
    QStringList pauseTexts;
    int resumes = 0;
};

// Time that moves only when the run waits: each wait the run asks for passes at once, on the next
// turn of the event loop, so that a run over days takes no time at all. Frozen, waits never pass.
class SteppingClock : public sendrun::RunClock
{
public:
    explicit SteppingClock(const QDateTime &start) : m_now(start.toMSecsSinceEpoch()) {}
    qint64 nowMs() const override { return m_now; }
    void wakeIn(qint64 ms) override
    {
        const quint64 mine = ++m_generation;
        waits.append(ms);
        if (frozen)
            return;
        QTimer::singleShot(0, this, [this, mine, ms] {
            if (mine != m_generation)
                return;
            m_now += std::max<qint64>(ms, 0);
            emit woke();
        });
    }
    void cancelWake() override { ++m_generation; }
    Clock reader() const
    {
        return [this] { return m_now; };
    }

    bool frozen = false;
    QList<qint64> waits;

private:
    qint64 m_now;
    quint64 m_generation = 0;
};

inline sms::Incoming stopWordFrom(const QString &number)
{
    sms::Incoming i;
    i.kind = sms::Incoming::Kind::Message;
    i.message.sender = number;
    i.message.text = QStringLiteral("STOP");
    return i;
}

inline QStringList numbers(int first, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(QString::number(3001000000LL + first + i));
    return out;
}

inline RuleDevice::Rule failing(const QSet<QString> &bad, int code = kServerFailure)
{
    return [bad, code](const QString &n) { return bad.contains(n) ? code : int(sms::Success); };
}

inline RuleDevice::Rule failingAll(int code = kServerFailure)
{
    return [code](const QString &) { return code; };
}

inline RuleDevice::Rule sendingAll()
{
    return [](const QString &) { return int(sms::Success); };
}

// Devices, a list and a host; run() runs them once.
struct Pool
{
    QList<Attempt> log;
    std::vector<std::unique_ptr<RuleDevice>> devices;
    std::unique_ptr<MemoryQueue> queue;
    RecordingHost host;
    FlightOutcome outcome;

    RuleDevice &add(const QString &name, RuleDevice::Rule rule, bool mayHaveGoneOut = false)
    {
        devices.push_back(std::make_unique<RuleDevice>(name, std::move(rule), &log, mayHaveGoneOut));
        return *devices.back();
    }
    MemoryQueue &list(const QStringList &entries)
    {
        queue = std::make_unique<MemoryQueue>(entries);
        return *queue;
    }
    // Runs the list given to list(), or `entries` when given.
    void run(FlightPolicy policy = {}) { run(QStringList(), policy); }
    void run(const QStringList &entries, FlightPolicy policy = {})
    {
        if (!queue || !entries.isEmpty())
            list(entries);
        QList<FlightDevice *> all;
        for (const auto &d : devices)
            all.append(d.get());
        FlightRun flights(all, *queue, host, policy, clock);
        outcome = flights.run();
    }
    sendrun::RunClock *clock = nullptr; // null: the system's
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
    QStringList tried() const
    {
        QStringList out;
        for (const Attempt &a : log)
            out.append(a.number);
        return out;
    }
    int triesOn(const QString &device) const
    {
        return int(std::count_if(log.begin(), log.end(), [&](const Attempt &a) { return a.device == device; }));
    }
    QStringList out() const
    {
        QStringList names;
        for (const sendrun::DeviceOut &d : outcome.devicesOut)
            names.append(d.device);
        return names;
    }
};

inline QSet<QString> asSet(const QStringList &l)
{
    return QSet<QString>(l.begin(), l.end());
}

inline int idCount(const QList<QList<quint32>> &calls)
{
    int n = 0;
    for (const auto &c : calls)
        n += int(c.size());
    return n;
}

inline int largest(const QList<QList<quint32>> &calls)
{
    int n = 0;
    for (const auto &c : calls)
        n = std::max(n, int(c.size()));
    return n;
}

// What every run that ends must have said: started, done, the progress within its range.
inline void expectClosed(const Pool &pool)
{
    ASSERT_FALSE(pool.host.statuses.isEmpty());
    EXPECT_EQ(pool.host.statuses.first(), QString::fromLatin1(sendrun::kStatusStarting));
    EXPECT_EQ(pool.host.statuses.last(), QString::fromLatin1(sendrun::kStatusComplete));
    EXPECT_EQ(pool.host.sendingFlags, (QList<bool> {true, false}));
    EXPECT_EQ(pool.host.progressRange, pool.outcome.total);
    for (int p : pool.host.progress)
        EXPECT_LE(p, pool.outcome.total);
}

} // namespace flightfakes
