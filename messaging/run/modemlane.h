// One modem of a run as the engine sees it: its device thread (a GsmOut of its own, or the window's),
// its pace and its SIM's daily cap. A run on one modem is a run of one lane.
#pragma once

#include "messaging/pool/dailycounts.h"
#include "messaging/pool/poolconfig.h"
#include "messaging/pool/pacing.h"
#include "messaging/run/flightrun.h"
#include "messaging/run/sendsettings.h"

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
    int timeoutMs = 0; // every answer's; 0: the driver's own
    // A modem sending alone still sends when it will not tell its SIM's identity: its port names the
    // SIM then, and the send says what is wrong. In a pool such a modem is left out. Without a cap or
    // a pace it need not be started before the run: it asks with its first message.
    bool identityOptional = false;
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
    // Whether it asks who its SIM is with its first message, needing no start.
    bool startsWithFirstMessage() const { return !m_started; }

    GsmOut &out() { return *m_out; }

signals:
    void started();

private:
    enum class Phase { Idle, Pin, Identify, Send };
    void setUp();
    void onFinished(int code);
    void onStartStep(int code);
    void onSent();
    void beginSend(quint64 ticket);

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
    QString m_countError; // why the SIM's count of the message in hand could not be written
    quint64 m_ticket = 0;
    QString m_message; // the run's one message, for a number without a text of its own
};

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
