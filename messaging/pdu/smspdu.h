// SMS-SUBMIT encoding and decoding (3GPP TS 23.040, TS 23.038). Pure functions, no I/O.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

namespace pdu {

enum class Coding { Gsm7, Ucs2 };
enum class MessageKind { Text, Flash, Multipart };

enum class EncodeStatus {
    Ok,
    NoRecipient, // empty destination
    InvalidRecipient, // not digits with an optional leading '+', or more than 20 digits
    TextTooLong, // Text kind and the text does not fit one SMS
    TooManyParts, // more than 255 concatenated parts
};

struct SubmitRequest
{
    QString destination; // "+923001234567" (international) or "03001234567" (unknown)
    QString text;
    MessageKind kind = MessageKind::Text;
    bool statusReport = false; // TP-SRR
    quint8 concatReference = 0; // shared by all parts of one concatenated message
    quint8 validityPeriod = 0xA7; // TP-VP, relative format (TS 23.040 9.2.3.12.1): 0xA7 = 24 hours
};

struct SubmitPart
{
    QByteArray hex; // whole PDU in upper-case hex, starting with "00" (use the SIM's SMSC)
    int tpduLength = 0; // octets after the SMSC part: the AT+CMGS length
};

struct EncodeResult
{
    EncodeStatus status = EncodeStatus::Ok;
    Coding coding = Coding::Gsm7;
    QVector<SubmitPart> parts; // one part unless the text was split
};

// How a text travels: the alphabet and how many SMS it takes when split.
struct TextInfo
{
    Coding coding = Coding::Gsm7;
    int units = 0; // septets (GSM, escapes count two) or UTF-16 code units (UCS2)
    int singleCapacity = 0; // 160 or 70
    int parts = 1; // parts when concatenated (1 when it fits a single SMS; 1 for empty text)
};

TextInfo analyseText(const QString &text);
EncodeResult encodeSubmit(const SubmitRequest &request);
bool isValidRecipient(const QString &destination);

// Decoding of an SMS-SUBMIT, for the modem simulator and diagnostics.
struct DecodedSubmit
{
    QString smsc; // empty when the PDU uses the SIM's SMSC
    QString destination; // with '+' when the type of number is international
    int typeOfAddress = 0; // e.g. 0x91, 0x81
    int messageReference = 0;
    bool statusReport = false;
    bool hasUdh = false;
    int dataCoding = 0; // TP-DCS as sent
    Coding coding = Coding::Gsm7;
    int messageClass = -1; // -1: no class, else 0..3
    QString text; // user data without the header
    bool concatenated = false;
    int concatReference = 0;
    int concatTotal = 0;
    int concatPart = 0;
    int protocolId = 0; // TP-PID
    int validityPeriodFormat = 0; // TP-VPF: 0 none, 1 enhanced, 2 relative, 3 absolute
    bool eightBitData = false; // 8-bit data coding: `text` holds the octets as Latin-1
    int tpduLength = 0; // octets after the SMSC part: what AT+CMGS should have been given
};

struct DecodeResult
{
    bool ok = false;
    QString error; // names the field that could not be read
    DecodedSubmit submit;
};

// `hex` is the whole PDU including its SMSC part, as handed to AT+CMGS.
DecodeResult decodeSubmit(const QByteArray &hex);

} // namespace pdu
