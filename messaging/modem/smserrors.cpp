#include "messaging/modem/smserrors.h"

#include <QHash>

namespace sms {
namespace {

struct Entry
{
    int number;
    const char *text;
};

// TS 27.005 3.2.5
const Entry kCms[] = {
    {0, "GSM 04.11 Annex E-2 value"},
    {1, "Unassigned (unallocated) number"},
    {8, "Operator determined barring"},
    {10, "Call barred"},
    {21, "Short message transfer rejected"},
    {27, "Destination out of service"},
    {28, "Unidentified subscriber"},
    {29, "Facility rejected"},
    {30, "Unknown subscriber"},
    {38, "Network out of order"},
    {41, "Temporary failure"},
    {42, "Congestion"},
    {47, "Resources unavailable, unspecified"},
    {50, "Requested facility not subscribed"},
    {69, "Requested facility not implemented"},
    {81, "Invalid short message transfer reference value"},
    {95, "Invalid message, unspecified"},
    {96, "Invalid mandatory information"},
    {97, "Message type non-existent or not implemented"},
    {98, "Message not compatible with short message protocol state"},
    {99, "Information element non-existent or not implemented"},
    {111, "Protocol error, unspecified"},
    {127, "Interworking, unspecified"},
    {128, "Telematic interworking not supported"},
    {129, "Short message Type 0 not supported"},
    {130, "Cannot replace short message"},
    {143, "Unspecified TP-PID error"},
    {144, "Data coding scheme (alphabet) not supported"},
    {145, "Message class not supported"},
    {159, "Unspecified TP-DCS error"},
    {160, "Command cannot be actioned"},
    {161, "Command unsupported"},
    {175, "Unspecified TP-Command error"},
    {176, "TPDU not supported"},
    {192, "SC busy"},
    {193, "No SC subscription"},
    {194, "SC system failure"},
    {195, "Invalid SME address"},
    {196, "Destination SME barred"},
    {197, "SM Rejected-Duplicate SM"},
    {198, "TP-VPF not supported"},
    {199, "TP-VP not supported"},
    {208, "D0 SIM SMS storage full"},
    {209, "No SMS storage capability in SIM"},
    {210, "Error in MS"},
    {211, "Memory Capacity Exceeded"},
    {212, "SIM Application Toolkit Busy"},
    {213, "SIM data download error"},
    {255, "Unspecified error cause"},
    {300, "ME failure"},
    {301, "SMS service of ME reserved"},
    {302, "Operation not allowed"},
    {303, "Operation not supported"},
    {304, "Invalid PDU mode parameter"},
    {305, "Invalid text mode parameter"},
    {310, "(U)SIM not inserted"},
    {311, "(U)SIM PIN required"},
    {312, "PH-(U)SIM PIN required"},
    {313, "(U)SIM failure"},
    {314, "(U)SIM busy"},
    {315, "(U)SIM wrong"},
    {316, "(U)SIM PUK required"},
    {317, "(U)SIM PIN2 required"},
    {318, "(U)SIM PUK2 required"},
    {320, "Memory failure"},
    {321, "Invalid memory index"},
    {322, "Memory full"},
    {330, "SMSC address unknown"},
    {331, "No network service"},
    {332, "Network timeout"},
    {340, "No +CNMA acknowledgement expected"},
    {500, "Unknown error"},
    {512, "User abort"},
    {513, "Unable to store"},
    {514, "Invalid status"},
    {515, "Device busy or invalid character in string"},
    {516, "Invalid length"},
    {517, "Invalid character in PDU"},
    {518, "Invalid parameter"},
    {519, "Invalid length or character"},
    {520, "Invalid character in text"},
    {521, "Timer expired"},
    {522, "Operation temporarily not allowed"},
};

// TS 27.007 9.2
const Entry kCme[] = {
    {0, "Phone failure"},
    {1, "No connection to phone"},
    {2, "Phone-adaptor link reserved"},
    {3, "Operation not allowed"},
    {4, "Operation not supported"},
    {5, "PH-SIM PIN required"},
    {6, "PH-FSIM PIN required"},
    {7, "PH-FSIM PUK required"},
    {10, "SIM not inserted"},
    {11, "SIM PIN required"},
    {12, "SIM PUK required"},
    {13, "SIM failure"},
    {14, "SIM busy"},
    {15, "SIM wrong"},
    {16, "Incorrect password"},
    {17, "SIM PIN2 required"},
    {18, "SIM PUK2 required"},
    {20, "Memory full"},
    {21, "Invalid index"},
    {22, "Not found"},
    {23, "Memory failure"},
    {24, "Text string too long"},
    {25, "Invalid characters in text string"},
    {26, "Dial string too long"},
    {27, "Invalid characters in dial string"},
    {30, "No network service"},
    {31, "Network timeout"},
    {32, "Network not allowed - emergency calls only"},
    {40, "Network personalization PIN required"},
    {41, "Network personalization PUK required"},
    {42, "Network subset personalization PIN required"},
    {43, "Network subset personalization PUK required"},
    {44, "Service provider personalization PIN required"},
    {45, "Service provider personalization PUK required"},
    {46, "Corporate personalization PIN required"},
    {47, "Corporate personalization PUK required"},
    {48, "Hidden key required"},
    {49, "EAP method not supported"},
    {50, "Incorrect parameters"},
    {100, "Unknown"},
    {103, "Illegal MS"},
    {106, "Illegal ME"},
    {107, "GPRS services not allowed"},
    {111, "PLMN not allowed"},
    {112, "Location area not allowed"},
    {113, "Roaming not allowed in this location area"},
    {132, "Service option not supported"},
    {133, "Requested service option not subscribed"},
    {134, "Service option temporarily out of order"},
    {148, "Unspecified GPRS error"},
    {149, "PDP authentication failure"},
    {150, "Invalid mobile class"},
};

template<size_t N>
QString lookup(const Entry (&table)[N], int n)
{
    for (const Entry &e : table)
        if (e.number == n)
            return QString::fromLatin1(e.text);
    return {};
}

template<size_t N>
int reverse(const Entry (&table)[N], const QString &text)
{
    const QString t = text.trimmed();
    for (const Entry &e : table) {
        const QString known = QString::fromLatin1(e.text);
        if (t.compare(known, Qt::CaseInsensitive) == 0)
            return e.number;
        // Many modems write "SIM PIN required" where the standard now says "(U)SIM PIN required".
        if (known.startsWith(QLatin1String("(U)")) && t.compare(known.mid(3), Qt::CaseInsensitive) == 0)
            return e.number;
    }
    return -1;
}

const QHash<int, QString> &ownTexts()
{
    static const QHash<int, QString> texts = {
        {ModemError, QStringLiteral("The device answered ERROR")},
        {Timeout, QStringLiteral("The device did not answer in time")},
        {PortNotFound, QStringLiteral("The port does not exist")},
        {PortBusy, QStringLiteral("The port is in use by another program")},
        {PortNotPermitted, QStringLiteral("Access to the port is not permitted")},
        {PortOpenFailed, QStringLiteral("The port could not be opened")},
        {NoPrompt, QStringLiteral("The device did not ask for the message")},
        {TextTooLong, QStringLiteral("The text is too long for a single message")},
        {NoRecipient, QStringLiteral("No recipient given")},
        {InvalidRecipient, QStringLiteral("The recipient is not a phone number")},
        {PinRefused, QStringLiteral("The SIM refused the PIN")},
        {SimPukRequired, QStringLiteral("The SIM is blocked: PUK required")},
        {NoDevice, QStringLiteral("No device chosen")},
        {UnexpectedAnswer, QStringLiteral("Unexpected answer from the device")},
        {WriteFailed, QStringLiteral("Writing to the device failed")},
        {SimPinRequired, QStringLiteral("SIM PIN required")},
        {SimNotReady, QStringLiteral("The SIM is not ready")},
        {TooManyParts, QStringLiteral("The text needs more than 255 messages")},
        {InvalidMessageType, QStringLiteral("Unknown message type")},
        {InvalidPinFormat, QStringLiteral("The PIN must be 4 to 8 digits")},
        {EncodingFailed, QStringLiteral("The message could not be encoded")},
        {UnknownObjectName, QStringLiteral("Unknown object name")},
        {DeviceClosed, QStringLiteral("The device was disconnected")},
        {Unconfirmed,
         QStringLiteral("The device took the message but did not confirm it; it may have been sent")},
        {AttemptNotRecorded,
         QStringLiteral("The attempt could not be recorded on the disk; the message was not sent")},
        {InvalidStorage, QStringLiteral("Unknown message memory: SM, ME, MT or SR")},
        {CountNotRecorded,
         QStringLiteral("The SIM's daily count could not be recorded on the disk; the message was not sent")},
        {NotRegistered, QStringLiteral("The modem is not registered on a network")},
        {InvalidUssdCode, QStringLiteral("The USSD code may hold only digits, *, # and +")},
        {UssdNotSupported, QStringLiteral("The modem or the network does not support USSD")},
        {UssdNoAnswer, QStringLiteral("No USSD answer came in time")},
        {UssdUnreadable, QStringLiteral("The USSD answer could not be read")},
        {GatewayAuthorisationFailed, QStringLiteral("The SMS gateway refused the user name or password")},
        {GatewayBadRequest, QStringLiteral("The SMS gateway refused the request as incomplete or malformed")},
        {GatewaySendingFailed,
         QStringLiteral("The SMS gateway could not pass the message on; it was not sent")},
        {GatewayNotRoutable, QStringLiteral("The SMS gateway has no route for the message")},
        {GatewayTextTooLong, QStringLiteral("The SMS gateway refused the text as too long")},
        {GatewayHttpStatus, QStringLiteral("The SMS gateway gave an answer that is not a known one")},
        {GatewaySettingsInvalid, QStringLiteral("The SMS gateway settings cannot be used")},
    };
    return texts;
}

} // namespace

QString cmsErrorText(int n)
{
    return lookup(kCms, n);
}
QString cmeErrorText(int n)
{
    return lookup(kCme, n);
}
int cmsErrorNumber(const QString &text)
{
    return reverse(kCms, text);
}
int cmeErrorNumber(const QString &text)
{
    return reverse(kCme, text);
}

} // namespace sms

