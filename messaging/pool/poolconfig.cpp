#include "messaging/pool/poolconfig.h"

#include "messaging/modem/modemhealth.h"
#include "recipients/inifile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSettings>

#include <QStringList>
#include <functional>

#include <utility>

namespace pool {
namespace {

const QString kPort = QStringLiteral("port");
const QString kSpeed = QStringLiteral("speed");
const QString kPin = QStringLiteral("pin");
const QString kRate = QStringLiteral("rate");
const QString kRateQuarter = QStringLiteral("rate-15min");
const QString kRateHour = QStringLiteral("rate-hour");
const QString kRateSecond = QStringLiteral("rate-second");
const QString kGapMin = QStringLiteral("gap-min");
const QString kGapMax = QStringLiteral("gap-max");
const QString kDailyCap = QStringLiteral("daily-cap");
const QString kRetryAfter = QStringLiteral("retry-after");
const QString kRetryAttempts = QStringLiteral("retry-attempts");
constexpr int kMostRetryAttempts = 1000;
const QString kUssdBalance = QStringLiteral("ussd-balance");

using inifile::hasControlCharacters;
using inifile::textOf;

void fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

// A whole number >= 0; the reason otherwise, with the value quoted.
bool parseCount(const QString &text, int *value, QString *reason)
{
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("-?[0-9]+")));
    const QString quoted = QLatin1Char('"') + text + QLatin1Char('"');
    if (!digits.match(text).hasMatch()) {
        *reason = quoted + QStringLiteral(" is not a number");
        return false;
    }
    bool ok = false;
    const int n = text.toInt(&ok);
    if (text.startsWith(QLatin1Char('-')) && (!ok || n != 0)) {
        *reason = quoted + QStringLiteral(" is negative");
        return false;
    }
    if (!ok) {
        *reason = quoted + QStringLiteral(" is too large");
        return false;
    }
    *value = n;
    return true;
}

