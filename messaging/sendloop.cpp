#include "messaging/sendloop.h"

#include "messaging/resultline.h"
#include "messaging/smsdevice.h"
#include "messaging/smserrors.h"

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

namespace {

// What the modem handed over meanwhile: reports on the messages sent, replies.
// A reply that opts a number out takes it off the rest of the run; how many left the list.
int collectIncoming(GsmOut &out, SendHost &host, SendQueue &queue)
{
    const QList<sms::Incoming> items = out.TakeIncoming();
    if (!items.isEmpty())
        host.incoming(out.deviceName(), items);
    return leaveOutOptedOut(host, queue);
}

int messageTypeFor(MessageKind kind, const SmsConstants &constants)
{
    switch (kind) {
    case MessageKind::Multipart:
        return constants.MultipartMessageType();
    case MessageKind::Flash:
        return constants.FlashMessageType();
    case MessageKind::Text:
        break;
    }
    return constants.TextMessageType();
}

void prepareDevice(GsmOut &out, SmsConstants &constants, const SendSettings &settings)
{
    out.SetDevice(settings.device);
    out.SetLogFile(settings.logFile);
    out.SetDeviceSpeed(settings.speed);
    out.SetDeliveryReport(settings.options.report == DeliveryReport::Requested ? 1 : 0);
    out.SetMessageText(settings.text);
    out.SetMessageType(messageTypeFor(settings.options.kind, constants));
}

// The first entry of the queue, from its mark on the disk to its outcome. False when the run
// ends with it (outcome->end says why).
bool sendFirst(GsmOut &out, GsmIn &in, SendQueue &queue, SendHost &host, int k, RunOutcome *outcome)
{
    const QString entry = queue.first();
    host.showStatus(sendingStatus(entry));
    host.showSending(entry);

    // The attempt goes on the disk once the modem asks for the message, just before it is
    // committed: a program that dies before then leaves the number unsent, not in flight.
    QString error;
    bool attempted = false;
    bool gateRefused = false;
    out.setCommitGate([&] {
        attempted = queue.beginAttempt(entry, &error);
        gateRefused = !attempted;
        return attempted;
    });
    out.SetRecipient(entry.trimmed());
    host.performSend(out);
    out.setCommitGate(nullptr);

    int code = 0;
    const QString line = GetResult(out, in, ResultFrom::Out, ResultOf::Send, &code);
    if (gateRefused) {
        // Without the mark on disk a crash could send this number twice.
        host.showResult(line);
        host.recordFailed(error);
        outcome->end = RunEnd::RecordFailed;
        return false;
    }
    host.showResult(line);
    if (!sms::isSuccess(code)) {
        if (code == sms::Unconfirmed)
            queue.leaveInFlight();
        else if (attempted)
            queue.failFirst();
        outcome->end = RunEnd::Error;
        outcome->failedEntry = entry;
        return false;
    }

    // A device that never asked for the body cannot have opened the gate; the confirmation
    // still needs its attempt on record.
    if (!attempted && !queue.beginAttempt(entry, &error)) {
        host.recordFailed(error);
        outcome->end = RunEnd::RecordFailed;
        return false;
    }
    const bool recorded = queue.confirmFirst(&error);
    ++outcome->sent;
    host.sentWith(entry, out.deviceName(), out.lastReferences());
    host.setProgress(k + 1);
    if (!recorded) {
        host.recordFailed(error);
        outcome->end = RunEnd::RecordFailed;
        return false;
    }
    return true;
}

} // namespace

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

RunOutcome runSend(GsmOut &out, GsmIn &in, SmsConstants &constants, const SendSettings &settings,
                   SendQueue &queue, SendHost &host)
{
    RunOutcome outcome;
    host.showStatus(QString::fromLatin1(kStatusStarting));
    prepareDevice(out, constants, settings);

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
    // Replies that come during the run are read between its sends: a stop word counts at once.
    out.setReadAnnounced(true);

    outcome.end = RunEnd::Completed;
    // k: the numbers done, sent or left out because they opted out meanwhile.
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
        const bool goOn = sendFirst(out, in, queue, host, k, &outcome);
        const int left = collectIncoming(out, host, queue);
        if (left > 0) {
            k += left;
            host.setProgress(qMin(k + 1, total));
        }
        if (!goOn)
            break;
        host.yieldEvents();
        if (host.stopConfirmed()) {
            outcome.end = RunEnd::Stopped;
            break;
        }
    }

    host.showStatus(QString::fromLatin1(kStatusComplete));
    outcome.lastLine = GetResult(out, in, ResultFrom::Out, ResultOf::Send);
    host.showResult(outcome.lastLine);
    host.setSending(false);
    out.setReadAnnounced(false);
    return outcome;
}

} // namespace sendrun
