#include "messaging/modemdriver.h"

#include "messaging/atparser.h"
#include "messaging/smserrors.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSet>
#include <QThread>

#include <algorithm>

namespace sms {

namespace {
// Closes the log when an operation returns, whichever way it returns.
struct LogSession
{
    SmsLog &log;
    LogSession(SmsLog &l, const QString &path, const QByteArray &secret = {}) : log(l)
    {
        log.setPath(path);
        log.begin();
        log.setSecret(secret);
    }
    ~LogSession() { log.end(); }
};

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

// A message read from `storage` at `index`; one that cannot be read is noted in `log` and handed on.
// <stat> 2 and 3 (TS 27.005 3.1: stored unsent, stored sent) are the modem's own, whatever the PDU.
Incoming storedIncoming(SmsLog &log, const QByteArray &pduLine, int length, const QByteArray &storage,
                        int index, int stat)
{
    QString remark;
    Incoming item;
    if (stat == 2 || stat == 3) {
        item.kind = Incoming::Kind::OwnMessage;
        item.pdu = pduLine;
    } else {
        item = decodeIncoming(pduLine, length, &remark);
    }
    item.storage = storage;
    item.index = index;
    item.stat = stat;
    const QString where = QStringLiteral("%1 %2").arg(QString::fromLatin1(storage)).arg(index);
    if (!remark.isEmpty())
        log.note(QStringLiteral("%1 read by its own structure: %2").arg(where, remark));
    if (item.kind == Incoming::Kind::Unreadable)
        log.note(QStringLiteral("%1 unreadable: %2").arg(where, item.error));
    else if (item.kind == Incoming::Kind::OwnMessage)
        log.note(QStringLiteral("%1 left alone: a message of the modem's own (SMS-SUBMIT)").arg(where));
    return item;
}

// Only a message or a report read and decoded is ever deleted.
bool mayDelete(const Incoming &item)
{
    return item.kind == Incoming::Kind::Message || item.kind == Incoming::Kind::StatusReport;
}

// What `keep` says of each item: kept on the disk, so that it may go from the modem.
QList<bool> keptOf(const QList<Incoming> &read, const KeepStored &keep)
{
    QList<bool> kept;
    for (const Incoming &item : read)
        kept.append(keep(item));
    return kept;
}

// For a caller that keeps no parts of its own: a part of a reply stays until the list holds every part
// of it, since read alone it would live only in the reader's memory, and be lost should the program
// stop before the rest.
QList<bool> wholeOf(const QList<Incoming> &read)
{
    const auto groupOf = [](const pdu::DeliverMessage &m) {
        return QStringLiteral("%1|%2|%3|%4")
            .arg(m.sender)
            .arg(m.concat.reference)
            .arg(m.concat.total)
            .arg(m.concat.sixteenBit);
    };
    QHash<QString, QSet<int>> partsListed;
    for (const Incoming &item : read) {
        if (item.kind == Incoming::Kind::Message && item.message.isConcatenated())
            partsListed[groupOf(item.message)].insert(item.message.concat.sequence);
    }
    QList<bool> whole;
    for (const Incoming &item : read)
        whole.append(item.kind != Incoming::Kind::Message || !item.message.isConcatenated()
                     || partsListed.value(groupOf(item.message)).size() >= item.message.concat.total);
    return whole;
}

// Only names of memories reach a command, whatever a caller or a modem's notice gives.
QByteArray memoryForCommand(const QString &storage)
{
    const QString name = storage.trimmed().toUpper();
    for (const char *known : {"SM", "ME", "MT", "SR"}) {
        if (name == QLatin1String(known))
            return known;
    }
    return {};
}

// The first number of "+CSMS: <service>,<mt>,<mo>,<bm>"; -1 when there is none.
int serviceOf(const QByteArray &info)
{
    bool ok = false;
    const int service = info.split(',').value(0).trimmed().toInt(&ok);
    return ok ? service : -1;
}

// Acknowledgements sent in one go at most: a modem that sends more reports meanwhile waits for the next
// pause.
constexpr int kMaxAcksInARow = 8;
} // namespace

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

int ModemDriver::queryAckService()
{
    // TS 27.005 3.2.1: under service 1 the modem waits for AT+CNMA after every +CDS and +CMT.
    drainStale(0, 0);
    const Answer a = exchange("AT+CSMS?\r", "AT+CSMS?", "+CSMS:", false, m_timeouts.commandMs);
    if (fatal(a.code))
        return a.code;
    m_ackService = a.code == Success && !a.info.isEmpty() && serviceOf(a.info.last()) == 1
                       ? AckService::Host
                       : AckService::Modem;
    return Success;
}

int ModemDriver::acknowledgeReports()
{
    // TS 27.005 3.4.4: a report not acknowledged in time is refused to the network, and the modem stops
    // routing any more to us.
    for (int round = 0; m_acksOwed > 0 && round < kMaxAcksInARow; ++round) {
        if (m_ackService == AckService::Unknown) {
            const int code = queryAckService();
            if (code != Success)
                return code;
        }
        if (m_ackService != AckService::Host)
            break;
        --m_acksOwed;
        drainStale(0, 0);
        const Answer a = exchange("AT+CNMA\r", "AT+CNMA", {}, false, m_timeouts.commandMs);
        if (fatal(a.code))
            return a.code;
        if (a.code != Success) {
            // Too late, most likely: the modem has switched routing off, so it is set again before the
            // next send that asks for a report.
            m_routing = Routing::Unset;
            break;
        }
    }
    m_acksOwed = 0;
    return Success;
}

int ModemDriver::routeReports()
{
    int code = queryAckService();
    if (code != Success)
        return code;
    // TS 27.005 3.4.1: <ds> 1 hands each status report over as +CDS; a modem that refuses it may still
    // store them and say where with +CDSI (<ds> 2). New messages are stored and announced (<mt> 1).
    const struct
    {
        const char *command;
        Routing routing;
    } choices[] = {{"AT+CNMI=2,1,0,1,0", Routing::Direct}, {"AT+CNMI=2,1,0,2,0", Routing::Stored}};
    for (const auto &choice : choices) {
        const Answer a = command(choice.command);
        if (fatal(a.code))
            return a.code;
        if (a.code == Success) {
            m_routing = choice.routing;
            return Success;
        }
    }
    // The messages still go; only their reports will not reach us.
    m_log.note(QStringLiteral("the modem routes no status reports"));
    m_routing = Routing::None;
    return Success;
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

int ModemDriver::selectMemory(const QByteArray &storage, bool forWriting)
{
    // TS 27.005 3.2.2: the first memory is where AT+CMGL, AT+CMGR and AT+CMGD look.
    QByteArray cpms = "AT+CPMS=\"" + storage + '"';
    if (forWriting)
        cpms += ",\"" + storage + '"';
    return command(cpms, "+CPMS:").code;
}

int ModemDriver::deleteAt(Incoming *item)
{
    // TS 27.005 3.5.4: AT+CMGD=<index> in the memory selected for reading.
    const Answer a = command("AT+CMGD=" + QByteArray::number(item->index));
    if (a.code == Success)
        item->deleted = true;
    else
        m_log.note(
            QStringLiteral("%1 %2 not deleted").arg(QString::fromLatin1(item->storage)).arg(item->index));
    return a.code;
}

int ModemDriver::readAt(const QByteArray &storage, int index, bool deleteAfter, Incoming *out,
                        const KeepStored &keep)
{
    int code = selectMemory(storage, false);
    if (code != Success)
        return code;
    // TS 27.005 3.4.3, 4.2: "+CMGR: <stat>,[<alpha>],<length>", then the PDU.
    const Answer a = command("AT+CMGR=" + QByteArray::number(index), at::Step::kAnyLine);
    if (a.code != Success)
        return a.code;
    int header = -1;
    int stat = 0;
    int length = 0;
    QByteArray alpha;
    for (int i = 0; i < a.info.size() && header < 0; ++i) {
        if (startsWithName(a.info[i], "+CMGR:") && at::parseReadHeader(a.info[i], &stat, &alpha, &length))
            header = i;
    }
    if (header < 0)
        return cmsCode(321); // an empty place: some modems say so with a bare OK
    QByteArray pduLine;
    for (int i = header + 1; i < a.info.size() && pduLine.isEmpty(); ++i) {
        if (isHexLine(a.info[i]))
            pduLine = a.info[i];
    }
    Incoming item = storedIncoming(m_log, pduLine, length, storage, index, stat);
    const bool kept = !keep || keep(item);
    if (mayDelete(item) && deleteAfter && kept)
        code = deleteAt(&item);
    *out = item;
    return code;
}

int ModemDriver::finishReading(int code)
{
    // What came in meanwhile is acknowledged now, unless the line is already lost.
    if (m_io && !fatal(code)) {
        const int afterwards = idle();
        if (fatal(afterwards))
            code = afterwards;
    }
    settle(code);
    return code;
}

int ModemDriver::readStoredAt(const DeviceSettings &device, const QString &storage, int index,
                              bool deleteAfter, Incoming *out, const KeepStored &keep)
{
    LogSession logSession(m_log, device.logFile);
    const QByteArray memory = memoryForCommand(storage);
    int code = memory.isEmpty() ? InvalidStorage : index < 0 ? cmsCode(321) : Success;
    if (code == Success)
        code = openForMessages(device);
    if (code == Success)
        code = readAt(memory, index, deleteAfter, out, keep);
    return finishReading(code);
}

int ModemDriver::readStored(const DeviceSettings &device, const QString &storage, bool deleteAfter,
                            QList<Incoming> *out, const KeepStored &keep)
{
    LogSession logSession(m_log, device.logFile);
    const QByteArray memory = memoryForCommand(storage);
    int code = memory.isEmpty() ? InvalidStorage : Success;
    if (code == Success)
        code = openForMessages(device);
    if (code == Success)
        code = selectMemory(memory, true);
    QList<Incoming> read;
    if (code == Success) {
        // TS 27.005 3.4.2, 4.1: <stat> 4 lists all; "+CMGL: <index>,<stat>,[<alpha>],<length>", then the
        // PDU, for each.
        // A full memory takes a while to list.
        const Answer a = command("AT+CMGL=4", at::Step::kAnyLine, 3 * m_timeouts.commandMs);
        code = a.code;
        for (int i = 0; code == Success && i < a.info.size(); ++i) {
            int index = 0;
            int stat = 0;
            int length = 0;
            QByteArray alpha;
            if (!startsWithName(a.info[i], "+CMGL:")
                || !at::parseListHeader(a.info[i], &index, &stat, &alpha, &length))
                continue;
            // Its PDU is the next hex line before the next header; lines between (RING) are no part of it.
            QByteArray pduLine;
            for (int k = i + 1; k < a.info.size() && !startsWithName(a.info[k], "+CMGL:"); ++k) {
                if (isHexLine(a.info[k])) {
                    pduLine = a.info[k];
                    i = k;
                    break;
                }
            }
            read.append(storedIncoming(m_log, pduLine, length, memory, index, stat));
        }
    }
    // Only after the whole list: deleting while listing would move what is still to come.
    const QList<bool> deletable = keep ? keptOf(read, keep) : wholeOf(read);
    for (int i = 0; i < read.size(); ++i) {
        if (!deleteAfter || fatal(code))
            break;
        if (!mayDelete(read[i]) || !deletable[i])
            continue;
        const int deleted = deleteAt(&read[i]);
        if (deleted != Success && code == Success)
            code = deleted;
    }
    out->append(read);
    return finishReading(code);
}

int ModemDriver::readNotices(QList<Incoming> *batch, bool deleteAfterRead)
{
    for (Incoming &item : *batch) {
        const QByteArray memory = memoryForCommand(QString::fromLatin1(item.storage));
        if (!item.isNotice() || memory.isEmpty())
            continue;
        Incoming read;
        const int r = readAt(memory, item.index, deleteAfterRead, &read);
        if (fatal(r))
            return r;
        if (r == Success || read.index >= 0)
            item = read; // read, even when deleting it failed
    }
    return Success;
}

int ModemDriver::readAnnounced(const DeviceSettings &device)
{
    const bool announced = std::any_of(m_incoming.cbegin(), m_incoming.cend(),
                                       [](const Incoming &in) { return in.isNotice(); });
    if (!announced || !m_io)
        return Success;
    LogSession logSession(m_log, device.logFile);
    QList<Incoming> batch = takeIncoming();
    const int code = finishReading(readNotices(&batch, false));
    // Whatever came while they were read follows them.
    batch.append(takeIncoming());
    m_incoming.swap(batch);
    return code;
}

int ModemDriver::keepReportsStored(const DeviceSettings &device)
{
    LogSession logSession(m_log, device.logFile);
    int code = openForMessages(device);
    if (code == Success && m_routing != Routing::Stored)
        code = storeReports();
    return finishReading(code);
}

int ModemDriver::listen(const DeviceSettings &device, int ms, QList<Incoming> *out, const ListenStop &enough,
                        bool deleteAfterRead)
{
    LogSession logSession(m_log, device.logFile);
    int code = openForMessages(device);
    if (code == Success && m_routing == Routing::Unset)
        code = routeReports();
    QElapsedTimer clock;
    clock.start();
    while (code == Success) {
        code = idle();
        QList<Incoming> batch = takeIncoming();
        if (code == Success)
            code = readNotices(&batch, deleteAfterRead);
        // Whatever came while the notices were read belongs to the next batch.
        out->append(batch);
        if (code != Success || (!batch.isEmpty() && enough && enough(*out)))
            break;
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            break;
        if (m_io->bytesAvailable() > 0 || m_io->waitForReadyRead(int(left))) {
            m_reader->feed(m_io->readAll());
        } else if (portFailed(m_io.get()) || !m_io->isOpen()) {
            code = DeviceClosed;
        }
    }
    settle(code);
    return code;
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