// The device a port name opens, so that two spellings of one device (a bare name, a link under
// /dev/serial/by-id) count as one.
QString portIdentity(const QString &port)
{
#ifdef Q_OS_WIN
    QString name = port.toUpper();
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name = name.mid(4);
    return name;
#else
    const QString path = port.contains(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
#endif
}

// Single-quoted for a POSIX shell when it holds anything beyond a plain path.
QString shellWord(const QString &text)
{
    static const QRegularExpression plain(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_./+-]+")));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Keys must sit in modem groups, and there must be one.
bool checkGroups(const QSettings &settings, const QString &file, QString *error)
{
    const QStringList topKeys = settings.childKeys();
    if (!topKeys.isEmpty()) {
        fail(error,
             file + QLatin1String(": ") + topKeys.first()
                 + QStringLiteral(": outside any modem group (each modem's keys follow its [name] line;"
                                  " \"General\" cannot name a modem)"));
        return false;
    }
    if (settings.childGroups().isEmpty()) {
        fail(error, file + QStringLiteral(": no modem in it (one [name] group with a port per modem)"));
        return false;
    }
    return true;
}

// Before anything else is looked at: a readable PIN is the one fault that is also a leak.
bool checkPinsPrivate(const QFileInfo &info, const QSettings &settings, const QString &file, QString *error)
{
    bool anyPin = false;
    for (const QString &group : settings.childGroups())
        anyPin = anyPin || !textOf(settings.value(group + QLatin1Char('/') + kPin)).isEmpty();
#ifndef Q_OS_WIN // Windows reports read bits for everyone whatever its access lists say.
    if (anyPin && (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))) {
        fail(error,
             file
                 + QStringLiteral(": holds a SIM PIN and its group or others may read it; make it readable"
                                  " by its owner only (chmod 600 %1) and start again")
                       .arg(shellWord(file)));
        return false;
    }
#else
    Q_UNUSED(info);
    Q_UNUSED(anyPin);
    Q_UNUSED(file);
    Q_UNUSED(error);
#endif
    return true;
}

// How a modem comes back, and its balance code: what is wrong, beginning with the key, or empty.
QString readRetryAndBalance(const QStringList &keys, const std::function<QString(const QString &)> &value,
                            PoolModem *modem)
{
    if (keys.contains(kRetryAfter) && !parseRetryMinutes(value(kRetryAfter), &modem->retryAfterMs))
        return kRetryAfter + QStringLiteral(": \"") + value(kRetryAfter)
               + QStringLiteral("\" is not a number of minutes from 0 to 1440");
    if (keys.contains(kRetryAttempts)) {
        QString reason;
        if (!parseCount(value(kRetryAttempts), &modem->retryAttempts, &reason)
            || modem->retryAttempts > kMostRetryAttempts)
            return kRetryAttempts + QStringLiteral(": ")
                   + (reason.isEmpty() ? QStringLiteral("at most %1").arg(kMostRetryAttempts) : reason);
    }
    modem->ussdBalance = value(kUssdBalance);
    // It is quoted into the modem's command line: nothing but what a dial pad has.
    if (!modem->ussdBalance.isEmpty() && !sms::isUssdCode(modem->ussdBalance))
        return kUssdBalance
               + QStringLiteral(": \"%1\" is not a USSD code (digits, *, # and +, such as *123#)")
                     .arg(modem->ussdBalance);
    return {};
}

// The modem of one [name] group; `portOwners` (port identity -> modem name) catches a port given twice.
bool readModem(QSettings &settings, const QString &file, const QString &group,
               QHash<QString, QString> *portOwners, PoolModem *modem, QString *error)
{
    static const QStringList known = {kPort,       kSpeed,         kPin,        kRate,   kRateQuarter,
                                      kRateHour,   kRateSecond,    kGapMin,     kGapMax, kDailyCap,
                                      kRetryAfter, kRetryAttempts, kUssdBalance};
    static const QRegularExpression pinFormat(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4,8}")));
    const QString where = file + QStringLiteral(": [") + group + QLatin1Char(']');
    settings.beginGroup(group);
    const QStringList nested = settings.childGroups();
    const QStringList keys = settings.childKeys();
    auto value = [&settings](const QString &key) { return textOf(settings.value(key)); };
    auto refuse = [&](const QString &message) {
        settings.endGroup();
        fail(error, message);
        return false;
    };
    if (!nested.isEmpty())
        return refuse(file + QStringLiteral(": [") + group + QLatin1Char('/') + nested.first()
                      + QStringLiteral("]: a modem name may not contain \"/\""));
    QString unknown;
    if (!inifile::checkKnownKeys(where + QLatin1Char(' '), keys, known, &unknown))
        return refuse(unknown);

    modem->name = group;
    modem->port = value(kPort);
    if (modem->port.isEmpty())
        return refuse(where + QLatin1Char(' ') + kPort
                      + QStringLiteral(": missing (every modem needs its port)"));
    if (hasControlCharacters(modem->port))
        return refuse(where + QLatin1Char(' ') + kPort + QStringLiteral(": holds control characters"));
    const QString identity = portIdentity(modem->port);
    if (portOwners->contains(identity))
        return refuse(where + QLatin1Char(' ') + kPort + QStringLiteral(": \"") + modem->port
                      + QStringLiteral("\" is already the port of [") + portOwners->value(identity)
                      + QLatin1Char(']'));
    portOwners->insert(identity, group);

    const struct
    {
        const QString &key;
        int *target;
    } numbers[] = {{kSpeed, &modem->speed},
                   {kRate, &modem->pace.perMinute},
                   {kRateQuarter, &modem->pace.per15Minutes},
                   {kRateHour, &modem->pace.perHour},
                   {kRateSecond, &modem->pace.perSecond},
                   {kDailyCap, &modem->dailyCap}};
    for (const auto &number : numbers) {
        if (!keys.contains(number.key))
            continue;
        QString reason;
        QString text = value(number.key);
        // Written as the command line takes it too: "10/min".
        if (&number.key == &kRate && text.trimmed().endsWith(QLatin1String("/min")))
            text = text.trimmed().chopped(4);
        if (!parseCount(text, number.target, &reason))
            return refuse(where + QLatin1Char(' ') + number.key + QStringLiteral(": ") + reason);
    }

    for (const auto &[key, target] :
         {std::pair {&kGapMin, &modem->pace.gapMinMs}, {&kGapMax, &modem->pace.gapMaxMs}}) {
        if (keys.contains(*key) && !parseGapSeconds(value(*key), target))
            return refuse(where + QLatin1Char(' ') + *key + QStringLiteral(": \"") + value(*key)
                          + QStringLiteral("\" is not a number of seconds from 0 to 86400"));
    }
    // A gap-min alone is a gap of exactly that; a gap-max alone draws from none up to it.
    if (keys.contains(kGapMin) && !keys.contains(kGapMax))
        modem->pace.gapMaxMs = modem->pace.gapMinMs;
    const QString badPace = paceProblem(modem->pace, kGapMin, kGapMax);
    if (!badPace.isEmpty())
        return refuse(where + QLatin1Char(' ') + kGapMin + QStringLiteral(": ") + badPace);

    const QString late = readRetryAndBalance(keys, value, modem);
    if (!late.isEmpty())
        return refuse(where + QLatin1Char(' ') + late);
    modem->pin = value(kPin);
    if (!modem->pin.isEmpty() && !pinFormat.match(modem->pin).hasMatch())
        return refuse(where + QLatin1Char(' ') + kPin + QStringLiteral(": must be 4 to 8 digits"));
    settings.endGroup();
    return true;
}

} // namespace

bool parseRetryMinutes(const QString &text, qint64 *ms)
{
    bool ok = false;
    const double minutes = text.trimmed().toDouble(&ok);
    if (!ok || !(minutes >= 0) || minutes > 24 * 60)
        return false;
    *ms = qint64(minutes * 60 * 1000 + 0.5);
    return true;
}

bool loadPool(const QString &path, QList<PoolModem> *out, QString *error)
{
    const QFileInfo info(path);
    const QString file = inifile::shownPath(path);
    if (!inifile::checkRegularFile(path, nullptr, error))
        return false;
    QSettings settings(path, QSettings::IniFormat);
    if (!inifile::readSettings(path, settings, error))
        return false;
    if (!checkGroups(settings, file, error) || !checkPinsPrivate(info, settings, file, error))
        return false;

    QHash<QString, QString> portOwners;
    QList<PoolModem> modems;
    const QStringList groups = settings.childGroups();
    for (const QString &group : groups) {
        PoolModem modem;
        if (!readModem(settings, file, group, &portOwners, &modem, error))
            return false;
        modems.append(modem);
    }
    if (out)
        *out = modems;
    return true;
}

bool poolHasModems(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return false;
    QSettings settings(path, QSettings::IniFormat);
    if (!inifile::readSettings(path, settings, nullptr))
        return false;
    const QStringList groups = settings.childGroups();
    for (const QString &group : groups) {
        if (!textOf(settings.value(group + QLatin1Char('/') + kPort)).isEmpty())
            return true;
    }
    return false;
}

} // namespace pool
