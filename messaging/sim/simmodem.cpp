#include "messaging/sim/simmodem.h"
#include "messaging/sim/simmodem_p.h"

#include "messaging/pdu/smsdeliver.h"
#include "messaging/pdu/smspdu.h"
#include "messaging/modem/smserrors.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace sms {

using namespace simdetail;

namespace {
const char *const kUrcs[] = {"RING", "+CMTI: \"SM\",3", "+CREG: 1", "+CSQ: 17,99", "+CDS: 25",
                             "",     "+CUSD: 0"};

// Input held while the modem sends, at most: like a modem's own buffer, it drops what overflows.
constexpr int kHeldInputMax = 65536;

} // namespace

QByteArray SimDeletion::toJsonLine() const
{
    QJsonObject o;
    o[QStringLiteral("event")] = QStringLiteral("deleted");
    o[QStringLiteral("storage")] = storage;
    o[QStringLiteral("index")] = index;
    o[QStringLiteral("stat")] = stat;
    o[QStringLiteral("pdu")] = QString::fromLatin1(pdu);
    o[QStringLiteral("modem")] = modem;
    o[QStringLiteral("at")] = at;
    // Compact JSON has no line break of its own, so the newline ends exactly one record and a
    // reader can split the file at line ends.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray SimRecord::toJsonLine() const
{
    QJsonObject o;
    o[QStringLiteral("mode")] = mode;
    o[QStringLiteral("destination")] = destination;
    o[QStringLiteral("text")] = text;
    o[QStringLiteral("coding")] = coding;
    o[QStringLiteral("class")] = messageClass;
    o[QStringLiteral("statusReport")] = statusReport;
    o[QStringLiteral("concatenated")] = concatenated;
    o[QStringLiteral("concatReference")] = concatReference;
    o[QStringLiteral("concatPart")] = concatPart;
    o[QStringLiteral("concatTotal")] = concatTotal;
    o[QStringLiteral("reference")] = reference;
    o[QStringLiteral("cmsError")] = cmsError;
    o[QStringLiteral("pdu")] = QString::fromLatin1(pdu);
    o[QStringLiteral("modem")] = modem;
    o[QStringLiteral("at")] = at;
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

SimModem::SimModem(SimModemOptions options, Clock clock)
    : m_opt(std::move(options)), m_clock(std::move(clock))
{
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
    m_pin = m_opt.pin;
    m_pinState = m_pin.isEmpty() ? PinState::Ready : PinState::Pin;
    if (m_opt.silentAfter == 0)
        goSilent();
    m_epochOffset = QDateTime::currentMSecsSinceEpoch() - m_clock();
    for (const SimIncoming &m : m_opt.inbox)
        takeIncoming(m, false, nullptr);
}

void SimModem::enqueue(const QByteArray &data, int delayMs)
{
    if (data.isEmpty())
        return;
    // Never earlier than the piece queued last, which keeps m_out in time order so that looking at
    // its front is enough. After an answer due at 600, an echo queued at 200 without delay is due
    // at 600 too.
    const qint64 due = qMax(m_clock() + delayMs, m_lastDue);
    if (!m_opt.split) {
        m_out.push_back({due, data});
        m_lastDue = due;
        return;
    }
    // At least 1, or the loop below would not advance. Eight bytes due at 100 with size 3 and a
    // gap of 10 become pieces of 3, 3 and 2 bytes at 100, 110 and 120.
    const int size = qMax(1, m_opt.splitSize);
    qint64 at = due;
    for (int i = 0; i < data.size(); i += size) {
        m_out.push_back({at, data.mid(i, size)});
        m_lastDue = at;
        at += m_opt.splitGapMs;
    }
}

void SimModem::enqueueAnswer(const QByteArray &data, int delayMs)
{
    if (m_opt.urc) {
        const QByteArray urc = kUrcs[m_urcIndex++ % int(sizeof(kUrcs) / sizeof(kUrcs[0]))];
        enqueue("\r\n" + urc + "\r\n", delayMs);
        // The result code has taken the delay; enqueue() keeps the answer from being due before
        // the code's last piece.
        delayMs = 0;
    }
    enqueue(data, delayMs);
}

void SimModem::answerMessage(const QByteArray &data)
{
    // Set together with the answer's delay, so input is held for as long as the answer is. With a
    // delay of 0 isBusy() is false at once, because it compares with a strict less-than.
    m_busyUntil = m_clock() + m_opt.delayMs;
    enqueueAnswer(data, m_opt.delayMs);
}

bool SimModem::hasDueOutput() const
{
    // True also when there is only work to do, so takeDueChunk() may then return nothing although
    // more follows. Held input counts only when it can be read now; otherwise the loop in
    // takeDueOutput() would spin on input that stays held.
    return (!m_out.empty() && m_out.front().due <= m_clock()) || (!m_held.isEmpty() && !m_silent && !isBusy())
           || workDue();
}

QByteArray SimModem::takeDueChunk()
{
    wakeIfDue();
    advance();
    readHeldInput();
    advance();
    if (m_out.empty() || m_out.front().due > m_clock())
        return {};
    QByteArray data = m_out.front().data;
    m_out.pop_front();
    return data;
}

QByteArray SimModem::takeDueOutput()
{
    QByteArray all;
    while (hasDueOutput())
        all += takeDueChunk();
    return all;
}

qint64 SimModem::msUntilNextOutput() const
{
    // The earliest of three times wins: the front piece, the end of the busy time for held input,
    // and the receiving side's work. At clock 200, a piece due at 600 and input held until 350
    // give 150.
    qint64 next = m_out.empty() ? -1 : qMax<qint64>(0, m_out.front().due - m_clock());
    if (!m_held.isEmpty() && !m_silent) {
        const qint64 held = qMax<qint64>(0, m_busyUntil - m_clock());
        next = next < 0 ? held : qMin(next, held);
    }
    if (!m_silent) {
        qint64 work = -1;
        if (!m_events.empty())
            work = qMax<qint64>(0, m_events.front().due - m_clock());
        if (!m_linkHeld.empty() && m_input == Input::Command) { // else held until the host ends its input
            const qint64 free = qMax<qint64>(0, m_busyUntil - m_clock());
            work = work < 0 ? free : qMin(work, free);
        }
        if (work >= 0)
            next = next < 0 ? work : qMin(next, work);
    }
    return next;
}

void SimModem::feed(const QByteArray &bytes)
{
    wakeIfDue();
    if (m_silent) {
        listenWhileSilent(bytes);
        return;
    }
    m_held += bytes.left(qMax(0, kHeldInputMax - int(m_held.size())));
    advance(); // what came from the network before this input goes out before its answer
    readHeldInput();
    advance();
}

void SimModem::readHeldInput()
{
    int i = 0;
    // Checked again for every byte, since take() may finish a message and make the modem busy or
    // silent. If a body, its Ctrl-Z and "AT\r" come in one feed, the "AT\r" stays in m_held until
    // the send pace is over.
    while (i < m_held.size() && !m_silent && !isBusy())
        take(m_held.at(i++));
    m_held.remove(0, i);
    if (m_silent)
        m_held.clear();
}

void SimModem::take(char c)
{
    if (m_input == Input::Command) {
        if (c == '\x1b')
            return; // nothing to abandon
        // Echoed before the character is acted on, so ATE0 is still echoed itself. It uses
        // enqueue() because an echo must not bring an unsolicited result code with it.
        if (m_echo)
            enqueue(QByteArray(1, c));
        if (c == '\r') {
            const QByteArray line = m_line;
            m_line.clear();
            commandLine(line);
        } else if (c == '\n') {
            // line feeds after the carriage return are ignored
        } else if (c == '\b') {
            m_line.chop(1);
        } else if (m_line.size() < 4096) {
            // Characters past 4096 are echoed but not kept, and the carriage return still runs the
            // shortened line.
            m_line.append(c);
        }
        return;
    }
    // Message input after the prompt.
    if (c == '\x1a') {
        // Ctrl-Z ends the body and is neither echoed nor stored; a carriage return is ordinary
        // body text here.
        submit();
    } else if (c == '\x1b') {
        // Escape gives up the message: the body is dropped, nothing is recorded or counted, and
        // the host gets OK.
        m_input = Input::Command;
        m_payload.clear();
        enqueueAnswer("\r\nOK\r\n");
    } else {
        if (m_echo)
            enqueue(QByteArray(1, c));
        if (m_payload.size() < 4096)
            m_payload.append(c);
    }
}

QByteArray SimModem::finalError(const Answer &a) const
{
    // AT+CMEE decides the form. An answer with cms 304 reads "ERROR" at 0, "+CMS ERROR: 304" at 1,
    // and carries the error's text at 2, or the number again when there is no text. A cms number
    // wins over a cme one.
    if (m_cmee == 0 || (a.cme < 0 && a.cms < 0))
        return "\r\nERROR\r\n";
    if (a.cms >= 0) {
        QString text = cmsErrorText(a.cms);
        if (text.startsWith(QLatin1String("(U)")))
            text.remove(0, 3); // as most modems word it: "SIM PIN required"
        return "\r\n+CMS ERROR: "
               + (m_cmee == 2 && !text.isEmpty() ? text.toLatin1() : QByteArray::number(a.cms)) + "\r\n";
    }
    const QString text = cmeErrorText(a.cme);
    return "\r\n+CME ERROR: " + (m_cmee == 2 && !text.isEmpty() ? text.toLatin1() : QByteArray::number(a.cme))
           + "\r\n";
}

void SimModem::reset()
{
    // Serves both ATZ and AT&F. The PIN state, the memories, AT+CNMI, AT+CSMS and the next message
    // reference stay as they are.
    m_echo = true;
    m_cmee = 0;
    m_cmgf = 0;
    m_creg = 0;
    m_cmms = 0;
    m_cscs = "GSM";
}

void SimModem::commandLine(const QByteArray &rawLine)
{
    const QByteArray line = rawLine.trimmed();
    if (line.size() < 2 || line.left(2).toUpper() != "AT")
        return; // noise without AT gets no answer
    QByteArray rest = line.mid(2);
    QByteArray out;
    // Basic commands may run together while extended ones end at a semicolon: "ATE0V1+CMEE=1;+CSQ"
    // runs E0, V1, +CMEE=1 and +CSQ. A bare "AT" skips the loop and gets OK.
    while (!rest.isEmpty()) {
        QByteArray command;
        if (rest[0] == '+' || rest[0] == '^' || rest[0] == '$') {
            const int semi = rest.indexOf(';');
            command = semi < 0 ? rest : rest.left(semi);
            rest = semi < 0 ? QByteArray() : rest.mid(semi + 1);
        } else {
            int n = (rest[0] == '&' && rest.size() > 1) ? 2 : 1;
            if (rest[0] == 'S' || rest[0] == 's') { // S-register: S<n>=<v> or S<n>?
                // Takes the register, the sign and the value as one command, so that "S3=13" is
                // not cut after "S3".
                while (n < rest.size() && (QChar(rest[n]).isDigit() || rest[n] == '=' || rest[n] == '?'))
                    ++n;
            }
            while (n < rest.size() && QChar(rest[n]).isDigit())
                ++n;
            command = rest.left(n);
            rest = rest.mid(n);
            while (rest.startsWith(';') || rest.startsWith(' '))
                rest.remove(0, 1);
        }
        const Answer a = execute(command.trimmed());
        if (a.error) {
            // The first error ends the line: output of earlier commands still goes out and their
            // effects stay, but later ones are not run.
            enqueueAnswer(out + finalError(a));
            return;
        }
        for (const QByteArray &l : a.lines)
            out += "\r\n" + l + "\r\n";
        if (a.prompt) {
            // No OK yet, as the final answer follows the message body. Whatever stood after this
            // command on the line is dropped.
            enqueueAnswer(out + (m_opt.barePrompt ? "\r\n>" : "\r\n> "));
            return;
        }
    }
    enqueueAnswer(out + "\r\nOK\r\n");
}

SimModem::Answer SimModem::execute(const QByteArray &command)
{
    Answer a;
    if (command.isEmpty())
        return a;
    const QByteArray upper = command.toUpper();
    if (upper[0] == '+' || upper[0] == '^' || upper[0] == '$') {
        int i = 1;
        while (i < upper.size() && (QChar(upper[i]).isLetterOrNumber()))
            ++i;
        const QByteArray name = upper.left(i);
        char op = 0;
        QByteArray arg;
        if (i < command.size()) {
            // Tested before the plain "=", which would take "=?" for a set with the argument "?".
            if (command.mid(i, 2) == "=?") {
                op = 't';
            } else if (command[i] == '?') {
                op = '?';
            } else if (command[i] == '=') {
                op = '=';
                // Cut from the command as typed, not from the upper-case copy, so that arguments
                // keep their case.
                arg = command.mid(i + 1);
            } else {
                a.error = true;
                return a;
            }
        }
        return extended(name, op, arg);
    }
    const char letter = upper[0];
    const QByteArray value = upper.mid(1);
    switch (letter) {
    case 'E':
        m_echo = value != "0";
        return a;
    case 'V':
    case 'Q':
    case 'X':
    case 'L':
    case 'M':
    case 'H':
    case 'S':
        return a;
    case 'Z':
        reset();
        return a;
    case '&':
        if (upper.startsWith("&F"))
            reset();
        return a;
    case 'I':
        if (value.isEmpty() || value == "0")
            a.lines << "Brenvik Modem Simulator";
        else if (value == "3")
            a.lines << "BMS-1 1.0";
        else
            a.lines << "Brenvik";
        return a;
    default:
        a.error = true;
        return a;
    }
}

namespace {

// The message of an AT+CMGS in PDU mode into `r`; false when its hex or its length, against the
// length the command gave, is wrong.
bool readPduSubmit(const QByteArray &payload, int pduLength, SimRecord *r)
{
    r->mode = QStringLiteral("pdu");
    QByteArray hex;
    for (char c : payload)
        if (c != '\r' && c != '\n' && c != ' ')
            hex.append(c);
    r->pdu = hex.toUpper();
    bool hexOk = hex.size() % 2 == 0 && !hex.isEmpty();
    // QByteArray::fromHex() skips characters that are not hex digits, so they have to be found
    // before the conversion.
    for (char c : hex)
        hexOk = hexOk && QChar(c).isLetterOrNumber() && QByteArray("0123456789abcdefABCDEF").contains(c);
    const QByteArray bytes = QByteArray::fromHex(hex);
    // The first byte counts the SMSC bytes after it, and the length given with AT+CMGS leaves out
    // both. An SMSC part of 7 bytes and a length of 14 need 1 + 7 + 14 = 22 bytes.
    const int smscLength = bytes.isEmpty() ? 0 : quint8(bytes[0]);
    if (!hexOk || bytes.size() != 1 + smscLength + pduLength)
        return false;
    const pdu::DecodeResult d = pdu::decodeSubmit(hex);
    if (!d.ok)
        return false;
    r->destination = d.submit.destination;
    r->text = d.submit.text;
    r->coding = d.submit.coding == pdu::Coding::Ucs2 ? QStringLiteral("ucs2") : QStringLiteral("gsm7");
    r->messageClass = d.submit.messageClass;
    r->statusReport = d.submit.statusReport;
    r->concatenated = d.submit.concatenated;
    r->concatReference = d.submit.concatReference;
    r->concatPart = d.submit.concatPart;
    r->concatTotal = d.submit.concatTotal;
    return true;
}

} // namespace

void SimModem::submit()
{
    const Input input = m_input;
    m_input = Input::Command;
    const QByteArray payload = m_payload;
    m_payload.clear();
    if (m_opt.silentAfter >= 0 && m_accepted >= m_opt.silentAfter && !m_wentSilent) {
        goSilent();
        return;
    }
    SimRecord r;
    if (input == Input::Pdu) {
        if (!readPduSubmit(payload, m_pduLength, &r)) {
            Answer failure;
            failure.error = true;
            failure.cms = 304;
            enqueueAnswer(finalError(failure));
            return;
        }
    } else {
        r.mode = QStringLiteral("text");
        r.destination = m_textDestination;
        r.text = QString::fromLatin1(payload);
        r.coding = QStringLiteral("gsm7");
    }
    if (refused(r))
        return;
    accept(r);
}

bool SimModem::refused(SimRecord &r)
{
    // A refusal the network gives takes the send pace; one the modem gives itself comes at once.
    const auto refuse = [&](int cms, bool fromNetwork) {
        r.cmsError = cms;
        record(r);
        Answer failure;
        failure.error = true;
        failure.cms = cms;
        if (fromNetwork)
            answerMessage(finalError(failure));
        else
            enqueueAnswer(finalError(failure));
        return true;
    };
    // The SIM goes with the first message past its limit, and stays gone: TS 27.005 3.2.5, 310 SIM not
    // inserted.
    if (m_opt.simFailsAfter >= 0 && m_accepted >= m_opt.simFailsAfter)
        m_simGone = true;
    if (m_simGone)
        return refuse(310, false);
    if (m_cfun != 1) // the radio is off: TS 27.005 3.2.5, 331 no network service
        return refuse(331, false);
    // A network bars a SIM past its cap: TS 24.011 8.2.5.4, cause 8 operator determined barring.
    if (m_opt.dailyCap >= 0 && m_accepted >= m_opt.dailyCap)
        return refuse(8, true);
    for (auto it = m_opt.failures.constBegin(); it != m_opt.failures.constEnd(); ++it) {
        if (digitsOnly(it.key()) == digitsOnly(r.destination))
            return refuse(it.value(), true);
    }
    return false;
}

void SimModem::accept(SimRecord r)
{
    ++m_accepted;
    // Leaves the reference at -1 and schedules no status report, even if one was asked for, since
    // a report names its message by that reference.
    if (m_opt.noReference) {
        record(r);
        answerMessage("\r\nOK\r\n");
        replyAfterAccepted();
        return;
    }
    r.reference = m_nextReference;
    // The reference is one octet, so 255 is followed by 0.
    m_nextReference = (m_nextReference + 1) % 256;
    record(r);
    // Queued before the replies are let in: with a positive delay the modem is already busy then,
    // and linkReserved() holds.
    answerMessage("\r\n+CMGS: " + QByteArray::number(r.reference) + "\r\n\r\nOK\r\n");
    replyAfterAccepted();
    if (r.statusReport) { // TP-SRR
        Event e;
        e.kind = Event::Report;
        // Counted from when the answer is due, not from now: at clock 1000, with a delay of 200
        // and a report delay of 500, the message is accepted at 1200 and the report due at 1700.
        e.acceptedAt = m_clock() + m_opt.delayMs;
        e.due = e.acceptedAt + m_opt.reportDelayMs;
        e.reference = r.reference;
        e.destination = r.destination;
        schedule(e);
    }
}

void SimModem::record(SimRecord r)
{
    r.modem = m_opt.index;
    // The time the body was taken; the answer may go out delayMs later.
    r.at = m_epochOffset + m_clock();
    if (m_opt.keepRecords)
        m_records.append(r);
    writeRecordLine(r.toJsonLine());
}

void SimModem::writeRecordLine(const QByteArray &line)
{
    if (m_opt.recordPath.isEmpty())
        return;
    // One unbuffered write per line: several modems, even in other processes, may append to one file.
    QFile f(m_opt.recordPath);
    // If the file cannot be opened the line is lost without notice, and the answer to the host is
    // the same.
    if (f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        f.write(line);
}

} // namespace sms
