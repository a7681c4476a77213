// One modem of a pool as the run sees it: its own device thread (a GsmOut of its own), its
// per-minute rate and its SIM's daily cap.
#pragma once

#include "messaging/pool/dailycounts.h"
#include "messaging/pool/ratelimiter.h"
#include "messaging/run/flightrun.h"
#include "messaging/sendsettings.h"

#include <QElapsedTimer>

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
    int ratePerMinute = 0; // 0: unlimited
    int dailyCap = 0; // 0: unlimited
    int timeoutMs = 0; // every answer's; 0: the driver's own
};

class ModemLane : public FlightDevice
{
    Q_OBJECT
public:
    // `counts` is shared by the pool's lanes and outlives them; every message is counted there, and
    // its last minute's sends seed the rate. It may be null (nothing counted).
    ModemLane(const LaneSettings &settings, pool::DailyCounts *counts, QObject *parent = nullptr);
    ~ModemLane() override;

    QString name() const override { return m_settings.name; }
    qint64 msUntilReady() override;
    QDateTime restingUntil() const override;
    void submit(quint64 ticket, const QString &number) override;

    // The message for every number of the run.
    void prepare(const SendSettings &settings);
    // Asks the SIM who it is, for its daily count; the result line of the exchange, empty when
    // the modem answered. A PIN, when given, is submitted first.
    QString start(const QString &pin);
    QString simKey() const { return m_sim; }

    GsmOut &out() { return *m_out; }

private:
    void onFinished(int code);

    LaneSettings m_settings;
    pool::DailyCounts *m_counts;
    pool::RateLimiter m_rate;
    QElapsedTimer m_clock;
    std::unique_ptr<GsmOut> m_out;
    std::unique_ptr<GsmIn> m_in;
    QString m_sim;
    QString m_countError; // why the SIM's count of the message in hand could not be written
    quint64 m_ticket = 0;
};

// Each modem of a pool keeps a log of its own beside the one named: GsmLog-modem-2.txt.
QString laneLogFile(const QString &logFile, const QString &modemName);

struct LaneToStart
{
    LaneSettings settings;
    QString pin; // submitted before the SIM is asked who it is; empty: none
};

// The lanes that started (PIN given, SIM asked who it is), ready for `message`; *leftOut says
// which modems did not and why ("modem-2: ERROR ..."). `made`, when given, sees each lane before it
// starts (to hear of its log, say).
std::vector<std::unique_ptr<ModemLane>> startLanes(const QList<LaneToStart> &lanes, pool::DailyCounts *counts,
                                                   const SendSettings &message, QStringList *leftOut,
                                                   const std::function<void(ModemLane &)> &made = {});

} // namespace sendrun
