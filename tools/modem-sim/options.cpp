/*
 * Turns the command line into a ModemSimCommandLine and derives from it the settings and the link
 * name of each modem. QCommandLineParser splits the arguments; modemSimOptions() then passes them
 * through a series of readers that write into the same line.modem and report trouble through the
 * same line.error. The first refusal ends the reading and leaves the rest of the line at its
 * defaults, so a caller has to look at error before using anything else. What differs between
 * modems is worked out late, by modemSimOptionsFor(), which counts on the IMSI and the number of
 * modems having been checked against each other here.
 */
#include "tools/modem-sim/options.h"

#include "recipients/durableio.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace {

constexpr qulonglong kLargestImsi = 999999999999999ULL; // 15 digits, TS 23.003 2.2

// The option's whole number within [min, max] into *value when it was given; false with *error set
// when it is not one.
bool readNumber(const QCommandLineParser &parser, const QString &name, int min, int max, int *value,
                QString *error)
{
    // An option that was not given leaves *value alone, so the default already in the caller's
    // struct stands. That is why callers pass the address of the field itself and not of a
    // temporary.
    if (!parser.isSet(name))
        return true;
    // For an option given more than once, value() returns the last one, so a later --count
    // overrides an earlier one.
    const QString text = parser.value(name);
    bool ok = false;
    const int v = text.toInt(&ok);
    // Text that is no number, or one beyond the range of int, clears ok. *value is written only
    // after this test, so a refused option never leaves a half-accepted number behind. In the
    // message the user's text is filled in last, so a % in it is not taken for a placeholder.
    if (!ok || v < min || v > max) {
        *error =
            QStringLiteral("--%1 wants a number from %2 to %3, got %4").arg(name).arg(min).arg(max).arg(text);
        return false;
    }
    *value = v;
    return true;
}

// "delivered", "pending", "failed" or a TP-ST value from 0 to 255 (decimal or 0x..); -1 for anything else.
int reportStatus(const QString &text)
{
    // The words are compared exactly, case included; "Delivered" falls through to the number
    // parser and ends as -1.
    if (text == QLatin1String("delivered"))
        return sms::kSimReportDelivered;
    if (text == QLatin1String("pending"))
        return sms::kSimReportPending;
    if (text == QLatin1String("failed"))
        return sms::kSimReportFailed;
    bool ok = false;
    // Base 0 follows the C convention for prefixes: "0x22" gives 34, "34" gives 34 too, and a
    // leading 0 means octal, so "010" gives 8. "300" parses but exceeds 0xFF and becomes -1, which
    // the caller takes as a refusal.
    const int st = text.toInt(&ok, 0);
    return ok && st >= 0 && st <= 0xFF ? st : -1;
}

