// A modem's status report (SMS-STATUS-REPORT) as the delivery report every device kind hands back.
#pragma once

#include "messaging/pdu/smsdeliver.h"
#include "recipients/reception/deliveryreport.h"

#include <QDateTime>
#include <QString>

namespace sms {

// `device`: the modem's record name; `arrivedAt`: when the report reached the program. The report's
// reference is a TP-MR; its SMS centre time is TP-DT (when the message was delivered, or last tried),
// invalid when the report carries none.
reception::DeliveryReport deliveryReportOf(const QString &device, const pdu::StatusReport &report,
                                           const QDateTime &arrivedAt);

} // namespace sms
