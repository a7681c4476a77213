// Naming, listing and opening of serial devices, and the seam the driver opens its device through.
#pragma once

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace sms {

inline const QString &demoDeviceName()
{
    static const QString name = QStringLiteral("demo");
    return name;
}

// The driver opens devices through this: name and speed (0: the port's default) in, an open device or a
// code out. The default opens serial ports and the demo modem; tests hand in their own.
using DeviceOpener =
    std::function<std::unique_ptr<QIODevice>(const QString &name, int speed, int *errorCode)>;

// Serial ports of this machine, USB modems (ports with a vendor identifier) first, as names fit for opening.
QStringList listSerialPorts();

// "COM1".."COM8" stand for the first eight serial ports on systems that do not name them so.
QString resolvePortName(const QString &name);

// Opens a serial port (a real port or a pseudo-terminal path), 8N1, no flow control.
std::unique_ptr<QIODevice> openSerialPort(const QString &name, int speed, int *errorCode);

// The opener used unless another is set; "demo" opens an in-process simulated modem answering after
// `demoSendDelayMs` per message.
DeviceOpener defaultDeviceOpener(int demoSendDelayMs = 0);

} // namespace sms
