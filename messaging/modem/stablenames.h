// The stable names of serial ports: the links udev keeps under /dev/serial/by-id (named after the
// device's vendor, model and serial number) and /dev/serial/by-path (after the USB socket), which
// follow a modem that comes back as another ttyUSB. Systems without them (Windows) have none.
#pragma once

#include <QList>
#include <QString>

namespace sms {

// "/dev/serial" where udev keeps such links; empty where there are none.
QString stableNamesRoot();

struct StableName
{
    QString link; // the link's path, under ROOT/by-id or ROOT/by-path
    QString device; // what it leads to now, canonical ("/dev/ttyUSB2")
};

// Every link under `root` (empty: stableNamesRoot()) that leads to a device now: by-id first, then by-path
// for the devices by-id has no name for; each sorted by name.
QList<StableName> stablePortNames(const QString &root = {});

// The stable name of `port` (by-id, else by-path): `port` itself when it is one already, or when it has
// none (a pseudo-terminal, a Windows COM port, "demo").
QString stableNameFor(const QString &port, const QString &root = {});

// The canonical device a port name leads to ("ttyUSB0" and "/dev/ttyUSB0" alike); the name when it
// leads nowhere.
QString portDevice(const QString &port);

} // namespace sms
