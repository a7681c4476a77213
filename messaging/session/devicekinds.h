// The kinds of device a run can send through, in one table: how each is named by the operator (on the
// command line, in the device list, in a pool file) and what the run makes of it.
#pragma once

#include <QList>
#include <QString>

namespace session {

enum class DeviceKind {
    SerialModem, // a GSM modem on a serial port: "COM3", "/dev/ttyUSB0"
    DemoModem, // the simulated modem inside the program: "demo"
    KannelGateway, // a Kannel smsbox's send interface: "kannel:http://HOST:PORT"
};

struct DeviceKindEntry
{
    DeviceKind kind;
    // How a name of this kind starts ("kannel:") or, with `whole`, the whole name ("demo"); matched
    // without regard to case. The serial modem, which takes any other name, has none.
    const char *prefix;
    bool whole;
    bool hasSim; // takes a PIN, has a SIM whose messages count against its day
    bool countsAgainstDay; // its messages count in the per-SIM counts
};

// Every kind, in the order names are tried; the last is the one any other name is.
const QList<DeviceKindEntry> &deviceKinds();

// A device as the operator named it, resolved.
struct NamedDevice
{
    DeviceKind kind = DeviceKind::SerialModem;
    QString named; // as given
    QString target; // the port, or the gateway's address without its prefix
    const DeviceKindEntry *entry = nullptr;
};

NamedDevice resolveDevice(const QString &named);

inline bool isGateway(const QString &named)
{
    return resolveDevice(named).kind == DeviceKind::KannelGateway;
}

inline bool isDemoModem(const QString &named)
{
    return resolveDevice(named).kind == DeviceKind::DemoModem;
}

} // namespace session
