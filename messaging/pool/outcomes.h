// What one send's outcome code means for the number and for the modem that tried it.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace pool {

enum class OutcomeClass {
    Sent, // the modem confirmed it
    NumberRefused, // the destination's own fault: the number goes to the failed list, the run goes on
    ModemOut, // this modem cannot send (port, silence, SIM, its subscription or network): it leaves the run
    DeviceFailure, // a failure of this modem that may pass; several in a row take it out
    InFlight, // handed over without an answer: it may have gone out
};

// The class of a code from messaging/smserrors.h.
OutcomeClass classifyOutcome(int code);

// Whether a modem taken out for `code` is worth trying again after a rest and a reset: its port, its
// silence, its SIM or its network may mend; a refused PIN, a blocked SIM, a full disk or failures in a
// row of no known cause do not.
bool mayComeBack(int code);

// "sent", "number refused", "modem out", "device failure", "in flight".
QString outcomeClassName(OutcomeClass outcome);

// Counts failures of one modem in a row; a confirmed send ends the streak. Failures on one number
// count once, and one struck off as the number's own (it failed on another modem too) counts not at
// all, so that a modem leaves only for failures its numbers do not explain.
class FailureStreak
{
public:
    explicit FailureStreak(int limit = 3);

    // True when the modem must leave the run: at once for ModemOut, and when `limit` device
    // failures or unanswered sends came in a row. A refused number says nothing about the modem.
    bool note(OutcomeClass outcome);
    // The same for a failure on `number`; a number already in the streak does not lengthen it.
    bool note(OutcomeClass outcome, const QString &number);
    // The number failed elsewhere too: its failure here was the number's, not this modem's.
    void explain(const QString &number);
    int length() const { return int(m_numbers.size()); }
    bool full() const { return length() >= m_limit; }

private:
    int m_limit;
    QStringList m_numbers; // one entry per failure counted; empty for a failure on no number named
};

// The tries of numbers that failed for reasons that may be either the number's or the device's: a
// number is given up (to the failed record) after `limit` failed tries, and a device that failed it
// is not given it again while another device may try it.
class NumberTries
{
public:
    explicit NumberTries(int limit = 2);

    // One more failed try of `number` on `device`; true when the number has had all its tries.
    bool noteFailure(const QString &number, const QString &device);
    // The devices `number` failed on, in the order they failed it, each once.
    QStringList failedOn(const QString &number) const;
    // Sent, or given up: its tries are over.
    void forget(const QString &number);

private:
    struct Tries
    {
        int count = 0;
        QStringList devices;
    };
    int m_limit;
    QHash<QString, Tries> m_tries;
};

} // namespace pool
