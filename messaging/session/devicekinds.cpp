/*
 * Turns an operator's device name into its kind and target by trying the rows of one static table
 * in order, first match winning. The entry handed back points into that table, so it stays valid
 * for the whole run.
 */
#include "messaging/session/devicekinds.h"

namespace session {

const QList<DeviceKindEntry> &deviceKinds()
{
    // A table of data: one row a kind.
    static const QList<DeviceKindEntry> kinds {
        {DeviceKind::KannelGateway, "kannel:", false, false, false},
        {DeviceKind::DemoModem, "demo", true, true, false},
        {DeviceKind::SerialModem, "", false, true, true},
    };
    return kinds;
}

NamedDevice resolveDevice(const QString &named)
{
    const QList<DeviceKindEntry> &kinds = deviceKinds();
    for (const DeviceKindEntry &k : kinds) {
        const QString prefix = QString::fromLatin1(k.prefix);
        const bool matches = k.whole ? named.compare(prefix, Qt::CaseInsensitive) == 0
                                     : named.startsWith(prefix, Qt::CaseInsensitive);
        if (matches)
            return {k.kind, named, k.whole ? named : named.mid(prefix.size()), &k};
    }
    return {DeviceKind::SerialModem, named, named, &kinds.last()};
}

} // namespace session
