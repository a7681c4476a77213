// The simulated modem engine driven by hand: bytes in, what is due out, on a clock the test moves.
#pragma once

#include "messaging/sim/simmodem.h"

#include "messaging/modem/atparser.h"
#include "messaging/pdu/smsdeliver.h"
#include "messaging/pdu/smspdu.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

#include <utility>

struct Harness
{
    qint64 now = 0;
    sms::SimModem modem;
    explicit Harness(sms::SimModemOptions o = {}) : modem(std::move(o), [this] { return now; }) {}
    QByteArray say(const QByteArray &bytes)
    {
        modem.feed(bytes);
        return modem.takeDueOutput();
    }
};

// Receiving: what the modem writes, told in words, and conversations of commands and the answers
// they must get.
inline QString summary(const QByteArray &hex)
{
    pdu::StatusReport r;
    if (pdu::decodeStatusReport(hex, &r, nullptr)) {
        return QStringLiteral("[report mr=%1 st=0x%2 to=%3 after=%4s]")
            .arg(r.messageReference)
            .arg(r.status, 2, 16, QLatin1Char('0'))
            .arg(r.recipient)
            .arg(r.serviceCentreTime.secsTo(r.dischargeTime));
    }
    pdu::DeliverMessage d;
    if (pdu::decodeDeliver(hex, &d, nullptr)) {
        const QString part = d.isConcatenated()
                                 ? QStringLiteral(" %1/%2").arg(d.concat.sequence).arg(d.concat.total)
                                 : QString();
        return QStringLiteral("[sms from=%1%2 text=%3]").arg(d.sender, part, d.text);
    }
    return QStringLiteral("[undecodable ") + QString::fromLatin1(hex) + QLatin1Char(']');
}

// What the modem said, one line after the other joined by '|', each PDU decoded into a summary
// ("[report mr=0 st=0x41 to=+923001234567 after=2s]", "[sms from=+923001234567 2/3 text=...]"), and the
// length in the +CDS, +CMT, +CMGR or +CMGL line before it checked against the PDU and shown as '#'.
inline QString canonical(const QByteArray &output)
{
    QStringList out;
    int length = -1;
    for (const QByteArray &raw : output.split('\n')) {
        QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (length >= 0) {
            EXPECT_EQ(pdu::tpduLength(line), length) << line.constData();
            out << summary(line);
            length = -1;
            continue;
        }
        for (const char *prefix : {"+CDS: ", "+CMT: ", "+CMGR: ", "+CMGL: "}) {
            if (line.startsWith(prefix)) {
                const int comma = line.lastIndexOf(',');
                const int start = comma >= 0 ? comma + 1 : int(qstrlen(prefix));
                length = line.mid(start).toInt();
                line = line.left(start) + "#";
            }
        }
        out << QString::fromLatin1(line);
    }
    return out.join(QLatin1Char('|'));
}

inline QByteArray submitPdus(const QString &number, bool statusReport, bool twoParts, QList<int> *lengths)
{
    pdu::SubmitRequest r;
    r.destination = number;
    r.text = twoParts ? QString(200, QLatin1Char('a')) : QStringLiteral("Hi");
    r.kind = twoParts ? pdu::MessageKind::Multipart : pdu::MessageKind::Text;
    r.statusReport = statusReport;
    const pdu::EncodeResult e = pdu::encodeSubmit(r);
    QByteArray all;
    for (const pdu::SubmitPart &part : e.parts) {
        lengths->append(part.tpduLength);
        all += part.hex + '\n';
    }
    return all;
}

struct Step
{
    qint64 at; // the clock before the input
    // A command line, or: "MSG <number>" sends a message that asks for a status report ("PLAIN <number>"
    // one that does not, "LONG <number>" one in two parts that does), the prompt checked on the way;
    // "CMGS <number>" only asks to send it and "BODY <number>" gives its PDU; "RECV <json>" makes
    // messages arrive; "" sends nothing.
    const char *input;
    const char *output; // canonical() of everything due at `at` after the input
};

struct Conversation
{
    const char *name;
    std::function<void(sms::SimModemOptions &)> options; // after reportDelayMs = 2000
    std::vector<Step> steps;
    // The messages the host deleted: "<storage> <index> stat=<stat> <summary>".
    std::vector<const char *> deletions = {};
};

inline void converse(const Conversation &c)
{
    SCOPED_TRACE(c.name);
    sms::SimModemOptions o;
    o.reportDelayMs = 2000;
    c.options(o);
    Harness h(o);
    h.say("ATE0;+CMEE=1\r");
    for (const Step &step : c.steps) {
        const QByteArray input(step.input);
        SCOPED_TRACE(testing::Message() << "at " << step.at << ": " << step.input);
        h.now = step.at;
        const int space = input.indexOf(' ');
        const QByteArray verb = input.left(space);
        const QString argument = QString::fromUtf8(input.mid(space + 1));
        QByteArray answer;
        if (verb == "MSG" || verb == "PLAIN" || verb == "LONG" || verb == "CMGS" || verb == "BODY") {
            QList<int> lengths;
            const QList<QByteArray> pdus =
                submitPdus(argument, verb != "PLAIN", verb == "LONG", &lengths).trimmed().split('\n');
            for (int i = 0; i < pdus.size(); ++i) {
                const QByteArray cmgs = "AT+CMGS=" + QByteArray::number(lengths[i]) + "\r";
                if (verb == "CMGS") {
                    answer += h.say(cmgs);
                } else if (verb == "BODY") {
                    answer += h.say(pdus[i] + "\x1a");
                } else {
                    ASSERT_EQ(h.say(cmgs), QByteArray("\r\n> "));
                    answer += h.say(pdus[i] + "\x1a");
                }
            }
        } else if (verb == "RECV") {
            QList<sms::SimIncoming> messages;
            QString error;
            ASSERT_TRUE(sms::parseSimIncoming(input.mid(space + 1), &messages, &error))
                << error.toStdString();
            for (const sms::SimIncoming &m : messages)
                ASSERT_TRUE(h.modem.receive(m, &error)) << error.toStdString();
            answer = h.modem.takeDueOutput();
        } else {
            answer = h.say(input.isEmpty() ? QByteArray() : input + "\r");
        }
        EXPECT_EQ(canonical(answer).toStdString(), std::string(step.output));
    }
    std::vector<std::string> deleted;
    for (const sms::SimDeletion &d : h.modem.deletions()) {
        deleted.push_back(QStringLiteral("%1 %2 stat=%3 %4")
                              .arg(d.storage)
                              .arg(d.index)
                              .arg(d.stat)
                              .arg(summary(d.pdu))
                              .toStdString());
    }
    EXPECT_EQ(deleted, std::vector<std::string>(c.deletions.begin(), c.deletions.end()));
}

const auto kDefaults = [](sms::SimModemOptions &) {};