// Length and digits are checked here so that the later toULongLong() calls cannot fail: 15 decimal
// digits fit easily in 64 bits. Leading zeros are allowed, and modemSimOptionsFor() keeps them.
bool isImsi(const QString &text)
{
    if (text.size() != 15)
        return false;
    // The explicit range admits ASCII digits only. QChar::isDigit() would also let through the
    // digits of other scripts.
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

// A table of data (each option, its help and its value's name), longer than a function should be.
void addModemSimOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Simulated GSM modems, each on a pseudo-terminal of its own. The first lines of "
                       "standard output are the terminals' paths, one per modem, and nothing follows "
                       "them. Every option applies to each modem."));
    parser.addHelpOption();
    // An entry with a third string takes a value; one without is a plain switch, read with
    // isSet(). The names must match the strings the readers below look up. No default is declared
    // to Qt, so value() is empty for an option not given, and the defaults quoted in the help come
    // from the options structs; change both together. send-ms and delay-ms are two names of one
    // option, so asking for either finds both.
    parser.addOptions({
        {QStringLiteral("record"),
         QStringLiteral(
             "Append one JSON line per message received to FILE, each naming its modem (\"modem\", "
             "from 0) and its time (\"at\", milliseconds since the epoch)."),
         QStringLiteral("FILE")},
        {QStringLiteral("pin"), QStringLiteral("The SIM asks for this PIN."), QStringLiteral("PIN")},
        {QStringLiteral("puk"), QStringLiteral("PUK that unblocks the SIM (default 12345678)."),
         QStringLiteral("PUK")},
        {QStringLiteral("fail"),
         QStringLiteral("Refuse messages to NUMBER with +CMS ERROR: CMS (repeatable)."),
         QStringLiteral("NUMBER:CMS")},
        {QStringLiteral("no-reference"), QStringLiteral("Accept messages with OK but no +CMGS reference.")},
        {QStringList {QStringLiteral("send-ms"), QStringLiteral("delay-ms")},
         QStringLiteral("Answer each message N milliseconds after its text arrived, taking no other "
                        "command meanwhile (default 0)."),
         QStringLiteral("N")},
        {QStringLiteral("silent-after"), QStringLiteral("Stop answering after N messages."),
         QStringLiteral("N")},
        {QStringLiteral("back-after"),
         QStringLiteral("With --silent-after: start afresh SECONDS after falling silent (settings reset, the "
                        "SIM asks for its PIN again)."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("back-on-reset"),
         QStringLiteral(
             "With --silent-after: while silent, hear AT+CFUN=1,1 only, and start afresh after it.")},
        {QStringLiteral("reboot-ms"),
         QStringLiteral("A restart (AT+CFUN=1,1) keeps the modem silent N milliseconds (default 300)."),
         QStringLiteral("N")},
        {QStringLiteral("refuse-full-reset"),
         QStringLiteral("Answer AT+CFUN=1,1 with ERROR; AT+CFUN=0 then AT+CFUN=1 still work.")},
        {QStringLiteral("by-id"),
         QStringLiteral("Keep in DIR a link to each modem's terminal, named as udev names a USB modem under "
                        "/dev/serial/by-id (usb-Brenvik_BMS-1_<IMSI>-if00-port0)."),
         QStringLiteral("DIR")},
        {QStringLiteral("new-port-on-restart"),
         QStringLiteral(
             "A restart serves the modem on a new terminal and leaves the old one dead, as a USB modem "
             "that comes back as another ttyUSB; its --by-id link follows it.")},
        {QStringLiteral("urc"), QStringLiteral("Unsolicited result codes before every answer.")},
        {QStringLiteral("split"), QStringLiteral("Answer in pieces of a few bytes.")},
        {QStringLiteral("bare-prompt"), QStringLiteral("Prompt with '>' only.")},
        {QStringLiteral("imsi"),
         QStringLiteral("IMSI that AT+CIMI answers, 15 digits (default 410010000000001); with --count, "
                        "modem i (from 0) answers IMSI+i."),
         QStringLiteral("IMSI")},
        {QStringLiteral("daily-cap"),
         QStringLiteral("After N accepted messages, refuse every further one with +CMS ERROR: 8 "
                        "(operator determined barring)."),
         QStringLiteral("N")},
        {QStringLiteral("sim-fails-after"),
         QStringLiteral("After N accepted messages the SIM is gone: the next message gets +CMS ERROR: "
                        "310, then AT+CPIN? and AT+CIMI answer +CME ERROR: 10."),
         QStringLiteral("N")},
        {QStringLiteral("count"), QStringLiteral("Serve N independent modems (default 1, at most 64)."),
         QStringLiteral("N")},
        {QStringLiteral("report"),
         QStringLiteral("Status reports on messages to NUMBER say STATUS: delivered (the default for every "
                        "number), pending (0x22, no response, still trying), failed (0x41, incompatible "
                        "destination) or a TP-ST value (repeatable)."),
         QStringLiteral("NUMBER:STATUS")},
        {QStringLiteral("report-delay-ms"),
         QStringLiteral("A status report, for a message that asks for one, comes N milliseconds after the "
                        "message's answer (default 500)."),
         QStringLiteral("N")},
        {QStringLiteral("inbox"),
         QStringLiteral(
             "Messages stored on the SIM from the start: JSON lines or a JSON array of "
             "{\"from\", \"text\", \"coding\", \"parts\", \"ref16\", \"order\", \"scts\", \"modem\"}."),
         QStringLiteral("FILE")},
        {QStringLiteral("reply-after"),
         QStringLiteral("Once the first modem has accepted N messages, a message with TEXT from FROM arrives "
                        "there, announced as AT+CNMI asks (repeatable)."),
         QStringLiteral("N:FROM:TEXT")},
        {QStringLiteral("no-stored-reports"),
         QStringLiteral("Refuse AT+CNMI <ds> 2: status reports are never kept in a memory.")},
        {QStringLiteral("signal"),
         QStringLiteral("The <rssi> AT+CSQ answers: 0 (-113 dBm) to 31 (-51 dBm), 99 unknown (default 20)."),
         QStringLiteral("RSSI")},
        {QStringLiteral("registration"),
         QStringLiteral(
             "The <stat> AT+CREG? answers: 1 registered (the default), 5 roaming, 2 searching, 0 not "
             "registered, 3 denied, 4 unknown. AT+COPS? names the network only while registered."),
         QStringLiteral("STAT")},
        {QStringLiteral("operator"), QStringLiteral("The network AT+COPS? names (default \"Brenvik Net\")."),
         QStringLiteral("NAME")},
        {QStringLiteral("ussd-answer"),
         QStringLiteral(
             "The network's answer to a USSD code (AT+CUSD=1,...) (default \"Your balance is 12.50\")."),
         QStringLiteral("TEXT")},
        {QStringLiteral("ussd-coding"),
         QStringLiteral(
             "How the answer is written: packed (GSM 7-bit septets packed, in hex; the default), "
             "text (as it is) or ucs2 (UCS2 in hex). A text beyond the GSM alphabet goes as ucs2."),
         QStringLiteral("CODING")},
        {QStringLiteral("ussd-delay-ms"),
         QStringLiteral("The answer comes N milliseconds after the OK (default 200)."), QStringLiteral("N")},
        {QStringLiteral("ussd-status"),
         QStringLiteral(
             "The <m> of the answer: 0 done (the default), 1 more asked, 2 ended by the network, 4 not "
             "supported (at once, without a text), 5 network timeout."),
         QStringLiteral("M")},
        {QStringLiteral("ussd-silent"), QStringLiteral("The network never answers a USSD code.")},
        {QStringLiteral("inbox-dir"),
         QStringLiteral("Each *.json file that appears in DIR (or is there at the start), in the format of "
                        "--inbox, is read once: its messages arrive, announced as AT+CNMI asks, and the file "
                        "becomes NAME.json.done, or NAME.json.bad when it is refused. Write it under another "
                        "name and rename it."),
         QStringLiteral("DIR")},
    });
}

