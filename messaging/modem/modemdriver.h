// The modem conversation for one send or one PIN entry, over any QIODevice (serial port, pseudo-terminal,
// the in-process demo modem, a scripted device in tests). Blocking; knows nothing of threads.
// It also receives: status reports and messages the modem hands over in the middle of any exchange,
// and the messages it holds in its memories.
#pragma once

#include "messaging/modem/modemhealth.h"
#include "messaging/modem/serialports.h"
#include "messaging/modem/smslog.h"
#include "messaging/pdu/smsdeliver.h"
#include "messaging/pdu/smspdu.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace at {
class AnswerReader;
}

namespace sms {

struct Timeouts
{
    int commandMs = 10000; // an ordinary command's answer
    int promptMs = 10000; // the "> " prompt after AT+CMGS
    int sendMs = 60000; // the answer to the message itself
    int pinPollMs = 200; // between SIM state queries while the SIM takes in a PIN
    // A modem reset to come back into a run: the most it may take to answer again, then to register.
    int restartMs = 90000;
    int registerMs = 60000;
    int restartPollMs = 1000; // between tries while it is away
};

// A modem's soft reset, to bring back one that went silent or lost its port, SIM or network.
struct RestartSettings
{
    QString pin; // entered when the SIM asks for one after the reset; empty: none
    std::function<bool()> cancelled; // asked between tries: true ends the waiting at once
};

struct DeviceSettings
{
    QString device;
    int speed = 0;
    QString logFile;
};

struct MessageSettings
{
    QString recipient;
    QString text;
    pdu::MessageKind kind = pdu::MessageKind::Text;
    bool deliveryReport = false;
    // Called once the modem asks for the first part's body, just before the body is committed:
    // the caller records the attempt there. False abandons the message unsent.
    std::function<bool()> beforeCommit;
};

struct SendOutcome
{
    int code = 0;
    int reference = 0; // of the last part; 0 when the modem gave none
    QList<int> references; // every part's, in order (-1: none given)
    // A body was committed: the message (or a part of it) may have reached the network, so the
    // number must not be sent again without someone deciding.
    bool mayHaveGoneOut = false;
};

// What the modem handed over or holds for us.
struct Incoming
{
    enum class Kind {
        StatusReport, // `report` holds it
        Message, // `message` holds it: one part, when concatenated (pdu::Reassembler joins them)
        MessageNotice, // +CMTI: a message stored at `storage`, `index`, not read yet
        ReportNotice, // +CDSI: a status report stored at `storage`, `index`, not read yet
        Unreadable, // `pdu` could not be decoded (`error` says why); never deleted
        OwnMessage, // an SMS-SUBMIT the modem keeps (written to be sent, or sent): left alone, never deleted
    };
    Kind kind = Kind::Unreadable;
    pdu::StatusReport report;
    pdu::DeliverMessage message;
    QByteArray storage; // "SM", "ME", "SR", ...; empty for what came straight to us (+CDS, +CMT)
    int index = -1; // in `storage`; -1 when not stored
    int stat = -1; // <stat> of a stored one (TS 27.005 3.1): 0 received unread, 1 received read
    bool deleted = false; // removed from `storage` after it was read
    QByteArray pdu; // hex with the SMSC part, as the modem gave it
    QString error; // Unreadable: why

    bool isNotice() const { return kind == Kind::MessageNotice || kind == Kind::ReportNotice; }
};

// Called by listen() with its `out` as it stands after each batch; true ends the listening.
using ListenStop = std::function<bool(const QList<Incoming> &collected)>;
// Offered each item a reading of stored messages gave, in order, once the memory is read: true when
// what it holds is on the disk (or needs no keeping), so that it may be deleted from the modem.
using KeepStored = std::function<bool(const Incoming &item)>;

class ModemDriver
{
public:
    explicit ModemDriver(DeviceOpener opener = defaultDeviceOpener());
    ~ModemDriver();

    void setTimeouts(const Timeouts &t) { m_timeouts = t; }
    // Closes the device; the next operation opens it through `opener`.
    void setOpener(DeviceOpener opener)
    {
        close();
        m_opener = std::move(opener);
    }
    const Timeouts &timeouts() const { return m_timeouts; }

    SendOutcome send(const DeviceSettings &device, const MessageSettings &message);
    int submitPin(const DeviceSettings &device, const QString &pin);
    // The SIM's IMSI (AT+CIMI, TS 27.007 7.1); Success with an empty *imsi when the modem
    // does not tell.
    int simIdentity(const DeviceSettings &device, QString *imsi);

    // Resets the modem softly (AT+CFUN=1,1, or AT+CFUN=0 then AT+CFUN=1 where that is refused) on a
    // fresh open of its port, waits for it to answer again (reopening the port should it have gone and
    // come back, under the same name), starts it as before a send (the PIN, the settings) and waits for
    // it to register (AT+CREG? 1 or 5). Success once it may send; else the step that failed.
    // modemreset.cpp.
    int restart(const DeviceSettings &device, const RestartSettings &settings);
    // The modem's model (AT+CGMM) and its SIM's IMSI, for a list of devices; either may stay empty.
    int probe(const DeviceSettings &device, QString *model, QString *imsi);

    // Receiving. A send that asks for a delivery report first has the modem hand reports over (AT+CNMI),
    // and every exchange collects the reports, messages and notices that arrive in its middle.

