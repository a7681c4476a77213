// An opener for GsmOut that hands out in-process simulated modems (the simulator inside the test process).
#pragma once

#include "messaging/simmodemdevice.h"
#include "messaging/modemdriver.h"
#include "messaging/smserrors.h"

#include <memory>

namespace {

// An opener that hands out in-process simulated modems with the given options and keeps the last one.
struct SimOpener {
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
                Recording(sms::SimModemOptions o, std::shared_ptr<QList<sms::SimRecord>> r) : SimModemDevice(o), m_rec(r) {}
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

} // namespace
