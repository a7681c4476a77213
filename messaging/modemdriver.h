// The modem conversation for one send or one PIN entry, over any QIODevice (serial port, pseudo-terminal,
// the in-process demo modem, a scripted device in tests). Blocking; knows nothing of threads.
#pragma once

#include "messaging/pdu/smspdu.h"
#include "messaging/serialports.h"
#include "messaging/smslog.h"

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

    int validate(const MessageSettings &message, pdu::EncodeResult *encoded);
    int ensureOpen(const DeviceSettings &device);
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
};

} // namespace sms
