#include "messaging/device/smsdevice.h"

#include <utility>

#include "messaging/modem/smserrors.h"

#include <QMetaObject>

namespace sms {

// Lives on the device thread: the port is created, used and closed only there.
class DeviceWorker : public QObject
{
    Q_OBJECT
public:
    explicit DeviceWorker(DeviceOpener opener) : driver(std::move(opener)) {}
    ModemDriver driver;
};

} // namespace sms

using namespace sms;

GsmOut::GsmOut(QObject *parent) : QObject(parent), m_messageType(SmsConstants::kText)
{
    m_thread.setObjectName(QStringLiteral("GsmOut device"));
    m_worker = new DeviceWorker(defaultDeviceOpener());
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

GsmOut::~GsmOut()
{
    m_closing = true;
    // The port belongs to the device thread: close it there, then stop the thread.
    DeviceWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker] {
            worker->driver.close();
            delete worker;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void GsmOut::SetDevice(const QString &name)
{
    m_device.device = name;
}

void GsmOut::SetDeviceSpeed(int speed)
{
    m_device.speed = speed < 0 ? 0 : speed;
}

void GsmOut::SetLogFile(const QString &path)
{
    m_device.logFile = path;
}

QStringList GsmOut::devices()
{
    QStringList list = m_lister ? m_lister() : listSerialPorts();
    list.removeAll(demoDeviceName());
    if (m_demoOffered)
        list.prepend(demoDeviceName());
    return list;
}

int GsmOut::GetDeviceCount()
{
    m_deviceCache = devices();
    m_lastError = Success;
    return int(m_deviceCache.size());
}

QString GsmOut::GetDevice(int index)
{
    if (m_deviceCache.isEmpty())
        m_deviceCache = devices();
    m_lastError = Success;
    return m_deviceCache.value(index);
}

void GsmOut::setDeviceLister(std::function<QStringList()> lister)
{
    m_lister = std::move(lister);
    m_deviceCache.clear();
}

void GsmOut::setDemoOffered(bool offered)
{
    m_demoOffered = offered;
    m_deviceCache.clear();
}

void GsmOut::setDemoSendDelay(int ms)
{
    setDeviceOpener(defaultDeviceOpener(ms));
}

void GsmOut::setDeviceOpener(DeviceOpener opener)
{
    DeviceWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, opener] { worker->driver.setOpener(opener); }, Qt::BlockingQueuedConnection);
}

void GsmOut::setTimeouts(int commandMs, int promptMs, int sendMs)
{
    DeviceWorker *worker = m_worker;
    Timeouts t;
    QMetaObject::invokeMethod(
        worker, [worker, &t] { t = worker->driver.timeouts(); }, Qt::BlockingQueuedConnection);
    t.commandMs = qMax(1, commandMs);
    t.promptMs = qMax(1, promptMs);
    t.sendMs = qMax(1, sendMs);
    QMetaObject::invokeMethod(
        worker, [worker, t] { worker->driver.setTimeouts(t); }, Qt::BlockingQueuedConnection);
}

MessageSettings GsmOut::messageForSend(int *code) const
{
    MessageSettings m = m_message;
    *code = Success;
    switch (m_messageType) {
    case SmsConstants::kText:
        m.kind = pdu::MessageKind::Text;
        break;
    case SmsConstants::kFlash:
        m.kind = pdu::MessageKind::Flash;
        break;
    case SmsConstants::kMultipart:
        m.kind = pdu::MessageKind::Multipart;
        break;
    default:
        *code = InvalidMessageType;
        break;
    }
    return m;
}

void GsmOut::finish(int code, int reference, bool hasReference)
{
    m_lastError = code;
    if (hasReference)
        m_messageReference = reference;
}

void GsmOut::noteLog(const QString &path, const QString &problem)
{
    m_logProblem = problem;
    if (problem.isEmpty() || m_logPathsReported.contains(path))
        return;
    m_logPathsReported.insert(path);
    emit logFileOff(path, problem);
}

void GsmOut::finishSend(const SendOutcome &outcome)
{
    m_mayHaveGoneOut = outcome.mayHaveGoneOut;
    m_references = outcome.references;
    finish(outcome.code, outcome.reference, isSuccess(outcome.code));
}

template<typename Job>
void GsmOut::onDevice(Job job)
{
    const DeviceSettings device = m_device;
    DeviceWorker *worker = m_worker;
    QString logProblem;
    // This thread waits meanwhile, so the job may use what lives on its stack.
    QMetaObject::invokeMethod(
        worker,
        [worker, &device, &job, &logProblem] {
            job(worker->driver, device);
            logProblem = worker->driver.logProblem();
        },
        Qt::BlockingQueuedConnection);
    noteLog(device.logFile, logProblem);
}

