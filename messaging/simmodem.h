// A simulated GSM modem: bytes from the host go in, the modem's answers come out, timed by a clock.
// Shared by the in-process demo device and the modem-sim test tool. Decodes and records every PDU it receives.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <functional>

namespace sms {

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

    const QList<SimRecord> &records() const { return m_records; }
    int messagesAccepted() const { return m_accepted; }
    bool isSilent() const { return m_silent; }
    bool hasSim() const { return !m_simGone; }
    // Still sending a message: input is held until then.
    bool isBusy() const { return m_clock() < m_busyUntil; }
    qint64 now() const { return m_clock(); }

private:
    friend struct SimCommands; // the extended-command table, simmodemcommands.cpp

    enum class PinState { Ready, Pin, Puk };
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
    void reset();
    QByteArray finalError(const Answer &a) const;
    void enqueue(const QByteArray &data, int delayMs = 0);
    void enqueueAnswer(const QByteArray &data, int delayMs = 0);
    void answerMessage(const QByteArray &data);
    void record(SimRecord r);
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
    QByteArray m_cscs = "GSM";
    PinState m_pinState = PinState::Ready;
    QString m_pin;
    int m_pinAttempts = 3;
    int m_nextReference = 0;
    int m_accepted = 0;
    bool m_silent = false;
    bool m_simGone = false;
    int m_urcIndex = 0;
    QList<SimRecord> m_records;
};

} // namespace sms
