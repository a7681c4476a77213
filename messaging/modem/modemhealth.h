// A modem's health as its answers tell it: signal (AT+CSQ), registration (AT+CREG?), network (AT+COPS?),
// and the answer to a balance query (AT+CUSD). Pure bytes-to-struct functions: each takes the whole
// information line ("+CSQ: 20,99") or the text after its prefix; blanks around fields and unquoted strings
// are taken, as sloppy modems send them. A field out of range or unreadable gives false with *error naming
// it ("<rssi>: ...") and leaves the output alone.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace sms {

// AT+CSQ (TS 27.007 8.5): <rssi> 0..31 (99 unknown), <ber> 0..7 (99 unknown).
struct SignalQuality
{
    int rssi = 99;
    int ber = 99;
    bool known() const { return rssi >= 0 && rssi <= 31; }
};
bool parseSignalQuality(const QByteArray &line, SignalQuality *out, QString *error);
// -113 + 2 * rssi dBm (0: -113 or less, 31: -51 or more); 0 when unknown.
int signalDbm(int rssi);
// Bars 0..5 as the view draws them: 0 at -111 dBm or less, then one bar each 10 dB, 5 from -69 dBm;
// -1 when unknown.
int signalBars(int rssi);

// AT+CREG (TS 27.007 7.2). The answer to AT+CREG? is <n>,<stat>[,<lac>,<ci>[,<AcT>]]; the unsolicited
// +CREG is <stat>[,<lac>,<ci>[,<AcT>]].
enum class RegistrationForm {
    Query,
    Unsolicited,
    Either, // told apart by the fields: a quoted second field or an odd count is the unsolicited form
};
struct Registration
{
    int n = -1; // the reporting setting; -1 in the unsolicited form
    int stat = -1; // 0..10, -1 unknown
    int lac = -1; // location (tracking) area code, -1 when not given
    qint64 ci = -1; // cell id, -1 when not given
    int act = -1; // access technology, -1 when not given
    // 1 home, 5 roaming, and the "SMS only" and "CSFB not preferred" forms of both (6, 7, 9, 10).
    bool registered() const
    {
        return stat == 1 || stat == 5 || stat == 6 || stat == 7 || stat == 9 || stat == 10;
    }
};
bool parseRegistration(const QByteArray &line, RegistrationForm form, Registration *out, QString *error);
// "registered (home)", "searching", "denied", ...; "unknown" for -1.
QString registrationText(int stat);

// AT+COPS? (TS 27.007 7.3): <mode>[,<format>,<oper>[,<AcT>]].
struct NetworkOperator
{
    int mode = -1; // 0 automatic, 1 manual, 2 deregistered, 3 format only, 4 manual then automatic
    int format = -1; // 0 long name, 1 short name, 2 numeric (MCC MNC)
    QString name; // empty when not registered
    int act = -1;
};
bool parseOperator(const QByteArray &line, NetworkOperator *out, QString *error);

// +CUSD: <m>[,<str>,<dcs>] (TS 27.007 7.15), <str> decoded as <dcs> says (TS 23.038 5).
struct UssdAnswer
{
    int status =
        -1; // <m>: 0 done, 1 more asked, 2 ended by the network, 3 answered elsewhere, 4 not supported,
    // 5 network timeout
    bool hasText = false;
    QString text;
    int dcs = -1;
    QString language; // ISO 639 code when the scheme gave one ("en")
};
bool parseUssd(const QByteArray &line, UssdAnswer *out, QString *error);
// "done", "more input asked", "ended by the network", "answered by another client", "not supported",
// "network timeout".
QString ussdStatusText(int status);

// TS 23.038 5: the alphabet a CBS data coding scheme announces; reserved codings are the 7-bit default.
enum class UssdAlphabet { Gsm7, EightBit, Ucs2 };
// False (with *error) for compressed text or a user data header, which nothing here reads.
bool ussdAlphabet(int dcs, UssdAlphabet *alphabet, bool *languageFirst, QString *error);
// <str> of a +CUSD answer as text. A 7-bit answer is taken as packed septets in hex when it reads as
// text that way, else as UCS2 or one octet a character in hex, else as the text it is (a modem converts
// it to the character set of AT+CSCS, or not). An 8-bit or UCS2 one is hex, or taken as it is when not.
bool decodeUssdText(const QByteArray &str, int dcs, QString *text, QString *language, QString *error);

// How a simulated modem writes <str>.
enum class UssdWriting { PackedHex, PlainText, Ucs2Hex };
// `text` as <str> with the <dcs> it goes with (15 for 7-bit, 72 for UCS2); false when a character has no
// septet in the default alphabet (PackedHex, PlainText).
bool encodeUssdText(const QString &text, UssdWriting writing, QByteArray *str, int *dcs, QString *error);

// A USSD code the operator set ("*123#", "*100*2#"): only digits, '*', '#' and '+', at most 160, so
// that nothing from a settings file can end the command line it is quoted in.
bool isUssdCode(const QString &code);

// What one reading of a modem gave; a part the modem would not tell stays unknown.
struct ModemHealth
{
    QString device; // the modem's name in the pool
    QString port;
    QDateTime readAt;
    int code = 0; // sms::Success when the modem answered; else why it did not
    QString problem; // the result line when it did not
    SignalQuality signal;
    Registration registration;
    NetworkOperator network;
    QString imsi;
    int sentToday = -1; // messages its SIM sent today (DailyCounts.txt); -1 when not counted
    int dailyCap = 0; // 0: unlimited
    // Messages left today under the cap; -1 when it has none or nothing was counted.
    int capLeft() const { return dailyCap > 0 && sentToday >= 0 ? qMax(0, dailyCap - sentToday) : -1; }
};

// What a reading alone says of the modem: "ready" (registered), "no network", "resting" (its cap is
// reached), "SIM locked" (a PIN or PUK wanted), "no SIM" (gone or failed) or "out" (it did not answer).
QString healthState(const ModemHealth &health);

} // namespace sms
