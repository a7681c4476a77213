// GsmOut against simulated modems inside the test process.
#pragma once

#include "messaging/modem/modemdriver.h"
#include "messaging/sim/simmodemdevice.h"
#include "messaging/device/smsdevice.h"
#include "messaging/modem/smserrors.h"

#include <memory>

namespace testsupport {

// An opener that hands out in-process simulated modems with the given options and keeps the last one.
struct SimOpener
{
    sms::SimModemOptions options;
    std::shared_ptr<QList<sms::SimRecord>> records = std::make_shared<QList<sms::SimRecord>>();
    sms::DeviceOpener opener()
    {
        auto opts = options;
        auto rec = records;
        return [opts, rec](const QString &, int, int *code) -> std::unique_ptr<QIODevice> {
            // Records reach the test through a device that copies them out as they appear.
            class Recording : public sms::SimModemDevice
            {
            public:
                Recording(sms::SimModemOptions o, std::shared_ptr<QList<sms::SimRecord>> r)
                    : SimModemDevice(o), m_rec(r)
                {}
                ~Recording() override { *m_rec = modem().records(); }
                qint64 bytesAvailable() const override
                {
                    *m_rec = const_cast<Recording *>(this)->modem().records();
                    return SimModemDevice::bytesAvailable();
                }

            private:
                std::shared_ptr<QList<sms::SimRecord>> m_rec;
            };
            auto device = std::make_unique<Recording>(opts, rec);
            device->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
            *code = sms::Success;
            return device;
        };
    }
};

// A GsmOut whose device "sim" is an in-process simulated modem; options changed before a send apply to it.
struct SimGsmOut : SimOpener
{
    explicit SimGsmOut(const sms::SimModemOptions &o = {})
    {
        options = o;
        out.setDeviceOpener(
            [this](const QString &name, int speed, int *code) { return opener()(name, speed, code); });
        out.SetDevice(QStringLiteral("sim"));
    }
    SimGsmOut(const SimGsmOut &) = delete;
    SimGsmOut &operator=(const SimGsmOut &) = delete;

    GsmOut out;
};

} // namespace testsupport
