// Status reports: how the modem routes and has them acknowledged during a run, and keeping them for a
// later reading once nobody listens for them any more.
#include "messaging/modem/modemdriver.h"

#include "messaging/modem/smserrors.h"

#include <QList>
#include <QSet>

#include <initializer_list>

namespace sms {

namespace {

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

// The values of each parameter a test form gives, "+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)" (TS 27.005
// 3.4.1): one set per parenthesised list, "a-b" standing for the values from a to b.
QList<QSet<int>> parameterRanges(const QByteArray &info)
{
    QList<QSet<int>> ranges;
    QByteArray rest = info.mid(info.indexOf(':') + 1);
    for (int open = rest.indexOf('('); open >= 0; open = rest.indexOf('(')) {
        const int close = rest.indexOf(')', open);
        if (close < 0)
            break;
        QSet<int> values;
        for (const QByteArray &piece : rest.mid(open + 1, close - open - 1).split(',')) {
            const QList<QByteArray> ends = piece.trimmed().split('-');
            bool okLow = false;
            bool okHigh = false;
            const int low = ends.value(0).trimmed().toInt(&okLow);
            const int high = ends.size() == 2 ? ends.value(1).trimmed().toInt(&okHigh) : low;
            // A range is what a modem supports, never thousands of values.
            if (okLow && (ends.size() == 1 || okHigh) && low >= 0 && high >= low && high - low < 64) {
                for (int v = low; v <= high; ++v)
                    values.insert(v);
            }
        }
        ranges.append(values);
        rest = rest.mid(close + 1);
    }
    return ranges;
}

// The first of `preferred` that `allowed` holds; -1 when none.
int firstAllowed(const QSet<int> &allowed, std::initializer_list<int> preferred)
{
    for (const int v : preferred) {
        if (allowed.contains(v))
            return v;
    }
    return -1;
}

} // namespace

int ModemDriver::storeReports()
{
    // TS 27.005 3.4.1: <ds> 2 stores each status report and says where with +CDSI; <mt> 1 does the same
    // for messages. Nothing then depends on the host being there when they come.
    const Answer first = command("AT+CNMI=2,1,0,2,0");
    if (first.code == Success)
        m_routing = Routing::Stored;
    if (first.code == Success || fatal(first.code))
        return first.code;
    // Some modems take only some of the other values: the test form says which.
    const Answer test = command("AT+CNMI=?", "+CNMI:");
    if (fatal(test.code))
        return test.code;
    const QList<QSet<int>> ranges = test.code == Success && !test.info.isEmpty()
                                        ? parameterRanges(test.info.last())
                                        : QList<QSet<int>>();
    const int mode = firstAllowed(ranges.value(0), {2, 1, 3, 0});
    // <mt> 2 and 3 would hand messages over to nobody; 0 still stores them, unannounced.
    const int mt = firstAllowed(ranges.value(1), {1, 0});
    const int bm = firstAllowed(ranges.value(2), {0, 2});
    if (ranges.size() < 4 || !ranges.at(3).contains(2) || mode < 0 || mt < 0 || bm < 0) {
        m_log.note(QStringLiteral("the modem keeps no status reports in its memory"));
        return first.code;
    }
    QByteArray cnmi = "AT+CNMI=" + QByteArray::number(mode) + ',' + QByteArray::number(mt) + ','
                      + QByteArray::number(bm) + ",2";
    if (ranges.size() > 4 && ranges.at(4).contains(0))
        cnmi += ",0";
    const Answer chosen = command(cnmi);
    if (chosen.code == Success)
        m_routing = Routing::Stored;
    return chosen.code == Success || fatal(chosen.code) ? chosen.code : first.code;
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

} // namespace sms
