// The simulated modem's receiving side: messages and reports arriving, their indications and the
// memories that hold them.
#include "messaging/sim/simmodem.h"
#include "messaging/sim/simmodem_p.h"

#include "messaging/pdu/smsdeliver.h"
#include "messaging/pdu/smspdu.h"
#include "messaging/modem/smserrors.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sms {

using namespace simdetail;

// ---- receiving ----------------------------------------------------------------------------------------

bool SimModem::receive(const SimIncoming &message, QString *error)
{
    advance();
    return takeIncoming(message, true, error);
}

bool SimModem::takeIncoming(const SimIncoming &message, bool announce, QString *error)
{
    if (message.modem >= 0 && message.modem != m_opt.index)
        return true;
    QList<QByteArray> pdus;
    QString why;
    if (!incomingPdus(message, m_nextConcatReference, wallTime(m_clock()), &pdus, &why)) {
        if (error)
            *error = why;
        return false;
    }
    if (pdus.size() > 1)
        m_nextConcatReference = (m_nextConcatReference + 1) % 0x10000;
    for (const QByteArray &pdu : pdus) {
        if (announce)
            arrive(pdu, false);
        else
            storeQuietly(pdu);
    }
    return true;
}

QDateTime SimModem::wallTime(qint64 clockMs) const
{
    // Whole seconds: what a time stamp holds (TS 23.040 9.2.3.11).
    return QDateTime::fromMSecsSinceEpoch((m_epochOffset + clockMs) / 1000 * 1000, Qt::UTC);
}

void SimModem::schedule(Event e)
{
    const auto at = std::upper_bound(m_events.begin(), m_events.end(), e.due,
                                     [](qint64 due, const Event &x) { return due < x.due; });
    m_events.insert(at, std::move(e));
}

void SimModem::scheduleNow(Event::Kind kind)
{
    Event e;
    e.kind = kind;
    e.due = m_clock();
    schedule(e);
}

bool SimModem::workDue() const
{
    if (m_silent)
        return false;
    return (!m_events.empty() && m_events.front().due <= m_clock())
           || (!m_linkHeld.empty() && !linkReserved());
}

void SimModem::advance()
{
    if (m_silent) {
        m_events.clear();
        m_linkHeld.clear();
        return;
    }
    for (;;) {
        if (!m_linkHeld.empty() && !linkReserved()) {
            const std::deque<Indication> held = std::move(m_linkHeld);
            m_linkHeld.clear();
            for (const Indication &i : held)
                route(i);
        }
        if (m_events.empty() || m_events.front().due > m_clock())
            return;
        const Event e = m_events.front();
        m_events.erase(m_events.begin());
        runEvent(e);
    }
}

void SimModem::runEvent(const Event &e)
{
    switch (e.kind) {
    case Event::Report: {
        pdu::StatusReport r;
        r.smsc = QString::fromLatin1(kServiceCentre);
        r.messageReference = e.reference;
        r.recipient = e.destination;
        r.serviceCentreTime = wallTime(e.acceptedAt);
        r.dischargeTime = wallTime(e.due);
        for (auto it = m_opt.reportStatus.constBegin(); it != m_opt.reportStatus.constEnd(); ++it) {
            if (digitsOnly(it.key()) == digitsOnly(e.destination))
                r.status = it.value();
        }
        QByteArray hex;
        if (pdu::encodeStatusReport(r, &hex, nullptr)) // else a destination no report can name: none comes
            arrive(hex, true);
        return;
    }
    case Event::AckTimeout:
        if (!m_ackPending || e.generation != m_ackGeneration)
            return;
        // TS 27.005 3.4.4: the network had no acknowledgement in time, so routing to the host stops.
        // Messages it never took come again and are stored now; reports are gone.
        m_ackPending = false;
        m_cnmi[1] = 0;
        m_cnmi[3] = 0;
        if (!m_unacked.pdu.isEmpty())
            storeQuietly(m_unacked.pdu);
        for (const Indication &i : m_ackQueue) {
            if (!i.pdu.isEmpty())
                storeQuietly(i.pdu);
        }
        m_ackQueue.clear();
        return;
    case Event::Release:
        if (!m_ackPending && !m_ackQueue.empty()) {
            const Indication next = m_ackQueue.front();
            m_ackQueue.pop_front();
            route(next);
        }
        return;
    case Event::Flush:
        if (m_cnmi[0] != 0) {
            const std::deque<Indication> buffered = std::move(m_taBuffer);
            m_taBuffer.clear();
            for (const Indication &i : buffered)
                indicate(i);
        }
        return;
    case Event::Retry:
        retryWaiting();
        return;
    case Event::Ussd:
        if (e.generation == m_ussdGeneration)
            enqueue("\r\n" + e.text + "\r\n");
        return;
    }
}

