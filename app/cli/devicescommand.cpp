// brenvik-sms devices: the serial devices the system reports, each with its stable name, the data
// folder's pool marked; with --probe, each modem's model and its SIM's IMSI.
#include "app/cli/commands.h"
#include "app/cli/sendsupport.h"
#include "app/cli/terminal.h"

#include "messaging/device/devicefactory.h"
#include "messaging/device/smsdevice.h"
#include "messaging/modem/smserrors.h"
#include "messaging/modem/stablenames.h"
#include "messaging/pool/poolconfig.h"
#include "messaging/session/devicekinds.h"
#include "recipients/runlock.h"
#include "recipients/workingfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QSettings>

namespace cli {

using namespace detail;

namespace {

// "\tmodel: <model>\timsi: <IMSI>" of the modem on `port`, or "\tprobe: <why not>"; a port another run
// holds is not touched, for a probe would break into its conversation.
QString probeFields(const QString &port)
{
    ledger::RunLocks locks;
    QString held;
    if (port.compare(sms::demoDeviceName(), Qt::CaseInsensitive) != 0 && !locks.lockPort(port, &held))
        return QStringLiteral("\tprobe: ") + held;
    sms::DeviceObjects device;
    sms::DeviceFailure failure;
    if (!sms::createDeviceObjects(&device, &failure))
        return QStringLiteral("\tprobe: ") + deviceProblem(failure);
    GsmOut *out = device.out.get();
    constexpr int kProbeMs = 3000; // a port with no modem behind it must not hold the list up long
    out->setTimeouts(kProbeMs, kProbeMs, kProbeMs);
    out->SetDevice(port);
    QString model;
    QString imsi;
    out->Probe(&model, &imsi);
    const int code = out->GetLastError();
    if (!sms::isSuccess(code))
        return QStringLiteral("\tprobe: ERROR %1 : %2").arg(code).arg(smsErrorDescription(code));
    QString fields;
    if (!model.isEmpty())
        fields += QStringLiteral("\tmodel: ") + workfiles::shownText(model);
    if (!imsi.isEmpty())
        fields += QStringLiteral("\timsi: ") + imsi;
    return fields;
}

// One line of the list: the port as shown, its stable name, its pool modem, and with `probe` what the
// modem says of itself.
QString deviceLine(const QString &name, const QString &shown, const QString &modem, bool probe)
{
    QString text = shown;
    const QString stable = sms::stableNameFor(name);
    if (stable != name)
        text += QStringLiteral("\tstable: ") + workfiles::shownText(stable);
    if (!modem.isEmpty())
        text += QStringLiteral("\tpool: ") + modem;
    // Only what is surely a modem is asked: a pool's port, the demo, a USB device (named under by-id).
    // An AT command on any other serial port could disturb whatever is on it.
    const bool modemLike = !modem.isEmpty() || name.compare(sms::demoDeviceName(), Qt::CaseInsensitive) == 0
                           || stable.contains(QLatin1String("/by-id/"));
    if (probe && modemLike && !session::isGateway(name))
        text += probeFields(name);
    return text + QLatin1Char('\n');
}

// The data folder --data-dir names, or the usual one.
QString dataDirOf(const QStringList &args)
{
    QString dataDir;
    for (int i = 0; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--data-dir"))
            dataDir = args.at(i + 1);
    }
    for (const QString &a : args) {
        if (a.startsWith(QLatin1String("--data-dir=")))
            dataDir = a.mid(11);
    }
    return dataDir.isEmpty() ? workfiles::dataDirFromArguments({}) : dataDir;
}

QString canonical(const QString &port)
{
    const QString c = QFileInfo(port).canonicalFilePath();
    return c.isEmpty() ? port : c;
}

} // namespace

int runDevicesCommand(const QStringList &args)
{
    for (const QString &a : args) {
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            printOut(QStringLiteral(
                "Usage: brenvik-sms devices [--probe]\n\nLists the devices the SMS device component "
                "reports, one a line. A port with a stable name (a link under /dev/serial/by-id, or "
                "by-path where by-id has none, which follows the modem when it comes back as another "
                "ttyUSB) is followed by a tab and \"stable: <name>\"; a port of the data folder's modem "
                "pool (modems.ini) by a tab and \"pool: <modem>\". Serial ports can also be named "
                "directly, by either name.\n\n"
                "  --probe  Also ask each modem (a port of the pool, the demo modem, or a USB device with a "
                "by-id name) for its model and its SIM's IMSI (\"model: <model>\", \"imsi: <IMSI>\", or "
                "\"probe: <result line>\"); a port another run holds is left alone.\n"));
            return ExitOk;
        }
    }
    // --data-dir DIR is accepted as everywhere, and --probe; nothing else is.
    const bool probe = args.contains(QStringLiteral("--probe"));
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--probe"))
            continue;
        if (args.at(i) == QLatin1String("--data-dir") && i + 1 < args.size()) {
            ++i;
            continue;
        }
        if (args.at(i).startsWith(QLatin1String("--data-dir=")))
            continue;
        return usageError(QStringLiteral("devices"),
                          QStringLiteral("unexpected argument %1").arg(workfiles::quoteEntry(args.at(i))));
    }

    sms::DeviceObjects device;
    sms::DeviceFailure failure;
    if (!sms::createDeviceObjects(&device, &failure)) {
        printErr(QStringLiteral("brenvik-sms devices: %1\n").arg(deviceProblem(failure)));
        return ExitRunStopped;
    }
    GsmOut *out = device.out.get();
    out->setDemoOffered(true);
    const int n = out->GetDeviceCount();
    // Ports of the data folder's pool are marked with the modem's name.
    QHash<QString, QString> poolPorts;
    QList<QPair<QString, QString>> poolOrder; // port as written, modem
    const QString poolPath = QDir(dataDirOf(args)).filePath(pool::poolFileName());
    if (pool::poolHasModems(poolPath)) {
        QSettings ini(poolPath, QSettings::IniFormat);
        for (const QString &group : ini.childGroups()) {
            const QString port = ini.value(group + QStringLiteral("/port")).toString().trimmed();
            poolPorts.insert(canonical(port), group);
            poolOrder.append({port, group});
        }
    }
    QString listing;
    QSet<QString> listed;
    for (int i = 0; i < n; ++i) {
        const QString name = out->GetDevice(i);
        listed.insert(canonical(name));
        listing += deviceLine(name, name, poolPorts.value(canonical(name)), probe);
    }
    // The pool's own devices the system does not list (pseudo-terminals, gateways) come after.
    for (const auto &[port, modem] : std::as_const(poolOrder)) {
        if (!port.isEmpty() && !listed.contains(canonical(port)))
            listing += deviceLine(port, workfiles::shownText(port), modem, probe);
    }
    printOut(listing);
    return ExitOk;
}

} // namespace cli
