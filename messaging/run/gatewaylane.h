// The SMS gateway as the run sees it: one device that holds many numbers at once. Its client
// works on a thread of its own, as a modem's driver does.
#pragma once

#include "messaging/gateway/kannelrequest.h"
#include "messaging/run/flightrun.h"
#include "messaging/sendsettings.h"

#include <QThread>

namespace sms {
class GatewayClient;
}

namespace sendrun {

class GatewayLane : public FlightDevice
{
    Q_OBJECT
public:
    GatewayLane(const sms::GatewaySettings &settings, const QString &logFile, QObject *parent = nullptr);
    ~GatewayLane() override;

    QString name() const override { return m_name; }
    int capacity() const override { return m_settings.parallel; }
    // Its attempts are recorded by the run before the requests leave, several with one flush.
    bool recordsAtCommit() const override { return false; }
    void submit(quint64 ticket, const QString &number) override;

    // Once per run, before any number: 0, or the code that refuses the text (or the settings)
    // before any request is made.
    int prepare(const SendSettings &settings);

private:
    void onFinished(quint64 ticket, int code, const QString &detail);

    sms::GatewaySettings m_settings;
    QString m_name;
    QThread m_thread;
    sms::GatewayClient *m_client = nullptr;
};

// The result line of a gateway's answer: the modem's forms, the gateway's own words after the
// description of an error.
QString gatewayResultLine(int code, const QString &detail);

} // namespace sendrun
