#include "app/cli/sendoptions.h"

#include "app/cli/textoptions.h"
#include "app/cli/timeoptions.h"

#include "messaging/run/sendsettings.h"
#include "messaging/session/devicekinds.h"
#include "recipients/textformat.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <algorithm>

namespace cli {

namespace {

struct SendParser
{
    QCommandLineParser parser;
    QCommandLineOption help {{QStringLiteral("h"), QStringLiteral("help")},
                             QStringLiteral("Show this help and exit.")};
    QCommandLineOption device {
        {QStringLiteral("d"), QStringLiteral("device")},
        QStringLiteral("The device to send through (required unless --pool; \"demo\" is the built-in demo "
                       "modem; kannel:http://HOST:PORT an SMS gateway's smsbox). Given several times, the "
                       "devices form a pool, gateways and modems alike."),
        QStringLiteral("NAME")};
    QCommandLineOption speed {
        {QStringLiteral("s"), QStringLiteral("speed")},
        QStringLiteral("Line speed in bits per second (default: the device's default)."),
        QStringLiteral("N")};
    QCommandLineOption askPin {
        QStringLiteral("ask-pin"),
        QStringLiteral("Ask for the SIM PIN on the terminal, without echo. "
                       "Otherwise the PIN is taken from the environment variable BRENVIK_SMS_PIN, if set.")};
    QCommandLineOption message {{QStringLiteral("m"), QStringLiteral("message")},
                                QStringLiteral("The message text."),
                                QStringLiteral("TEXT")};
    QCommandLineOption messageFile {
        {QStringLiteral("f"), QStringLiteral("message-file")},
        QStringLiteral("Read the message from FILE: its text as it stands, without the line break(s) that "
                       "end the file."),
        QStringLiteral("FILE")};
    QCommandLineOption list {{QStringLiteral("l"), QStringLiteral("list")},
                             QStringLiteral("Read the numbers from FILE, one a line; or a list with columns (a "
                                            "CSV file with a header), whose fields the message names as {field}."),
                             QStringLiteral("FILE")};
    QCommandLineOption multipart {QStringLiteral("multipart"), QStringLiteral("Allow multipart messages.")};
    QCommandLineOption flash {QStringLiteral("flash"), QStringLiteral("Immediate display (flash message).")};
    QCommandLineOption report {QStringLiteral("report"), QStringLiteral("Request a delivery report.")};
    QCommandLineOption log {
        QStringLiteral("log"),
        QStringLiteral("The device log file (default: GsmLog.txt in the user's own data folder). Past 10 MiB "
                       "it becomes FILE.1, replacing an older one, and a new file starts."),
        QStringLiteral("FILE")};
    QCommandLineOption sent {
        QStringLiteral("sent"),
        QStringLiteral("The record of sent numbers (default: Sent.txt in the current folder)."),
        QStringLiteral("FILE")};
    QCommandLineOption skipSent {
        QStringLiteral("skip-sent"),
        QStringLiteral("Resume: skip the numbers already in the sent record and add to it.")};
    QCommandLineOption demo {
        QStringLiteral("demo"),
        QStringLiteral("Send through the demo modem (same as -d demo), with a throwaway sent "
                       "record unless --sent is given.")};
    QCommandLineOption pool {
        QStringLiteral("pool"),
        QStringLiteral("Send through every modem of the pool file FILE at once (see the README: "
                       "modems.ini), within each modem's rate and each SIM's daily cap; a port "
                       "kannel:http://HOST:PORT is an SMS gateway's smsbox beside them."),
        QStringLiteral("FILE")};
    QCommandLineOption keepGoing {
        QStringLiteral("keep-going"),
        QStringLiteral("A number refused for its own sake goes to Failed.txt beside the sent record and "
                       "the run goes on; a failing modem leaves the run and the others go on. Always so "
                       "with a pool.")};
    QCommandLineOption numberTries {
        QStringLiteral("number-tries"),
        QStringLiteral(
            "With a pool or --keep-going: a number that fails K times (on K different modems while "
            "there are others) for a reason that may be its own goes to Failed.txt (default 2)."),
        QStringLiteral("K")};
    QCommandLineOption rate {
        QStringLiteral("rate"),
        QStringLiteral("At most N messages a minute through each modem."),
        QStringLiteral("N/min")};
    QCommandLineOption dailyCap {
        QStringLiteral("daily-cap"),
        QStringLiteral("At most N messages a day through each SIM, "
                       "counted across runs in the data folder."),
        QStringLiteral("N")};
    QCommandLineOption timeout {
        QStringLiteral("timeout"),
        QStringLiteral("The most to wait for any answer of a device, in seconds (default: 10 for a command, "
                       "60 for a message). A modem silent that long is taken for gone."),
        QStringLiteral("SECONDS")};
    QCommandLineOption gatewayUser {QStringLiteral("gateway-user"),
                                    QStringLiteral("The user name at the SMS gateway (with -d kannel:URL, or a pool "
                                                   "file that names one)."),
                                    QStringLiteral("NAME")};
    QCommandLineOption askGatewayPassword {
        QStringLiteral("ask-gateway-password"),
        QStringLiteral("Ask for the gateway's password on the terminal, without echo. Otherwise it is taken "
                       "from the environment variable BRENVIK_SMS_GATEWAY_PASSWORD.")};
    QCommandLineOption sender {QStringLiteral("from"),
                               QStringLiteral("The sender name or number the gateway shows (when it has no "
                                              "sender of its own)."),
                               QStringLiteral("SENDER")};
    QCommandLineOption gatewayParallel {
        QStringLiteral("gateway-parallel"),
        QStringLiteral("Requests to the gateway at once (default 8, at most 64)."),
        QStringLiteral("K")};
    QCommandLineOption gatewayCa {
        QStringLiteral("gateway-ca"),
        QStringLiteral(
            "With an https gateway: trust the certificate authorities of the PEM file FILE besides "
            "the system's (the gateway's certificate is still checked)."),
        QStringLiteral("FILE")};
    QCommandLineOption reportUrl {
        QStringLiteral("report-url"),
        QStringLiteral("With a gateway and --report: the address the gateway is told to report to, "
                       "http://HOST:PORT, when it reaches this machine under another name or through a "
                       "forwarded port (default: the --report-address, or this machine's first network "
                       "address when that listens on every address)."),
        QStringLiteral("URL")};
    QCommandLineOption reportAddress {
        QStringLiteral("report-address"),
        QStringLiteral("With a gateway and --report: where the program takes the gateway's delivery reports "
                       "while it runs (default 127.0.0.1 on a free port; the gateway must reach it)."),
        QStringLiteral("HOST:PORT")};
    QCommandLineOption waitReports {
        QStringLiteral("wait-reports"),
        QStringLiteral("With --report: after the last number, go on collecting delivery reports until every "
                       "message has one or MINUTES have passed."),
        QStringLiteral("MINUTES")};
    QCommandLineOption dataDir {QStringLiteral("data-dir"),
                                QStringLiteral("The folder of the plan and working files."),
                                QStringLiteral("DIR")};

