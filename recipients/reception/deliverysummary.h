// The delivery record summed up in one pass over the file, for records of millions of rows: per
// message only what tells it from the others (number, device, references and sending time, the
// rows sameMessage() matches, packed) and its latest status are kept, never its rows.
#pragma once

#include "recipients/reception/deliveryrecord.h"

#include <functional>

namespace reception {

struct DeliveryCounts
{
    qint64 messages = 0;
    qint64 delivered = 0; // messages whose latest row says so
    qint64 failed = 0;
    qint64 pending = 0;
    qint64 unreadable = 0; // complete rows that are no delivery row (edited by hand)
    bool tornTail = false; // the file ends in an unfinished row, which was left out
};

// Which messages count, by their number (as the row holds it, without the guard against formulas);
// none given: all.
using NumberFilter = std::function<bool(QByteArrayView number)>;

// The counts DeliveryRecord::read gives. A missing file counts nothing. False with *error naming
// the file and reason.
bool countDeliveries(const QString &path, DeliveryCounts *out, QString *error, const NumberFilter &keep = {});

// The latest row of each message, in the order they were sent, to onRow, and the counts. Where
// each latest row lies in the file is kept instead of the row; the rows are read back at the end.
using DeliveryRowHandler = std::function<void(const DeliveryRow &row)>;
bool forEachLatestDelivery(const QString &path, const DeliveryRowHandler &onRow, DeliveryCounts *out,
                           QString *error, const NumberFilter &keep = {});

} // namespace reception
