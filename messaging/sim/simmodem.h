// A simulated GSM modem: bytes from the host go in, the modem's answers come out, timed by a clock.
// Shared by the in-process demo device and the modem-sim test tool. Decodes and records every PDU it receives.
// It also receives: status reports on the messages it sent, and messages from the network (SimIncoming),
// stored in its memories or handed to the host as AT+CNMI asks.
#pragma once

#include "messaging/modem/modemhealth.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace sms {

// TP-ST of the status reports the modem makes (TS 23.040 9.2.3.15).
constexpr int kSimReportDelivered = 0x00; // short message received by the SME
constexpr int kSimReportPending = 0x22; // no response from the SME, the service centre still trying
constexpr int kSimReportFailed = 0x41; // incompatible destination, a permanent error

// A message that reaches the modem from the network, as modem-sim's inbox files give it.
struct SimIncoming
{
    QString from; // "+923001234567", national digits, or an alphanumeric sender
    QString text;
    QString coding; // "gsm7", "ucs2" or "8bit"; empty: gsm7 when the text has a septet for every character
    int parts = 0; // concatenated parts; 0: as many as the text needs
    bool ref16 = false; // a 16-bit concatenation reference instead of an 8-bit one
    QList<int> order; // the parts (from 0) in the order they arrive; empty: in sequence
    QDateTime scts; // the service centre's time stamp; null: when the modem takes the message
    int modem = -1; // only the modem with this SimModemOptions::index takes it; -1: every modem
};
bool operator==(const SimIncoming &a, const SimIncoming &b);

// Reads JSON lines, or one JSON array, of objects {"from", "text", "coding", "parts", "ref16", "order",
// "scts" (ISO 8601; UTC when it names no offset), "modem"}; only "from" is required. False with *error
// naming the message (from 1) and the field when one is unknown, of the wrong type, or cannot be encoded.
bool parseSimIncoming(const QByteArray &json, QList<SimIncoming> *out, QString *error);

// A message the host deleted with AT+CMGD, as the record file has it ("event": "deleted").
struct SimDeletion
{
    QString storage; // the memory the host reads ("SM", "ME", "MT")
    int index = 0; // in that memory, as the host named it
    int stat = 0; // 0 received unread, 1 received read
    QByteArray pdu; // hex with the SMSC part
    int modem = 0;
    qint64 at = 0; // milliseconds since the epoch

    QByteArray toJsonLine() const;
};

struct SimModemOptions
{
    QString pin; // empty: the SIM needs no PIN
    QString puk = QStringLiteral("12345678");
    QHash<QString, int> failures; // destination (with or without '+') -> +CMS ERROR number
    bool noReference = false; // accept messages with a bare OK
    // The send pace: the answer to a message comes this long after its body, and input that comes
    // meanwhile waits, as a modem busy with the network takes no command (modem-sim --send-ms).
    int delayMs = 0;
    int silentAfter = -1; // after this many messages the modem stops answering (-1: never)
    // Gone silent, it starts afresh this long after (-1: never by itself) ...
    int backAfterMs = -1;
    // ... or once it hears AT+CFUN=1,1, the one command a silent modem then takes.
    bool backOnReset = false;
    int rebootMs = 300; // how long a restart (AT+CFUN=1,1) keeps it silent
    bool refusesFullReset = false; // AT+CFUN=1,1 gets ERROR; AT+CFUN=0 then AT+CFUN=1 work
    bool urc = false; // unsolicited result codes before every answer
    bool split = false; // answers in small pieces
    int splitSize = 3;
    int splitGapMs = 0; // pause between the pieces
    bool barePrompt = false; // ">" instead of "> "
    QString recordPath; // JSON lines, one per message received; empty: none
    bool keepRecords = true; // also keep them in memory (records())
    QString imsi = QStringLiteral("410010000000001"); // what AT+CIMI answers
    int dailyCap = -1; // after this many accepted messages every further one is barred (-1: no cap)
    int simFailsAfter = -1; // after this many accepted messages the SIM is gone (-1: never)
    int index = 0; // this modem's number among several in one process, written to every record
    // A status report, for a message that asks for one, comes this long after the message's answer.
    int reportDelayMs = 500;
    // Destination (with or without '+') -> TP-ST of its reports; kSimReportDelivered for any other.
    QHash<QString, int> reportStatus;
    // Messages already stored when the modem starts, unannounced (those for another modem are left out).
    QList<SimIncoming> inbox;
    // Each message arrives, announced as AT+CNMI asks, once the modem has accepted that many messages
    // (a reply that comes during a run).
    QList<std::pair<int, SimIncoming>> repliesAfter;
    // False: AT+CNMI refuses <ds> 2, so that status reports are never kept in a memory.
    bool storesReports = true;
    // Health, as AT+CSQ, AT+CREG? and AT+COPS? tell it.
    int rssi = 20; // 0..31, 99 unknown
    int registration = 1; // <stat>: 1 home, 5 roaming, 2 searching, 0 not registered, 3 denied
    QString operatorName = QStringLiteral("Brenvik Net"); // what AT+COPS? names while registered
    // The network's answer to AT+CUSD=1,...: +CUSD: <ussdStatus>,"<ussdText>",<dcs>, ussdDelayMs after
    // the OK, written as ussdWriting says. Status 4 (not supported) comes at once and without a text.
    QString ussdText = QStringLiteral("Your balance is 12.50");
    UssdWriting ussdWriting = UssdWriting::PackedHex;
    int ussdDelayMs = 200;
    int ussdStatus = 0;
    bool ussdSilent = false; // the network never answers
};

