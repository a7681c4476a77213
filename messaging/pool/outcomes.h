// What one send's outcome code means for the number and for the modem that tried it.
#pragma once

#include <QString>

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

// "sent", "number refused", "modem out", "device failure", "in flight".
QString outcomeClassName(OutcomeClass outcome);

// Counts failures of one modem in a row; a confirmed send ends the streak.
class FailureStreak
{
public:
    explicit FailureStreak(int limit = 3);

    // True when the modem must leave the run: at once for ModemOut, and when `limit` device
    // failures or unanswered sends came in a row. A refused number says nothing about the modem.
    bool note(OutcomeClass outcome);
    int length() const { return m_length; }

private:
    int m_limit;
    int m_length = 0;
};

} // namespace pool