// TS 27.005 3.4.1: <mt> routes messages, <ds> status reports; what is not routed is stored.
void SimModem::arrive(const QByteArray &pdu, bool report)
{
    const QByteArray length = QByteArray::number(pdu::tpduLength(pdu));
    const Memory memory = m_memory[2];
    int index = 0;
    if (report) {
        const int ds = m_cnmi[3];
        if (ds == 1) {
            indicate({"+CDS: " + length + "\r\n" + pdu, {}, true});
        } else if (ds == 2) {
            if (store(memory, pdu, &index))
                indicate({"+CDSI: \"" + memoryName(memory) + "\"," + QByteArray::number(index), {}, false});
            else
                m_waiting.emplace_back(pdu, true);
        } // ds 0: neither routed nor kept
        return;
    }
    const int mt = m_cnmi[1];
    if (mt == 2) {
        indicate({"+CMT: ," + length + "\r\n" + pdu, pdu, true});
        return;
    }
    if (!store(memory, pdu, &index)) {
        m_waiting.emplace_back(pdu, false);
        return;
    }
    if (mt == 1 || mt == 3) // 3 routes class 3 directly; these messages have no class
        indicate({"+CMTI: \"" + memoryName(memory) + "\"," + QByteArray::number(index), {}, false});
}

void SimModem::replyAfterAccepted()
{
    for (const auto &reply : std::as_const(m_opt.repliesAfter)) {
        if (reply.first == m_accepted)
            takeIncoming(reply.second, true, nullptr); // checked when the options were read
    }
}

void SimModem::storeQuietly(const QByteArray &pdu)
{
    int index = 0;
    if (!store(m_memory[2], pdu, &index))
        m_waiting.emplace_back(pdu, false);
}

// A memory full of messages makes the network keep the rest until the mobile has room again
// (TS 24.011 8.2.5.4, memory capacity exceeded; TS 23.040 10.3, memory available).
void SimModem::retryWaiting()
{
    while (!m_waiting.empty() && used(m_memory[2]) < capacity(m_memory[2])) {
        const std::pair<QByteArray, bool> next = m_waiting.front();
        m_waiting.pop_front();
        arrive(next.first, next.second);
    }
}

// TS 27.005 3.4.1 <mode>: 0 keeps codes in the modem, 1 drops them while the host is busy with the
// modem (message input, a message going out), 2 holds them until it is done, 3 sends them at once.
void SimModem::indicate(const Indication &indication)
{
    const auto drop = [this](const Indication &i) {
        if (!i.pdu.isEmpty())
            storeQuietly(i.pdu); // the network has it still and delivers it again
    };
    if (m_silent) {
        drop(indication);
        return;
    }
    switch (m_cnmi[0]) {
    case 0:
        m_taBuffer.push_back(indication);
        if (m_taBuffer.size() > kTaBufferMax) {
            drop(m_taBuffer.front());
            m_taBuffer.pop_front();
        }
        return;
    case 1:
        if (linkReserved()) {
            drop(indication);
            return;
        }
        break;
    case 2:
        if (linkReserved() || !m_linkHeld.empty()) {
            m_linkHeld.push_back(indication);
            return;
        }
        break;
    default:
        break;
    }
    route(indication);
}

