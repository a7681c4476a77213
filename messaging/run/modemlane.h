// One modem of a run as the engine sees it: its device thread (a GsmOut of its own, or the window's),
// its pace and its SIM's daily cap. A run on one modem is a run of one lane.
#pragma once

#include "messaging/pool/dailycounts.h"
#include "messaging/pool/pacing.h"
#include "messaging/pool/poolconfig.h"
#include "messaging/run/flightrun.h"
#include "messaging/run/replysender.h"
#include "messaging/run/sendsettings.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class GsmOut;
class GsmIn;

namespace sendrun {

struct LaneSettings
{
    QString name; // "modem-2"
    QString port;
    int speed = 0;
    QString logFile;
    pool::PaceLimits pace; // none: as fast as it goes
    int dailyCap = 0; // 0: unlimited
    int timeoutMs = 0; // every answer's, and a fifth of a reset's waits (5 s at least); 0: the driver's own
    // A modem sending alone still sends when it will not tell its SIM's identity: its port names the
    // SIM then, and the send says what is wrong. In a pool such a modem is left out. Without a cap or
    // a pace it need not be started before the run: it asks with its first message.
    bool identityOptional = false;
    // Taken out for a fault that may mend, it is reset and tried again after a rest (none by default).
    ComebackPolicy comeback;
    // Where the stable names of serial ports are looked for (sms::stableNamesRoot()); empty: the system's.
    QString stableRoot;
    // Back through its stable name on another device (`from` and `to` canonical): false, with *error,
    // when the run may not hold the new one (another run's lock). Unset: nothing to hold.
    std::function<bool(const QString &from, const QString &to, QString *error)> portMoved;
};

class ModemLane : public FlightDevice
{
    Q_OBJECT
public:
    // `counts` is shared by the pool's lanes and outlives them; every message is counted there, and
    // its last minute's sends seed the rate. It may be null (nothing counted).
    ModemLane(const LaneSettings &settings, pool::DailyCounts *counts, QObject *parent = nullptr);
    // On a device object that outlives the lane (the window's own); it is left as it was found.
    ModemLane(const LaneSettings &settings, pool::DailyCounts *counts, GsmOut &borrowed,
              QObject *parent = nullptr);
    ~ModemLane() override;

    QString name() const override { return m_settings.name; }
    qint64 msUntilReady() override;
    QDateTime restingUntil() const override;
    pool::PaceLimits paceLimits() const override { return m_settings.pace; }
    QList<qint64> earlierSendAges() const override;
    void submit(quint64 ticket, const QString &number, const QString &text) override;
    ComebackPolicy comebackPolicy() const override { return m_settings.comeback; }
    // Reopens its port through the port's stable name, resets the modem and starts it again.
    void beginComeBack() override;
    void cancelComeBack() override;
    // The name its port is opened by when it comes back: the stable name found at the start, or the port.
    QString comebackPort() const { return m_stablePort.isEmpty() ? m_settings.port : m_stablePort; }

    // The message for every number of the run.
    void prepare(const SendSettings &settings);
    // Asks the SIM who it is, for its daily count, and returns at once: started() follows. A PIN,
    // when given, is submitted first.
    void beginStart(const QString &pin);
    // As beginStart, waiting for it; the result line of its failure, empty when the lane started.
    QString start(const QString &pin);
    // Why the start failed: the result line of the exchange, empty when the modem answered.
    QString startFailure() const { return m_startFailure; }
    QString simKey() const { return m_sim; }
    int dailyCap() const { return m_settings.dailyCap; }
    // Whether it asks who its SIM is with its first message, needing no start.
    bool startsWithFirstMessage() const { return !m_started; }

    GsmOut &out() { return *m_out; }
    // The keyword replies owed through this modem go out before its next number, each as it comes.
    void setReplies(std::unique_ptr<LaneReplies> replies) { m_replies = std::move(replies); }

    // Reads the modem's health (lanehealth.cpp) now and every minute of `clock` from then on, between
    // messages and never inside one: health() tells each reading. Null stops it.
    void watchHealth(RunClock *clock);
    static constexpr qint64 kHealthEveryMs = 60 * 1000;

signals:
    void started();
    void health(const sms::ModemHealth &reading);

private:
    enum class Phase { Idle, Pin, Identify, Send, Reply, Restart, Recheck, Health };
    void sendNow(quint64 ticket);
    // Begins a reading when one is due and nothing else is under way; whether it began.
    bool readHealthIfDue();
    void onHealthRead(int code);
    void setUp();
    void onFinished(int code);
    void onStartStep(int code);
    void onSent();
    void onComebackStep(int code);
    void beginSend(quint64 ticket);
    bool beginReply();
    void onReplySent();

    LaneSettings m_settings;
    pool::DailyCounts *m_counts;
    std::unique_ptr<GsmOut> m_ownOut;
    GsmOut *m_out;
    std::unique_ptr<GsmIn> m_in;
    Phase m_phase = Phase::Idle;
    bool m_started = false; // the SIM asked who it is
    bool m_sendWhenStarted = false;
    QString m_startFailure;
    QString m_sim;
    QString m_pin; // kept for the run: a modem reset asks for it again
    QString m_stablePort; // the port's stable name, when it has one and was not named by it
    QString m_device; // the device the port led to when it was last opened, canonical
    QString m_countError; // why the SIM's count of the message in hand could not be written
    quint64 m_ticket = 0;
    QString m_number; // of the ticket
    SendSettings m_message; // as prepared: a reply in between takes the device's message settings
    std::unique_ptr<LaneReplies> m_replies;
    DueReply m_reply; // the one being sent
    RunClock *m_healthClock = nullptr;
    qint64 m_lastHealthMs = -1; // on m_healthClock; -1: never read
    bool m_sendAfterHealth = false; // a number came while the modem was being read
    bool m_quiet = false; // its last message failed: no health reading until it sends or comes back
    QTimer m_healthTimer; // reads an idle modem whose run's clock says nothing for a while
    QString m_text; // the number's own text; empty: the run's one message
};

// A modem's way back into a run: its own retry-after and retry-attempts, else the run's (-1: not given),
// else ComebackPolicy's defaults.
ComebackPolicy comebackFor(const pool::PoolModem &modem, qint64 runAfterMs = -1, int runAttempts = -1);

// Each modem of a pool keeps a log of its own beside the one named: GsmLog-modem-2.txt.
QString laneLogFile(const QString &logFile, const QString &modemName);

struct LaneToStart
{
    LaneSettings settings;
    QString pin; // submitted before the SIM is asked who it is; empty: none
    GsmOut *borrowed = nullptr; // the device object to send on, which outlives the lane; null: its own
};

struct LaneLeftOut
{
    QString name;
    QString line; // the result line of the exchange that failed
    QString said() const { return name + QStringLiteral(": ") + line; } // "modem-2: ERROR ..."
};

// The lanes of a pool file's modems, each with its own log beside `logFile` and its PIN.
QList<LaneToStart> lanesOfPool(const QList<pool::PoolModem> &modems, const QString &logFile, int timeoutMs);

// The lanes that started (PIN given, SIM asked who it is), ready for `message`; *leftOut says
// which modems did not and why. The modems are opened at once, each on its own thread. `made`,
// when given, sees each lane before it starts (to hear of its log, say).
std::vector<std::unique_ptr<ModemLane>> startLanes(const QList<LaneToStart> &lanes, pool::DailyCounts *counts,
                                                   const SendSettings &message, QList<LaneLeftOut> *leftOut,
                                                   const std::function<void(ModemLane &)> &made = {});

} // namespace sendrun
