#include "tests/support/kannelsmppgroup.h"

#include <QStringList>

namespace testsupport {

bool useSmppGroup(QString *config, const SmppLogin &login, QString *error)
{
    // The fake group: from its first line to the blank line after it.
    const qsizetype fake = config->indexOf(QStringLiteral("\ngroup = smsc\nsmsc = fake\n"));
    const qsizetype fakeEnd = fake < 0 ? -1 : config->indexOf(QStringLiteral("\n\n"), fake + 1);
    if (fakeEnd < 0) {
        *error = QStringLiteral("no longer holds group = smsc / smsc = fake");
        return false;
    }
    config->remove(fake + 1, fakeEnd - fake);
    // The SMPP group: the commented lines from "# group = smsc" / "# smsc = smpp" to the blank line.
    const qsizetype smpp = config->indexOf(QStringLiteral("\n# group = smsc\n# smsc = smpp\n"));
    const qsizetype smppEnd = smpp < 0 ? -1 : config->indexOf(QStringLiteral("\n\n"), smpp + 1);
    if (smppEnd < 0) {
        *error = QStringLiteral("no longer holds # group = smsc / # smsc = smpp");
        return false;
    }
    QStringList lines = config->mid(smpp + 1, smppEnd - smpp - 1).split(QLatin1Char('\n'));
    for (QString &line : lines)
        line.remove(0, line.startsWith(QStringLiteral("# ")) ? 2 : 0);
    QString group = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    const QString fills[][2] = {
        {QStringLiteral("host = smpp.operator.example\n"), QStringLiteral("host = %1\n").arg(login.host)},
        {QStringLiteral("\nport = 2775\n"), QStringLiteral("\nport = %1\n").arg(login.port)},
        {QStringLiteral("smsc-username = \"system-id\"\n"),
         QStringLiteral("smsc-username = \"%1\"\n").arg(login.systemId)},
        {QStringLiteral("smsc-password = \"secret\"\n"),
         QStringLiteral("smsc-password = \"%1\"\n").arg(login.password)},
    };
    for (const auto &fill : fills) {
        if (!group.contains(fill[0])) {
            *error = QStringLiteral("no longer holds %1 in its SMPP group").arg(fill[0].trimmed());
            return false;
        }
        group.replace(fill[0], fill[1]);
    }
    config->replace(smpp + 1, smppEnd - smpp, group);
    return true;
}

} // namespace testsupport
