#include "messaging/device/resultline.h"

#include "messaging/device/smsdevice.h"
#include "messaging/modem/smserrors.h"

namespace sendrun {

QString formatResult(int code, bool sending, int messageReference, const QString &description)
{
    if (!sms::isSuccess(code))
        return QStringLiteral("ERROR ") + QString::number(code) + QStringLiteral(" : ") + description;
    // A device that gave no reference has none to show: the plain line, not a made-up 0.
    if (sending && code != sms::SuccessNoReference)
        return QStringLiteral("SUCCESS, MessageReference = ") + QString::number(messageReference);
    return QStringLiteral("SUCCESS");
}

QString GetResult(GsmOut &out, GsmIn &in, ResultFrom from, ResultOf of, int *code)
{
    const bool bSending = of == ResultOf::Send;
    const int c = from == ResultFrom::Out ? out.GetLastError() : in.GetLastError();
    if (code)
        *code = c;
    // Only what the line needs is fetched: no description on success, no reference on error.
    if (!sms::isSuccess(c))
        return formatResult(c, bSending, 0, in.GetErrorDescription(c));
    return formatResult(c, bSending, bSending ? out.GetMessageReference() : 0, QString());
}

} // namespace sendrun
