// What a send run tells its face, the window or the command line, and how it ends. Neither toolkit
// nor terminal lives here: the face supplies the way it shows things.
#pragma once

#include "messaging/modem/modemdriver.h"
#include "messaging/run/sendsettings.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class GsmOut;
class GsmIn;
class SmsConstants;

namespace sendrun {

// Why a run waits with nothing in hand.
enum class PauseReason { SendingWindow, DailyCaps };

// What a device of a run is doing, as a face shows it beside the device.
enum class DeviceState { Sending, Resting, Paused, Out, ComingBack };

// "sending", "resting", "paused", "out", "coming back".
QString deviceStateName(DeviceState state);

// "Paused until Tue 08:00 (sending window)", "... (daily caps)".
QString pausedStatus(const QString &until, PauseReason why);

// How the run shows itself and lets the rest of the program breathe.
class SendHost
{
public:
    virtual ~SendHost() = default;
    virtual void yieldEvents() {}
    // A stop was asked for and the operator confirmed it.
    virtual bool stopConfirmed() { return false; }
    virtual void showStatus(const QString &) {}
    // About to send `entry` (untrimmed); the status line has been set already.
    virtual void showSending(const QString &) {}
    virtual void showResult(const QString &) {}
    virtual void setProgressRange(int) {}
    virtual void setProgress(int) {}
    virtual void setSending(bool) {}
    virtual void emptyList() {}
    // The sent record could not be written; the run stops after this number.
    virtual void recordFailed(const QString &) {}
    // A device of a pool or the gateway was taken out of the run (`why`: its result line).
    virtual void deviceOut(const QString &, const QString &) {}
    // A device's word on its work the operator should see once (a gateway that queues messages).
    virtual void deviceNote(const QString &, const QString &) {}
    // `entry` was confirmed by `device` with these message references (one a part; -1: none given).
    virtual void sentWith(const QString &, const QString &, const QList<int> &) {}
    // Reports and messages a device handed over during the run.
    virtual void incoming(const QString &, const QList<sms::Incoming> &) {}
    // Whether a number joined the opt-out list since the last call (a stop word came in during the run).
    virtual bool takeOptOutNews() { return false; }
    // Whether the number of `entry` is on the opt-out list now.
    virtual bool optedOut(const QString &) { return false; }
    // `entry` left the list unsent: its number opted out during the run.
    virtual void skippedOptedOut(const QString &) {}
    // Nothing more is handed out until `until` (said as `untilText`); numbers in flight finish.
    virtual void paused(const QDateTime &, const QString &, PauseReason) {}
    // Handing out again after a pause.
    virtual void resumed() {}
    // `device` is now in `state`; `text` says why or until when (may be empty).
    virtual void deviceState(const QString &, DeviceState, const QString &) {}
    // What a reading of `device` (a modem) gave, at the run's start and every minute between its messages.
    virtual void deviceHealth(const QString &, const sms::ModemHealth &) {}
};

// AllResting: every device reached its daily cap; DevicesOut: every device was taken out.
enum class RunEnd { EmptyList, Completed, Error, Stopped, RecordFailed, ListEmptied, AllResting, DevicesOut };

extern const char *const kStatusStarting; // "Sending message, Please wait...  (Press Esc to Cancel)"
extern const char *const kStatusComplete; // "Send Progress: Complete "
extern const char *const kEmptyListMessage; // "Please add at least one number to Sending List"
QString sendingStatus(const QString &entry); // "Sending Message to <entry>....   (Press Esc to Cancel)"

// After what the devices handed over: the numbers that opted out meanwhile leave `queue` unsent, each
// named to `host`; how many left. Queue: anything with leaveOut(drop) like FlightQueue's.
template<typename Queue>
int leaveOutOptedOut(SendHost &host, Queue &queue)
{
    if (!host.takeOptOutNews())
        return 0;
    const QStringList left = queue.leaveOut([&host](const QString &entry) { return host.optedOut(entry); });
    for (const QString &entry : left)
        host.skippedOptedOut(entry);
    return int(left.size());
}

// Has each modem keep the status reports that come after the run in its memory, for a later reading;
// a sentence for each that would not, naming it and its result line.
QStringList keepReportsForLater(const QList<GsmOut *> &modems);

} // namespace sendrun