    // What was collected since the last call, oldest first.
    QList<Incoming> takeIncoming();
    // Lists every message in `storage` ("SM", "ME", "MT", or "SR") and appends them to `out` (the
    // modem's own SMS-SUBMITs as OwnMessage). With `deleteAfter`, deletes those that were read and
    // decoded: with `keep`, exactly those it says are kept; without, all but the parts of a reply
    // whose other parts the memory lacks. `out` keeps what was read even when a later step fails.
    int readStored(const DeviceSettings &device, const QString &storage, bool deleteAfter,
                   QList<Incoming> *out, const KeepStored &keep = {});
    // Reads the one message a notice announced; `keep` as for readStored. *out is set once it is read,
    // even when deleting it then fails; an empty place gives +CMS ERROR 321 (invalid index).
    int readStoredAt(const DeviceSettings &device, const QString &storage, int index, bool deleteAfter,
                     Incoming *out, const KeepStored &keep = {});
    // Keeps the line open for up to `ms` and appends to `out` what arrives, beginning with what was
    // collected before; the routing is set first when no send has set it. Notices are read at once (and
    // deleted with `deleteAfterRead`); one that cannot be read is handed on as it is. After each batch
    // `enough`, when given, may end it early. Success when the time is up or `enough` said so.
    int listen(const DeviceSettings &device, int ms, QList<Incoming> *out, const ListenStop &enough = {},
               bool deleteAfterRead = false);
    // Reads, while the line is open, the messages and reports that notices among what was collected
    // announced; takeIncoming() then gives them read, in their place. Nothing is deleted. A closed line
    // leaves the notices as they are.
    int readAnnounced(const DeviceSettings &device);
    // Has the modem keep the status reports that come from now on in its memory (AT+CNMI <ds> 2, +CDSI),
    // where a later reading of the memory finds them; one that refuses every such setting gives its
    // error, and the reports that come after the line is closed are lost.
    int keepReportsStored(const DeviceSettings &device);

    // Health and balance (modemstatus.cpp); neither sends a message.
    // The modem's signal, registration, network and SIM identity into *out (its device, port and counts
    // are the caller's). A part the modem will not tell stays unknown; a SIM it cannot read gives that
    // error with the rest filled in.
    int readHealth(const DeviceSettings &device, ModemHealth *out);
    // Sends the USSD `code` (AT+CUSD=1,"<code>",15) and waits up to `waitMs` for the network's answer,
    // which a session that asks for more is ended after (AT+CUSD=2). UssdNoAnswer when none came in
    // time (the session is cancelled then), UssdNotSupported for +CUSD: 4 or a modem that refuses it.
    int queryUssd(const DeviceSettings &device, const QString &code, int waitMs, UssdAnswer *out);

    // Why the last operation's log file was not written; empty when it was, or when none was named.
    QString logProblem() const { return m_log.problem(); }

    // Closes the device; the next operation opens it again.
    void close();
    bool isOpen() const { return m_io != nullptr; }

private:
    struct Answer
    {
        int code = 0;
        QList<QByteArray> info;
    };

    enum class Routing { Unset, Direct, Stored, None }; // of status reports (AT+CNMI <ds>)
    enum class AckService { Unknown, Modem, Host }; // who acknowledges +CDS and +CMT (AT+CSMS)
    enum class Awaiting { Nothing, Report, Message }; // the PDU line after a +CDS or +CMT header

    int validate(const MessageSettings &message, pdu::EncodeResult *encoded);
    int ensureOpen(const DeviceSettings &device);
    int openForMessages(const DeviceSettings &device);
    int routeReports();
    int storeReports();
    int readNotices(QList<Incoming> *batch, bool deleteAfterRead);
    int queryAckService();
    int acknowledgeReports();
    int idle();
    bool takeUnsolicited(const QByteArray &line);
    int selectMemory(const QByteArray &storage, bool forWriting);
    int readAt(const QByteArray &storage, int index, bool deleteAfter, Incoming *out,
               const KeepStored &keep = {});
    int deleteAt(Incoming *item);
    int initialise();
    void drainStale(int quietMs, int limitMs);
    int prepareForMessages();
    int pinState(QByteArray *state);
    Answer command(const QByteArray &text, const QByteArray &infoPrefix = {}, int timeoutMs = -1);
    Answer exchange(const QByteArray &bytes, const QByteArray &logText, const QByteArray &infoPrefix,
                    bool wantsPrompt, int timeoutMs);
    bool writeAll(const QByteArray &bytes);
    bool fatal(int code) const;
    void settle(int code);
    int finishReading(int code); // after reading: idles unless the line is lost, settles; the outcome
    // modemreset.cpp
    int resetModem(const DeviceSettings &device, const RestartSettings &settings);
    int answerAgain(const DeviceSettings &device, const RestartSettings &settings, int withinMs);
    int awaitRegistration(const RestartSettings &settings);
    // Waits up to `ms` for a line starting with `prefix` (a quoted text broken over lines is joined).
    int awaitLine(const QByteArray &prefix, int ms, QByteArray *line);
    int startHealth(const DeviceSettings &device);

    DeviceOpener m_opener;
    Timeouts m_timeouts;
    SmsLog m_log;
    std::unique_ptr<QIODevice> m_io;
    std::unique_ptr<at::AnswerReader> m_reader;
    QString m_openDevice;
    int m_openSpeed = 0;
    bool m_initialised = false; // AT, ATE0, AT+CMEE done
    bool m_readyForMessages = false; // SIM ready, PDU mode, link kept open
    quint8 m_concatReference;
    Routing m_routing = Routing::Unset;
    AckService m_ackService = AckService::Unknown;
    Awaiting m_awaiting = Awaiting::Nothing;
    int m_awaitedLength = 0;
    int m_acksOwed = 0;
    QList<Incoming> m_incoming;
    QString m_openTarget; // modemreset.cpp: what the port's name led to when it was opened
};

} // namespace sms
