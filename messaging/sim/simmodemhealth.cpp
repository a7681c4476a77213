// What the simulated modem tells of its health (AT+CSQ, AT+CREG, AT+COPS) and how its network answers a
// USSD code (AT+CUSD, TS 27.007 7.15): the answer comes later, unsolicited, as a real network's does.
#include "messaging/sim/simmodem.h"

namespace sms {

namespace {

QByteArray quoted(const QString &text)
{
    return '"' + text.toUtf8() + '"';
}

} // namespace

SimModem::Answer SimModem::infoLine(const QByteArray &line)
{
    Answer a;
    a.lines << line;
    return a;
}

bool SimModem::healthCommand(const QByteArray &name, char op, const QByteArray &arg, Answer *answer)
{
    const QList<QByteArray> fields = arg.split(',');
    if (name == "+CSQ") {
        *answer = op == 't' ? infoLine("+CSQ: (0-31,99),(0-7,99)")
                            : infoLine("+CSQ: " + QByteArray::number(m_opt.rssi) + ",99");
        return true;
    }
    if (name == "+CREG") {
        Answer a;
        if (op == '?') {
            // <n> 2 adds the cell: a location area and a cell id in hex.
            a = infoLine("+CREG: " + QByteArray::number(m_creg) + "," + QByteArray::number(m_opt.registration)
                         + (m_creg == 2 ? ",\"00C3\",\"A1B2\"" : ""));
        } else if (op == 't') {
            a = infoLine("+CREG: (0-2)");
        } else if (op == '=') {
            bool ok = false;
            const int n = arg.trimmed().toInt(&ok);
            if (!ok || n < 0 || n > 2) {
                a.error = true;
                a.cme = 50;
            } else {
                m_creg = n;
            }
        }
        *answer = a;
        return true;
    }
    if (name == "+COPS") {
        const bool registered = m_opt.registration == 1 || m_opt.registration == 5;
        const QByteArray names[3] = {quoted(m_opt.operatorName), quoted(m_opt.operatorName.left(8)),
                                     "\"41001\""};
        Answer a;
        if (op == '?') {
            a = infoLine(registered
                             ? "+COPS: 0," + QByteArray::number(m_copsFormat) + "," + names[m_copsFormat]
                             : QByteArray("+COPS: 0"));
        } else if (op == 't') {
            a = infoLine("+COPS: (2," + names[0] + "," + names[1] + "," + names[2] + "),,(0-4),(0-2)");
        } else if (op == '=' && fields.value(0).trimmed() == "3") {
            bool ok = false;
            const int format = fields.value(1).trimmed().toInt(&ok);
            if (!ok || format < 0 || format > 2) {
                a.error = true;
                a.cme = 50;
            } else {
                m_copsFormat = format;
            }
        }
        *answer = a;
        return true;
    }
    if (name == "+CUSD") {
        *answer = op == '?'   ? infoLine("+CUSD: " + QByteArray::number(m_cusd))
                  : op == 't' ? infoLine("+CUSD: (0-2)")
                  : op == '=' ? ussdCommand(op, arg)
                              : Answer();
        return true;
    }
    return false;
}

// AT+CUSD=<n>[,<str>[,<dcs>]]: <n> 2 cancels the session; a <str> goes to the network, whose answer comes
// after the OK.
SimModem::Answer SimModem::ussdCommand(char, const QByteArray &arg)
{
    Answer a;
    const QList<QByteArray> fields = arg.split(',');
    bool ok = false;
    const int n = fields.value(0).trimmed().toInt(&ok);
    if (!ok || n < 0 || n > 2) {
        a.error = true;
        a.cme = 50;
        return a;
    }
    if (n == 2) {
        ++m_ussdGeneration;
        return a;
    }
    m_cusd = n;
    if (fields.size() < 2)
        return a;
    QByteArray code = fields.value(1).trimmed();
    if (code.size() >= 2 && code.startsWith('"') && code.endsWith('"'))
        code = code.mid(1, code.size() - 2);
    if (code.isEmpty()) {
        a.error = true;
        a.cme = 50;
        return a;
    }
    if (!simReady()) {
        a.error = true;
        a.cme = m_simGone ? 10 : m_pinState == PinState::Pin ? 11 : 12;
        return a;
    }
    Event answer;
    answer.kind = Event::Ussd;
    answer.generation = ++m_ussdGeneration;
    if (m_opt.ussdStatus == 4) {
        answer.due = m_clock();
        answer.text = "+CUSD: 4";
        schedule(answer);
        return a;
    }
    if (m_opt.ussdSilent)
        return a;
    QByteArray str;
    int dcs = 15;
    // A text beyond the 7-bit alphabet goes as UCS2, as a network sends it.
    if (!encodeUssdText(m_opt.ussdText, m_opt.ussdWriting, &str, &dcs, nullptr))
        encodeUssdText(m_opt.ussdText, UssdWriting::Ucs2Hex, &str, &dcs, nullptr);
    answer.due = m_clock() + m_opt.ussdDelayMs;
    answer.text = "+CUSD: " + QByteArray::number(m_opt.ussdStatus) + ",\"" + str + "\","
                  + QByteArray::number(dcs);
    schedule(answer);
    return a;
}

} // namespace sms