namespace {

// --reply-after N:FROM:TEXT, read as an inbox file's message would be, so that it is checked the same way.
bool readReplyAfter(const QString &r, sms::SimModemOptions *o, QString *error)
{
    // Only the first two colons separate, so the text may hold more of them. "3:+47:a:b" has first
    // = 1 and second = 5, which gives after = 3, from "+47" and text "a:b".
    const int first = r.indexOf(QLatin1Char(':'));
    const int second = first < 0 ? -1 : r.indexOf(QLatin1Char(':'), first + 1);
    bool ok = false;
    // ok stays false when there is no colon or nothing before it, so those cases fail the test
    // below together with a count that is not a number.
    const int after = first > 0 ? r.left(first).toInt(&ok) : 0;
    // A missing second colon gives an empty sender and text here instead of a cut at a negative
    // position; the second < 0 test then refuses the option. Modem 0 is the first modem, the one
    // whose accepted messages are counted.
    const QJsonObject message {
        {QStringLiteral("from"), second > first ? r.mid(first + 1, second - first - 1) : QString()},
        {QStringLiteral("text"), second < 0 ? QString() : r.mid(second + 1)},
        {QStringLiteral("modem"), 0}};
    QList<sms::SimIncoming> parsed;
    QString why;
    // The order matters: the cheap checks come before the parsing, and the size is checked before
    // first(), which must not be called on an empty list. An empty sender is refused here whatever
    // the parser makes of it.
    if (!ok || after < 1 || second < 0
        || !sms::parseSimIncoming(QJsonDocument(QJsonArray {message}).toJson(), &parsed, &why)
        || parsed.size() != 1 || parsed.first().from.isEmpty()) {
        *error = QStringLiteral("--reply-after wants N:FROM:TEXT with N from 1, got ") + r;
        return false;
    }
    // Entries are kept in the order of the command line, each with its own count; nothing here
    // sorts or merges them.
    o->repliesAfter.append({after, parsed.first()});
    return true;
}

// How a silent modem comes back, and the links that follow its port; false with line->error set.
bool readComeback(const QCommandLineParser &parser, ModemSimCommandLine *l)
{
    // Both names are references into the caller's object, so what is stored through o ends up in
    // the line that modemSimOptions() returns.
    ModemSimCommandLine &line = *l;
    sms::SimModemOptions &o = line.modem;
    if (parser.isSet(QStringLiteral("back-after"))) {
        bool ok = false;
        const double seconds = parser.value(QStringLiteral("back-after")).toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 86400) {
            line.error = QStringLiteral("--back-after wants a number of seconds from 0 to 86400, got ")
                         + parser.value(QStringLiteral("back-after"));
            return false;
        }
        // Fractions are welcome: 1.5 seconds becomes 1500, and anything below a millisecond is cut
        // off. The upper limit of one day gives 86400000, well within an int. Raising it beyond
        // about 24 days would overflow.
        o.backAfterMs = int(seconds * 1000);
    }
    o.backOnReset = parser.isSet(QStringLiteral("back-on-reset"));
    o.refusesFullReset = parser.isSet(QStringLiteral("refuse-full-reset"));
    if (!readNumber(parser, QStringLiteral("reboot-ms"), 0, 600000, &o.rebootMs, &line.error))
        return false;
    line.newPortOnRestart = parser.isSet(QStringLiteral("new-port-on-restart"));
    if (parser.isSet(QStringLiteral("by-id"))) {
        line.byIdDir = parser.value(QStringLiteral("by-id"));
        // The folder has to exist already; it is not created here. A mistyped path is thus
        // reported while the command line is read.
        if (!QFileInfo(line.byIdDir).isDir()) {
            line.error = durable::describe(QStringLiteral("--by-id"), line.byIdDir,
                                           QStringLiteral("no such folder"));
            return false;
        }
    }
    return true;
}

