#include "messaging/device/devicefactory.h"

#include "messaging/device/smsdevice.h"

namespace sms {

namespace {

template<class T>
std::unique_ptr<T> adopt(std::unique_ptr<QObject> &object)
{
    T *typed = qobject_cast<T *>(object.get());
    if (!typed)
        return nullptr;
    object.release();
    return std::unique_ptr<T>(typed);
}

} // namespace

bool createDeviceObjects(DeviceObjects *objects, DeviceFailure *failure, const ObjectFactory &factory)
{
    *objects = DeviceObjects();
    static const char *const names[] = {"SmsDevice.GsmOut", "SmsDevice.GsmIn", "SmsDevice.SmsConstants"};
    std::unique_ptr<QObject> made[3];
    int numbers[3] = {};
    QString descriptions[3];
    for (int i = 0; i < 3; ++i) {
        const QString progId = QString::fromLatin1(names[i]);
        made[i].reset(factory ? factory(progId, &numbers[i], &descriptions[i])
                              : CreateSmsObject(progId, &numbers[i], &descriptions[i]));
        if (!made[i]) {
            if (failure)
                *failure = {DeviceFailure::Kind::NotCreated, progId, numbers[i], descriptions[i]};
            return false;
        }
    }
    DeviceObjects typed;
    typed.out = adopt<GsmOut>(made[0]);
    typed.in = adopt<GsmIn>(made[1]);
    typed.constants = adopt<SmsConstants>(made[2]);
    const int wrong = !typed.out ? 0 : !typed.in ? 1 : !typed.constants ? 2 : -1;
    if (wrong >= 0) {
        if (failure)
            *failure = {DeviceFailure::Kind::WrongKind, QString::fromLatin1(names[wrong]), numbers[wrong],
                        descriptions[wrong]};
        return false;
    }
    *objects = std::move(typed);
    return true;
}

} // namespace sms
