#include "messaging/run/devicestates.h"

namespace sendrun {

void DeviceStateNotes::show(const QString &device, DeviceState state, const QString &text)
{
    const QPair<DeviceState, QString> now {state, text};
    const auto it = m_shown.constFind(device);
    if (it != m_shown.cend() && *it == now)
        return;
    m_shown.insert(device, now);
    m_host.deviceState(device, state, text);
}

QString restingText(const QDateTime &back)
{
    return back.isValid() ? QStringLiteral("until %1").arg(back.toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                          : QString();
}

QString deviceStateName(DeviceState state)
{
    switch (state) {
    case DeviceState::Sending:
        return QStringLiteral("sending");
    case DeviceState::Resting:
        return QStringLiteral("resting");
    case DeviceState::Paused:
        return QStringLiteral("paused");
    case DeviceState::Out:
        return QStringLiteral("out");
    case DeviceState::ComingBack:
        break;
    }
    return QStringLiteral("coming back");
}

} // namespace sendrun