// --signal, --registration, --operator and the USSD answer.
bool readHealthOptions(const QCommandLineParser &parser, sms::SimModemOptions *o, QString *error)
{
    // The ranges here are only the outer bounds. The values inside them that are not acceptable
    // are picked out by the two checks that follow.
    if (!readNumber(parser, QStringLiteral("signal"), 0, 99, &o->rssi, error)
        || !readNumber(parser, QStringLiteral("registration"), 0, 5, &o->registration, error)
        || !readNumber(parser, QStringLiteral("ussd-delay-ms"), 0, 3600000, &o->ussdDelayMs, error)
        || !readNumber(parser, QStringLiteral("ussd-status"), 0, 5, &o->ussdStatus, error))
        return false;
    // Closes the gap that the range 0 to 99 leaves open: 45 passes readNumber() and is refused
    // here, while 31 and 99 go through.
    if (o->rssi > 31 && o->rssi != 99) {
        *error = QStringLiteral("--signal wants 0 to 31, or 99 for unknown, got %1").arg(o->rssi);
        return false;
    }
    // 3 lies inside the accepted range 0 to 5 and needs a refusal of its own.
    if (o->ussdStatus == 3) {
        *error = QStringLiteral("--ussd-status 3 (another client answered) is no answer a network gives");
        return false;
    }
    if (parser.isSet(QStringLiteral("operator"))) {
        o->operatorName = parser.value(QStringLiteral("operator"));
        // AT answers put names between double quotes and have no plain way to escape one, so a
        // quote inside the name would end it early for the client.
        if (o->operatorName.isEmpty() || o->operatorName.contains(QLatin1Char('"'))) {
            *error = QStringLiteral("--operator wants a name without quotes");
            return false;
        }
    }
    // Has to come before the coding is looked at, because the quote check for plain text examines
    // ussdText as it will be sent, whether given here or left at its default.
    if (parser.isSet(QStringLiteral("ussd-answer")))
        o->ussdText = parser.value(QStringLiteral("ussd-answer"));
    const QString coding = parser.value(QStringLiteral("ussd-coding"));
    // Only plain text has to be free of quotes. The other two codings send the answer as hex
    // digits, so a quote in it cannot disturb the line.
    if (coding == QLatin1String("text")) {
        o->ussdWriting = sms::UssdWriting::PlainText;
        if (o->ussdText.contains(QLatin1Char('"'))) {
            *error = QStringLiteral("--ussd-coding text cannot carry a quote in the answer");
            return false;
        }
    } else if (coding == QLatin1String("ucs2")) {
        // Neither "packed" nor a missing --ussd-coding assigns anything: both keep the default of
        // ussdWriting in SimModemOptions. If that default ever changes, "packed" needs a branch of
        // its own.
        o->ussdWriting = sms::UssdWriting::Ucs2Hex;
    } else if (!coding.isEmpty() && coding != QLatin1String("packed")) {
        *error = QStringLiteral("--ussd-coding wants packed, text or ucs2, got ") + coding;
        return false;
    }
    o->ussdSilent = parser.isSet(QStringLiteral("ussd-silent"));
    return true;
}