void GsmOut::BeginQuerySimIdentity()
{
    beginOnDevice(
        [](ModemDriver &driver, const DeviceSettings &device) {
            std::pair<int, QString> answer;
            answer.first = driver.simIdentity(device, &answer.second);
            return answer;
        },
        [this](const std::pair<int, QString> &answer) {
            m_simIdentity = answer.second;
            finish(answer.first, 0, false);
            return answer.first;
        });
}

// Runs job(driver, device) on the device thread and returns at once; in this object's thread, `done`
// takes the job's result and gives the code operationFinished then carries. GsmOut outlives every job
// (its destructor waits for the queue to drain); the answer is dropped if it is destroyed before then.
template<typename Job, typename Done>
void GsmOut::beginOnDevice(Job job, Done done)
{
    const DeviceSettings device = m_device;
    DeviceWorker *worker = m_worker;
    GsmOut *self = this;
    ++m_pending;
    QMetaObject::invokeMethod(
        worker,
        [worker, device, self, job, done] {
            const auto result = job(worker->driver, device);
            const QString logProblem = worker->driver.logProblem();
            QMetaObject::invokeMethod(
                self,
                [self, result, done, path = device.logFile, logProblem] {
                    --self->m_pending;
                    self->noteLog(path, logProblem);
                    const int code = done(result);
                    emit self->operationFinished(code);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

QList<Incoming> GsmOut::TakeIncoming()
{
    DeviceWorker *worker = m_worker;
    QList<Incoming> taken;
    QMetaObject::invokeMethod(
        worker, [worker, &taken] { taken = worker->driver.takeIncoming(); }, Qt::BlockingQueuedConnection);
    // Nothing to fail: the outcome of the send before stays what GetLastError gives.
    return taken;
}

void GsmOut::ReadStored(const QString &storage, bool deleteAfter, QList<Incoming> *out, KeepStored keep)
{
    int code = Success;
    onDevice([&](ModemDriver &driver, const DeviceSettings &device) {
        code = driver.readStored(device, storage, deleteAfter, out, keep);
    });
    finish(code, 0, false);
}

void GsmOut::ReadStoredAt(const QString &storage, int index, bool deleteAfter, Incoming *out, KeepStored keep)
{
    int code = Success;
    onDevice([&](ModemDriver &driver, const DeviceSettings &device) {
        code = driver.readStoredAt(device, storage, index, deleteAfter, out, keep);
    });
    finish(code, 0, false);
}

void GsmOut::Listen(int ms, QList<Incoming> *out, ListenStop enough, bool deleteAfterRead)
{
    int code = Success;
    onDevice([&](ModemDriver &driver, const DeviceSettings &device) {
        code = driver.listen(device, ms, out, enough, deleteAfterRead);
    });
    finish(code, 0, false);
}

void GsmOut::KeepReportsStored()
{
    int code = Success;
    onDevice(
        [&](ModemDriver &driver, const DeviceSettings &device) { code = driver.keepReportsStored(device); });
    finish(code, 0, false);
}

void GsmOut::Send()
{
    int code = Success;
    MessageSettings message = messageForSend(&code);
    if (code != Success) {
        m_mayHaveGoneOut = false;
        m_references.clear();
        finish(code, 0, false);
        return;
    }
    // This thread waits for the device thread meanwhile, so the gate may run there.
    message.beforeCommit = m_gate;
    SendOutcome outcome;
    const bool readAnnounced = m_readAnnounced;
    onDevice([&](ModemDriver &driver, const DeviceSettings &device) {
        outcome = driver.send(device, message);
        // Between this send and the next, never inside one: its outcome stands whatever the reading gives.
        if (readAnnounced)
            driver.readAnnounced(device);
    });
    finishSend(outcome);
}

void GsmOut::SubmitPin(const QString &pin)
{
    int code = Success;
    onDevice(
        [&](ModemDriver &driver, const DeviceSettings &device) { code = driver.submitPin(device, pin); });
    finish(code, 0, false);
}

void GsmOut::BeginSend()
{
    int code = Success;
    MessageSettings message = messageForSend(&code);
    if (code != Success) {
        ++m_pending;
        QMetaObject::invokeMethod(
            this,
            [this, code] {
                --m_pending;
                SendOutcome refused;
                refused.code = code;
                finishSend(refused);
                emit operationFinished(code);
            },
            Qt::QueuedConnection);
        return;
    }
    if (m_gate) {
        // The gate belongs to this object's thread, which keeps its event loop running while
        // the device works: the device thread waits there for the answer.
        GsmOut *owner = this;
        message.beforeCommit = [owner] {
            if (owner->m_closing)
                return false;
            bool ok = false;
            QMetaObject::invokeMethod(
                owner, [owner, &ok] { ok = owner->m_gate && owner->m_gate(); }, Qt::BlockingQueuedConnection);
            return ok;
        };
    }
    const bool readAnnounced = m_readAnnounced;
    beginOnDevice(
        [message, readAnnounced](ModemDriver &driver, const DeviceSettings &device) {
            const SendOutcome outcome = driver.send(device, message);
            if (readAnnounced)
                driver.readAnnounced(device);
            return outcome;
        },
        [this](const SendOutcome &outcome) {
            finishSend(outcome);
            return outcome.code;
        });
}

void GsmOut::BeginSubmitPin(const QString &pin)
{
    beginOnDevice(
        [pin](ModemDriver &driver, const DeviceSettings &device) { return driver.submitPin(device, pin); },
        [this](int code) {
            finish(code, 0, false);
            return code;
        });
}

void GsmOut::BeginRestart(const QString &pin)
{
    *m_restartCancelled = false;
    sms::RestartSettings settings;
    settings.pin = pin;
    // A run that ends, or this object going, stops the waiting for a modem that does not come back.
    settings.cancelled = [cancelled = m_restartCancelled, owner = this] {
        return cancelled->load() || owner->m_closing.load();
    };
    beginOnDevice([settings](ModemDriver &driver,
                             const DeviceSettings &device) { return driver.restart(device, settings); },
                  [this](int code) {
                      finish(code, 0, false);
                      return code;
                  });
}

void GsmOut::setRestartTimeouts(int restartMs, int registerMs, int pollMs)
{
    DeviceWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker, restartMs, registerMs, pollMs] {
            Timeouts t = worker->driver.timeouts();
            t.restartMs = qMax(1, restartMs);
            t.registerMs = qMax(1, registerMs);
            t.restartPollMs = qMax(1, pollMs);
            worker->driver.setTimeouts(t);
        },
        Qt::BlockingQueuedConnection);
}

void GsmOut::Probe(QString *model, QString *imsi)
{
    int code = Success;
    onDevice(
        [&](ModemDriver &driver, const DeviceSettings &device) { code = driver.probe(device, model, imsi); });
    finish(code, 0, false);
}

void GsmOut::ReadHealth(ModemHealth *out)
{
    int code = Success;
    onDevice(
        [&](ModemDriver &driver, const DeviceSettings &device) { code = driver.readHealth(device, out); });
    finish(code, 0, false);
}

void GsmOut::BeginReadHealth()
{
    beginOnDevice(
        [](ModemDriver &driver, const DeviceSettings &device) {
            std::pair<int, ModemHealth> answer;
            answer.first = driver.readHealth(device, &answer.second);
            return answer;
        },
        [this](const std::pair<int, ModemHealth> &answer) {
            m_health = answer.second;
            finish(answer.first, 0, false);
            return answer.first;
        });
}

void GsmOut::QueryUssd(const QString &code, int waitMs, UssdAnswer *out)
{
    int result = Success;
    onDevice([&](ModemDriver &driver, const DeviceSettings &device) {
        result = driver.queryUssd(device, code, waitMs, out);
    });
    finish(result, 0, false);
}

void GsmOut::BeginQueryUssd(const QString &code, int waitMs)
{
    beginOnDevice(
        [code, waitMs](ModemDriver &driver, const DeviceSettings &device) {
            std::pair<int, UssdAnswer> answer;
            answer.first = driver.queryUssd(device, code, waitMs, &answer.second);
            return answer;
        },
        [this](const std::pair<int, UssdAnswer> &answer) {
            m_ussd = answer.second;
            finish(answer.first, 0, false);
            return answer.first;
        });
}

QString GsmIn::GetErrorDescription(int code)
{
    m_lastError = Success;
    return smsErrorDescription(code);
}

QObject *CreateSmsObject(const QString &progId, int *errNumber, QString *errDescription)
{
    if (errNumber)
        *errNumber = Success;
    if (errDescription)
        errDescription->clear();
    if (progId.compare(QLatin1String("SmsDevice.GsmOut"), Qt::CaseInsensitive) == 0)
        return new GsmOut;
    if (progId.compare(QLatin1String("SmsDevice.GsmIn"), Qt::CaseInsensitive) == 0)
        return new GsmIn;
    if (progId.compare(QLatin1String("SmsDevice.SmsConstants"), Qt::CaseInsensitive) == 0)
        return new SmsConstants;
    if (errNumber)
        *errNumber = UnknownObjectName;
    if (errDescription)
        *errDescription = QStringLiteral("%1: %2").arg(smsErrorDescription(UnknownObjectName), progId);
    return nullptr;
}

#include "smsdevice.moc"
