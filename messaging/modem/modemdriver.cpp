#include "messaging/modem/modemdriver.h"
#include "messaging/modem/modemdriver_p.h"

#include "messaging/modem/atparser.h"
#include "messaging/modem/smserrors.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSet>
#include <QThread>

#include <algorithm>

namespace sms {

using namespace detail;

namespace {
// The beginning of an unsolicited report whose line end has not come yet.
bool beginsUnsolicited(const QByteArray &partial)
{
    const QByteArray upper = partial.trimmed().toUpper();
    if (upper.isEmpty())
        return false;
    for (const char *name : {"+CMTI:", "+CDSI:", "+CDS:", "+CMT:"}) {
        if (upper.startsWith(name) || QByteArray(name).startsWith(upper))
            return true;
    }
    return false;
}

} // namespace

namespace detail {

bool portFailed(QIODevice *io)
{
    auto *port = qobject_cast<QSerialPort *>(io);
    return port && port->error() != QSerialPort::NoError && port->error() != QSerialPort::TimeoutError;
}

bool isHexText(const QByteArray &text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return !text.isEmpty();
}

bool isHexLine(const QByteArray &line)
{
    return line.size() % 2 == 0 && isHexText(line);
}

bool startsWithName(const QByteArray &line, const char *name)
{
    return line.size() >= qsizetype(qstrlen(name)) && line.left(qstrlen(name)).toUpper() == name;
}

// A PDU as +CDS, +CMT, +CMGL or +CMGR give it; `announced` is the header's <length>, -1 for none. TP-MTI,
// the low bits of the first octet (TS 23.040 9.2.3.1), says what it is: a status report may sit in the
// same memory as messages, and so may the modem's own SMS-SUBMITs. Like gammu and ModemManager, the
// PDU is read by its own structure: real modems announce lengths that do not match it and store
// octets after it, so *remark only notes those.
Incoming decodeIncoming(const QByteArray &hex, int announced, QString *remark)
{
    Incoming in;
    in.pdu = hex;
    const int tpdu = pdu::tpduLength(hex);
    if (tpdu < 1) {
        in.error = QStringLiteral("not a PDU in hex");
        return in;
    }
    QStringList notes;
    if (announced >= 0 && tpdu != announced)
        notes << QStringLiteral("%1 octets announced, %2 found").arg(announced).arg(tpdu);
    const QByteArray data = QByteArray::fromHex(hex);
    const int type = quint8(data[data.size() - tpdu]) & 0x03;
    QString error;
    int trailing = 0;
    if (type == 0x00) {
        if (pdu::decodeDeliver(hex, &in.message, &error, &trailing))
            in.kind = Incoming::Kind::Message;
    } else if (type == 0x02) {
        if (pdu::decodeStatusReport(hex, &in.report, &error, &trailing))
            in.kind = Incoming::Kind::StatusReport;
    } else if (type == 0x01) {
        in.kind = Incoming::Kind::OwnMessage;
    } else {
        error = QStringLiteral("message type %1 is not one received").arg(type);
    }
    if (trailing > 0)
        notes << QStringLiteral("%1 octets after the message left over").arg(trailing);
    in.error = error;
    if (remark)
        *remark = notes.join(QStringLiteral("; "));
    return in;
}

} // namespace detail

ModemDriver::ModemDriver(DeviceOpener opener)
    : m_opener(std::move(opener)),
      m_reader(std::make_unique<at::AnswerReader>()),
      // A phone joins parts by sender and reference: consecutive runs must not start alike.
      m_concatReference(quint8(QRandomGenerator::global()->bounded(256)))
{}

ModemDriver::~ModemDriver()
{
    close();
}

void ModemDriver::close()
{
    if (m_io) {
        m_io->close();
        m_io.reset();
        m_log.note(QStringLiteral("closed %1").arg(m_openDevice));
    }
    m_reader->clear();
    m_openDevice.clear();
    m_openSpeed = 0;
    m_initialised = false;
    m_readyForMessages = false;
    // A modem opened again may have been reset, or be another one; what it collected stays collected.
    m_routing = Routing::Unset;
    m_ackService = AckService::Unknown;
    m_awaiting = Awaiting::Nothing;
    m_acksOwed = 0;
}

bool ModemDriver::fatal(int code) const
{
    // After these the modem's state is unknown: start again from a fresh open.
    return code == Timeout || code == NoPrompt || code == WriteFailed || code == DeviceClosed
           || code == UnexpectedAnswer || code == Unconfirmed;
}

void ModemDriver::settle(int code)
{
    if (!isSuccess(code))
        m_log.note(QStringLiteral("result %1: %2").arg(code).arg(smsErrorDescription(code)));
    if (fatal(code))
        close();
}

int ModemDriver::ensureOpen(const DeviceSettings &device)
{
    if (device.device.trimmed().isEmpty())
        return NoDevice;
    if (m_io && m_openDevice == device.device && m_openSpeed == device.speed)
        return Success;
    close();
    m_log.note(device.speed > 0 ? QStringLiteral("open %1 at %2").arg(device.device).arg(device.speed)
                                : QStringLiteral("open %1").arg(device.device));
    int code = PortOpenFailed;
    std::unique_ptr<QIODevice> io = m_opener(device.device, device.speed, &code);
    if (!io || !io->isOpen())
        return code == Success ? PortOpenFailed : code;
    m_io = std::move(io);
    m_openDevice = device.device;
    m_openSpeed = device.speed;
    if (m_io->bytesAvailable() > 0)
        m_io->readAll(); // whatever the line held before we came
    return Success;
}

bool ModemDriver::writeAll(const QByteArray &bytes)
{
    if (m_io->write(bytes) != bytes.size())
        return false;
    while (m_io->bytesToWrite() > 0) {
        if (!m_io->waitForBytesWritten(m_timeouts.commandMs))
            return false;
    }
    return true;
}

ModemDriver::Answer ModemDriver::exchange(const QByteArray &bytes, const QByteArray &logText,
                                          const QByteArray &infoPrefix, bool wantsPrompt, int timeoutMs)
{
    Answer answer;
    m_log.sent(logText);
    if (!writeAll(bytes)) {
        answer.code = WriteFailed;
        return answer;
    }
    at::Step step(infoPrefix, wantsPrompt);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QByteArray line;
        while (step.state() == at::StepState::Pending && m_reader->nextLine(&line)) {
            m_log.received(line);
            if (!takeUnsolicited(line))
                step.onLine(line);
        }
        if (step.state() == at::StepState::Pending && wantsPrompt && m_reader->takePrompt()) {
            m_log.received(">");
            step.onPrompt();
        }
        if (step.state() != at::StepState::Pending)
            break;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            answer.code = wantsPrompt ? NoPrompt : Timeout;
            return answer;
        }
        if (m_io->bytesAvailable() > 0 || m_io->waitForReadyRead(int(left))) {
            m_reader->feed(m_io->readAll());
        } else if (portFailed(m_io.get()) || !m_io->isOpen()) {
            answer.code = DeviceClosed;
            return answer;
        }
    }
    answer.code = step.code();
    answer.info = step.info();
    return answer;
}