// --fail NUMBER:CMS and --report NUMBER:STATUS, each as often as given.
bool readFailuresAndReports(const QCommandLineParser &parser, sms::SimModemOptions *o, QString *error)
{
    // values() returns every occurrence, where value() would give only the last.
    for (const QString &f : parser.values(QStringLiteral("fail"))) {
        // The last colon: the number part never has one, and a bare number has no code.
        const int colon = f.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        // With no colon, or with nothing before it, toInt() is not called and ok stays false, so a
        // single test covers a bad shape and a bad code. "+47:500" has its colon at 3 and gives
        // the number "+47" and the code 500.
        const int cms = colon > 0 ? f.mid(colon + 1).toInt(&ok) : 0;
        if (!ok) {
            *error = QStringLiteral("--fail wants NUMBER:CMS, got ") + f;
            return false;
        }
        o->failures.insert(f.left(colon), cms);
    }
    for (const QString &r : parser.values(QStringLiteral("report"))) {
        const int colon = r.lastIndexOf(QLatin1Char(':'));
        // -1 serves both for a missing number or colon and for a status that reportStatus() does
        // not know. "+47:0x22" stores 34 for "+47".
        const int st = colon > 0 ? reportStatus(r.mid(colon + 1)) : -1;
        if (st < 0) {
            *error = QStringLiteral("--report wants NUMBER:delivered, NUMBER:pending, NUMBER:failed or "
                                    "NUMBER:<TP-ST 0-255>, got ")
                     + r;
            return false;
        }
        o->reportStatus.insert(r.left(colon), st);
    }
    return true;
}

} // namespace

// The parser must have been set up by addModemSimOptions() and have parsed its arguments. Readers
// run in a fixed order, so with several mistakes the error names the first in this order, not the
// first typed. Some steps depend on earlier ones: the IMSI check needs the final count.
ModemSimCommandLine modemSimOptions(const QCommandLineParser &parser)
{
    ModemSimCommandLine line;
    sms::SimModemOptions &o = line.modem;
    o.keepRecords = false; // a long run records to the file only
    // Without the option this is an empty string, as it is for pin below. The PUK is guarded by
    // isSet() instead, since an empty string would overwrite its default.
    o.recordPath = parser.value(QStringLiteral("record"));
    o.pin = parser.value(QStringLiteral("pin"));
    if (parser.isSet(QStringLiteral("puk")))
        o.puk = parser.value(QStringLiteral("puk"));
    if (!readFailuresAndReports(parser, &o, &line.error))
        return line;
    // Each occurrence is checked and appended on its own; the first bad one ends the reading.
    for (const QString &r : parser.values(QStringLiteral("reply-after"))) {
        if (!readReplyAfter(r, &o, &line.error))
            return line;
    }
    o.storesReports = !parser.isSet(QStringLiteral("no-stored-reports"));
    o.noReference = parser.isSet(QStringLiteral("no-reference"));
    constexpr int most = std::numeric_limits<int>::max();
    // An hour per message is far beyond any network; a larger pace is a mistake.
    if (!readNumber(parser, QStringLiteral("send-ms"), 0, 3600000, &o.delayMs, &line.error)
        || !readNumber(parser, QStringLiteral("daily-cap"), 0, most, &o.dailyCap, &line.error)
        || !readNumber(parser, QStringLiteral("sim-fails-after"), 0, most, &o.simFailsAfter, &line.error)
        || !readNumber(parser, QStringLiteral("count"), 1, kModemSimMaxCount, &line.count, &line.error)
        || !readNumber(parser, QStringLiteral("report-delay-ms"), 0, 3600000, &o.reportDelayMs, &line.error))
        return line;
    if (!readHealthOptions(parser, &o, &line.error))
        return line;
    // The file is read and parsed right here, so a bad inbox shows up as an error of the command
    // line, before a caller has any options to start modems with.
    if (parser.isSet(QStringLiteral("inbox"))
        && !readModemSimInbox(parser.value(QStringLiteral("inbox")), &o.inbox, &line.error))
        return line;
    if (parser.isSet(QStringLiteral("inbox-dir"))) {
        const QString dir = parser.value(QStringLiteral("inbox-dir"));
        if (!QFileInfo(dir).isDir()) {
            line.error = durable::describe(QStringLiteral("--inbox-dir"), dir,
                                           QStringLiteral("no such folder"));
            return line;
        }
        // Set only once the folder has been found, so a non-empty inboxDir named an existing
        // folder at the time of the check.
        line.inboxDir = dir;
    }
    o.silentAfter = parser.isSet(QStringLiteral("silent-after"))
                        ? parser.value(QStringLiteral("silent-after")).toInt()
                        : -1;
    if (!readComeback(parser, &line))
        return line;
    o.urc = parser.isSet(QStringLiteral("urc"));
    o.split = parser.isSet(QStringLiteral("split"));
    // The gap between pieces is tied to --split and has no option of its own; without --split it
    // is 0.
    o.splitGapMs = o.split ? 2 : 0;
    o.barePrompt = parser.isSet(QStringLiteral("bare-prompt"));
    if (parser.isSet(QStringLiteral("imsi"))) {
        const QString imsi = parser.value(QStringLiteral("imsi"));
        if (!isImsi(imsi)) {
            line.error = QStringLiteral("--imsi wants 15 digits, got ") + imsi;
            return line;
        }
        // The last modem answers IMSI + count - 1, and that must still have 15 digits. With 64
        // modems the highest accepted start is 999999999999936, since adding 63 gives
        // 999999999999999. One more would reach 16 digits, which the padding in
        // modemSimOptionsFor() does not shorten. count is at least 1 here, so the subtraction
        // cannot go below zero.
        if (imsi.toULongLong() > kLargestImsi - qulonglong(line.count - 1)) {
            line.error = QStringLiteral("--imsi %1 leaves no 15-digit IMSI for each of %2 modems")
                             .arg(imsi)
                             .arg(line.count);
            return line;
        }
        o.imsi = imsi;
    }
    return line;
}