struct SimRecord
{
    QString mode; // "pdu" or "text"
    QString destination;
    QString text;
    QString coding; // "gsm7" or "ucs2"
    int messageClass = -1;
    bool statusReport = false;
    bool concatenated = false;
    int concatReference = 0;
    int concatPart = 0;
    int concatTotal = 0;
    int reference = -1; // the +CMGS reference given, -1 when none
    int cmsError = 0; // the +CMS ERROR given instead, 0 when accepted
    QByteArray pdu;
    int modem = 0; // SimModemOptions::index of the modem that took it
    qint64 at = 0; // milliseconds since the epoch when the modem took the body

    QByteArray toJsonLine() const;
};

class SimModem
{
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    explicit SimModem(SimModemOptions options = {}, Clock clock = {});

    void feed(const QByteArray &bytes);

    // Output that is due now, one piece at a time (pieces keep the split the options ask for). Taking
    // output also lets the modem read input that waited while it was sending.
    bool hasDueOutput() const;
    QByteArray takeDueChunk();
    QByteArray takeDueOutput();
    // Milliseconds until the next piece is due, or until waiting input is read: 0 when due now, -1 when
    // nothing is waiting.
    qint64 msUntilNextOutput() const;

    // A message arrives from the network now: stored in the memory AT+CPMS chose for receiving, or handed
    // over with +CMT, as AT+CNMI asks. Parts that find the memory full wait until the host deletes
    // something. A message for another modem is left alone. False with *error when it cannot be encoded.
    bool receive(const SimIncoming &message, QString *error);

    const QList<SimRecord> &records() const { return m_records; }
    const QList<SimDeletion> &deletions() const { return m_deletions; }
    int messagesAccepted() const { return m_accepted; }
    bool isSilent() const { return m_silent; }
    // Times it restarted (AT+CFUN=1,1, or coming back by itself from its silence).
    int restarts() const { return m_restarts; }
    int index() const { return m_opt.index; }
    bool hasSim() const { return !m_simGone; }
    // Still sending a message: input is held until then.
    bool isBusy() const { return m_clock() < m_busyUntil; }
    qint64 now() const { return m_clock(); }

private:
    friend struct SimCommands; // the extended-command table, simmodemcommands.cpp

    enum class PinState { Ready, Pin, Puk };
    enum class Memory { Sm, Me, Mt };
    struct Stored
    {
        QByteArray pdu; // hex with the SMSC part
        int stat = 0; // TS 27.005 3.1: 0 received unread, 1 received read
    };
    // An unsolicited result code about a message or a status report.
    struct Indication
    {
        QByteArray text; // "+CMTI: ..." or "+CDS: <length>\r\n<pdu>"
        QByteArray pdu; // for +CMT, stored instead when the host never takes it
        bool needsAck = false; // +CMT or +CDS: acknowledged with AT+CNMA under AT+CSMS=1
    };
    struct Event
    {
        // Release, Flush and Retry follow the answer of the command that asked for them.
        enum Kind { Report, AckTimeout, Release, Flush, Retry, Ussd } kind = Report;
        qint64 due = 0;
        int reference = 0; // Report: TP-MR
        QString destination; // Report
        qint64 acceptedAt = 0; // Report: when the message was answered, on m_clock
        int generation = 0; // AckTimeout: which acknowledgement it waits for; Ussd: which session
        QByteArray text; // Ussd: the +CUSD line
    };
    enum class Input { Command, Pdu, Text };
    struct Answer
    {
        QList<QByteArray> lines;
        int cme = -1;
        int cms = -1;
        bool error = false;
        bool prompt = false;
    };
    struct Chunk
    {
        qint64 due;
        QByteArray data;
    };

