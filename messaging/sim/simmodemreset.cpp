// The simulated modem going silent in the middle of a run and coming back: by itself after a while, or
// only once it hears AT+CFUN=1,1, as a modem whose firmware hung answers nothing but its reset.
#include "messaging/sim/simmodem.h"

namespace sms {

void SimModem::goSilent()
{
    m_silent = true;
    m_wentSilent = true;
    m_silentUntil = m_opt.backAfterMs >= 0 ? m_clock() + m_opt.backAfterMs : -1;
}

void SimModem::restartIn(int ms)
{
    m_silent = true;
    m_silentUntil = m_clock() + qMax(0, ms);
    ++m_restarts;
}

void SimModem::wakeIfDue()
{
    if (!m_silent || m_silentUntil < 0 || m_clock() < m_silentUntil)
        return;
    if (m_opt.backAfterMs >= 0 && m_restarts == 0)
        ++m_restarts; // came back by itself: it started afresh as much as after a reset
    m_silent = false;
    m_silentUntil = -1;
    m_silentLine.clear();
    // Afresh: the settings of a modem just switched on, the SIM locked again when it has a PIN.
    reset();
    m_input = Input::Command;
    m_line.clear();
    m_payload.clear();
    m_held.clear();
    m_cfun = 1;
    if (!m_pin.isEmpty() && m_pinState == PinState::Ready)
        m_pinState = PinState::Pin;
}

void SimModem::listenWhileSilent(const QByteArray &bytes)
{
    if (!m_opt.backOnReset || m_silentUntil >= 0)
        return; // restarting already, or deaf to everything
    for (const char c : bytes) {
        if (c == '\r') {
            const QByteArray line = m_silentLine.trimmed().toUpper();
            m_silentLine.clear();
            if (line == "AT+CFUN=1,1") {
                enqueue("\r\nOK\r\n");
                restartIn(m_opt.rebootMs);
                return;
            }
        } else if (c == '\x1b') {
            m_silentLine.clear(); // Esc abandons whatever came before, as in command input
        } else if (uchar(c) >= 0x20 && m_silentLine.size() < 64) {
            m_silentLine.append(c);
        }
    }
}

// TS 27.007 8.2: AT+CFUN=<fun>[,<rst>]: 1 full, 0 minimum, 4 radio off; <rst> 1 restarts the modem first.
SimModem::Answer SimModem::setFunctionality(const QByteArray &arg)
{
    Answer a;
    const QList<QByteArray> fields = arg.split(',');
    bool ok = false;
    const int fun = fields.value(0).trimmed().toInt(&ok);
    bool rstOk = true;
    const int rst = fields.size() > 1 ? fields.at(1).trimmed().toInt(&rstOk) : 0;
    if (!ok || !rstOk || (fun != 0 && fun != 1 && fun != 4) || (rst != 0 && rst != 1)) {
        a.error = true;
        a.cme = 50; // incorrect parameters
        return a;
    }
    if (rst == 1) {
        if (m_opt.refusesFullReset) {
            a.error = true;
            return a;
        }
        // The OK goes out before the modem falls silent to restart.
        restartIn(m_opt.rebootMs);
        return a;
    }
    // The SIM is switched off with the modem's functions, and asks for its PIN when they come back.
    if (m_cfun == 0 && fun != 0 && !m_pin.isEmpty() && m_pinState == PinState::Ready)
        m_pinState = PinState::Pin;
    m_cfun = fun;
    return a;
}

} // namespace sms
