#include "messaging/modem/deliveryreports.h"

namespace sms {

namespace {
reception::DeliveryStatus classOf(pdu::DeliveryStatus s)
{
    switch (s) {
    case pdu::DeliveryStatus::Delivered:
        return reception::DeliveryStatus::Delivered;
    case pdu::DeliveryStatus::Failed:
        return reception::DeliveryStatus::Failed;
    case pdu::DeliveryStatus::Pending:
        break;
    }
    return reception::DeliveryStatus::Pending;
}
} // namespace

reception::DeliveryReport deliveryReportOf(const QString &device, const pdu::StatusReport &report,
                                           const QDateTime &arrivedAt)
{
    reception::DeliveryReport out;
    out.device = device;
    out.referenceKind = reception::ReferenceKind::MessageReference;
    out.reference = report.messageReference;
    out.recipient = report.recipient;
    out.status = classOf(pdu::statusClass(report.status));
    out.centreTime = report.dischargeTime;
    out.arrivedAt = arrivedAt;
    out.words = pdu::statusText(report.status);
    return out;
}

} // namespace sms
