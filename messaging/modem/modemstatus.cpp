// The modem's health (signal, registration, network, SIM) and its balance by USSD: questions between
// messages that never send one.
#include "messaging/modem/modemdriver.h"
#include "messaging/modem/modemdriver_p.h"

#include "messaging/modem/atparser.h"
#include "messaging/modem/smserrors.h"

#include <QElapsedTimer>
#include <QRegularExpression>

namespace sms {

using namespace detail;

int ModemDriver::startHealth(const DeviceSettings &device)
{
    int code = ensureOpen(device);
    if (code == Success && !m_initialised)
        code = initialise();
    return code;
}

int ModemDriver::readHealth(const DeviceSettings &device, ModemHealth *out)
{
    LogSession logSession(m_log, device.logFile);
    int code = startHealth(device);
    QString error;
    // Each answer that cannot be read is noted and its part stays unknown: the others still tell.
    const auto unreadable = [this, &error](const char *what) {
        m_log.note(QStringLiteral("%1 not read: %2").arg(QLatin1String(what), error));
    };
    if (code == Success) {
        const Answer a = command("AT+CSQ", "+CSQ:");
        code = fatal(a.code) ? a.code : Success;
        if (a.code == Success && !a.info.isEmpty()
            && !parseSignalQuality(a.info.last(), &out->signal, &error))
            unreadable("signal");
    }
    if (code == Success) {
        const Answer a = command("AT+CREG?", "+CREG:");
        code = fatal(a.code) ? a.code : Success;
        if (a.code == Success && !a.info.isEmpty()
            && !parseRegistration(a.info.last(), RegistrationForm::Either, &out->registration, &error))
            unreadable("registration");
    }
    if (code == Success) {
        // The long name, where the modem lets us choose; one that refuses gives what it has.
        const Answer format = command("AT+COPS=3,0");
        const Answer a = fatal(format.code) ? format : command("AT+COPS?", "+COPS:");
        code = fatal(a.code) ? a.code : Success;
        if (a.code == Success && !a.info.isEmpty() && !parseOperator(a.info.last(), &out->network, &error))
            unreadable("network");
    }
    if (code == Success) {
        const Answer a = command("AT+CIMI", at::Step::kAnyLine);
        static const QRegularExpression digits(
            QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6,15}")));
        for (QByteArray line : a.info) {
            line = line.trimmed();
            if (line.toUpper().startsWith("+CIMI:"))
                line = line.mid(6).trimmed();
            if (digits.match(QString::fromLatin1(line)).hasMatch())
                out->imsi = QString::fromLatin1(line);
        }
        // A SIM gone or locked is news the operator must see; a modem without AT+CIMI is not.
        if (fatal(a.code) || isCmeCode(a.code) || isCmsCode(a.code) || a.code == SimPinRequired
            || a.code == SimPukRequired || a.code == SimNotReady)
            code = a.code;
    }
    if (code == Success)
        code = idle();
    settle(code);
    return code;
}

int ModemDriver::awaitLine(const QByteArray &prefix, int ms, QByteArray *line)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray joined;
    for (;;) {
        QByteArray next;
        while (m_reader->nextLine(&next)) {
            m_log.received(next);
            if (!joined.isEmpty()) {
                joined += '\n' + next; // the text of a quoted field went on over a line end
            } else if (takeUnsolicited(next) || !startsWithName(next, prefix.constData())) {
                continue;
            } else {
                joined = next;
            }
            if (joined.count('"') % 2 == 0) {
                *line = joined;
                return Success;
            }
        }
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return Timeout;
        if (m_io->bytesAvailable() > 0 || m_io->waitForReadyRead(int(left)))
            m_reader->feed(m_io->readAll());
        else if (portFailed(m_io.get()) || !m_io->isOpen())
            return DeviceClosed;
    }
}

namespace {
// A refusal of the command itself, not of the SIM or the network: ERROR, or TS 27.007 9.2.1's 4 operation
// not supported, 50 incorrect parameters, 100 unknown.
bool refusedAsText(int code)
{
    return code == ModemError || code == cmeCode(4) || code == cmeCode(50) || code == cmeCode(100);
}
} // namespace

int ModemDriver::queryUssd(const DeviceSettings &device, const QString &code, int waitMs, UssdAnswer *out)
{
    if (!isUssdCode(code))
        return InvalidUssdCode;
    LogSession logSession(m_log, device.logFile);
    int result = startHealth(device);
    Answer sent;
    if (result == Success) {
        // The code is written in the modem's character set: the GSM alphabet, where digits, '*' and '#'
        // are what they are. A modem that keeps another still takes them as they are.
        const Answer charset = command("AT+CSCS=\"GSM\"");
        sent = fatal(charset.code) ? charset : command("AT+CUSD=1,\"" + code.toLatin1() + "\",15", "+CUSD:");
        // Some modems (Huawei's among them) take the code only as septets packed in hex.
        QByteArray packed;
        int dcs = 0;
        if (refusedAsText(sent.code)
            && encodeUssdText(code, UssdWriting::PackedHex, &packed, &dcs, nullptr)) {
            m_log.note(QStringLiteral("the code refused as text; sent packed"));
            sent = command("AT+CUSD=1,\"" + packed + "\",15", "+CUSD:");
        }
        result = refusedAsText(sent.code) ? UssdNotSupported : sent.code;
    }
    QByteArray line;
    if (result == Success) {
        // Most modems say OK first and the network's answer later; some give it before the OK.
        if (!sent.info.isEmpty()) {
            line = "+CUSD: " + sent.info.last();
        } else {
            result = awaitLine("+CUSD:", waitMs, &line);
            if (result == Timeout) {
                m_log.note(QStringLiteral("no USSD answer in %1 ms; the session is cancelled").arg(waitMs));
                const Answer cancel = command("AT+CUSD=2");
                result = fatal(cancel.code) ? cancel.code : UssdNoAnswer;
            }
        }
    }
    if (result == Success) {
        QString error;
        if (!parseUssd(line, out, &error)) {
            m_log.note(QStringLiteral("USSD answer not read: %1").arg(error));
            result = UssdUnreadable;
        } else if (out->status == 4) {
            result = UssdNotSupported;
        } else if (out->status == 5 || (!out->hasText && out->status != 0)) {
            result = UssdNoAnswer;
        } else if (out->status == 1) {
            // The network waits for a choice we do not make: the session ends here.
            const Answer end = command("AT+CUSD=2");
            if (fatal(end.code))
                result = end.code;
        }
    }
    if (result == Success)
        result = idle();
    settle(result);
    return result;
}

} // namespace sms
