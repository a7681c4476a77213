// The pool file: which modems a pool run sends through, and the limits of each.
#pragma once

#include "messaging/pool/pacing.h"

#include <QList>
#include <QString>

namespace pool {

// The usual name of the pool file in the data folder.
inline QString poolFileName()
{
    return QStringLiteral("modems.ini");
}

// One group of the pool file; the group name is the modem's name.
struct PoolModem
{
    QString name;
    QString port;
    int speed = 0; // 0: the port's default
    QString pin; // empty: the SIM asks for none
    PaceLimits
        pace; // a modem's: rate (a minute), rate-15min, rate-hour, gap-min, gap-max; a gateway's rate-second
    int dailyCap = 0; // messages per SIM per day; 0: unlimited
    // Taken out of a run for a fault that may mend, it is reset and tried again: retry-after minutes
    // after, up to retry-attempts times in a row (0: never). -1: not given (the run's own, or the default).
    qint64 retryAfterMs = -1;
    int retryAttempts = -1;
    QString ussdBalance; // the USSD code that asks the SIM's balance ("*123#"); empty: none
};

// retry-after: minutes, such as 5 or 0.5, up to a day; false for anything else.
bool parseRetryMinutes(const QString &text, qint64 *ms);

// Reads the pool file (QSettings' INI format, one group per modem, keys port, speed, pin, rate,
// rate-15min, rate-hour, gap-min, gap-max (seconds), daily-cap, retry-after (minutes), retry-attempts,
// ussd-balance (digits, '*', '#' and '+') and, for a gateway, rate-second), in the
// order of the modems' names. Refused, with *error naming the file, the group and the key: a missing or
// empty port, a port two modems share, a value that is not a whole number or is negative, a gap-min
// over its gap-max, a PIN that is not 4 to 8 digits, an unknown key (a misspelt limit would silently
// be no limit), a file without modems, and a file holding a PIN that its group or others may read.
// *out is filled only on success. A PIN never appears in *error.
bool loadPool(const QString &path, QList<PoolModem> *out, QString *error);

// For the device list: the file exists and has at least one group with a port. No other checks.
bool poolHasModems(const QString &path);

} // namespace pool
