#include "messaging/pool/outcomes.h"

#include "messaging/modem/smserrors.h"

#include <algorithm>

namespace pool {
namespace {

// +CMS ERROR values below 128 are RP-Cause values (TS 24.011 Annex E), 128 to 255 TP-Failure-Cause
// values (TS 23.040 9.2.3.22), 300 and up the ME's own (TS 27.005 3.2.5).
bool numberRefusedCms(int n)
{
    switch (n) {
    case 1: // unassigned (unallocated) number: the destination is in a valid form but not in use
    case 195: // invalid SME address: the destination address itself
    case 196: // destination SME barred: the destination may not receive
        return true;
    default:
        return false;
    }
}

bool modemOutCms(int n)
{
    if (n >= 310 && n <= 318) // (U)SIM not inserted, PIN/PUK needed, failure, busy, wrong
        return true;
    switch (n) {
    case 8: // operator determined barring of our own subscription
    case 28: // unidentified subscriber: our SIM is not registered
    case 30: // unknown subscriber: our SIM is not in the HLR
    case 38: // network out of order
    case 50: // requested facility not subscribed: our SIM has no SMS
    case 330: // SMSC address unknown: nothing from this SIM reaches the service centre
    case 331: // no network service
        return true;
    default:
        return false;
    }
}

bool numberRefusedCme(int n)
{
    // TS 27.007 9.2.1: the dial string is the destination number and nothing else.
    return n == 26 /* dial string too long */ || n == 27 /* invalid characters in dial string */;
}

bool modemOutCme(int n)
{
    // SIM not inserted, PIN/PUK needed, failure, busy, wrong, incorrect password; then no network
    // service, network timeout, emergency calls only (TS 27.007 9.2.1).
    return (n >= 10 && n <= 18) || (n >= 30 && n <= 32);
}

} // namespace

OutcomeClass classifyOutcome(int code)
{
    if (sms::isSuccess(code))
        return OutcomeClass::Sent;
    switch (code) {
    case sms::InvalidRecipient:
    case sms::NoRecipient:
        return OutcomeClass::NumberRefused;
    case sms::PortNotFound:
    case sms::PortBusy:
    case sms::PortNotPermitted:
    case sms::PortOpenFailed:
    case sms::DeviceClosed:
    case sms::WriteFailed:
    case sms::NoDevice:
    case sms::Timeout:
    case sms::NoPrompt:
    case sms::SimPinRequired:
    case sms::SimPukRequired:
    case sms::SimNotReady:
    case sms::PinRefused:
    case sms::InvalidPinFormat: // the pool file's PIN: no retry can make it right
    case sms::NotRegistered:
        return OutcomeClass::ModemOut;
    case sms::CountNotRecorded: // no message may leave this SIM uncounted
        return OutcomeClass::ModemOut;
    case sms::Unconfirmed:
        return OutcomeClass::InFlight;
    default:
        break;
    }
    if (sms::isCmsCode(code)) {
        const int n = code - sms::CmsErrorBase;
        if (numberRefusedCms(n))
            return OutcomeClass::NumberRefused;
        if (modemOutCms(n))
            return OutcomeClass::ModemOut;
    } else if (sms::isCmeCode(code)) {
        const int n = code - sms::CmeErrorBase;
        if (numberRefusedCme(n))
            return OutcomeClass::NumberRefused;
        if (modemOutCme(n))
            return OutcomeClass::ModemOut;
    }
    return OutcomeClass::DeviceFailure;
}

bool mayComeBack(int code)
{
    switch (code) {
    case sms::PinRefused: // another try would spend the SIM's last PIN attempts
    case sms::InvalidPinFormat:
    case sms::SimPukRequired:
    case sms::CountNotRecorded: // the disk's fault, which no reset mends
    case sms::AttemptNotRecorded:
        return false;
    default:
        break;
    }
    if (sms::isCmeCode(code)) {
        const int n = code - sms::CmeErrorBase;
        if (n == 12 || n == 16 || n == 18) // PUK required, incorrect password, PUK2 required
            return false;
    }
    if (sms::isCmsCode(code)) {
        const int n = code - sms::CmsErrorBase;
        if (n == 316 || n == 318) // PUK, PUK2 required
            return false;
    }
    // Failures in a row that may pass on their own say nothing a reset would mend.
    const OutcomeClass kind = classifyOutcome(code);
    return kind == OutcomeClass::ModemOut || kind == OutcomeClass::InFlight;
}

QString outcomeClassName(OutcomeClass outcome)
{
    switch (outcome) {
    case OutcomeClass::Sent:
        return QStringLiteral("sent");
    case OutcomeClass::NumberRefused:
        return QStringLiteral("number refused");
    case OutcomeClass::ModemOut:
        return QStringLiteral("modem out");
    case OutcomeClass::DeviceFailure:
        return QStringLiteral("device failure");
    case OutcomeClass::InFlight:
        return QStringLiteral("in flight");
    }
    return QStringLiteral("unknown");
}

FailureStreak::FailureStreak(int limit) : m_limit(std::max(limit, 1))
{}

bool FailureStreak::note(OutcomeClass outcome)
{
    return note(outcome, QString());
}

bool FailureStreak::note(OutcomeClass outcome, const QString &number)
{
    switch (outcome) {
    case OutcomeClass::Sent:
        m_numbers.clear();
        return false;
    case OutcomeClass::NumberRefused:
        return false;
    case OutcomeClass::ModemOut:
        return true;
    case OutcomeClass::DeviceFailure:
    case OutcomeClass::InFlight: // the modem went quiet after taking the message
        if (number.isEmpty() || !m_numbers.contains(number))
            m_numbers.append(number);
        return full();
    }
    return false;
}

void FailureStreak::explain(const QString &number)
{
    if (!number.isEmpty())
        m_numbers.removeAll(number);
}

NumberTries::NumberTries(int limit) : m_limit(std::max(limit, 1))
{}

bool NumberTries::noteFailure(const QString &number, const QString &device)
{
    Tries &t = m_tries[number];
    ++t.count;
    if (!t.devices.contains(device))
        t.devices.append(device);
    return t.count >= m_limit;
}

QStringList NumberTries::failedOn(const QString &number) const
{
    return m_tries.value(number).devices;
}

void NumberTries::forget(const QString &number)
{
    m_tries.remove(number);
}

} // namespace pool
