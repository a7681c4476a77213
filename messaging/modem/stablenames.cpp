/*
 * Matches serial ports to udev links by resolving both to canonical device paths and comparing
 * those. Nothing is cached: each lookup lists the folders again, so it follows a modem that was
 * replugged. With no root, as off Linux, the list is empty and a port name comes back unchanged.
 */
#include "messaging/modem/stablenames.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace sms {

QString stableNamesRoot()
{
#ifdef Q_OS_LINUX
    return QStringLiteral("/dev/serial");
#else
    return QString();
#endif
}

QString portDevice(const QString &port)
{
#ifdef Q_OS_WIN
    return port;
#else
    const QString path = port.contains(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? port : canonical;
#endif
}

QList<StableName> stablePortNames(const QString &root)
{
    const QString base = root.isEmpty() ? stableNamesRoot() : root;
    QList<StableName> names;
    if (base.isEmpty())
        return names;
    QSet<QString> named;
    for (const char *folder : {"by-id", "by-path"}) {
        const QDir dir(QDir(base).filePath(QString::fromLatin1(folder)));
        // Without QDir::System, links to device nodes would be missing from the listing.
        const QFileInfoList links = dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                                      QDir::Name);
        // Kept apart from named until the folder is done, so two by-id links to one device are
        // both listed.
        QSet<QString> here;
        for (const QFileInfo &link : links) {
            if (!link.isSymLink())
                continue;
            const QString device = link.canonicalFilePath();
            // A link to nothing (the modem is away), or to a device by-id already names, is left out.
            if (device.isEmpty() || named.contains(device))
                continue;
            names.append({link.absoluteFilePath(), device});
            here.insert(device);
        }
        named.unite(here);
    }
    return names;
}

QString stableNameFor(const QString &port, const QString &root)
{
    const QString base = root.isEmpty() ? stableNamesRoot() : root;
    if (base.isEmpty() || port.trimmed().isEmpty())
        return port;
    // The closing slash keeps /dev/serial2 from matching /dev/serial.
    const QString absoluteBase = QDir(base).absolutePath() + QLatin1Char('/');
    // Compared without following the link, so a stable name still counts while its modem is away.
    if (QFileInfo(port).absoluteFilePath().startsWith(absoluteBase))
        return port;
    const QString device = portDevice(port);
    for (const StableName &name : stablePortNames(base)) {
        if (name.device == device)
            return name.link;
    }
    return port;
}

} // namespace sms
