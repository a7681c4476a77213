// The SMS device objects the program talks to: GsmOut (sending, PIN), GsmIn (error texts), SmsConstants
// (message type values). Outcomes come through GetLastError; nothing here throws.
#pragma once

#include "messaging/modem/modemdriver.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace sms {
class DeviceWorker;
}

class GsmOut : public QObject
{
    Q_OBJECT
public:
    explicit GsmOut(QObject *parent = nullptr);
    ~GsmOut() override;

    void SetDevice(const QString &name);
    void SetDeviceSpeed(int speed); // 0: the port's default
    int GetDeviceCount();
    QString GetDevice(int index);
    int GetLastError() const { return m_lastError; }
    void SetLogFile(const QString &path);
    void SetRecipient(const QString &number) { m_message.recipient = number; }
    void SetMessageText(const QString &text) { m_message.text = text; }
    void SetMessageType(int type) { m_messageType = type; }
    void SubmitPin(const QString &pin); // blocks until the attempt is over
    void Send(); // blocks until the attempt is over
    void SetDeliveryReport(int report) { m_message.deliveryReport = report != 0; }
    int GetMessageReference() const { return m_messageReference; }

    // Start the attempt and return at once; operationFinished(code) follows in this object's thread.
    void BeginSend();
    void BeginSubmitPin(const QString &pin);
    bool isBusy() const { return m_pending > 0; }

    // Called in this object's thread just before each message's body is committed to the modem
    // (the attempt is recorded there); false abandons the message with AttemptNotRecorded.
    void setCommitGate(std::function<bool()> gate) { m_gate = std::move(gate); }
    QString deviceName() const { return m_device.device; }
    // Whether the last Send committed a body (the message may have reached the network).
    bool lastMayHaveGoneOut() const { return m_mayHaveGoneOut; }
    // Every part's reference of the last message (-1 where the modem gave none).
    QList<int> lastReferences() const { return m_references; }

    // Asks for the SIM's IMSI and returns at once; operationFinished(code) follows, and lastSimIdentity()
    // tells it, empty when the modem does not.
    void BeginQuerySimIdentity();
    QString lastSimIdentity() const { return m_simIdentity; }

    // Resets the modem softly and starts it again, to bring it back into a run (sms::ModemDriver::restart),
    // and returns at once; operationFinished(code) follows. CancelRestart ends its waiting soon.
    void BeginRestart(const QString &pin);
    void CancelRestart() { *m_restartCancelled = true; }
    // The most a reset may take to answer again and to register, and the pause between tries (ms).
    void setRestartTimeouts(int restartMs, int registerMs, int pollMs);
    // The modem's model and its SIM's IMSI, blocking; the outcome through GetLastError.
    void Probe(QString *model, QString *imsi);

    // Receiving, blocking like Send; the outcome through GetLastError (sms::ModemDriver says more).
    // Reports, messages and notices collected during the sends so far; GetLastError keeps the outcome of
    // the operation before.
    QList<sms::Incoming> TakeIncoming();
    // Reads every message in `storage` ("SM", "ME", "MT", "SR") into `out`; `deleteAfter` deletes those
    // read and decoded, and, with `keep`, only those it says are kept (sms::ModemDriver::readStored).
    // `keep` runs in the device thread while this one waits.
    void ReadStored(const QString &storage, bool deleteAfter, QList<sms::Incoming> *out,
                    sms::KeepStored keep = {});
    // Reads the one message a notice (+CMTI, +CDSI) announced into `out`; `keep` as for ReadStored.
    void ReadStoredAt(const QString &storage, int index, bool deleteAfter, sms::Incoming *out,
                      sms::KeepStored keep = {});
    // Keeps the device open up to `ms` and appends what arrives to `out`. `enough`, when given, runs
    // in the device thread while this one waits, after each batch, and ends the wait with true.
    void Listen(int ms, QList<sms::Incoming> *out, sms::ListenStop enough = {}, bool deleteAfterRead = false);
    // On: after each send, the messages and reports the modem announced meanwhile (+CMTI, +CDSI) are read
    // before the next operation, so that TakeIncoming gives them read (a run's replies). Off by default.
    void setReadAnnounced(bool on) { m_readAnnounced = on; }
    // Has the modem keep the status reports that come from now on in its memory, for a later reading
    // (`receive`); the outcome through GetLastError.
    void KeepReportsStored();

