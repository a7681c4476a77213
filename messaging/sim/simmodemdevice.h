// The in-process demo modem: a QIODevice in front of SimModem, so the driver talks to it as to a port.
#pragma once

#include "messaging/sim/simmodem.h"

#include <QIODevice>

#include <memory>

namespace sms {

class SimModemDevice : public QIODevice
{
    Q_OBJECT
public:
    explicit SimModemDevice(SimModemOptions options = {}, QObject *parent = nullptr);
    // A port in front of a modem that outlives it: opened again, it finds the modem as it was left.
    explicit SimModemDevice(std::shared_ptr<SimModem> modem, QObject *parent = nullptr);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool waitForReadyRead(int msecs) override;
    bool waitForBytesWritten(int) override { return true; }

    SimModem &modem() { return *m_modem; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void pull();

    std::shared_ptr<SimModem> m_modem;
    QByteArray m_ready;
};

} // namespace sms