// TS 27.005 3.4.1, 3.4.4: under AT+CSMS=1 each +CMT and +CDS waits for AT+CNMA, and the next one waits
// for that.
void SimModem::route(const Indication &indication)
{
    if (indication.needsAck && m_csms == 1) {
        if (m_ackPending) {
            m_ackQueue.push_back(indication);
            return;
        }
        m_ackPending = true;
        m_unacked = indication;
        Event timeout;
        timeout.kind = Event::AckTimeout;
        timeout.due = m_clock() + kAckTimeoutMs;
        timeout.generation = ++m_ackGeneration;
        schedule(timeout);
    }
    enqueue("\r\n" + indication.text + "\r\n");
}

QByteArray SimModem::memoryName(Memory m)
{
    return m == Memory::Sm ? "SM" : m == Memory::Me ? "ME" : "MT";
}

int SimModem::capacity(Memory m) const
{
    return m == Memory::Sm ? kSmCapacity : m == Memory::Me ? kMeCapacity : kSmCapacity + kMeCapacity;
}

int SimModem::used(Memory m) const
{
    const int sm = int(m_sm.size());
    const int me = int(m_me.size());
    return m == Memory::Sm ? sm : m == Memory::Me ? me : sm + me;
}

bool SimModem::store(Memory memory, const QByteArray &pdu, int *index)
{
    const auto put = [&](std::map<int, Stored> &box, int size, int offset) {
        for (int i = 1; i <= size; ++i) {
            if (box.find(i) == box.end()) {
                box[i] = Stored {pdu, 0};
                *index = offset + i;
                return true;
            }
        }
        return false;
    };
    switch (memory) {
    case Memory::Sm:
        return put(m_sm, kSmCapacity, 0);
    case Memory::Me:
        return put(m_me, kMeCapacity, 0);
    case Memory::Mt:
        break;
    }
    return put(m_sm, kSmCapacity, 0) || put(m_me, kMeCapacity, kSmCapacity);
}

std::vector<std::pair<int, SimModem::Stored *>> SimModem::view(Memory m)
{
    std::vector<std::pair<int, Stored *>> out;
    if (m != Memory::Me) {
        for (auto &e : m_sm)
            out.emplace_back(e.first, &e.second);
    }
    if (m != Memory::Sm) {
        const int offset = m == Memory::Mt ? kSmCapacity : 0;
        for (auto &e : m_me)
            out.emplace_back(offset + e.first, &e.second);
    }
    return out;
}

SimModem::Stored *SimModem::storedAt(Memory m, int index)
{
    std::map<int, Stored> &box = m == Memory::Me || (m == Memory::Mt && index > kSmCapacity) ? m_me : m_sm;
    const int own = m == Memory::Mt && index > kSmCapacity ? index - kSmCapacity : index;
    const auto it = box.find(own);
    return it == box.end() ? nullptr : &it->second;
}

bool SimModem::erase(Memory m, int index)
{
    const Stored *s = storedAt(m, index);
    if (!s)
        return false;
    SimDeletion d;
    d.storage = QString::fromLatin1(memoryName(m));
    d.index = index;
    d.stat = s->stat;
    d.pdu = s->pdu;
    d.modem = m_opt.index;
    d.at = m_epochOffset + m_clock();
    if (m_opt.keepRecords)
        m_deletions.append(d);
    writeRecordLine(d.toJsonLine());
    std::map<int, Stored> &box = m == Memory::Me || (m == Memory::Mt && index > kSmCapacity) ? m_me : m_sm;
    box.erase(m == Memory::Mt && index > kSmCapacity ? index - kSmCapacity : index);
    return true;
}

} // namespace sms
