// The simulator's extended AT commands as a table: one row per command with its answer to each
// form (TS 27.007 5.1: AT+X, AT+X?, AT+X=?, AT+X=<arg>), and hand-written handlers only where
// the behaviour is special (PIN entry, settings checked on the way in, message input).
#include "messaging/simmodem.h"

namespace sms {

namespace {

QByteArray unquote(QByteArray v)
{
    v = v.trimmed();
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
        v = v.mid(1, v.size() - 2);
    return v;
}

} // namespace

// A friend of SimModem, so that rows may name its settings and handlers may change its state.
struct SimCommands
{
    using Answer = SimModem::Answer;
    using Handler = Answer (*)(SimModem &m, const QByteArray &name, const QByteArray &arg);

    // How a command answers while the SIM still wants its PIN or PUK, or once it is gone.
    enum class Lock {
        Free, // as usual
        Cme, // +CME ERROR: SIM PIN / PUK required, SIM not inserted (TS 27.007 9.2.1: 11, 12, 10), every form
        CmeButTest, // the same, except that the test form answers
        Cms, // +CMS ERROR: the same (TS 27.005 3.2.5: 311, 316, 310), every form
    };

    struct Reply
    {
        enum Kind { Ok, Line, Value, Store, Call, Error } kind = Ok;
        const char *text = nullptr; // Line: the information line; Value: with %1 for the setting
        int SimModem::*setting = nullptr; // Value: shown; Store: set from the argument
        Handler handler = nullptr; // Call
        int cms = -1; // Error: +CMS ERROR number, -1 for a bare ERROR
    };

    struct Command
    {
        const char *names[3];
        Reply query, test, set, action;
        Lock lock = Lock::Free;
    };

    static constexpr Reply ok() { return {}; }
    static constexpr Reply line(const char *text) { return {Reply::Line, text}; }
    static constexpr Reply value(const char *text, int SimModem::*setting)
    {
        return {Reply::Value, text, setting};
    }
    static constexpr Reply store(int SimModem::*setting) { return {Reply::Store, nullptr, setting}; }
    static constexpr Reply call(Handler h) { return {Reply::Call, nullptr, nullptr, h}; }
    static constexpr Reply error(int cms = -1) { return {Reply::Error, nullptr, nullptr, nullptr, cms}; }

    static const Command *find(const QByteArray &name);
    static Answer answer(SimModem &m, const Reply &r, const QByteArray &name, const QByteArray &arg);
    static Answer locked(const SimModem &m, bool cms);

