// The simulator's extended AT commands as a table: one row per command with its answer to each
// form (TS 27.007 5.1: AT+X, AT+X?, AT+X=?, AT+X=<arg>), and hand-written handlers only where
// the behaviour is special (PIN entry, settings checked on the way in, message input).
#include "messaging/pdu/smsdeliver.h"
#include "messaging/sim/simmodem.h"

#include <algorithm>
#include <iterator>

namespace sms {

namespace {

QByteArray unquote(QByteArray v)
{
    v = v.trimmed();
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
        v = v.mid(1, v.size() - 2);
    return v;
}

// A parameter of digits only, within [0, max]; false for anything else, an empty one among them.
bool number(const QByteArray &field, int max, int *out)
{
    const QByteArray v = field.trimmed();
    if (v.isEmpty() || v.size() > 9)
        return false;
    for (const char c : v) {
        if (c < '0' || c > '9')
            return false;
    }
    const int n = v.toInt();
    if (n > max)
        return false;
    *out = n;
    return true;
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
    static Answer setCfun(SimModem &m, const QByteArray &, const QByteArray &arg)
    {
        return m.setFunctionality(arg);
    }
    static Answer pinQuery(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer enterPin(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer setCmee(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer setCmgf(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer cscsQuery(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer setCscs(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer cmglTest(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer startMessage(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer setCsms(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer cnmiQuery(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer cnmiTest(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer setCnmi(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer acknowledge(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer cpmsQuery(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer setCpms(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer list(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer read(SimModem &m, const QByteArray &name, const QByteArray &arg);
    static Answer erase(SimModem &m, const QByteArray &name, const QByteArray &arg);

    static Answer cms(int number)
    {
        Answer a;
        a.error = true;
        a.cms = number;
        return a;
    }
    // TS 27.005 3.2.5: a parameter the command cannot take.
    static Answer badParameter(const SimModem &m) { return cms(m.m_cmgf ? 305 : 304); }
    static QByteArray header(const char *prefix, const QByteArray &fields, const QByteArray &pdu)
    {
        return prefix + fields + QByteArray::number(pdu::tpduLength(pdu)) + "\r\n" + pdu;
    }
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
        // +CREG, +CSQ, +COPS and +CUSD: healthCommand (simmodemhealth.cpp). The other two registration
        // reports share +CREG's setting.
        {{"+CGREG"},            value("+CGREG: %1,1", &M::m_creg),      line("+CGREG: (0-2)"),                ok(),                       ok()},
        {{"+CEREG"},            value("+CEREG: %1,1", &M::m_creg),      line("+CEREG: (0-2)"),                ok(),                       ok()},
        {{"+CPMS"},             call(cpmsQuery),                        line("+CPMS: (\"SM\",\"ME\",\"MT\"),(\"SM\",\"ME\",\"MT\"),(\"SM\",\"ME\",\"MT\")"),
                                                                                                              call(setCpms),              error(), Cms},
        {{"+CNMI"},             call(cnmiQuery),                        call(cnmiTest),                       call(setCnmi),              ok()},
        {{"+CNMA"},             error(),                                line("+CNMA: (0-2)"),                 call(acknowledge),          call(acknowledge)},
        {{"+CMMS"},             value("+CMMS: %1", &M::m_cmms),         line("+CMMS: (0-2)"),                 store(&M::m_cmms),          ok()},
        {{"+CSMS"},             value("+CSMS: %1,1,1,1", &M::m_csms),   line("+CSMS: (0,1)"),                 call(setCsms),              ok()},
        {{"+CGSMS"},            line("+CGSMS: 3"),                      line("+CGSMS: (0-3)"),                ok(),                       ok()},
        {{"+CFUN"},             value("+CFUN: %1", &M::m_cfun),         line("+CFUN: (0,1,4),(0,1)"),         call(setCfun),              ok()},
        {{"+CBC"},              line("+CBC: 0,80"),                     line("+CBC: 0,80"),                   line("+CBC: 0,80"),         line("+CBC: 0,80")},
        {{"+CHUP", "+CLIP", "+CCWA"}, ok(),                             ok(),                                 ok(),                       ok()},
        {{"+CNUM"},             ok(),                                   ok(),                                 ok(),                       ok(), Cme},
        {{"+CMGL"},             error(),                                call(cmglTest),                       call(list),                 call(list), Cms},
        // TS 27.005 3.2.5: 321 invalid memory index, for the forms that name none.
        {{"+CMGR"},             error(321),                             ok(),                                 call(read),                 error(321), Cms},
        {{"+CMGD"},             error(321),                             ok(),                                 call(erase),                error(321), Cms},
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

// TS 27.005 3.2.1: 0 leaves acknowledging to the modem, 1 makes the host acknowledge with AT+CNMA.
SimCommands::Answer SimCommands::setCsms(SimModem &m, const QByteArray &, const QByteArray &arg)
{
    int service = 0;
    if (!number(arg, 1, &service))
        return cms(303);
    m.m_csms = service;
    Answer a;
    a.lines << "+CSMS: 1,1,1";
    return a;
}

SimCommands::Answer SimCommands::cnmiQuery(SimModem &m, const QByteArray &, const QByteArray &)
{
    QByteArray line = "+CNMI: ";
    for (int i = 0; i < 5; ++i)
        line += (i ? "," : "") + QByteArray::number(m.m_cnmi[i]);
    Answer a;
    a.lines << line;
    return a;
}

SimCommands::Answer SimCommands::cnmiTest(SimModem &m, const QByteArray &, const QByteArray &)
{
    Answer a;
    a.lines << (m.m_opt.storesReports ? "+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)"
                                      : "+CNMI: (0-3),(0-3),(0,2),(0,1),(0,1)");
    return a;
}

// TS 27.005 3.4.1: AT+CNMI=[<mode>[,<mt>[,<bm>[,<ds>[,<bfr>]]]]]; a value left out keeps the one set.
SimCommands::Answer SimCommands::setCnmi(SimModem &m, const QByteArray &, const QByteArray &arg)
{
    const QList<QByteArray> fields = arg.split(',');
    static const int kMax[5] = {3, 3, 2, 2, 1};
    int values[5];
    std::copy(std::begin(m.m_cnmi), std::end(m.m_cnmi), values);
    if (fields.size() > 5)
        return cms(303);
    for (int i = 0; i < fields.size(); ++i) {
        if (fields[i].trimmed().isEmpty())
            continue;
        if (!number(fields[i], kMax[i], &values[i]) || (i == 2 && values[i] == 1)) // <bm>: (0,2)
            return cms(303);
    }
    if (values[3] == 2 && !m.m_opt.storesReports)
        return cms(303);
    std::copy(std::begin(values), std::end(values), m.m_cnmi);
    // <bfr>: codes kept under mode 0 go to the host after this command's OK (0) or are dropped (1).
    if (m.m_cnmi[0] != 0) {
        if (m.m_cnmi[4] == 1) {
            m.m_taBuffer.clear();
        } else if (!m.m_taBuffer.empty()) {
            m.scheduleNow(SimModem::Event::Flush);
        }
    }
    return {};
}

// TS 27.005 3.4.4, 4.6: AT+CNMA[=<n>] takes the +CMT or +CDS awaiting it; the next one follows the OK.
// With nothing to acknowledge, 340. An RP-ACK or RP-ERROR PDU of its own (a <length>) is not taken.
SimCommands::Answer SimCommands::acknowledge(SimModem &m, const QByteArray &, const QByteArray &arg)
{
    const QList<QByteArray> fields = arg.split(',');
    int n = 0;
    if (!arg.trimmed().isEmpty() && (!number(fields[0], 2, &n) || fields.size() > 1))
        return cms(fields.size() > 1 ? 303 : badParameter(m).cms);
    if (!m.m_ackPending)
        return cms(340);
    m.m_ackPending = false;
    ++m.m_ackGeneration; // the timeout of this one no longer applies
    m.m_unacked = {};
    m.scheduleNow(SimModem::Event::Release);
    return {};
}

SimCommands::Answer SimCommands::cpmsQuery(SimModem &m, const QByteArray &, const QByteArray &)
{
    QByteArray line = "+CPMS: ";
    for (int i = 0; i < 3; ++i) {
        const SimModem::Memory memory = m.m_memory[i];
        line += QByteArray(i ? "," : "") + "\"" + SimModem::memoryName(memory) + "\","
                + QByteArray::number(m.used(memory)) + "," + QByteArray::number(m.capacity(memory));
    }
    Answer a;
    a.lines << line;
    return a;
}

// TS 27.005 3.2.2: AT+CPMS=<mem1>[,<mem2>[,<mem3>]]: where messages are read and deleted, written, and
// received; the answer gives the use of all three. "MT" is "SM" and "ME" together.
SimCommands::Answer SimCommands::setCpms(SimModem &m, const QByteArray &, const QByteArray &arg)
{
    const QList<QByteArray> fields = arg.split(',');
    if (fields.size() > 3 || unquote(fields[0]).isEmpty())
        return badParameter(m);
    SimModem::Memory chosen[3] = {m.m_memory[0], m.m_memory[1], m.m_memory[2]};
    for (int i = 0; i < fields.size(); ++i) {
        const QByteArray name = unquote(fields[i]).toUpper();
        if (name.isEmpty())
            continue; // <mem2> or <mem3> left out: unchanged
        if (name == "SM")
            chosen[i] = SimModem::Memory::Sm;
        else if (name == "ME")
            chosen[i] = SimModem::Memory::Me;
        else if (name == "MT")
            chosen[i] = SimModem::Memory::Mt;
        else
            return cms(302); // a memory this modem does not have
    }
    std::copy(std::begin(chosen), std::end(chosen), m.m_memory);
    QByteArray line = "+CPMS: ";
    for (int i = 0; i < 3; ++i)
        line += QByteArray(i ? "," : "") + QByteArray::number(m.used(chosen[i])) + ","
                + QByteArray::number(m.capacity(chosen[i]));
    m.scheduleNow(SimModem::Event::Retry); // receiving may have moved to a memory with room
    Answer a;
    a.lines << line;
    return a;
}

// TS 27.005 4.1: AT+CMGL[=<stat>] in PDU mode lists "+CMGL: <index>,<stat>,,<length>" and the PDU for
// each message of <mem1> with that status (4: all); received unread ones become read. Only PDU mode
// reads here.
SimCommands::Answer SimCommands::list(SimModem &m, const QByteArray &, const QByteArray &arg)
{
    if (m.m_cmgf != 0)
        return cms(303);
    int stat = 0;
    if (!arg.trimmed().isEmpty() && !number(arg, 4, &stat))
        return badParameter(m);
    QByteArray listing;
    for (const auto &entry : m.view(m.m_memory[0])) {
        SimModem::Stored &s = *entry.second;
        if (stat != 4 && s.stat != stat)
            continue;
        listing += (listing.isEmpty() ? "" : "\r\n")
                   + header("+CMGL: ",
                            QByteArray::number(entry.first) + "," + QByteArray::number(s.stat) + ",,", s.pdu);
        s.stat = 1;
    }
    Answer a;
    if (!listing.isEmpty())
        a.lines << listing;
    return a;
}

// TS 27.005 4.2: AT+CMGR=<index> gives "+CMGR: <stat>,,<length>" and the PDU; an unread one becomes read.
SimCommands::Answer SimCommands::read(SimModem &m, const QByteArray &, const QByteArray &arg)
{
    if (m.m_cmgf != 0)
        return cms(303);
    int index = 0;
    if (!number(arg, 65535, &index))
        return badParameter(m);
    SimModem::Stored *s = m.storedAt(m.m_memory[0], index);
    if (!s)
        return cms(321);
    Answer a;
    a.lines << header("+CMGR: ", QByteArray::number(s->stat) + ",,", s->pdu);
    s->stat = 1;
    return a;
}

// TS 27.005 3.5.4: AT+CMGD=<index>[,<delflag>]. <delflag> 0 deletes the message at <index>; 1 every read
// one; 2 and 3 also sent and unsent ones, which this modem never stores; 4 every message. With a
// <delflag> above 0 the index is ignored.
SimCommands::Answer SimCommands::erase(SimModem &m, const QByteArray &, const QByteArray &arg)
{
    const QList<QByteArray> fields = arg.split(',');
    int flag = 0;
    if (fields.size() > 2
        || (fields.size() == 2 && !fields[1].trimmed().isEmpty() && !number(fields[1], 4, &flag)))
        return badParameter(m);
    const SimModem::Memory memory = m.m_memory[0];
    if (flag == 0) {
        int index = 0;
        if (!number(fields[0], 65535, &index))
            return badParameter(m);
        if (!m.erase(memory, index))
            return cms(321);
    } else {
        std::vector<int> doomed;
        for (const auto &entry : m.view(memory)) {
            if (flag == 4 || entry.second->stat == 1)
                doomed.push_back(entry.first);
        }
        for (const int index : doomed)
            m.erase(memory, index);
    }
    m.scheduleNow(SimModem::Event::Retry);
    return {};
}

SimModem::Answer SimModem::extended(const QByteArray &name, char op, const QByteArray &arg)
{
    using Lock = SimCommands::Lock;
    Answer health;
    if (healthCommand(name, op, arg, &health))
        return health;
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
