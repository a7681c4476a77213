#include "sendloop.h"

#include "resultline.h"
#include "smsdevice.h"
#include "smserrors.h"

namespace sendrun {

const char *const kStatusStarting = "Sending message, Please wait...  (Press Esc to Cancel)";
const char *const kStatusComplete = "Send Progress: Complete ";
const char *const kEmptyListMessage = "Please add at least one number to Sending List";

QString sendingStatus(const QString &entry)
{
    return QStringLiteral("Sending Message to ") + entry + QStringLiteral("....   (Press Esc to Cancel)");
}

void SendHost::performSend(GsmOut &out)
{
    out.Send();
}

RunOutcome runSend(GsmOut &out, GsmIn &in, SmsConstants &constants,
                   const SendSettings &settings, SendQueue &queue, SendHost &host)
{
    RunOutcome outcome;
    host.showStatus(QString::fromLatin1(kStatusStarting));

    out.SetDevice(settings.device);
    out.SetLogFile(settings.logFile);
    out.SetDeviceSpeed(settings.speed);

    int type = constants.TextMessageType();
    if (settings.multipart)
        type = constants.MultipartMessageType();
    if (settings.flash)
        type = constants.FlashMessageType();
    out.SetDeliveryReport(settings.report ? 1 : 0);
    out.SetMessageText(settings.text);
    out.SetMessageType(type);

    if (queue.count() == 0) {
        host.emptyList();
        outcome.end = RunEnd::EmptyList;
        return outcome;
    }

    // Entries added during the run wait for the next one.
    const int total = queue.count();
    outcome.total = total;
    host.setProgressRange(total);
    host.setProgress(0);
    host.setSending(true);

    outcome.end = RunEnd::Completed;
    for (int k = 0; k < total; ++k) {
        host.yieldEvents();
        if (host.stopConfirmed()) {
            outcome.end = RunEnd::Stopped;
            break;
        }
        // Entries may have been removed while the run yielded.
        if (queue.count() == 0) {
            outcome.end = RunEnd::ListEmptied;
            break;
        }

        const QString entry = queue.first();
        host.showStatus(sendingStatus(entry));
        host.showSending(entry);

        QString error;
        if (!queue.beginAttempt(entry, &error)) {
            // Without the mark on disk a crash could send this number twice.
            host.recordFailed(error);
            outcome.end = RunEnd::RecordFailed;
            break;
        }
        out.SetRecipient(entry.trimmed());
        host.performSend(out);

        int code = 0;
        const QString line = GetResult(out, in, true, true, &code);
        host.showResult(line);
        if (line.startsWith(QLatin1String("ERROR"))) {
            if (code == sms::Unconfirmed)
                queue.leaveInFlight();
            else
                queue.failFirst();
            outcome.end = RunEnd::Error;
            outcome.failedEntry = entry;
            break;
        }

        const bool recorded = queue.confirmFirst(&error);
        ++outcome.sent;
        host.setProgress(k + 1);
        if (!recorded) {
            host.recordFailed(error);
            outcome.end = RunEnd::RecordFailed;
            break;
        }

        host.yieldEvents();
        if (host.stopConfirmed()) {
            outcome.end = RunEnd::Stopped;
            break;
        }
    }

    host.showStatus(QString::fromLatin1(kStatusComplete));
    outcome.lastLine = GetResult(out, in, true, true);
    host.showResult(outcome.lastLine);
    host.setSending(false);
    return outcome;
}

} // namespace sendrun
