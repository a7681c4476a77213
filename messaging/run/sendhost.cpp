#include "messaging/run/sendhost.h"

#include "messaging/device/resultline.h"
#include "messaging/device/smsdevice.h"
#include "messaging/modem/smserrors.h"

namespace sendrun {

const char *const kStatusStarting = "Sending message, Please wait...  (Press Esc to Cancel)";
const char *const kStatusComplete = "Send Progress: Complete ";
const char *const kEmptyListMessage = "Please add at least one number to Sending List";

QString sendingStatus(const QString &entry)
{
    return QStringLiteral("Sending Message to ") + entry + QStringLiteral("....   (Press Esc to Cancel)");
}

QString pausedStatus(const QString &until, PauseReason why)
{
    return QStringLiteral("Paused until %1 (%2)")
        .arg(until, why == PauseReason::SendingWindow ? QStringLiteral("sending window")
                                                      : QStringLiteral("daily caps"));
}

QStringList keepReportsForLater(const QList<GsmOut *> &modems)
{
    QStringList refused;
    GsmIn in;
    for (GsmOut *out : modems) {
        out->KeepReportsStored();
        int code = 0;
        const QString line = GetResult(*out, in, ResultFrom::Out, ResultOf::Other, &code);
        if (!sms::isSuccess(code))
            refused.append(QStringLiteral("%1 would not keep delivery reports in its memory (%2); reports "
                                          "that come after this run are lost on this modem.")
                               .arg(out->deviceName(), line));
    }
    return refused;
}

} // namespace sendrun
