// A send run with several numbers in flight at once: a pool of modems, each on its own
// thread, or a gateway that takes many requests. The run hands the next number of the list to
// the next device that is free and within its limits, records every outcome durably (several
// confirmations may share one flush), takes a failing device out and goes on with the others.
#pragma once

#include "messaging/pool/outcomes.h"
#include "messaging/pool/pacing.h"
#include "messaging/run/devicestates.h"
#include "messaging/run/runclock.h"
#include "messaging/run/sendhost.h"
#include "messaging/run/sendingwindow.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class QEventLoop;

#include <functional>
#include <memory>

namespace sendrun {

class Comebacks;

// How a run tries a device again once a fault that may mend took it out (its port, its silence, its SIM
// or network): after a rest, with a reset, up to `attempts` times in a row without a message sent.
struct ComebackPolicy
{
    static constexpr qint64 kDefaultAfterMs = 5 * 60 * 1000;
    static constexpr int kDefaultAttempts = 3;
    qint64 afterMs = kDefaultAfterMs;
    int attempts = 0; // 0: it stays out, as a gateway does
};

// One device of the run: a modem or a gateway. Lives in the run's thread; its work may run
// elsewhere, but its signals arrive here.
class FlightDevice : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    static constexpr qint64 kResting = -1;

    virtual QString name() const = 0;
    // The name its messages are kept under in the delivery record.
    virtual QString recordName() const { return name(); }
    // How many numbers it may hold at once.
    virtual int capacity() const { return 1; }
    // True: the device opens the gate itself just before it commits each message (a modem,
    // at the body prompt). False: the run records the attempt before it hands the number over.
    virtual bool recordsAtCommit() const { return true; }
    // Milliseconds until it may take another number: 0 now, kResting when its day is over.
    virtual qint64 msUntilReady() { return 0; }
    // When a resting device may send again.
    virtual QDateTime restingUntil() const { return {}; }
    // The pace the run keeps it to, and how long ago (ms, oldest first) it sent before the run.
    virtual pool::PaceLimits paceLimits() const { return {}; }
    virtual QList<qint64> earlierSendAges() const { return {}; }
    // `text`: this number's own text; empty: the run's one message, which the device was prepared with.
    virtual void submit(quint64 ticket, const QString &number, const QString &text) = 0;
    virtual ComebackPolicy comebackPolicy() const { return {}; }
    // One attempt to come back, holding no number: cameBack(ok, line) follows on a later turn of the
    // event loop, `line` saying why not.
    virtual void beginComeBack()
    {
        QMetaObject::invokeMethod(
            this, [this] { emit cameBack(false, QString()); }, Qt::QueuedConnection);
    }
    // The run is over: an attempt in progress ends as soon as it can (cameBack still follows).
    virtual void cancelComeBack() {}

    void setGate(std::function<bool(quint64)> gate) { m_gate = std::move(gate); }

signals:
    // `line` is the result line of the attempt; mayHaveGoneOut: a body was committed.
    void finished(quint64 ticket, int code, bool mayHaveGoneOut, const QString &line,
                  const QList<int> &references);
    // Reports and messages the device handed over.
    void incoming(const QList<sms::Incoming> &items);
    // Something the operator should read once, such as a gateway's "queued" answer.
    void note(const QString &text);
    void cameBack(bool ok, const QString &line);

protected:
    bool openGate(quint64 ticket) { return m_gate && m_gate(ticket); }

private:
    std::function<bool(quint64)> m_gate;
};

// A message its device confirmed, as the run hands it to the record.
struct SentMessage
{
    quint32 slot = 0;
    QString entry;
    QString text; // empty: the run's one message
    QString device; // its record name
    QList<int> references;
};

// The sending list and its durable record, as the run sees them with many in flight.
class FlightQueue
{
public:
    virtual ~FlightQueue() = default;
    // Reserves the first entry not in flight, and not one `skip` (when given) says true for, for
    // `slot` (1 and up) and gives it; false when there is none (*error empty) or it could not be
    // reserved (*error says why).
    using Skip = std::function<bool(const QString &entry)>;
    virtual bool take(quint32 slot, const QString &holder, const Skip &skip, QString *entry,
                      QString *error) = 0;
    virtual bool hasUntaken() const = 0;
    virtual int untakenCount() const = 0;
    virtual bool recordAttempts(const QList<quint32> &slots, QString *error) = 0;
    virtual bool confirm(const QList<quint32> &slots, QString *error) = 0;
    // The same with what each message was: a queue that keeps the texts sent records them first.
    virtual bool confirmSent(const QList<SentMessage> &sent, QString *error)
    {
        QList<quint32> ids;
        for (const SentMessage &m : sent)
            ids.append(m.slot);
        return confirm(ids, error);
    }
    // The text `entry` is sent: *text empty for the run's one message (a queue without texts of its own);
    // false with *error when the queue has texts of its own but none for this entry.
    virtual bool textOf(const QString &entry, QString *text, QString *error) const
    {
        Q_UNUSED(entry);
        Q_UNUSED(error);
        text->clear();
        return true;
    }
    // Not sent: the entry stays in the list where it is, to be taken again.
    virtual bool release(quint32 slot, QString *error) = 0;
    // Refused for the number's own sake: it leaves the list for the failed record.
    virtual bool refuse(quint32 slot, const QString &line, QString *error) = 0;
    // The first slot number this run may use.
    virtual quint32 firstFreeSlot() const { return 1; }
    // Takes every entry not taken for which `drop` is true out of the list, unsent, and gives them in
    // list order (numbers that opted out during the run).
    virtual QStringList leaveOut(const std::function<bool(const QString &)> &drop)
    {
        Q_UNUSED(drop);
        return {};
    }
};