    void readHeldInput();
    void take(char c);
    void commandLine(const QByteArray &line);
    Answer execute(const QByteArray &command);
    // op: 0 action, '?' query, 't' test (=?), '=' set with `arg`.
    Answer extended(const QByteArray &name, char op, const QByteArray &arg);
    void submit();
    // Records and answers a refusal when the SIM, the network or the number refuses the message.
    bool refused(SimRecord &r);
    void accept(SimRecord r);
    void reset();
    // Restarts and going silent, simmodemreset.cpp.
    void goSilent();
    void restartIn(int ms);
    void wakeIfDue();
    void listenWhileSilent(const QByteArray &bytes);
    Answer setFunctionality(const QByteArray &arg);
    QByteArray finalError(const Answer &a) const;
    void enqueue(const QByteArray &data, int delayMs = 0);
    void enqueueAnswer(const QByteArray &data, int delayMs = 0);
    void answerMessage(const QByteArray &data);
    void record(SimRecord r);
    void writeRecordLine(const QByteArray &line);

    // Signal, registration, network and USSD (simmodemhealth.cpp); false for another command.
    bool healthCommand(const QByteArray &name, char op, const QByteArray &arg, Answer *answer);
    Answer ussdCommand(char op, const QByteArray &arg);
    static Answer infoLine(const QByteArray &line);

    // The receiving side (simmodem.cpp): events run when due, before input that comes after them.
    void advance();
    void schedule(Event e);
    void scheduleNow(Event::Kind kind);
    void runEvent(const Event &e);
    bool workDue() const;
    bool linkReserved() const { return m_input != Input::Command || isBusy(); }
    void arrive(const QByteArray &pdu, bool report);
    void storeQuietly(const QByteArray &pdu);
    void replyAfterAccepted();
    bool store(Memory memory, const QByteArray &pdu, int *index);
    void indicate(const Indication &indication);
    void route(const Indication &indication);
    void retryWaiting();
    bool takeIncoming(const SimIncoming &message, bool announce, QString *error);
    QDateTime wallTime(qint64 clockMs) const;
    // The memories as the host sees them: "MT" is "SM" (indexes 1-30) then "ME" (31 on).
    static QByteArray memoryName(Memory m);
    int capacity(Memory m) const;
    int used(Memory m) const;
    std::vector<std::pair<int, Stored *>> view(Memory m);
    Stored *storedAt(Memory m, int index);
    bool erase(Memory m, int index);
    bool pinReady() const { return m_pinState == PinState::Ready; }
    // The SIM is there and unlocked: commands that need it may run.
    bool simReady() const { return pinReady() && !m_simGone; }

    SimModemOptions m_opt;
    Clock m_clock;
    std::deque<Chunk> m_out;
    qint64 m_lastDue = 0;
    qint64 m_epochOffset = 0; // the wall clock minus m_clock, for the records' times
    qint64 m_busyUntil = 0;
    QByteArray m_held; // input that came while the modem was sending

    QByteArray m_line;
    QByteArray m_payload;
    Input m_input = Input::Command;
    int m_pduLength = 0;
    QString m_textDestination;

    bool m_echo = true;
    int m_cmee = 0;
    int m_cmgf = 0;
    int m_creg = 0;
    int m_cmms = 0;
    int m_copsFormat = 0; // AT+COPS=3,<format>
    int m_cusd = 0; // AT+CUSD=<n>
    int m_ussdGeneration = 0; // a session cancelled (AT+CUSD=2) or replaced gets no answer
    QByteArray m_cscs = "GSM";
    PinState m_pinState = PinState::Ready;
    QString m_pin;
    int m_pinAttempts = 3;
    int m_nextReference = 0;
    int m_accepted = 0;
    bool m_silent = false;
    bool m_wentSilent = false; // once: after coming back it answers for good
    qint64 m_silentUntil = -1; // when a silent modem starts afresh; -1: not by itself
    QByteArray m_silentLine; // what a silent modem waiting for its reset heard so far
    int m_restarts = 0;
    int m_cfun = 1; // AT+CFUN: 1 full, 0 minimum, 4 radio off
    bool m_simGone = false;
    int m_urcIndex = 0;
    QList<SimRecord> m_records;

    int m_csms = 0; // AT+CSMS <service>
    int m_cnmi[5] = {2, 1, 0, 0, 0}; // AT+CNMI <mode>,<mt>,<bm>,<ds>,<bfr>
    Memory m_memory[3] = {Memory::Sm, Memory::Sm, Memory::Sm}; // AT+CPMS: read/delete, write, receive
    std::map<int, Stored> m_sm; // index -> message
    std::map<int, Stored> m_me;
    std::vector<Event> m_events; // in order of time, then of scheduling
    std::deque<Indication> m_taBuffer; // AT+CNMI mode 0
    std::deque<Indication> m_linkHeld; // mode 2, while the host is busy with the modem
    std::deque<Indication> m_ackQueue; // waiting for the previous +CMT or +CDS to be acknowledged
    bool m_ackPending = false;
    Indication m_unacked;
    int m_ackGeneration = 0;
    std::deque<std::pair<QByteArray, bool>> m_waiting; // PDU, status report: no room yet
    int m_nextConcatReference = 0;
    QList<SimDeletion> m_deletions;
};

} // namespace sms