// parse() is used and not process(), because process() prints and exits by itself on an error or
// on --help. A refusal by Qt, such as an unknown option or a missing value, comes back in the same
// error field as the refusals of modemSimOptions().
ModemSimCommandLine parseModemSimArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    addModemSimOptions(parser);
    if (!parser.parse(arguments)) {
        ModemSimCommandLine line;
        line.error = parser.errorText();
        return line;
    }
    return modemSimOptions(parser);
}

// Works on a copy and always counts from the shared IMSI, so calls may come in any order and be
// repeated with the same result. "001010000000007" with index 2 becomes the number 1010000000009,
// padded back to "001010000000009". The other settings, the record path among them, are the same
// for each modem.
sms::SimModemOptions modemSimOptionsFor(const ModemSimCommandLine &line, int index)
{
    sms::SimModemOptions o = line.modem;
    o.index = index;
    // Counted as a number and padded back to 15 digits, so that an IMSI starting with 0 stays whole.
    o.imsi = QStringLiteral("%1").arg(line.modem.imsi.toULongLong() + qulonglong(index), 15, 10,
                                      QLatin1Char('0'));
    return o;
}

// Takes the IMSI from modemSimOptionsFor() so that the link carries the number that modem is
// given. Different indexes give different IMSIs and so different names in one folder. The help of
// --by-id spells out the same pattern; keep the two alike.
QString modemSimLinkName(const ModemSimCommandLine &line, int index)
{
    return QStringLiteral("usb-Brenvik_BMS-1_%1-if00-port0").arg(modemSimOptionsFor(line, index).imsi);
}

bool readModemSimInbox(const QString &path, QList<sms::SimIncoming> *messages, QString *error)
{
    // Stores the reason, if the caller wants it, and returns false, so each check below can end
    // with a single return.
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = durable::describe(QStringLiteral("inbox"), path, reason);
        return false;
    };
    // The kind of file is settled before it is opened, because merely opening a pipe for reading
    // can block until someone writes to it. QFileInfo follows symbolic links: a link to a regular
    // file is accepted, and a dangling one counts as no such file.
    const QFileInfo info(path);
    if (!info.exists())
        return fail(QStringLiteral("no such file"));
    // A pipe or a device would never end, or hand over whatever it holds.
    if (!info.isFile())
        return fail(QStringLiteral("not a regular file"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(f.errorString());
    // Asks for one byte more than allowed, which tells a file of exactly the limit from a larger
    // one: 1048576 bytes pass, and 1048577 are refused. It also bounds the memory used, however
    // large the file is or becomes while being read.
    const QByteArray data = f.read(kModemSimMaxInboxBytes + 1);
    if (data.size() > kModemSimMaxInboxBytes)
        return fail(QStringLiteral("larger than %1 bytes").arg(kModemSimMaxInboxBytes));
    QString why;
    // *messages is handed to the parser only at this point, so the earlier refusals leave the
    // caller's list untouched.
    if (!sms::parseSimIncoming(data, messages, &why))
        return fail(why);
    return true;
}
