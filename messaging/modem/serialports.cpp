#include "messaging/modem/serialports.h"

#include "messaging/sim/simmodemdevice.h"
#include "messaging/modem/smserrors.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>

namespace sms {

QStringList listSerialPorts()
{
    QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    std::stable_sort(ports.begin(), ports.end(), [](const QSerialPortInfo &a, const QSerialPortInfo &b) {
        if (a.hasVendorIdentifier() != b.hasVendorIdentifier())
            return a.hasVendorIdentifier();
        return a.portName() < b.portName();
    });
    QStringList names;
    for (const QSerialPortInfo &p : ports) {
#ifdef Q_OS_WIN
        names << p.portName();
#else
        names << p.systemLocation();
#endif
    }
    return names;
}

QString resolvePortName(const QString &name)
{
#ifdef Q_OS_WIN
    return name;
#else
    static const QRegularExpression com(QStringLiteral("^COM([1-8])$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(name.trimmed());
    if (m.hasMatch())
        return QStringLiteral("/dev/ttyS%1").arg(m.captured(1).toInt() - 1);
    return name;
#endif
}

std::unique_ptr<QIODevice> openSerialPort(const QString &name, int speed, int *errorCode)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(resolvePortName(name));
    if (speed > 0 && !port->setBaudRate(speed)) {
        *errorCode = PortOpenFailed;
        return nullptr;
    }
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (!port->open(QIODevice::ReadWrite)) {
        switch (port->error()) {
        case QSerialPort::DeviceNotFoundError:
            *errorCode = PortNotFound;
            break;
        case QSerialPort::PermissionError: {
#ifdef Q_OS_WIN
            *errorCode = PortBusy; // Windows reports a port held by another program as access denied
#else
            // Qt reports both a held port and a forbidden one as a permission error; the file mode tells them apart.
            const QFileInfo info(port->portName().startsWith(QLatin1Char('/'))
                                     ? port->portName()
                                     : QStringLiteral("/dev/") + port->portName());
            *errorCode = (info.isReadable() && info.isWritable()) ? PortBusy : PortNotPermitted;
#endif
            break;
        }
        case QSerialPort::OpenError:
            *errorCode = PortBusy;
            break;
        default:
            *errorCode = PortOpenFailed;
            break;
        }
        return nullptr;
    }
    port->setDataTerminalReady(true);
    *errorCode = Success;
    return port;
}

DeviceOpener defaultDeviceOpener(int demoSendDelayMs)
{
    return [demoSendDelayMs](const QString &name, int speed, int *errorCode) -> std::unique_ptr<QIODevice> {
        if (name.compare(demoDeviceName(), Qt::CaseInsensitive) == 0) {
            SimModemOptions options;
            options.delayMs = demoSendDelayMs;
            options.keepRecords = false;
            auto device = std::make_unique<SimModemDevice>(options);
            device->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
            *errorCode = Success;
            return device;
        }
        return openSerialPort(name, speed, errorCode);
    };
}

} // namespace sms