struct FlightPolicy
{
    // A number refused for its own sake goes to the failed record and the run goes on; a failing
    // device is taken out and the others go on. Off: the run ends at the first error.
    bool keepGoing = true;
    int failuresInARow = 3; // device failures in a row, on as many numbers, that take a device out
    // Failed tries, on different devices while there are others, after which a number whose failure
    // may be its own goes to the failed record.
    int numberTries = 2;
    // Outside it nothing is handed out; the run goes on by itself when it opens.
    SendingWindow window;
    // When every device rests at its daily cap: wait until the first may send again, instead of ending.
    bool waitAtCaps = false;
};

struct DeviceOut
{
    QString device;
    QString reason; // the result line that took it out
};

struct ComebackAttempt
{
    QString device;
    int attempt = 0; // 1 and up, in a row without a message sent
    int of = 0; // the attempts it may make
    bool ok = false; // it rejoined the run
    QString line; // why it did not
};

struct FlightOutcome
{
    RunEnd end = RunEnd::Completed;
    int total = 0;
    int sent = 0;
    int refused = 0; // to the failed record
    int optedOut = 0; // left the list unsent: a stop word came from the number during the run
    QString lastLine;
    QString failedEntry; // the number whose error ended the run (keepGoing off)
    QStringList inFlight; // handed over without an answer: never sent again silently
    QStringList inFlightHolders; // the device of each
    QList<DeviceOut> devicesOut; // out at the end
    QList<ComebackAttempt> comebacks; // every attempt of a device to come back, in order
    QDateTime restingUntil; // RunEnd::AllResting: when the first device may send again
    QString recordError;
};

// "Sending Message to <entry> via <device>....   (Press Esc to Cancel)"
QString sendingStatusVia(const QString &entry, const QString &device);

class FlightRun : public QObject
{
    Q_OBJECT
public:
    // `clock`, when given, outlives the run; without it the run keeps to the system's clock.
    FlightRun(const QList<FlightDevice *> &devices, FlightQueue &queue, SendHost &host,
              FlightPolicy policy = {}, RunClock *clock = nullptr);
    ~FlightRun() override;

    // Runs to its end in an event loop of its own; the host's stop check is asked between outcomes. It
    // sends the numbers the queue held when the run was made.
    FlightOutcome run();

private:
    struct Flight
    {
        quint32 slot = 0;
        FlightDevice *device = nullptr;
        QString number;
        QString text; // empty: the run's one message
    };
    struct DeviceState
    {
        int held = 0;
        pool::FailureStreak streak;
        bool out = false;
        bool resting = false;
        std::shared_ptr<pool::Pacer> pace;
    };

    void pump();
    // Whether the sending window is open now; if not, the run pauses until it opens.
    bool windowOpen(qint64 nowMs);
    void pauseUntil(const QDateTime &until, PauseReason why);
    // All devices rest at their caps: with waitAtCaps, a pause until the first is back; else false.
    bool waitForCaps(const QDateTime &firstBack);
    void wake();
    bool dispatchTo(FlightDevice *device);
    bool triedElsewhereFirst(FlightDevice *device, const QString &entry) const;
    void noteFailure(FlightDevice *device, const Flight &f, int code, bool mayHaveGoneOut,
                     const QString &line);
    void keepInFlight(const Flight &f, FlightDevice *device, const QString &line);
    bool refuseNumber(const Flight &f, const QString &line);
    // The number goes back to the list, untried; false when that could not be recorded (the run stops).
    bool giveBack(const Flight &f);
    void recordFailure(const QString &error);
    void onIncoming(FlightDevice *device, const QList<sms::Incoming> &items);
    void deliverIncoming(FlightDevice *device, const QList<sms::Incoming> &items);
    void onFinished(FlightDevice *device, quint64 ticket, int code, bool mayHaveGoneOut, const QString &line,
                    const QList<int> &references);
    bool gate(quint64 ticket);
    void flushConfirmations();
    void takeOut(FlightDevice *device, const QString &reason, int code);
    void stopWith(RunEnd end);
    void checkStop();
    void maybeFinish();
    int held() const { return int(m_flights.size()); }

    QList<FlightDevice *> m_devices;
    QHash<FlightDevice *, DeviceState> m_state;
    FlightQueue &m_queue;
    SendHost &m_host;
    DeviceStateNotes m_states;
    FlightPolicy m_policy;
    pool::NumberTries m_tries;

    QHash<quint64, Flight> m_flights;
    QSet<QString> m_notes;
    // Confirmed by their devices, waiting for the next flush.
    struct Confirmed
    {
        quint64 ticket;
        QString line;
        QList<int> references;
    };
    QList<Confirmed> m_toConfirm;
    // What devices handed over while confirmations waited for their flush.
    struct HeldIncoming
    {
        FlightDevice *device;
        QList<sms::Incoming> items;
    };
    QList<HeldIncoming> m_heldIncoming;
    quint32 m_slotBase = 0;
    bool m_flushQueued = false;
    quint64 m_nextTicket = 1;
    int m_planned = 0;
    int m_remaining = 0;
    int m_nextDevice = 0;
    bool m_stopping = false;
    bool m_asking = false;
    bool m_done = false;
    FlightOutcome m_outcome;
    std::unique_ptr<RunClock> m_ownClock;
    RunClock *m_clock = nullptr; // a device's pace allows it again, the window opens, a cap is over
    bool m_paused = false;
    QDateTime m_pausedUntil;
    PauseReason m_pauseReason = PauseReason::SendingWindow;
    QTimer m_stopPoll;
    QEventLoop *m_loop = nullptr;
    std::unique_ptr<Comebacks> m_comebacks; // comeback.cpp: devices taken out, tried again later
};

} // namespace sendrun
