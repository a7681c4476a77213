#include "simmodem.h"

#include "smserrors.h"
#include "smspdu.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace sms {

namespace {
const char *const kUrcs[] = {"RING", "+CMTI: \"SM\",3", "+CREG: 1", "+CSQ: 17,99", "+CDS: 25", "", "+CUSD: 0"};

QByteArray unquote(QByteArray v)
{
    v = v.trimmed();
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
    return v;
}

QString digitsOnly(const QString &number)
{
    return number.startsWith(QLatin1Char('+')) ? number.mid(1) : number;
}
} // namespace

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
    m_silent = m_opt.silentAfter == 0;
}

void SimModem::enqueue(const QByteArray &data, int delayMs)
{
    if (data.isEmpty()) return;
    const qint64 due = qMax(m_clock() + delayMs, m_lastDue);
    if (!m_opt.split) {
        m_out.push_back({due, data});
        m_lastDue = due;
        return;
    }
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
        delayMs = 0;
    }
    enqueue(data, delayMs);
}

bool SimModem::hasDueOutput() const
{
    return !m_out.empty() && m_out.front().due <= m_clock();
}

QByteArray SimModem::takeDueChunk()
{
    if (!hasDueOutput()) return {};
    QByteArray data = m_out.front().data;
    m_out.pop_front();
    return data;
}

QByteArray SimModem::takeDueOutput()
{
    QByteArray all;
    while (hasDueOutput()) all += takeDueChunk();
    return all;
}

qint64 SimModem::msUntilNextOutput() const
{
    if (m_out.empty()) return -1;
    return qMax<qint64>(0, m_out.front().due - m_clock());
}

void SimModem::feed(const QByteArray &bytes)
{
    if (m_silent) return;
    for (char c : bytes) {
        if (m_silent) return;
        if (m_input == Input::Command) {
            if (c == '\x1b') continue; // nothing to abandon
            if (m_echo) enqueue(QByteArray(1, c));
            if (c == '\r') {
                const QByteArray line = m_line;
                m_line.clear();
                commandLine(line);
            } else if (c == '\n') {
                // line feeds after the carriage return are ignored
            } else if (c == '\b') {
                m_line.chop(1);
            } else if (m_line.size() < 4096) {
                m_line.append(c);
            }
            continue;
        }
        // Message input after the prompt.
        if (c == '\x1a') {
            submit();
        } else if (c == '\x1b') {
            m_input = Input::Command;
            m_payload.clear();
            enqueueAnswer("\r\nOK\r\n");
        } else {
            if (m_echo) enqueue(QByteArray(1, c));
            if (m_payload.size() < 4096) m_payload.append(c);
        }
    }
}

QByteArray SimModem::finalError(const Answer &a) const
{
    if (m_cmee == 0 || (a.cme < 0 && a.cms < 0)) return "\r\nERROR\r\n";
    if (a.cms >= 0) {
        QString text = cmsErrorText(a.cms);
        if (text.startsWith(QLatin1String("(U)"))) text.remove(0, 3); // as most modems word it: "SIM PIN required"
        return "\r\n+CMS ERROR: " + (m_cmee == 2 && !text.isEmpty() ? text.toLatin1() : QByteArray::number(a.cms)) + "\r\n";
    }
    const QString text = cmeErrorText(a.cme);
    return "\r\n+CME ERROR: " + (m_cmee == 2 && !text.isEmpty() ? text.toLatin1() : QByteArray::number(a.cme)) + "\r\n";
}

void SimModem::reset()
{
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
    if (line.size() < 2 || line.left(2).toUpper() != "AT") return; // noise without AT gets no answer
    QByteArray rest = line.mid(2);
    QByteArray out;
    while (!rest.isEmpty()) {
        QByteArray command;
        if (rest[0] == '+' || rest[0] == '^' || rest[0] == '$') {
            const int semi = rest.indexOf(';');
            command = semi < 0 ? rest : rest.left(semi);
            rest = semi < 0 ? QByteArray() : rest.mid(semi + 1);
        } else {
            int n = (rest[0] == '&' && rest.size() > 1) ? 2 : 1;
            if (rest[0] == 'S' || rest[0] == 's') { // S-register: S<n>=<v> or S<n>?
                while (n < rest.size() && (QChar(rest[n]).isDigit() || rest[n] == '=' || rest[n] == '?')) ++n;
            }
            while (n < rest.size() && QChar(rest[n]).isDigit()) ++n;
            command = rest.left(n);
            rest = rest.mid(n);
            while (rest.startsWith(';') || rest.startsWith(' ')) rest.remove(0, 1);
        }
        const Answer a = execute(command.trimmed());
        if (a.error) {
            enqueueAnswer(out + finalError(a));
            return;
        }
        for (const QByteArray &l : a.lines) out += "\r\n" + l + "\r\n";
        if (a.prompt) {
            enqueueAnswer(out + (m_opt.barePrompt ? "\r\n>" : "\r\n> "));
            return;
        }
    }
    enqueueAnswer(out + "\r\nOK\r\n");
}

