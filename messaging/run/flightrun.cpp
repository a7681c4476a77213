#include "messaging/run/flightrun.h"

#include "messaging/run/comeback.h"

#include "messaging/modem/smserrors.h"
#include "messaging/pool/outcomes.h"

#include <QEventLoop>

#include <algorithm>

#include <utility>

namespace sendrun {

QString sendingStatusVia(const QString &entry, const QString &device)
{
    return QStringLiteral("Sending Message to ") + entry + QStringLiteral(" via ") + device
           + QStringLiteral("....   (Press Esc to Cancel)");
}

namespace {
constexpr int kStopPollMs = 50;
} // namespace

FlightRun::FlightRun(const QList<FlightDevice *> &devices, FlightQueue &queue, SendHost &host,
                     FlightPolicy policy, RunClock *clock)
    : m_devices(devices),
      m_queue(queue),
      m_host(host),
      m_states(host),
      m_policy(policy),
      m_tries(policy.numberTries)
{
    // The numbers present now; ones added meanwhile, while the devices start say, wait for the next run.
    m_planned = m_queue.untakenCount();
    if (!clock) {
        m_ownClock = std::make_unique<SystemClock>();
        clock = m_ownClock.get();
    }
    m_clock = clock;
    connect(m_clock, &RunClock::woke, this, &FlightRun::wake);
    m_stopPoll.setInterval(kStopPollMs);
    connect(&m_stopPoll, &QTimer::timeout, this, &FlightRun::checkStop);
    for (FlightDevice *d : m_devices) {
        DeviceState state;
        state.streak = pool::FailureStreak(m_policy.failuresInARow);
        m_state.insert(d, state);
        d->setGate([this](quint64 ticket) { return gate(ticket); });
        connect(d, &FlightDevice::finished, this,
                [this, d](quint64 ticket, int code, bool mayHaveGoneOut, const QString &line,
                          const QList<int> &references) {
                    onFinished(d, ticket, code, mayHaveGoneOut, line, references);
                });
        connect(d, &FlightDevice::incoming, this,
                [this, d](const QList<sms::Incoming> &items) { onIncoming(d, items); });
        connect(d, &FlightDevice::note, this, [this, d](const QString &text) {
            if (!m_notes.contains(text)) {
                m_notes.insert(text);
                m_host.deviceNote(d->name(), text);
            }
        });
    }
    const auto rejoin = [this](FlightDevice *d) {
        m_state[d].out = m_state[d].resting = false;
        m_state[d].streak = pool::FailureStreak(m_policy.failuresInARow);
    };
    m_comebacks = std::make_unique<Comebacks>(m_devices, m_host, *m_clock, &m_outcome, rejoin,
                                              [this] { pump(); });
}

FlightRun::~FlightRun()
{
    m_clock->cancelWake();
    disconnect(m_clock, nullptr, this, nullptr);
    for (FlightDevice *d : std::as_const(m_devices)) {
        d->setGate(nullptr);
        disconnect(d, nullptr, this, nullptr);
    }
}

FlightOutcome FlightRun::run()
{
    m_outcome = FlightOutcome();
    m_host.showStatus(QString::fromLatin1(kStatusStarting));
    if (!m_queue.hasUntaken()) {
        m_host.emptyList();
        m_outcome.end = RunEnd::EmptyList;
        return m_outcome;
    }
    m_nextTicket = 1;
    m_slotBase = m_queue.firstFreeSlot() - 1;
    m_outcome.end = RunEnd::Completed;
    m_outcome.total = qMin(m_planned, m_queue.untakenCount());
    m_remaining = m_outcome.total;
    m_host.setProgressRange(m_outcome.total);
    m_host.setProgress(0);
    m_host.setSending(true);
    // The pace counts what each device sent before the run too: a restart does not start it afresh.
    const qint64 start = m_clock->nowMs();
    for (FlightDevice *d : std::as_const(m_devices)) {
        DeviceState &s = m_state[d];
        s.pace = std::make_shared<pool::Pacer>(d->paceLimits());
        QList<qint64> earlier;
        for (const qint64 age : d->earlierSendAges())
            earlier.append(start - std::max<qint64>(age, 0));
        s.pace->noteEarlierSends(earlier);
    }

    // A stop asked for before the run is answered before its first number.
    checkStop();
    if (!m_done) {
        QEventLoop loop;
        m_loop = &loop;
        m_stopPoll.start();
        QMetaObject::invokeMethod(this, &FlightRun::pump, Qt::QueuedConnection);
        loop.exec();
        m_loop = nullptr;
    }
    m_stopPoll.stop();
    m_clock->cancelWake();

    m_host.showStatus(QString::fromLatin1(kStatusComplete));
    m_host.showResult(m_outcome.lastLine);
    m_host.setSending(false);
    return m_outcome;
}

void FlightRun::checkStop()
{
    if (m_stopping || m_asking || m_done)
        return;
    // The question may wait for the operator; outcomes arriving meanwhile are recorded, but no
    // number is handed out until it is answered.
    m_asking = true;
    m_host.yieldEvents();
    const bool stop = m_host.stopConfirmed();
    m_asking = false;
    if (stop) {
        stopWith(RunEnd::Stopped);
        return;
    }
    pump();
}

void FlightRun::stopWith(RunEnd end)
{
    if (!m_stopping) {
        m_stopping = true;
        m_outcome.end = end;
    }
    maybeFinish();
}

void FlightRun::pump()
{
    if (m_done)
        return;
    m_comebacks->startDue();
    // What came in waits for the confirmations before it; a stop word among it must count before
    // another number is handed out, so they are flushed now rather than after.
    if (!m_heldIncoming.isEmpty() && !m_toConfirm.isEmpty()) {
        flushConfirmations();
        return;
    }
    if (!m_stopping && !m_asking && m_remaining > 0 && m_queue.hasUntaken() && windowOpen(m_clock->nowMs())) {
        qint64 nextWake = -1;
        const int n = int(m_devices.size());
        // Round the devices from the one after the last served, so that none idles while
        // numbers wait.
        const int first = m_nextDevice;
        for (int step = 0; step < n && m_remaining > 0 && m_queue.hasUntaken() && !m_stopping; ++step) {
            FlightDevice *d = m_devices.at((first + step) % n);
            DeviceState &s = m_state[d];
            if (s.out || s.resting)
                continue;
            while (s.held < d->capacity() && m_remaining > 0 && m_queue.hasUntaken() && !m_stopping) {
                qint64 wait = d->msUntilReady();
                if (wait == FlightDevice::kResting) {
                    s.resting = true;
                    m_states.show(d->name(), sendrun::DeviceState::Resting, restingText(d->restingUntil()));
                    break;
                }
                if (wait == 0 && s.pace)
                    wait = s.pace->msUntilAllowed(m_clock->nowMs());
                if (wait > 0) {
                    nextWake = nextWake < 0 ? wait : qMin(nextWake, wait);
                    break;
                }
                if (!dispatchTo(d))
                    break; // what is left waits for another device
                m_nextDevice = (first + step + 1) % n;
            }
        }
        if (nextWake >= 0 && !m_stopping)
            m_comebacks->alarm(nextWake);
    }
    m_comebacks->armNext();
    maybeFinish();
}

void FlightRun::wake()
{
    // A cap's day may be over: each resting device is asked again.
    for (FlightDevice *d : std::as_const(m_devices))
        m_state[d].resting = false;
    m_comebacks->woke();
    pump();
}

bool FlightRun::triedElsewhereFirst(FlightDevice *device, const QString &entry) const
{
    const QStringList failedOn = m_tries.failedOn(entry.trimmed());
    if (!failedOn.contains(device->name()))
        return false;
    // Another try on the device that failed it tells less than one on a device that did not.
    for (FlightDevice *d : m_devices) {
        const DeviceState s = m_state.value(d);
        if (!s.out && !s.resting && !failedOn.contains(d->name()))
            return true;
    }
    return false;
}

bool FlightRun::dispatchTo(FlightDevice *device)
{
    // A device that records its own attempts takes one number at a time here; one that does
    // not gets all it can hold, their attempts flushed to the disk together before any leaves.
    const int room = device->recordsAtCommit() ? 1 : device->capacity() - m_state[device].held;
    QList<quint64> tickets;
    QList<quint32> ids;
    pool::Pacer *pace = m_state[device].pace.get();
    for (int i = 0; i < room && m_remaining > 0; ++i) {
        // A gateway that may take several at once still keeps to its messages a second.
        if (pace && i > 0 && pace->msUntilAllowed(m_clock->nowMs()) > 0)
            break;
        const quint32 slot = m_slotBase + quint32(m_nextTicket);
        QString number;
        QString text;
        QString error;
        const FlightQueue::Skip skip = [this, device](const QString &entry) {
            return triedElsewhereFirst(device, entry);
        };
        const bool taken = m_queue.take(slot, device->name(), skip, &number, &error);
        if (!taken || !m_queue.textOf(number, &text, &error)) {
            if (taken)
                m_queue.release(slot, nullptr);
            if (!error.isEmpty()) {
                m_outcome.recordError = error;
                m_host.recordFailed(error);
                stopWith(RunEnd::RecordFailed);
            }
            break;
        }
        const quint64 ticket = m_nextTicket++;
        if (pace)
            pace->noteSend(m_clock->nowMs());
        m_flights.insert(ticket, Flight {slot, device, number, text});
        ++m_state[device].held;
        --m_remaining;
        tickets.append(ticket);
        ids.append(slot);
    }
    if (tickets.isEmpty())
        return false;
    if (m_paused) {
        m_paused = false;
        m_host.resumed();
    }
    m_states.show(device->name(), sendrun::DeviceState::Sending);
    if (!device->recordsAtCommit()) {
        QString error;
        if (!m_queue.recordAttempts(ids, &error)) {
            for (quint64 t : std::as_const(tickets)) {
                const Flight f = m_flights.take(t);
                m_queue.release(f.slot, nullptr);
                --m_state[device].held;
            }
            m_outcome.recordError = error;
            m_host.recordFailed(error);
            stopWith(RunEnd::RecordFailed);
            return false;
        }
    }
    // With one device there is no other to name; its number is shown while it goes.
    const bool alone = m_devices.size() == 1;
    for (quint64 t : std::as_const(tickets)) {
        const Flight &f = m_flights[t];
        m_host.showStatus(alone ? sendingStatus(f.number) : sendingStatusVia(f.number, device->name()));
        if (alone)
            m_host.showSending(f.number);
        device->submit(t, f.number.trimmed(), f.text);
    }
    return true;
}

void FlightRun::onIncoming(FlightDevice *device, const QList<sms::Incoming> &items)
{
    // A report may come before its message's confirmation is recorded: it waits for it, so that it
    // finds the message sent.
    if (!m_toConfirm.isEmpty()) {
        m_heldIncoming.append({device, items});
        return;
    }
    deliverIncoming(device, items);
}

void FlightRun::deliverIncoming(FlightDevice *device, const QList<sms::Incoming> &items)
{
    m_host.incoming(device->name(), items);
    // A stop word counts for the numbers not handed out yet; those of this run leave it unsent.
    const int left = leaveOutOptedOut(m_host, m_queue);
    if (left == 0 || m_done)
        return;
    m_remaining = qMax(0, m_remaining - left);
    m_outcome.optedOut += left;
    m_host.setProgress(m_outcome.sent + m_outcome.refused + m_outcome.optedOut);
    maybeFinish();
}

bool FlightRun::gate(quint64 ticket)
{
    const auto it = m_flights.constFind(ticket);
    if (it == m_flights.cend())
        return false;
    QString error;
    if (m_queue.recordAttempts({it->slot}, &error))
        return true;
    if (m_outcome.recordError.isEmpty()) {
        m_outcome.recordError = error;
        m_host.recordFailed(error);
    }
    return false;
}

void FlightRun::onFinished(FlightDevice *device, quint64 ticket, int code, bool mayHaveGoneOut,
                           const QString &line, const QList<int> &references)
{
    const auto it = m_flights.find(ticket);
    if (it == m_flights.end())
        return;
    const Flight f = *it;
    DeviceState &s = m_state[device];
    m_outcome.lastLine = line;
    const pool::OutcomeClass kind = pool::classifyOutcome(code);

    if (kind == pool::OutcomeClass::Sent) {
        s.streak.note(kind);
        m_comebacks->sent(device);
        m_tries.forget(f.number.trimmed());
        --s.held;
        m_toConfirm.append({ticket, line, references});
        if (!m_flushQueued) {
            // Outcomes already queued behind this one share its flush, and the numbers handed
            // out after it share one flush of their attempts: under load, a flush serves many.
            m_flushQueued = true;
            QMetaObject::invokeMethod(this, &FlightRun::flushConfirmations, Qt::QueuedConnection);
        }
        return;
    }

    m_flights.erase(it);
    --s.held;

    if (code == sms::AttemptNotRecorded) {
        m_queue.release(f.slot, nullptr);
        stopWith(RunEnd::RecordFailed);
        return;
    }
    if (!m_policy.keepGoing) {
        // One error ends the run; the number stays listed unless it may have gone out.
        const bool inFlight = mayHaveGoneOut || kind == pool::OutcomeClass::InFlight;
        if (inFlight)
            keepInFlight(f, device, line);
        else if (!giveBack(f))
            return;
        if (m_outcome.failedEntry.isEmpty()) {
            m_outcome.failedEntry = f.number;
            // A number left in flight has had its line already.
            if (!inFlight) {
                m_host.showSending(f.number);
                m_host.showResult(line);
            }
        }
        stopWith(RunEnd::Error);
        return;
    }

    switch (kind) {
    case pool::OutcomeClass::NumberRefused:
        if (mayHaveGoneOut)
            keepInFlight(f, device, line);
        else if (!refuseNumber(f, line))
            return;
        break;
    case pool::OutcomeClass::InFlight:
        keepInFlight(f, device, line);
        takeOut(device, line, code);
        break;
    case pool::OutcomeClass::ModemOut:
        if (mayHaveGoneOut)
            keepInFlight(f, device, line);
        else
            giveBack(f);
        takeOut(device, line, code);
        break;
    case pool::OutcomeClass::DeviceFailure:
    case pool::OutcomeClass::Sent:
        noteFailure(device, f, code, mayHaveGoneOut, line);
        break;
    }
    pump();
}

// A failure that may be the number's as well as the device's counts against both. The number is
// given up after its tries; the device leaves only when its failures go on across numbers that
// the other devices do not fail.
void FlightRun::noteFailure(FlightDevice *device, const Flight &f, int code, bool mayHaveGoneOut,
                            const QString &line)
{
    const pool::OutcomeClass kind = pool::classifyOutcome(code);
    const QString number = f.number.trimmed();
    DeviceState &s = m_state[device];
    if (mayHaveGoneOut) {
        // Never tried again: it may have gone out.
        keepInFlight(f, device, line);
        if (s.streak.note(kind, number))
            takeOut(device, line, code);
        return;
    }
    const bool givenUp = m_tries.noteFailure(number, device->name());
    const QStringList failedOn = m_tries.failedOn(number);
    if (failedOn.size() > 1) {
        for (FlightDevice *d : std::as_const(m_devices)) {
            if (failedOn.contains(d->name()))
                m_state[d].streak.explain(number);
        }
    } else {
        s.streak.note(kind, number);
    }
    if (givenUp ? !refuseNumber(f, line) : !giveBack(f))
        return;
    if (s.streak.full())
        takeOut(device, line, code);
}

bool FlightRun::giveBack(const Flight &f)
{
    QString error;
    if (!m_queue.release(f.slot, &error)) {
        recordFailure(error);
        return false;
    }
    ++m_remaining;
    return true;
}

void FlightRun::keepInFlight(const Flight &f, FlightDevice *device, const QString &line)
{
    m_outcome.inFlight.append(f.number);
    m_outcome.inFlightHolders.append(device->name());
    m_host.showSending(f.number);
    m_host.showResult(line);
}

// To the failed record with its result line; false when the record could not be written.
bool FlightRun::refuseNumber(const Flight &f, const QString &line)
{
    QString error;
    if (!m_queue.refuse(f.slot, line, &error)) {
        recordFailure(error);
        return false;
    }
    m_tries.forget(f.number.trimmed());
    ++m_outcome.refused;
    m_host.showSending(f.number);
    m_host.showResult(line);
    m_host.setProgress(m_outcome.sent + m_outcome.refused + m_outcome.optedOut);
    return true;
}

void FlightRun::recordFailure(const QString &error)
{
    // Outcomes still in flight may fail to be recorded too: the operator hears of the first.
    if (m_outcome.recordError.isEmpty()) {
        m_outcome.recordError = error;
        m_host.recordFailed(error);
    }
    stopWith(RunEnd::RecordFailed);
}

void FlightRun::takeOut(FlightDevice *device, const QString &reason, int code)
{
    DeviceState &s = m_state[device];
    if (s.out)
        return;
    s.out = true;
    m_outcome.devicesOut.append({device->name(), reason});
    m_host.deviceOut(device->name(), reason);
    m_comebacks->wentOut(device, code, reason);
}

void FlightRun::flushConfirmations()
{
    m_flushQueued = false;
    if (m_toConfirm.isEmpty())
        return;
    const QList<Confirmed> batch = std::exchange(m_toConfirm, {});
    QList<SentMessage> sent;
    for (const Confirmed &c : batch) {
        const Flight &f = m_flights[c.ticket];
        sent.append({f.slot, f.number, f.text, f.device->recordName(), c.references});
    }
    QString error;
    const bool ok = m_queue.confirmSent(sent, &error);
    for (const Confirmed &c : batch) {
        const Flight f = m_flights.take(c.ticket);
        ++m_outcome.sent;
        m_host.showSending(f.number);
        m_host.showResult(c.line);
        if (ok)
            m_host.sentWith(f.number, f.device->recordName(), c.references);
    }
    m_host.setProgress(m_outcome.sent + m_outcome.refused + m_outcome.optedOut);
    for (const HeldIncoming &h : std::exchange(m_heldIncoming, {}))
        deliverIncoming(h.device, h.items);
    if (!ok) {
        recordFailure(error);
        return;
    }
    pump();
}

void FlightRun::maybeFinish()
{
    if (m_done || !m_flights.isEmpty() || !m_toConfirm.isEmpty())
        return;
    bool anyWorking = false;
    bool anyResting = false;
    QDateTime firstBack;
    for (FlightDevice *d : std::as_const(m_devices)) {
        const DeviceState &s = m_state.value(d);
        if (s.out)
            continue;
        if (s.resting) {
            anyResting = true;
            const QDateTime back = d->restingUntil();
            if (back.isValid() && (!firstBack.isValid() || back < firstBack))
                firstBack = back;
            continue;
        }
        anyWorking = true;
    }
    const bool workLeft = m_remaining > 0 && m_queue.hasUntaken();
    if (!m_stopping) {
        if (workLeft && (anyWorking || m_comebacks->waiting()))
            return; // a rate limit, the next pump or a device coming back hands out more
        if (workLeft && anyResting && waitForCaps(firstBack))
            return;
        if (workLeft && anyResting) {
            m_outcome.end = RunEnd::AllResting;
            m_outcome.restingUntil = firstBack;
        } else if (workLeft) {
            m_outcome.end = RunEnd::DevicesOut;
        }
    }
    // An attempt in progress is ended and waited for: its port is free when the run is over.
    if (m_comebacks->stop())
        return;
    m_done = true;
    if (m_loop)
        m_loop->quit();
}

} // namespace sendrun