    // Health and balance, between messages (never inside a send); the outcome through GetLastError.
    // The modem's signal, registration, network and IMSI (sms::ModemDriver::readHealth).
    void ReadHealth(sms::ModemHealth *out);
    // As ReadHealth, returning at once: operationFinished(code) follows and lastHealth() tells it.
    void BeginReadHealth();
    sms::ModemHealth lastHealth() const { return m_health; }
    // Sends the USSD `code` and waits up to `waitMs` for the answer (sms::ModemDriver::queryUssd).
    void QueryUssd(const QString &code, int waitMs, sms::UssdAnswer *out);
    void BeginQueryUssd(const QString &code, int waitMs);
    sms::UssdAnswer lastUssd() const { return m_ussd; }

    // Why the log file of the last send or PIN entry was not written ("it belongs to another user",
    // ...); empty when it was written or no file was set. The operation itself went on without it.
    QString logProblem() const { return m_logProblem; }

    // The device list comes from the serial ports unless a lister is set (tests).
    void setDeviceLister(std::function<QStringList()> lister);
    // Offers the in-process demo modem "demo" as the first device.
    void setDemoOffered(bool offered);
    void setDemoSendDelay(int ms);
    void setTimeouts(int commandMs, int promptMs, int sendMs);
    // Replaces how devices are opened (tests); takes effect at the next open.
    void setDeviceOpener(sms::DeviceOpener opener);

signals:
    void operationFinished(int code);
    // The log file `path` is not written, for `reason`. Once per path for this object's life, so a long
    // run says it once; emitted in this object's thread, before the operation's outcome is delivered.
    void logFileOff(const QString &path, const QString &reason);

private:
    sms::MessageSettings messageForSend(int *code) const;
    void finish(int code, int reference, bool hasReference);
    void finishSend(const sms::SendOutcome &outcome);
    void noteLog(const QString &path, const QString &problem);
    // Runs job(driver, device) on the device thread with the device as set now, waits for it, and notes
    // what became of the log file.
    template<typename Job>
    void onDevice(Job job);
    template<typename Job, typename Done>
    void beginOnDevice(Job job, Done done);
    QStringList devices();

    QThread m_thread;
    sms::DeviceWorker *m_worker = nullptr;
    sms::DeviceSettings m_device;
    sms::MessageSettings m_message;
    int m_messageType;
    int m_lastError = 0;
    int m_messageReference = 0;
    int m_pending = 0;
    QString m_logProblem;
    QSet<QString> m_logPathsReported;
    bool m_demoOffered = false;
    std::function<QStringList()> m_lister;
    QStringList m_deviceCache;
    std::function<bool()> m_gate;
    bool m_mayHaveGoneOut = false;
    QList<int> m_references;
    QString m_simIdentity;
    sms::ModemHealth m_health;
    sms::UssdAnswer m_ussd;
    std::atomic_bool m_closing {false};
    std::shared_ptr<std::atomic_bool> m_restartCancelled = std::make_shared<std::atomic_bool>(false);
    bool m_readAnnounced = false;
};

class GsmIn : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    QString GetErrorDescription(int code);
    int GetLastError() const { return m_lastError; }

private:
    int m_lastError = 0;
};

class SmsConstants : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    static constexpr int kText = 1;
    static constexpr int kFlash = 2;
    static constexpr int kMultipart = 3;
    int TextMessageType() const { return kText; }
    int FlashMessageType() const { return kFlash; }
    int MultipartMessageType() const { return kMultipart; }
};

// Creates "SmsDevice.GsmOut", "SmsDevice.GsmIn" or "SmsDevice.SmsConstants"; nullptr with a number and a
// description for any other name. The caller owns the object.
QObject *CreateSmsObject(const QString &progId, int *errNumber = nullptr, QString *errDescription = nullptr);