SimModem::Answer SimModem::execute(const QByteArray &command)
{
    Answer a;
    if (command.isEmpty()) return a;
    const QByteArray upper = command.toUpper();
    if (upper[0] == '+' || upper[0] == '^' || upper[0] == '$') {
        int i = 1;
        while (i < upper.size() && (QChar(upper[i]).isLetterOrNumber())) ++i;
        const QByteArray name = upper.left(i);
        char op = 0;
        QByteArray arg;
        if (i < command.size()) {
            if (command.mid(i, 2) == "=?") {
                op = 't';
            } else if (command[i] == '?') {
                op = '?';
            } else if (command[i] == '=') {
                op = '=';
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
    case 'E': m_echo = value != "0"; return a;
    case 'V': case 'Q': case 'X': case 'L': case 'M': case 'H': case 'S': return a;
    case 'Z': reset(); return a;
    case '&':
        if (upper.startsWith("&F")) reset();
        return a;
    case 'I':
        if (value.isEmpty() || value == "0") a.lines << "Brenvik Modem Simulator";
        else if (value == "3") a.lines << "BMS-1 1.0";
        else a.lines << "Brenvik";
        return a;
    default:
        a.error = true;
        return a;
    }
}

SimModem::Answer SimModem::extended(const QByteArray &name, char op, const QByteArray &arg)
{
    Answer a;
    auto needSimCme = [&]() {
        if (m_pinState == PinState::Ready) return false;
        a.error = true;
        a.cme = m_pinState == PinState::Pin ? 11 : 12;
        return true;
    };
    auto needSimCms = [&]() {
        if (m_pinState == PinState::Ready) return false;
        a.error = true;
        a.cms = m_pinState == PinState::Pin ? 311 : 316;
        return true;
    };
    auto info = [&](const QByteArray &l) { a.lines << l; return a; };

    if (name == "+CGMI" || name == "+GMI") return op == 't' ? a : info("Brenvik");
    if (name == "+CGMM" || name == "+GMM") return op == 't' ? a : info("BMS-1");
    if (name == "+CGMR" || name == "+GMR") return op == 't' ? a : info("BMS-1 1.0");
    if (name == "+CGSN" || name == "+GSN") return op == 't' ? a : info("356938035643809");
    if (name == "+GCAP") return info("+GCAP: +CGSM");
    if (name == "+CIMI") {
        if (op == 't') return a;
        if (needSimCme()) return a;
        return info("410010123456789");
    }
    if (name == "+CMEE") {
        if (op == '?') return info("+CMEE: " + QByteArray::number(m_cmee));
        if (op == 't') return info("+CMEE: (0-2)");
        if (op == '=') {
            bool ok = false;
            const int v = arg.trimmed().toInt(&ok);
            if (!ok || v < 0 || v > 2) { a.error = true; a.cme = 50; return a; }
            m_cmee = v;
        }
        return a;
    }
    if (name == "+CPIN") {
        if (op == 't') return a;
        if (op == '?') {
            const char *state = m_pinState == PinState::Ready ? "READY" : m_pinState == PinState::Pin ? "SIM PIN" : "SIM PUK";
            return info(QByteArray("+CPIN: ") + state);
        }
        if (op != '=') { a.error = true; return a; }
        const QList<QByteArray> params = arg.split(',');
        const QString first = QString::fromLatin1(unquote(params.value(0)));
        if (m_pinState == PinState::Ready) { a.error = true; a.cme = 3; return a; }
        if (m_pinState == PinState::Pin) {
            if (first == m_pin) {
                m_pinState = PinState::Ready;
                m_pinAttempts = 3;
                return a;
            }
            if (--m_pinAttempts <= 0) m_pinState = PinState::Puk;
            a.error = true;
            a.cme = 16;
            return a;
        }
        // SIM PUK: AT+CPIN="<puk>","<new pin>"
        const QString newPin = QString::fromLatin1(unquote(params.value(1)));
        if (params.size() == 2 && first == m_opt.puk && !newPin.isEmpty()) {
            m_pin = newPin;
            m_pinState = PinState::Ready;
            m_pinAttempts = 3;
            return a;
        }
        a.error = true;
        a.cme = 16;
        return a;
    }
    if (name == "+CMGF") {
        if (op == '?') return info("+CMGF: " + QByteArray::number(m_cmgf));
        if (op == 't') return info("+CMGF: (0,1)");
        if (op == '=') {
            const QByteArray v = arg.trimmed();
            if (v != "0" && v != "1") { a.error = true; a.cms = 303; return a; }
            m_cmgf = v.toInt();
        }
        return a;
    }
    if (name == "+CSCS") {
        if (op == '?') return info("+CSCS: \"" + m_cscs + "\"");
        if (op == 't') return info("+CSCS: (\"GSM\",\"IRA\",\"UCS2\",\"HEX\",\"PCCP437\",\"8859-1\")");
        if (op == '=') m_cscs = unquote(arg).toUpper();
        return a;
    }
    if (name == "+CSCA") {
        if (needSimCms()) return a;
        if (op == '?') return info("+CSCA: \"+923000000092\",145");
        return a;
    }
    if (name == "+CSQ") return info(op == 't' ? "+CSQ: (0-31,99),(0-7,99)" : "+CSQ: 20,99");
    if (name == "+CREG" || name == "+CGREG" || name == "+CEREG") {
        if (op == '?') return info(name + ": " + QByteArray::number(m_creg) + ",1");
        if (op == 't') return info(name + ": (0-2)");
        if (op == '=' && name == "+CREG") m_creg = arg.trimmed().toInt();
        return a;
    }
    if (name == "+CPMS") {
        if (needSimCms()) return a;
        if (op == '?') return info("+CPMS: \"SM\",0,30,\"SM\",0,30,\"SM\",0,30");
        if (op == 't') return info("+CPMS: (\"SM\",\"ME\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")");
        if (op == '=') return info("+CPMS: 0,30,0,30,0,30");
        a.error = true;
        return a;
    }
    if (name == "+CNMI") {
        if (op == '?') return info("+CNMI: 2,1,0,0,0");
        if (op == 't') return info("+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)");
        return a;
    }
    if (name == "+CMMS") {
        if (op == '?') return info("+CMMS: " + QByteArray::number(m_cmms));
        if (op == 't') return info("+CMMS: (0-2)");
        if (op == '=') m_cmms = arg.trimmed().toInt();
        return a;
    }
    if (name == "+CSMS") {
        if (op == '?') return info("+CSMS: 0,1,1,1");
        if (op == 't') return info("+CSMS: (0,1)");
        if (op == '=') return info("+CSMS: 1,1,1");
        return a;
    }
    if (name == "+CGSMS") {
        if (op == '?') return info("+CGSMS: 3");
        if (op == 't') return info("+CGSMS: (0-3)");
        return a;
    }
    if (name == "+CFUN") {
        if (op == '?') return info("+CFUN: 1");
        if (op == 't') return info("+CFUN: (0,1,4),(0,1)");
        return a;
    }
    if (name == "+COPS") {
        if (op == '?') return info("+COPS: 0,0,\"Brenvik Net\"");
        if (op == 't') return info("+COPS: (2,\"Brenvik Net\",\"BNet\",\"41001\"),,(0-4),(0-2)");
        return a;
    }
    if (name == "+CBC") return info("+CBC: 0,80");
    if (name == "+CHUP" || name == "+CLIP" || name == "+CCWA") return a;
    if (name == "+CNUM") {
        if (needSimCme()) return a;
        return a;
    }
    if (name == "+CMGL") {
        if (needSimCms()) return a;
        return op == 't' ? info(m_cmgf ? "+CMGL: (\"REC UNREAD\",\"REC READ\",\"STO UNSENT\",\"STO SENT\",\"ALL\")" : "+CMGL: (0-4)") : a;
    }
    if (name == "+CMGR" || name == "+CMGD") {
        if (needSimCms()) return a;
        if (op == 't') return a;
        a.error = true;
        a.cms = 321;
        return a;
    }
    if (name == "+CMGS") {
        if (op == 't') return a;
        if (op != '=') { a.error = true; return a; }
        if (needSimCms()) return a;
        if (m_cmgf == 0) {
            bool ok = false;
            const int length = arg.trimmed().toInt(&ok);
            if (!ok || length < 1 || length > 164) { a.error = true; a.cms = 304; return a; }
            m_pduLength = length;
            m_input = Input::Pdu;
        } else {
            const QByteArray dest = unquote(arg.split(',').value(0));
            if (dest.isEmpty()) { a.error = true; a.cms = 305; return a; }
            m_textDestination = QString::fromLatin1(dest);
            m_input = Input::Text;
        }
        m_payload.clear();
        a.prompt = true;
        return a;
    }
    a.error = true;
    return a;
}

void SimModem::submit()
{
    const Input input = m_input;
    m_input = Input::Command;
    const QByteArray payload = m_payload;
    m_payload.clear();
    if (m_opt.silentAfter >= 0 && m_accepted >= m_opt.silentAfter) {
        m_silent = true;
        return;
    }
    SimRecord r;
    Answer failure;
    failure.error = true;
    if (input == Input::Pdu) {
        r.mode = QStringLiteral("pdu");
        QByteArray hex;
        for (char c : payload)
            if (c != '\r' && c != '\n' && c != ' ') hex.append(c);
        r.pdu = hex.toUpper();
        bool hexOk = hex.size() % 2 == 0 && !hex.isEmpty();
        for (char c : hex) hexOk = hexOk && QChar(c).isLetterOrNumber() && QByteArray("0123456789abcdefABCDEF").contains(c);
        const QByteArray bytes = QByteArray::fromHex(hex);
        const int smscLength = bytes.isEmpty() ? 0 : quint8(bytes[0]);
        if (!hexOk || bytes.size() != 1 + smscLength + m_pduLength) {
            failure.cms = 304;
            enqueueAnswer(finalError(failure));
            return;
        }
        const pdu::DecodeResult d = pdu::decodeSubmit(hex);
        if (!d.ok) {
            failure.cms = 304;
            enqueueAnswer(finalError(failure));
            return;
        }
        r.destination = d.submit.destination;
        r.text = d.submit.text;
        r.coding = d.submit.coding == pdu::Coding::Ucs2 ? QStringLiteral("ucs2") : QStringLiteral("gsm7");
        r.messageClass = d.submit.messageClass;
        r.statusReport = d.submit.statusReport;
        r.concatenated = d.submit.concatenated;
        r.concatReference = d.submit.concatReference;
        r.concatPart = d.submit.concatPart;
        r.concatTotal = d.submit.concatTotal;
    } else {
        r.mode = QStringLiteral("text");
        r.destination = m_textDestination;
        r.text = QString::fromLatin1(payload);
        r.coding = QStringLiteral("gsm7");
    }
    for (auto it = m_opt.failures.constBegin(); it != m_opt.failures.constEnd(); ++it) {
        if (digitsOnly(it.key()) == digitsOnly(r.destination)) {
            r.cmsError = it.value();
            record(r);
            failure.cms = it.value();
            enqueueAnswer(finalError(failure), m_opt.delayMs);
            return;
        }
    }
    ++m_accepted;
    if (m_opt.noReference) {
        record(r);
        enqueueAnswer("\r\nOK\r\n", m_opt.delayMs);
        return;
    }
    r.reference = m_nextReference;
    m_nextReference = (m_nextReference + 1) % 256;
    record(r);
    enqueueAnswer("\r\n+CMGS: " + QByteArray::number(r.reference) + "\r\n\r\nOK\r\n", m_opt.delayMs);
}

void SimModem::record(const SimRecord &r)
{
    if (m_opt.keepRecords) m_records.append(r);
    if (m_opt.recordPath.isEmpty()) return;
    QFile f(m_opt.recordPath);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.write(r.toJsonLine());
}

} // namespace sms
