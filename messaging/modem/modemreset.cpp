// The driver's soft reset of a modem that left a run, and the probe of a device list: what a modem
// coming back says is read here, apart from the sending conversation.
#include "messaging/modem/modemdriver.h"
#include "messaging/modem/modemdriver_p.h"

#include "messaging/modem/atparser.h"
#include "messaging/modem/modemhealth.h"
#include "messaging/modem/smserrors.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace sms {

using namespace detail;

namespace {

// What a port's name leads to now: a stable name may come to lead to another device.
QString targetOf(const QString &name)
{
    return QFileInfo(name).canonicalFilePath();
}

bool isCancelled(const RestartSettings &settings)
{
    return settings.cancelled && settings.cancelled();
}

// Sleeps `ms` in short steps, so that a cancel is heard soon; false when it was.
bool pause(const RestartSettings &settings, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (isCancelled(settings))
            return false;
        QThread::msleep(ulong(std::clamp<qint64>(ms - clock.elapsed(), 1, 50)));
    }
    return !isCancelled(settings);
}

} // namespace

int ModemDriver::restart(const DeviceSettings &device, const RestartSettings &settings)
{
    int code = Success;
    {
        LogSession logSession(m_log, device.logFile);
        m_log.note(QStringLiteral("coming back: reset of %1").arg(device.device));
        code = resetModem(device, settings);
        if (code == Success)
            code = initialise();
        settle(code);
    }
    if (code == Success && !settings.pin.isEmpty())
        code = submitPin(device, settings.pin);
    if (code != Success)
        return code;
    LogSession logSession(m_log, device.logFile);
    code = m_readyForMessages ? Success : prepareForMessages();
    if (code == Success)
        code = awaitRegistration(settings);
    if (code == Success)
        m_log.note(QStringLiteral("coming back: ready"));
    settle(code);
    return code;
}

int ModemDriver::resetModem(const DeviceSettings &device, const RestartSettings &settings)
{
    // A port that vanished with its modem may be back under the same (stable) name; the old handle is dead.
    close();
    QElapsedTimer clock;
    clock.start();
    int code = ensureOpen(device);
    while (code != Success && clock.elapsed() < m_timeouts.restartMs) {
        if (!pause(settings, std::max(1, m_timeouts.restartPollMs)))
            return code;
        code = ensureOpen(device);
    }
    if (code != Success)
        return code;
    m_openTarget = targetOf(device.device);
    // Esc first: a modem left in message input would take the reset as text. A silent modem may still
    // hear the reset; one that does not may come back by itself, which the wait below finds.
    writeAll("\x1b");
    drainStale(0, 0);
    const Answer full = command("AT+CFUN=1,1");
    if (full.code == Success) {
        m_log.note(QStringLiteral("coming back: the modem restarts"));
    } else if (!fatal(full.code)) {
        // Refused: the radio and the SIM off and on again instead (TS 27.007 8.2).
        const Answer off = command("AT+CFUN=0");
        if (!fatal(off.code))
            command("AT+CFUN=1");
    } else {
        m_log.note(QStringLiteral("coming back: no answer to the reset; waiting for the modem"));
    }
    m_initialised = false;
    m_readyForMessages = false;
    m_routing = Routing::Unset;
    m_ackService = AckService::Unknown;
    return answerAgain(device, settings, m_timeouts.restartMs);
}

int ModemDriver::answerAgain(const DeviceSettings &device, const RestartSettings &settings, int withinMs)
{
    QElapsedTimer clock;
    clock.start();
    const int poll = std::max(1, std::min(m_timeouts.restartPollMs, m_timeouts.commandMs));
    int code = Timeout;
    for (;;) {
        if (isCancelled(settings))
            return Timeout;
        if (!m_io) {
            code = ensureOpen(device);
            m_openTarget = targetOf(device.device);
        }
        if (m_io) {
            code = command("AT", {}, poll).code;
            if (code == Success)
                return Success;
            // Gone with its modem, or its stable name leads to where it came back: opened again next.
            if (code == DeviceClosed || code == WriteFailed || targetOf(device.device) != m_openTarget)
                close();
        }
        if (clock.elapsed() >= withinMs)
            return code;
        // An open line waited for its answer already; a port not there yet is looked for again soon.
        if (!m_io && !pause(settings, poll))
            return Timeout;
    }
}

int ModemDriver::awaitRegistration(const RestartSettings &settings)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const Answer a = command("AT+CREG?", "+CREG:");
        if (fatal(a.code))
            return a.code;
        if (a.code != Success) {
            // A modem without AT+CREG? is taken at its word that the SIM is ready.
            m_log.note(QStringLiteral("coming back: no registration state to read"));
            return Success;
        }
        // Either form: some modems answer the question with the unsolicited line.
        Registration r;
        QString unread;
        const int stat = !a.info.isEmpty()
                                 && parseRegistration(a.info.last(), RegistrationForm::Either, &r, &unread)
                             ? r.stat
                             : -1;
        if (stat == 1 || stat == 5) // home network, roaming
            return Success;
        if (clock.elapsed() >= m_timeouts.registerMs)
            return NotRegistered;
        if (!pause(settings, std::max(1, m_timeouts.restartPollMs)))
            return NotRegistered;
    }
}

int ModemDriver::probe(const DeviceSettings &device, QString *model, QString *imsi)
{
    model->clear();
    int code = Success;
    {
        LogSession logSession(m_log, device.logFile);
        code = ensureOpen(device);
        if (code == Success && !m_initialised)
            code = initialise();
        if (code == Success) {
            const Answer a = command("AT+CGMM", at::Step::kAnyLine);
            for (const QByteArray &line : a.info) {
                const QByteArray text = line.trimmed();
                if (!text.isEmpty() && model->isEmpty())
                    *model = QString::fromLatin1(text.startsWith("+CGMM:") ? text.mid(6).trimmed() : text);
            }
            if (fatal(a.code))
                code = a.code;
        }
        settle(code);
    }
    return code == Success ? simIdentity(device, imsi) : code;
}

} // namespace sms
