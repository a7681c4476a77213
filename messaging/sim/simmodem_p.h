// What the simulated modem's source files share, and nothing else includes.
#pragma once

#include "messaging/sim/simmodem.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstddef>

namespace sms::simdetail {

inline QString digitsOnly(const QString &number)
{
    return number.startsWith(QLatin1Char('+')) ? number.mid(1) : number;
}

inline constexpr char kServiceCentre[] = "+923000000092"; // what AT+CSCA? answers
inline constexpr int kSmCapacity = 30;
inline constexpr int kMeCapacity = 100;
// TS 24.011 10: the mobile has TR2M (12 to 20 s) to acknowledge a message to the network; a host that
// has not acknowledged by then gets nothing more routed to it (TS 27.005 3.4.4).
inline constexpr qint64 kAckTimeoutMs = 15000;
// Codes kept for a host that takes none (AT+CNMI mode 0); past this the oldest go (TS 27.005 3.4.1).
inline constexpr size_t kTaBufferMax = 32;
inline constexpr int kMaxParts = 255; // TS 23.040 9.2.3.24.1: the count is one octet

// The SMS-DELIVER PDUs of `m`, in the order they arrive, parts of a long one with `reference`.
bool incomingPdus(const SimIncoming &m, int reference, const QDateTime &now, QList<QByteArray> *pdus,
                  QString *error);

} // namespace sms::simdetail