void ModemDriver::drainStale(int quietMs, int limitMs)
{
    // Whatever arrives now answers nobody's question: an earlier program may have been stopped in the
    // middle of an exchange, and its late answers would be taken for ours, one step behind.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (m_io->bytesAvailable() > 0)
            m_reader->feed(m_io->readAll());
        QByteArray line;
        while (m_reader->nextLine(&line)) {
            m_log.received(line);
            takeUnsolicited(line); // reports among them are no answers, and are kept
        }
        if (quietMs <= 0 || clock.elapsed() >= limitMs || !m_io->waitForReadyRead(quietMs))
            break;
    }
    // A report cut between two reads is finished by the next; anything else unfinished is stale.
    const QByteArray partial = m_reader->pending();
    m_reader->clear();
    if ((m_awaiting != Awaiting::Nothing && isHexText(partial.trimmed())) || beginsUnsolicited(partial))
        m_reader->feed(partial);
}

int ModemDriver::idle()
{
    drainStale(0, 0);
    return m_acksOwed > 0 ? acknowledgeReports() : Success;
}

ModemDriver::Answer ModemDriver::command(const QByteArray &text, const QByteArray &infoPrefix, int timeoutMs)
{
    Answer answer;
    answer.code = idle();
    if (fatal(answer.code))
        return answer;
    return exchange(text + '\r', text, infoPrefix, false, timeoutMs < 0 ? m_timeouts.commandMs : timeoutMs);
}

