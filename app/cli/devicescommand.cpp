// brenvik-sms devices: the serial devices the system reports, the data folder's pool marked.
#include "app/cli/commands.h"
#include "app/cli/sendsupport.h"
#include "app/cli/terminal.h"

#include "messaging/device/devicefactory.h"
#include "messaging/pool/poolconfig.h"
#include "messaging/device/smsdevice.h"
#include "recipients/workingfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QSettings>

namespace cli {

using namespace detail;

int runDevicesCommand(const QStringList &args)
{
    for (const QString &a : args) {
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            printOut(QStringLiteral(
                "Usage: brenvik-sms devices\n\nLists the devices the SMS device component "
                "reports, one a line; a port of the data folder's modem pool (modems.ini) is followed "
                "by a tab and \"pool: <modem>\". Serial ports can also be named directly.\n"));
            return ExitOk;
        }
    }
    // --data-dir DIR is accepted as everywhere; nothing else is.
    for (int i = 0; i < args.size(); ++i) {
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
    QString dataDir;
    for (int i = 0; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--data-dir"))
            dataDir = args.at(i + 1);
    }
    for (const QString &a : args) {
        if (a.startsWith(QLatin1String("--data-dir=")))
            dataDir = a.mid(11);
    }
    if (dataDir.isEmpty())
        dataDir = workfiles::dataDirFromArguments({});
    QHash<QString, QString> poolPorts;
    QList<QPair<QString, QString>> poolOrder; // port as written, modem
    const QString poolPath = QDir(dataDir).filePath(pool::poolFileName());
    const auto canonical = [](const QString &port) {
        const QString c = QFileInfo(port).canonicalFilePath();
        return c.isEmpty() ? port : c;
    };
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
        const QString modem = poolPorts.value(canonical(name));
        listed.insert(canonical(name));
        listing += modem.isEmpty() ? name + QLatin1Char('\n')
                                   : QStringLiteral("%1\tpool: %2\n").arg(name, modem);
    }
    // The pool's own devices the system does not list (pseudo-terminals, gateways) come after.
    for (const auto &[port, modem] : std::as_const(poolOrder)) {
        if (!port.isEmpty() && !listed.contains(canonical(port)))
            listing += QStringLiteral("%1\tpool: %2\n").arg(workfiles::shownText(port), modem);
    }
    printOut(listing);
    return ExitOk;
}

} // namespace cli