    static Answer imsi(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer pinQuery(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer enterPin(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer setCmee(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer setCmgf(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer cscsQuery(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer setCscs(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer cmglTest(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer startMessage(SimModem &m, const QByteArray &name, const QByteArray &arg);
};

const SimCommands::Command *SimCommands::find(const QByteArray &name)
{
    using M = SimModem;
    constexpr Lock Cme = Lock::Cme, CmeButTest = Lock::CmeButTest, Cms = Lock::Cms;
    // clang-format off
    static const Command table[] = {
        // names                 query                                  test                                  set                         action
        {{"+CGMI", "+GMI"},     line("Brenvik"),                        ok(),                                 line("Brenvik"),            line("Brenvik")},
        {{"+CGMM", "+GMM"},     line("BMS-1"),                          ok(),                                 line("BMS-1"),              line("BMS-1")},
        {{"+CGMR", "+GMR"},     line("BMS-1 1.0"),                      ok(),                                 line("BMS-1 1.0"),          line("BMS-1 1.0")},
        {{"+CGSN", "+GSN"},     line("356938035643809"),                ok(),                                 line("356938035643809"),    line("356938035643809")},
        {{"+GCAP"},             line("+GCAP: +CGSM"),                   line("+GCAP: +CGSM"),                 line("+GCAP: +CGSM"),       line("+GCAP: +CGSM")},
        {{"+CIMI"},             call(imsi),                             ok(),                                 call(imsi),                 call(imsi), CmeButTest},
        {{"+CMEE"},             value("+CMEE: %1", &M::m_cmee),         line("+CMEE: (0-2)"),                 call(setCmee),              ok()},
        {{"+CPIN"},             call(pinQuery),                         ok(),                                 call(enterPin),             error()},
        {{"+CMGF"},             value("+CMGF: %1", &M::m_cmgf),         line("+CMGF: (0,1)"),                 call(setCmgf),              ok()},
        {{"+CSCS"},             call(cscsQuery),                        line("+CSCS: (\"GSM\",\"IRA\",\"UCS2\",\"HEX\",\"PCCP437\",\"8859-1\")"),
                                                                                                              call(setCscs),              ok()},
        {{"+CSCA"},             line("+CSCA: \"+923000000092\",145"),   ok(),                                 ok(),                       ok(), Cms},
        {{"+CSQ"},              line("+CSQ: 20,99"),                    line("+CSQ: (0-31,99),(0-7,99)"),     line("+CSQ: 20,99"),        line("+CSQ: 20,99")},
        // The three registration reports share one setting: only +CREG changes it.
        {{"+CREG"},             value("+CREG: %1,1", &M::m_creg),       line("+CREG: (0-2)"),                 store(&M::m_creg),          ok()},
        {{"+CGREG"},            value("+CGREG: %1,1", &M::m_creg),      line("+CGREG: (0-2)"),                ok(),                       ok()},
        {{"+CEREG"},            value("+CEREG: %1,1", &M::m_creg),      line("+CEREG: (0-2)"),                ok(),                       ok()},
        {{"+CPMS"},             line("+CPMS: \"SM\",0,30,\"SM\",0,30,\"SM\",0,30"),
                                                                        line("+CPMS: (\"SM\",\"ME\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")"),
                                                                                                              line("+CPMS: 0,30,0,30,0,30"), error(), Cms},
        {{"+CNMI"},             line("+CNMI: 2,1,0,0,0"),               line("+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)"), ok(),               ok()},
        {{"+CMMS"},             value("+CMMS: %1", &M::m_cmms),         line("+CMMS: (0-2)"),                 store(&M::m_cmms),          ok()},
        {{"+CSMS"},             line("+CSMS: 0,1,1,1"),                 line("+CSMS: (0,1)"),                 line("+CSMS: 1,1,1"),       ok()},
        {{"+CGSMS"},            line("+CGSMS: 3"),                      line("+CGSMS: (0-3)"),                ok(),                       ok()},
        {{"+CFUN"},             line("+CFUN: 1"),                       line("+CFUN: (0,1,4),(0,1)"),         ok(),                       ok()},
        {{"+COPS"},             line("+COPS: 0,0,\"Brenvik Net\""),     line("+COPS: (2,\"Brenvik Net\",\"BNet\",\"41001\"),,(0-4),(0-2)"),
                                                                                                              ok(),                       ok()},
        {{"+CBC"},              line("+CBC: 0,80"),                     line("+CBC: 0,80"),                   line("+CBC: 0,80"),         line("+CBC: 0,80")},
        {{"+CHUP", "+CLIP", "+CCWA"}, ok(),                             ok(),                                 ok(),                       ok()},
        {{"+CNUM"},             ok(),                                   ok(),                                 ok(),                       ok(), Cme},
        {{"+CMGL"},             ok(),                                   call(cmglTest),                       ok(),                       ok(), Cms},
        // No message is ever stored: TS 27.005 3.2.5, 321 invalid memory index.
        {{"+CMGR", "+CMGD"},    error(321),                             ok(),                                 error(321),                 error(321), Cms},
        // The SIM lock is checked in startMessage, after the forms that never send.
        {{"+CMGS"},             error(),                                ok(),                                 call(startMessage),         error()},
    };
    // clang-format on
    for (const Command &c : table) {
        for (const char *n : c.names)
            if (n && name == n)
                return &c;
    }
    return nullptr;
}

SimCommands::Answer SimCommands::answer(SimModem &m, const Reply &r, const QByteArray &name,
                                        const QByteArray &arg)
{
    Answer a;
    switch (r.kind) {
    case Reply::Ok:
        break;
    case Reply::Line:
        a.lines << r.text;
        break;
    case Reply::Value:
        a.lines << QByteArray(r.text).replace("%1", QByteArray::number(m.*r.setting));
        break;
    case Reply::Store:
        m.*r.setting = arg.trimmed().toInt();
        break;
    case Reply::Call:
        return r.handler(m, name, arg);
    case Reply::Error:
        a.error = true;
        a.cms = r.cms;
        break;
    }
    return a;
}

SimCommands::Answer SimCommands::locked(const SimModem &m, bool cms)
{
    Answer a;
    a.error = true;
    if (m.m_simGone) {
        if (cms)
            a.cms = 310;
        else
            a.cme = 10;
        return a;
    }
    const bool pin = m.m_pinState == SimModem::PinState::Pin;
    if (cms)
        a.cms = pin ? 311 : 316;
    else
        a.cme = pin ? 11 : 12;
    return a;
}

// TS 27.007 5.6: the IMSI alone on its line, then OK.
SimCommands::Answer SimCommands::imsi(SimModem &m, const QByteArray &, const QByteArray &)
{
    Answer a;
    a.lines << m.m_opt.imsi.toLatin1();
    return a;
}

SimCommands::Answer SimCommands::pinQuery(SimModem &m, const QByteArray &, const QByteArray &)
{
    if (m.m_simGone)
        return locked(m, false);
    Answer a;
    const char *state = m.m_pinState == SimModem::PinState::Ready ? "READY"
                        : m.m_pinState == SimModem::PinState::Pin ? "SIM PIN"
                                                                  : "SIM PUK";
    a.lines << QByteArray("+CPIN: ") + state;
    return a;
}

// TS 27.007 8.3: AT+CPIN=<pin>, or AT+CPIN=<puk>,<new pin> once three wrong PINs locked the SIM.
SimCommands::Answer SimCommands::enterPin(SimModem &m, const QByteArray &, const QByteArray &arg)
{
    Answer a;
    const QList<QByteArray> params = arg.split(',');
    const QString first = QString::fromLatin1(unquote(params.value(0)));
    if (m.m_simGone)
        return locked(m, false);
    if (m.m_pinState == SimModem::PinState::Ready) {
        a.error = true;
        a.cme = 3;
        return a;
    }
    if (m.m_pinState == SimModem::PinState::Pin) {
        if (first == m.m_pin) {
            m.m_pinState = SimModem::PinState::Ready;
            m.m_pinAttempts = 3;
            return a;
        }
        if (--m.m_pinAttempts <= 0)
            m.m_pinState = SimModem::PinState::Puk;
        a.error = true;
        a.cme = 16;
        return a;
    }
    const QString newPin = QString::fromLatin1(unquote(params.value(1)));
    if (params.size() == 2 && first == m.m_opt.puk && !newPin.isEmpty()) {
        m.m_pin = newPin;
        m.m_pinState = SimModem::PinState::Ready;
        m.m_pinAttempts = 3;
        return a;
    }
    a.error = true;
    a.cme = 16;
    return a;
}

// TS 27.007 9.1: 0 bare ERROR, 1 numeric codes, 2 verbose; anything else is 50, incorrect parameters.
SimCommands::Answer SimCommands::setCmee(SimModem &m, const QByteArray &, const QByteArray &arg)
{
    Answer a;
    bool ok = false;
    const int v = arg.trimmed().toInt(&ok);
    if (!ok || v < 0 || v > 2) {
        a.error = true;
        a.cme = 50;
        return a;
    }
    m.m_cmee = v;
    return a;
}

// TS 27.005 3.2.3: 0 PDU mode, 1 text mode; another value is 303, operation not supported.
SimCommands::Answer SimCommands::setCmgf(SimModem &m, const QByteArray &, const QByteArray &arg)
{
    Answer a;
    const QByteArray v = arg.trimmed();
    if (v != "0" && v != "1") {
        a.error = true;
        a.cms = 303;
        return a;
    }
    m.m_cmgf = v.toInt();
    return a;
}

SimCommands::Answer SimCommands::cscsQuery(SimModem &m, const QByteArray &, const QByteArray &)
{
    Answer a;
    a.lines << "+CSCS: \"" + m.m_cscs + "\"";
    return a;
}

SimCommands::Answer SimCommands::setCscs(SimModem &m, const QByteArray &, const QByteArray &arg)
{
    m.m_cscs = unquote(arg).toUpper();
    return {};
}

// TS 27.005 3.4.2: the test form lists the status values, numbers in PDU mode and words in text mode.
SimCommands::Answer SimCommands::cmglTest(SimModem &m, const QByteArray &, const QByteArray &)
{
    Answer a;
    a.lines << (m.m_cmgf ? "+CMGL: (\"REC UNREAD\",\"REC READ\",\"STO UNSENT\",\"STO SENT\",\"ALL\")"
                         : "+CMGL: (0-4)");
    return a;
}

// TS 27.005 3.5.1 (text mode) and 4.3 (PDU mode): AT+CMGS=<da> or AT+CMGS=<length>, then the
// prompt; the message follows up to Ctrl-Z.
SimCommands::Answer SimCommands::startMessage(SimModem &m, const QByteArray &, const QByteArray &arg)
{
    if (!m.simReady())
        return locked(m, true);
    Answer a;
    if (m.m_cmgf == 0) {
        bool ok = false;
        const int length = arg.trimmed().toInt(&ok);
        if (!ok || length < 1 || length > 164) {
            a.error = true;
            a.cms = 304;
            return a;
        }
        m.m_pduLength = length;
        m.m_input = SimModem::Input::Pdu;
    } else {
        const QByteArray dest = unquote(arg.split(',').value(0));
        if (dest.isEmpty()) {
            a.error = true;
            a.cms = 305;
            return a;
        }
        m.m_textDestination = QString::fromLatin1(dest);
        m.m_input = SimModem::Input::Text;
    }
    m.m_payload.clear();
    a.prompt = true;
    return a;
}

SimModem::Answer SimModem::extended(const QByteArray &name, char op, const QByteArray &arg)
{
    using Lock = SimCommands::Lock;
    const SimCommands::Command *c = SimCommands::find(name);
    if (!c) {
        Answer unknown;
        unknown.error = true;
        return unknown;
    }
    if (!simReady() && c->lock != Lock::Free && !(c->lock == Lock::CmeButTest && op == 't'))
        return SimCommands::locked(*this, c->lock == Lock::Cms);
    const SimCommands::Reply &r = op == '?' ? c->query : op == 't' ? c->test : op == '=' ? c->set : c->action;
    return SimCommands::answer(*this, r, name, arg);
}

} // namespace sms