bool ModemDriver::takeUnsolicited(const QByteArray &line)
{
    if (m_awaiting != Awaiting::Nothing) {
        const Awaiting awaited = m_awaiting;
        m_awaiting = Awaiting::Nothing;
        if (isHexLine(line)) {
            QString remark;
            Incoming in = decodeIncoming(line, m_awaitedLength, &remark);
            if (!remark.isEmpty())
                m_log.note(QStringLiteral("read by its own structure: %1").arg(remark));
            if (in.kind == Incoming::Kind::Unreadable)
                m_log.note(QStringLiteral("unreadable %1: %2")
                               .arg(awaited == Awaiting::Report ? QStringLiteral("status report")
                                                                : QStringLiteral("message"),
                                    in.error));
            m_incoming.append(in);
            // Even one we cannot read: unacknowledged, the modem would hold back everything after it.
            ++m_acksOwed;
            return true;
        }
        m_log.note(QStringLiteral("a report header without its PDU"));
    }
    QByteArray storage;
    int index = 0;
    int length = 0;
    QByteArray alpha;
    Incoming notice;
    // The parsers also take a line without its prefix: the prefix is checked here, so that no answer
    // passes for a report.
    if (startsWithName(line, "+CMTI:") && at::parseNewMessageIndication(line, &storage, &index)) {
        notice.kind = Incoming::Kind::MessageNotice;
    } else if (startsWithName(line, "+CDSI:") && at::parseStatusReportIndication(line, &storage, &index)) {
        notice.kind = Incoming::Kind::ReportNotice;
    } else if (startsWithName(line, "+CDS:") && at::parseStatusReportHeader(line, &length)) {
        m_awaiting = Awaiting::Report;
        m_awaitedLength = length;
        return true;
    } else if (startsWithName(line, "+CMT:") && at::parseDeliverHeader(line, &alpha, &length)) {
        m_awaiting = Awaiting::Message;
        m_awaitedLength = length;
        return true;
    } else {
        return false;
    }
    notice.storage = storage.toUpper();
    notice.index = index;
    m_incoming.append(notice);
    return true;
}

namespace {
// After Esc: how long the line must stay quiet before the first command, and the most we wait for it.
constexpr int kSettleMs = 150;
constexpr int kSettleLimitMs = 2000;
} // namespace

int ModemDriver::initialise()
{
    // A modem left waiting for a message body (an interrupted earlier run) would take our commands as
    // text; Esc abandons that message and is ignored otherwise.
    m_log.sent("\x1b");
    if (!writeAll("\x1b"))
        return WriteFailed;
    drainStale(kSettleMs, kSettleLimitMs);
    const Answer hello = command("AT");
    if (hello.code != Success)
        return hello.code;
    // Echo off and numeric error reports make answers easier to read, but a modem that refuses either
    // still works: echo is skipped and a bare ERROR is still an error.
    for (const char *setup : {"ATE0", "AT+CMEE=1"}) {
        const Answer a = command(setup);
        if (fatal(a.code))
            return a.code;
    }
    m_initialised = true;
    return Success;
}

int ModemDriver::pinState(QByteArray *state)
{
    const Answer a = command("AT+CPIN?", "+CPIN:");
    if (a.code != Success)
        return a.code;
    if (a.info.isEmpty())
        return UnexpectedAnswer;
    *state = at::parsePinState(a.info.last());
    return Success;
}

