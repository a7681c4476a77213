// What a run tells its face of each device's state (sending, resting, paused), once for each change, so
// that a face may draw it beside the device without telling one number's dispatch from the next.
#pragma once

#include "messaging/run/sendhost.h"

#include <QHash>
#include <QPair>
#include <QString>

namespace sendrun {

class DeviceStateNotes
{
public:
    explicit DeviceStateNotes(SendHost &host) : m_host(host) {}
    // Tells the host when `device` was not in `state` (with this text) already.
    void show(const QString &device, DeviceState state, const QString &text = QString());
    // Every one of `devices` not out: the run pauses until `untilText`, or sends again.
    template<typename Devices, typename IsOut>
    void showAll(const Devices &devices, const IsOut &isOut, DeviceState state,
                 const QString &text = QString())
    {
        for (auto *d : devices) {
            if (!isOut(d))
                show(d->name(), state, text);
        }
    }

private:
    SendHost &m_host;
    QHash<QString, QPair<DeviceState, QString>> m_shown;
};

// "until 2027-01-05 00:00" for a device resting until `back`; empty when it is not known.
QString restingText(const QDateTime &back);

} // namespace sendrun
