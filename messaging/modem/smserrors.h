// Outcome codes of the SMS device layer and their descriptions, kept in one table.
#pragma once

#include <QByteArray>
#include <QString>

namespace sms {

// 0 and 23140 are success; everything else is an error.
enum ErrorCode : int {
    Success = 0,
    SuccessNoReference = 23140, // the modem accepted the message with OK but gave no reference

    ModemError = 23101, // bare ERROR
    Timeout = 23102,
    PortNotFound = 23103,
    PortBusy = 23104,
    PortNotPermitted = 23105,
    PortOpenFailed = 23106,
    NoPrompt = 23107,
    TextTooLong = 23108,
    NoRecipient = 23109,
    InvalidRecipient = 23110,
    PinRefused = 23111,
    SimPukRequired = 23112,
    NoDevice = 23113,
    UnexpectedAnswer = 23114,
    WriteFailed = 23115,
    SimPinRequired = 23116,
    SimNotReady = 23117, // any other SIM state (PH-SIM PIN, SIM PIN2, no SIM...)
    TooManyParts = 23118,
    InvalidMessageType = 23119,
    InvalidPinFormat = 23120, // not 4 to 8 digits: never sent to the modem
    EncodingFailed = 23121,
    UnknownObjectName = 23122,
    DeviceClosed = 23123, // the port went away during an operation
    Unconfirmed = 23124, // the message was handed over and no answer came: it may have gone out
    AttemptNotRecorded = 23125, // the attempt could not be made durable, so the message was abandoned
    InvalidStorage = 23126, // a message memory other than SM, ME, MT or SR: never sent to the modem
    CountNotRecorded = 23127, // the SIM's daily count could not be made durable, so the message was abandoned
    NotRegistered = 23128, // after a reset the modem found no network to register on in time

    // A balance query (USSD, TS 27.007 7.15), which never sends a message.
    InvalidUssdCode = 23150, // not a code of digits, '*', '#' and '+': never sent to the modem
    UssdNotSupported = 23151, // +CUSD: 4, or the modem refused AT+CUSD
    UssdNoAnswer = 23152, // no +CUSD answer came in time, or the network timed out (+CUSD: 5)
    UssdUnreadable = 23153, // the +CUSD answer could not be read

    // The SMS gateway (Kannel's sendsms interface): its refusals. Its network failures use the port
    // codes above, Timeout and Unconfirmed, like the modem's.
    GatewayAuthorisationFailed = 23201, // 401/403: user name, password or address not allowed
    GatewayBadRequest = 23202, // 400: a parameter missing or malformed
    GatewaySendingFailed = 23203, // 500/503: the gateway could not hand the message on; it was not sent
    GatewayNotRoutable = 23204, // 403 "Not routable": no route to an SMS centre for it
    GatewayTextTooLong = 23205, // 413/414 or a refusal of the text's length
    GatewayHttpStatus = 23206, // any other HTTP status
    GatewaySettingsInvalid = 23207, // the address, report address or mask cannot be used

    CmsErrorBase = 24000, // +CMS ERROR: n  ->  24000 + n
    CmeErrorBase = 25000, // +CME ERROR: n  ->  25000 + n
};

inline bool isSuccess(int code)
{
    return code == Success || code == SuccessNoReference;
}

inline int cmsCode(int n)
{
    return CmsErrorBase + n;
}
inline int cmeCode(int n)
{
    return CmeErrorBase + n;
}
inline bool isCmsCode(int code)
{
    return code >= CmsErrorBase && code < CmsErrorBase + 1000;
}
inline bool isCmeCode(int code)
{
    return code >= CmeErrorBase && code < CmeErrorBase + 1000;
}

// Standard 3GPP texts (TS 27.005 3.2.5 and TS 27.007 9.2); empty when the number is not a known one.
QString cmsErrorText(int n);
QString cmeErrorText(int n);
// Reverse lookup for verbose error reports (AT+CMEE=2); -1 when unknown. Case-insensitive.
int cmsErrorNumber(const QString &text);
int cmeErrorNumber(const QString &text);

// The code for a final result line from the modem: ERROR, +CMS ERROR: n, +CME ERROR: n (numeric or verbose),
// and the other classic final codes. OK gives Success. Known SIM states reported through +CME ERROR
// (SIM PIN / SIM PUK required) map to the same codes as when AT+CPIN? reports them.
int codeForFinalResult(const QByteArray &line);

} // namespace sms

// A text for any code, including unknown ones ("Unknown error 12345").
QString smsErrorDescription(int code);