int ModemDriver::prepareForMessages()
{
    QByteArray state;
    int code = pinState(&state);
    if (code != Success)
        return code;
    if (state == "SIM PIN")
        return SimPinRequired;
    if (state == "SIM PUK")
        return SimPukRequired;
    if (state != "READY")
        return SimNotReady;
    const Answer mode = command("AT+CMGF=0");
    if (mode.code != Success)
        return mode.code;
    // Keeping the radio link open between messages speeds up a run; a modem without it still sends.
    const Answer link = command("AT+CMMS=1");
    if (fatal(link.code))
        return link.code;
    m_readyForMessages = true;
    return Success;
}

int ModemDriver::validate(const MessageSettings &message, pdu::EncodeResult *encoded)
{
    if (message.recipient.isEmpty())
        return NoRecipient;
    if (!pdu::isValidRecipient(message.recipient))
        return InvalidRecipient;
    pdu::SubmitRequest request;
    request.destination = message.recipient;
    request.text = message.text;
    request.kind = message.kind;
    request.statusReport = message.deliveryReport;
    *encoded = pdu::encodeSubmit(request);
    // Split flash texts are concatenated too: every split message gets its own reference.
    if (encoded->status == pdu::EncodeStatus::Ok && encoded->parts.size() > 1) {
        request.concatReference = m_concatReference++;
        *encoded = pdu::encodeSubmit(request);
    }
    switch (encoded->status) {
    case pdu::EncodeStatus::Ok:
        break;
    case pdu::EncodeStatus::NoRecipient:
        return NoRecipient;
    case pdu::EncodeStatus::InvalidRecipient:
        return InvalidRecipient;
    case pdu::EncodeStatus::TextTooLong:
        return TextTooLong;
    case pdu::EncodeStatus::TooManyParts:
        return TooManyParts;
    }
    return encoded->parts.isEmpty() ? EncodingFailed : Success;
}

SendOutcome ModemDriver::send(const DeviceSettings &device, const MessageSettings &message)
{
    LogSession logSession(m_log, device.logFile);
    SendOutcome outcome;
    pdu::EncodeResult encoded;
    int code = validate(message, &encoded);
    if (code == Success)
        code = ensureOpen(device);
    if (code == Success && !m_initialised)
        code = initialise();
    if (code == Success && !m_readyForMessages)
        code = prepareForMessages();
    if (code == Success && message.deliveryReport && m_routing == Routing::Unset)
        code = routeReports();
    int reference = -1;
    for (int i = 0; code == Success && i < encoded.parts.size(); ++i) {
        const pdu::SubmitPart &part = encoded.parts[i];
        const QByteArray cmgs = "AT+CMGS=" + QByteArray::number(part.tpduLength);
        // Reports that came with the last part's answer are acknowledged before this part goes.
        code = idle();
        if (code != Success)
            break;
        const Answer prompt = exchange(cmgs + '\r', cmgs, {}, true, m_timeouts.promptMs);
        if (prompt.code != Success) {
            if (prompt.code == NoPrompt && m_io)
                writeAll("\x1b"); // leave message input if it began late
            code = prompt.code;
            break;
        }
        if (i == 0 && message.beforeCommit && !message.beforeCommit()) {
            // Esc leaves message input without sending (TS 27.005 3.5.1).
            writeAll("\x1b");
            code = AttemptNotRecorded;
            break;
        }
        const QByteArray body = part.hex + '\x1a';
        const Answer sent = exchange(body, body, "+CMGS:", false, m_timeouts.sendMs);
        code = sent.code;
        // The modem may have the whole message: silence or a broken line now says nothing about
        // whether it went out.
        if (code == Timeout || code == DeviceClosed || code == WriteFailed) {
            code = Unconfirmed;
            outcome.mayHaveGoneOut = true;
        }
        reference = sent.info.isEmpty() ? -1 : at::parseMessageReference(sent.info.last());
        if (code == Success) {
            outcome.mayHaveGoneOut = true; // this part went out, whatever happens to the next
            outcome.references.append(reference);
        }
    }
    // What came with the last answer is taken and acknowledged now: the next operation may be far off.
    int afterwards = Success;
    if (m_io && !fatal(code))
        afterwards = idle();
    if (code == Success) {
        outcome.code = reference < 0 ? SuccessNoReference : Success;
        outcome.reference = qMax(reference, 0);
    } else {
        outcome.code = code;
    }
    settle(outcome.code);
    if (fatal(afterwards)) {
        // The message went as reported; only the line is gone.
        m_log.note(QStringLiteral("after the message: %1").arg(smsErrorDescription(afterwards)));
        close();
    }
    return outcome;
}