QString smsErrorDescription(int code)
{
    using namespace sms;
    if (code == Success)
        return QStringLiteral("Success");
    if (code == SuccessNoReference)
        return QStringLiteral("Success, the device gave no message reference");
    const auto &own = ownTexts();
    const auto it = own.constFind(code);
    if (it != own.constEnd())
        return *it;
    if (isCmsCode(code)) {
        const int n = code - CmsErrorBase;
        const QString t = cmsErrorText(n);
        if (!t.isEmpty())
            return QStringLiteral("SMS error %1: %2").arg(n).arg(t);
        if (n >= 1 && n <= 127)
            return QStringLiteral("SMS error %1: network rejected the message").arg(n);
        if (n >= 128 && n <= 255)
            return QStringLiteral("SMS error %1: message centre rejected the message").arg(n);
        return QStringLiteral("SMS error %1").arg(n);
    }
    if (isCmeCode(code)) {
        const int n = code - CmeErrorBase;
        const QString t = cmeErrorText(n);
        if (!t.isEmpty())
            return QStringLiteral("Device error %1: %2").arg(n).arg(t);
        return QStringLiteral("Device error %1").arg(n);
    }
    return QStringLiteral("Unknown error %1").arg(code);
}

namespace sms {
namespace {
int numberOrVerbose(const QByteArray &rest, bool cms)
{
    bool ok = false;
    const int n = rest.trimmed().toInt(&ok);
    if (ok && n >= 0 && n < 1000)
        return n;
    const QString text = QString::fromLatin1(rest);
    return cms ? cmsErrorNumber(text) : cmeErrorNumber(text);
}
} // namespace

int codeForFinalResult(const QByteArray &rawLine)
{
    const QByteArray line = rawLine.trimmed();
    const QByteArray upper = line.toUpper();
    if (upper == "OK" || upper == "0")
        return Success;
    if (upper == "ERROR" || upper == "4")
        return ModemError;
    if (upper.startsWith("+CMS ERROR:")) {
        const int n = numberOrVerbose(line.mid(11), true);
        return n < 0 ? ModemError : cmsCode(n);
    }
    if (upper.startsWith("+CME ERROR:")) {
        const int n = numberOrVerbose(line.mid(11), false);
        if (n == 11)
            return SimPinRequired;
        if (n == 12)
            return SimPukRequired;
        return n < 0 ? ModemError : cmeCode(n);
    }
    if (upper == "COMMAND NOT SUPPORT" || upper == "TOO MANY PARAMETERS")
        return ModemError;
    return UnexpectedAnswer;
}

} // namespace sms