    SendParser()
    {
        parser.setApplicationDescription(QStringLiteral(
            "Sends one message to many numbers, one after the other. For every number handed to "
            "the device a line \"number<TAB>result\" goes to standard output."));
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
        parser.addOptions({help, device, speed, askPin, message, messageFile, list, multipart, flash, report,
                           log, sent, skipSent, demo, pool, keepGoing, numberTries, rate, dailyCap, timeout,
                           gatewayUser, askGatewayPassword, sender, gatewayParallel, reportAddress, waitReports,
                           dataDir, gatewayCa, reportUrl});
        parser.addOptions(timeOptions());
        parser.addOptions(textOptions());
        parser.addPositionalArgument(QStringLiteral("numbers"),
                                     QStringLiteral("Numbers to send to, after those of --list."),
                                     QStringLiteral("[NUMBER...]"));
    }
};

// The options in the result stay at their defaults: what the steps had filled in before the
// mistake is not handed back.
SendParse failure(const QString &what)
{
    SendParse r;
    r.kind = SendParse::Kind::Error;
    r.text = what;
    return r;
}

// An option given twice is almost always a slip; taking the last silently could
// send to the wrong list or through the wrong device.
QString repeatedOption(const QCommandLineParser &p, const QList<QCommandLineOption> &opts)
{
    // names() keeps the order of the declaration, short name first, so last() gives the long one:
    // {"s", "speed"} is told as --speed.
    for (const auto &o : opts) {
        // Qt gathers the values given under any name of an option, so "-s 9600 --speed 9600"
        // counts as two even though they agree. Flags hold no values and may be repeated freely.
        if (p.values(o).size() > 1)
            return QStringLiteral("--%1 was given more than once").arg(o.names().last());
    }
    return {};
}

} // namespace

// Builds a parser of its own, so the text can be had without parsing anything first.
QString sendHelpText()
{
    SendParser sp;
    QString text = sp.parser.helpText();
    // The parser names the program binary; the command is what the user types.
    const int eol = text.indexOf(QLatin1Char('\n'));
    // Only the first line, up to but not including its line break, is swapped; the description and
    // the option list that Qt wrote below it stay as they are.
    text.replace(0, eol, QStringLiteral("Usage: brenvik-sms send [options] [NUMBER...]"));
    text += QStringLiteral("\nExit status: 0 every number sent or skipped; 1 the run stopped at an error, or "
                           "it ended with numbers refused, left in flight or not sent; 2 bad usage or "
                           "input, or another run holds the sent record, the counts or a modem: nothing "
                           "sent; 3 every modem of the pool rests at its daily cap, the rest of "
                           "the list is left; 130 interrupted (Ctrl-C).\n");
    return text;
}

namespace {

// Each step reads one option, or a few that are checked together, into SendOptions; the empty
// string when they are right, else what is wrong.
using Step = QString (*)(const SendParser &sp, SendOptions &o);

// Runs first and without a condition, because later steps depend on it: readPool on poolFile and
// demo, readNumberTries on keepGoing and the number of devices, readGateways on the device list.
QString readDevices(const SendParser &sp, SendOptions &o)
{
    const QCommandLineParser &p = sp.parser;
    o.demo = p.isSet(sp.demo);
    o.devices = p.values(sp.device);
    for (const QString &d : std::as_const(o.devices)) {
        // Names are compared as typed, so only identical spellings count as the same device. Both
        // checks look at the whole list before any gateway is taken out of it.
        if (o.devices.count(d) > 1)
            return QStringLiteral("the device %1 was given more than once").arg(workfiles::quoteEntry(d));
        if (d.trimmed().isEmpty())
            return QStringLiteral("a device name is empty");
    }
    // value(0) gives an empty string for an empty list, so device stays empty until readPool or
    // readDemo fills it, or checkDeviceGiven refuses the run.
    o.device = o.devices.value(0);
    o.poolFile = p.value(sp.pool);
    o.keepGoing = p.isSet(sp.keepGoing);
    return {};
}

// Runs only when --pool was given, so an empty name here means an empty argument such as --pool
// "", not a missing option.
QString readPool(const SendParser &sp, SendOptions &o)
{
    const QCommandLineParser &p = sp.parser;
    if (o.poolFile.isEmpty())
        return QStringLiteral("the pool file name is empty");
    if (p.isSet(sp.device) || o.demo)
        return QStringLiteral("--pool names the modems; it cannot be combined with --device or --demo");
    // These are refused here, before their own steps run, so with a pool even a malformed --rate
    // gets this message.
    if (p.isSet(sp.rate) || p.isSet(sp.dailyCap) || p.isSet(sp.speed))
        return QStringLiteral("with --pool, each modem's speed and limits come from the pool file");
    // Puts the file name where a device name would stand, so that checkDeviceGiven finds something
    // there; poolFile still tells a pool from a device.
    o.device = o.poolFile;
    return {};
}

QString readRate(const SendParser &sp, SendOptions &o)
{
    QString r = sp.parser.value(sp.rate).trimmed();
    if (r.endsWith(QLatin1String("/min")))
        r.chop(4);
    bool ok = false;
    o.pace.perMinute = r.toInt(&ok);
    if (!ok || o.pace.perMinute <= 0)
        return QStringLiteral("the rate %1 is not a number of messages a minute (such as 10/min)")
            .arg(workfiles::quoteEntry(sp.parser.value(sp.rate)));
    return {};
}

// Needs keepGoing and devices from readDevices.
QString readNumberTries(const SendParser &sp, SendOptions &o)
{
    const QCommandLineParser &p = sp.parser;
    bool ok = false;
    o.numberTries = p.value(sp.numberTries).trimmed().toInt(&ok);
    if (!ok || o.numberTries < 1 || o.numberTries > 64)
        return QStringLiteral("--number-tries takes 1 to 64 tries");
    // The gateways are still among the devices at this point, since readGateways comes later in
    // the table. One modem and one gateway therefore count as two and pass without --keep-going.
    if (!o.keepGoing && !p.isSet(sp.pool) && o.devices.size() < 2)
        return QStringLiteral("--number-tries needs a pool or --keep-going: one modem alone stops at "
                              "the first error");
    return {};
}

// Takes fractions: "2.5" becomes 2500 ms. The limit of 3600 s gives 3,600,000 ms, well within an
// int.
QString readTimeout(const SendParser &sp, SendOptions &o)
{
    bool ok = false;
    const double seconds = sp.parser.value(sp.timeout).trimmed().toDouble(&ok);
    if (!ok || seconds <= 0 || seconds > 3600)
        return QStringLiteral("the timeout %1 is not a number of seconds (up to 3600)")
            .arg(workfiles::quoteEntry(sp.parser.value(sp.timeout)));
    // The cast cuts off fractions of a millisecond, so 0.0004 s would become 0, which in timeoutMs
    // means the driver's own limits. The floor of 1 ms keeps a given timeout from turning into no
    // timeout at all.
    o.timeoutMs = qMax(1, int(seconds * 1000));
    return {};
}

// Minutes become milliseconds: 0.5 gives 30,000.
QString readWaitReports(const SendParser &sp, SendOptions &o)
{
    bool ok = false;
    const double minutes = sp.parser.value(sp.waitReports).trimmed().toDouble(&ok);
    // The most is seven days, 10,080 minutes. That is 604,800,000 ms, which still fits the int
    // below; a limit above roughly 35,000 minutes would not.
    if (!ok || minutes <= 0 || minutes > 7 * 24 * 60)
        return QStringLiteral("--wait-reports takes a number of minutes (such as 30 or 0.5)");
    o.waitReportsMs = qMax(1, int(minutes * 60 * 1000));
    // Asks the parser rather than o.report, which is still false here because readFlagsAndRecords
    // fills it in the last step.
    if (!sp.parser.isSet(sp.report))
        return QStringLiteral("--wait-reports needs --report");
    return {};
}

// Only copies the two values, empty when not given. Whether they make sense needs the gateway
// list, so readGatewayOptions decides that after readGateways has run.
QString readReportAddresses(const SendParser &sp, SendOptions &o)
{
    o.reportAddress = sp.parser.value(sp.reportAddress);
    o.reportUrl = sp.parser.value(sp.reportUrl);
    return {};
}

// Zero is refused, as with --rate, because dailyCap 0 stands for no limit.
QString readDailyCap(const SendParser &sp, SendOptions &o)
{
    bool ok = false;
    o.dailyCap = sp.parser.value(sp.dailyCap).trimmed().toInt(&ok);
    if (!ok || o.dailyCap <= 0)
        return QStringLiteral("the daily cap %1 is not a number of messages")
            .arg(workfiles::quoteEntry(sp.parser.value(sp.dailyCap)));
    return {};
}

// A gateway: "kannel:" and the smsbox's address. Several spread one run over their smsboxes, and
// modems may send beside them.
QString readGateways(const SendParser &, SendOptions &o)
{
    // Modems are collected in a list of their own, keeping their order, because the loop reads
    // o.devices and must not change it meanwhile.
    QStringList modems;
    for (const QString &d : std::as_const(o.devices)) {
        const session::NamedDevice named = session::resolveDevice(d);
        if (named.kind == session::DeviceKind::KannelGateway)
            o.gatewayUrls.append(named.target);
        else
            modems.append(d);
    }
    if (!o.gatewayUrls.isEmpty()) {
        if (o.demo || std::any_of(modems.cbegin(), modems.cend(), session::isDemoModem))
            return QStringLiteral("a gateway cannot be combined with the demo modem");
        o.devices = modems;
    }
    return {};
}

// A pool file may name gateways too: their options come with --pool as with -d kannel:URL.
QString readGatewayOptions(const SendParser &sp, SendOptions &o)
{
    const QCommandLineParser &p = sp.parser;
    const bool given = p.isSet(sp.gatewayUser) || p.isSet(sp.askGatewayPassword) || p.isSet(sp.sender)
                       || p.isSet(sp.gatewayParallel) || p.isSet(sp.gatewayCa);
    // Where the gateway's reports come means nothing without a gateway, or without reports.
    const char *reportsAt = p.isSet(sp.reportAddress) ? "--report-address" : p.isSet(sp.reportUrl) ? "--report-url" : nullptr;
    // When both report options are given, only --report-address is named in the message. A pool
    // file is enough to pass, as it may name a gateway itself.
    if (reportsAt && o.gatewayUrls.isEmpty() && o.poolFile.isEmpty())
        return QStringLiteral("%1 is where a gateway's delivery reports come: it needs a gateway device, "
                              "-d kannel:http://HOST:PORT")
            .arg(QLatin1String(reportsAt));
    // Looks at the parser for the same reason as readWaitReports: o.report is not filled yet.
    if (reportsAt && !p.isSet(sp.report))
        return QStringLiteral("%1 is where the delivery reports come: it needs --report").arg(QLatin1String(reportsAt));
    // Past this block there is either a gateway from -d, or a pool file together with at least one
    // gateway option. A plain modem run leaves here with the gateway fields at their defaults.
    if (o.gatewayUrls.isEmpty() && (!given || o.poolFile.isEmpty())) {
        if (given)
            return QStringLiteral("the gateway options need a gateway device: -d kannel:http://HOST:PORT, or a "
                                  "pool file that names one");
        return {};
    }
    // The user name is demanded only for gateways named with -d. With a pool file it may stay
    // empty here.
    if (!o.gatewayUrls.isEmpty() && (!p.isSet(sp.gatewayUser) || p.value(sp.gatewayUser).isEmpty()))
        return QStringLiteral("the gateway needs a user name: --gateway-user NAME");
    o.gatewayUser = p.value(sp.gatewayUser);
    o.askGatewayPassword = p.isSet(sp.askGatewayPassword);
    o.sender = p.value(sp.sender);
    o.gatewayCaFile = p.value(sp.gatewayCa);
    if (p.isSet(sp.gatewayCa) && o.gatewayCaFile.isEmpty())
        return QStringLiteral("the certificate file name is empty");
    // Without the option the initial 8 must stand, so the field is written only when a value was
    // given.
    if (p.isSet(sp.gatewayParallel)) {
        bool ok = false;
        o.gatewayParallel = p.value(sp.gatewayParallel).trimmed().toInt(&ok);
        if (!ok || o.gatewayParallel < 1 || o.gatewayParallel > 64)
            return QStringLiteral("--gateway-parallel takes 1 to 64 requests at once");
    }
    return {};
}

QString readDemo(const SendParser &sp, SendOptions &o)
{
    // "--demo -d demo" says the same thing twice and passes; "--demo -d COM3" is refused. A
    // gateway beside --demo never gets this far, since readGateways has already refused it.
    if (o.devices.size() > 1 || (sp.parser.isSet(sp.device) && o.device != QLatin1String("demo")))
        return QStringLiteral("--demo sends through the demo modem; it cannot be combined with --device %1")
            .arg(o.device);
    o.device = QStringLiteral("demo");
    return {};
}

QString checkDeviceGiven(const SendParser &sp, SendOptions &o)
{
    // A preview sends nothing and needs no device.
    if (sp.parser.isSet(QStringLiteral("preview")))
        return {};
    if (o.device.trimmed().isEmpty())
        return QStringLiteral("no device given: use -d NAME (\"brenvik-sms devices\" lists them) or --demo");
    return {};
}

// Unlike the rate and the daily cap, 0 is accepted: it is the same as leaving the option out and
// means the device's default speed.
QString readSpeed(const SendParser &sp, SendOptions &o)
{
    bool ok = false;
    const QString s = sp.parser.value(sp.speed).trimmed();
    o.speed = s.toInt(&ok);
    if (!ok || o.speed < 0)
        return QStringLiteral("the speed %1 is not a number of bits per second")
            .arg(workfiles::quoteEntry(sp.parser.value(sp.speed)));
    return {};
}

QString readMessage(const SendParser &sp, SendOptions &o)
{
    const QCommandLineParser &p = sp.parser;
    o.askPin = p.isSet(sp.askPin);
    // What counts is whether the option was given, not whether its value is empty: -m "" is a
    // message given, with empty text, and -m "" beside -f is still two messages.
    const bool hasText = p.isSet(sp.message);
    const bool hasFile = p.isSet(sp.messageFile);
    if (hasText && hasFile)
        return QStringLiteral("two messages given: use either -m TEXT or -f FILE, not both");
    if (!hasText && !hasFile)
        return QStringLiteral("no message given: use -m TEXT or -f FILE");
    o.messageText = p.value(sp.message);
    o.messageFile = p.value(sp.messageFile);
    return {};
}

// The message file's empty name is told after the numbers' absence.
QString readNumbers(const SendParser &sp, SendOptions &o)
{
    const QCommandLineParser &p = sp.parser;
    o.listFile = p.value(sp.list);
    o.numbers = p.positionalArguments();
    // A list file and numbers as arguments may be given together; only the lack of both is an
    // error. The list counts by being given, so an empty file name gets the more exact message
    // below.
    if (!p.isSet(sp.list) && o.numbers.isEmpty())
        return QStringLiteral("no numbers given: use -l FILE and/or give numbers as arguments");
    if (p.isSet(sp.list) && o.listFile.isEmpty())
        return QStringLiteral("the list file name is empty");
    if (p.isSet(sp.messageFile) && o.messageFile.isEmpty())
        return QStringLiteral("the message file name is empty");
    return {};
}

QString readFlagsAndRecords(const SendParser &sp, SendOptions &o)
{
    const QCommandLineParser &p = sp.parser;
    o.multipart = p.isSet(sp.multipart);
    o.flash = p.isSet(sp.flash);
    o.report = p.isSet(sp.report);
    // Testing isSet() instead of the value keeps the two cases apart: without --log the default
    // path is used, while --log "" gives an empty name and is refused. The sent file below works
    // the same way.
    o.logFile = p.isSet(sp.log) ? p.value(sp.log) : sendrun::defaultLogFilePath();
    if (o.logFile.isEmpty())
        return QStringLiteral("the log file name is empty");
    // sentFile gets a name either way, so this flag is what still tells a record the user chose
    // from the default Sent.txt.
    o.sentFileGiven = p.isSet(sp.sent);
    o.sentFile = o.sentFileGiven ? p.value(sp.sent) : QStringLiteral("Sent.txt");
    if (o.sentFile.isEmpty())
        return QStringLiteral("the sent file name is empty");
    o.skipSent = p.isSet(sp.skipSent);
    o.dataDir = p.value(sp.dataDir);
    return {};
}

struct ReadingStep
{
    // Points at a field of SendParser, not at an option object, so the constant table can exist
    // before any parser does.
    const QCommandLineOption SendParser::*whenGiven; // null: always
    Step read;
};

// A table of data: the options and how each is read, in the order their checks are made, so that
// the first thing wrong on the command line is the one told. Later steps build on earlier ones
// (the gateways are taken out of the devices before --demo is checked against them).
const ReadingStep readingSteps[] = {
    {nullptr, readDevices},
    {&SendParser::pool, readPool},
    {&SendParser::rate, readRate},
    {&SendParser::numberTries, readNumberTries},
    {&SendParser::timeout, readTimeout},
    {&SendParser::waitReports, readWaitReports},
    {nullptr, readReportAddresses},
    {&SendParser::dailyCap, readDailyCap},
    {nullptr, readGateways},
    {nullptr, readGatewayOptions},
    {nullptr, [](const SendParser &sp, SendOptions &o) { return readTimeOptions(sp.parser, o); }},
    {&SendParser::demo, readDemo},
    {nullptr, checkDeviceGiven},
    {&SendParser::speed, readSpeed},
    {nullptr, readMessage},
    {nullptr, readNumbers},
    {nullptr, readFlagsAndRecords},
    {nullptr, [](const SendParser &sp, SendOptions &o) { return readTextOptions(sp.parser, o); }},
};

} // namespace

// Reports through the returned kind and does not print or exit itself: Run carries the options,
// Help and Error carry a text.
SendParse parseSendArguments(const QStringList &args)
{
    SendParser sp;
    QCommandLineParser &p = sp.parser;
    QStringList full = args;
    // Qt takes the first word for the program's name and skips it. Without this the first real
    // argument would be lost.
    full.prepend(QStringLiteral("brenvik-sms"));
    if (!p.parse(full))
        return failure(p.errorText());

    // Comes after parse(), so an unknown option is told even beside -h, and before the checks, so
    // "send --help" works without device, message or numbers.
    if (p.isSet(sp.help)) {
        SendParse r;
        r.kind = SendParse::Kind::Help;
        r.text = sendHelpText();
        return r;
    }

    // Each option that takes a value and is meant to come once belongs in this list. One left out
    // would pass when repeated, and value() would then return the last one given.
    const QString repeated = repeatedOption(
        p, {sp.speed, sp.message, sp.messageFile, sp.list, sp.log, sp.sent, sp.dataDir, sp.pool,
            sp.numberTries, sp.rate, sp.dailyCap, sp.timeout, sp.gatewayUser, sp.sender, sp.gatewayParallel,
            sp.reportAddress, sp.waitReports, sp.gatewayCa, sp.reportUrl});
    if (!repeated.isEmpty())
        return failure(repeated);

    SendOptions o;
    for (const ReadingStep &step : readingSteps) {
        // A skipped step leaves its fields as they are: without --timeout, timeoutMs stays 0. The
        // expression sp.*step.whenGiven picks the option out of this call's own parser.
        if (step.whenGiven && !p.isSet(sp.*step.whenGiven))
            continue;
        const QString wrong = step.read(sp, o);
        if (!wrong.isEmpty())
            return failure(wrong);
    }

    SendParse r;
    r.kind = SendParse::Kind::Run;
    r.options = o;
    return r;
}

} // namespace cli