int ModemDriver::simIdentity(const DeviceSettings &device, QString *imsi)
{
    LogSession logSession(m_log, device.logFile);
    imsi->clear();
    int code = ensureOpen(device);
    if (code == Success && !m_initialised)
        code = initialise();
    if (code == Success) {
        const Answer a = command("AT+CIMI", at::Step::kAnyLine);
        code = a.code;
        if (code == Success) {
            // The answer is a bare line of digits (no prefix) on most modems, "+CIMI: " on some.
            for (QByteArray line : a.info) {
                line = line.trimmed();
                if (line.startsWith("+CIMI:"))
                    line = line.mid(6).trimmed();
                static const QRegularExpression digits(
                    QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6,15}")));
                if (digits.match(QString::fromLatin1(line)).hasMatch())
                    *imsi = QString::fromLatin1(line);
            }
        } else if (!fatal(code) && !isCmeCode(code) && !isCmsCode(code)) {
            code = Success; // a modem without AT+CIMI still sends; the port names the SIM then
        }
    }
    settle(code);
    return code;
}

int ModemDriver::openForMessages(const DeviceSettings &device)
{
    int code = ensureOpen(device);
    if (code == Success && !m_initialised)
        code = initialise();
    if (code == Success && !m_readyForMessages)
        code = prepareForMessages();
    return code;
}

QList<Incoming> ModemDriver::takeIncoming()
{
    QList<Incoming> taken;
    taken.swap(m_incoming);
    return taken;
}

int ModemDriver::submitPin(const DeviceSettings &device, const QString &pin)
{
    // The log is told the PIN: the modem may echo it in pieces, cut by a RING or glued to an answer,
    // where no pattern of the command would find it.
    LogSession logSession(m_log, device.logFile, pin.toLatin1());
    int code = ensureOpen(device);
    if (code == Success && !m_initialised)
        code = initialise();
    QByteArray state;
    if (code == Success)
        code = pinState(&state);
    if (code == Success && state != "READY") {
        static const QRegularExpression pinFormat(
            QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4,8}")));
        if (state == "SIM PUK") {
            code = SimPukRequired;
        } else if (state != "SIM PIN") {
            code = SimNotReady;
        } else if (!pinFormat.match(pin).hasMatch()) {
            // Only digits ever reach the command line, so a PIN cannot smuggle in another command.
            code = InvalidPinFormat;
        } else {
            const Answer a = command("AT+CPIN=\"" + pin.toLatin1() + '"');
            code = a.code;
            if (code == cmeCode(16)) {
                code = PinRefused;
                QByteArray after;
                if (pinState(&after) == Success && after == "SIM PUK")
                    code = SimPukRequired;
            } else if (code == Success) {
                // The SIM takes a moment after the PIN; it may report busy meanwhile.
                QElapsedTimer clock;
                clock.start();
                code = SimNotReady;
                while (clock.elapsed() < m_timeouts.commandMs) {
                    QByteArray now;
                    const int c = pinState(&now);
                    if (c == Success && now == "READY") {
                        code = Success;
                        break;
                    }
                    if (fatal(c)) {
                        code = c;
                        break;
                    }
                    QThread::msleep(ulong(qMax(0, m_timeouts.pinPollMs)));
                }
            }
            m_readyForMessages = false;
        }
    }
    settle(code);
    return code;
}

} // namespace sms
