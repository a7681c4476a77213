#include "tools/modem-sim/options.h"

#include <QCommandLineParser>

void addModemSimOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Simulated GSM modem on a pseudo-terminal."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("record"), QStringLiteral("Append one JSON line per message received to FILE."),
         QStringLiteral("FILE")},
        {QStringLiteral("pin"), QStringLiteral("The SIM asks for this PIN."), QStringLiteral("PIN")},
        {QStringLiteral("puk"), QStringLiteral("PUK that unblocks the SIM (default 12345678)."),
         QStringLiteral("PUK")},
        {QStringLiteral("fail"),
         QStringLiteral("Refuse messages to NUMBER with +CMS ERROR: CMS (repeatable)."),
         QStringLiteral("NUMBER:CMS")},
        {QStringLiteral("no-reference"), QStringLiteral("Accept messages with OK but no +CMGS reference.")},
        {QStringLiteral("delay-ms"), QStringLiteral("Delay before answering each message."),
         QStringLiteral("N")},
        {QStringLiteral("silent-after"), QStringLiteral("Stop answering after N messages."),
         QStringLiteral("N")},
        {QStringLiteral("urc"), QStringLiteral("Unsolicited result codes before every answer.")},
        {QStringLiteral("split"), QStringLiteral("Answer in pieces of a few bytes.")},
        {QStringLiteral("bare-prompt"), QStringLiteral("Prompt with '>' only.")},
    });
}

ModemSimCommandLine modemSimOptions(const QCommandLineParser &parser)
{
    ModemSimCommandLine line;
    sms::SimModemOptions &o = line.modem;
    o.keepRecords = false; // a long run records to the file only
    o.recordPath = parser.value(QStringLiteral("record"));
    o.pin = parser.value(QStringLiteral("pin"));
    if (parser.isSet(QStringLiteral("puk")))
        o.puk = parser.value(QStringLiteral("puk"));
    for (const QString &f : parser.values(QStringLiteral("fail"))) {
        // The last colon: the number part never has one, and a bare number has no code.
        const int colon = f.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int cms = colon > 0 ? f.mid(colon + 1).toInt(&ok) : 0;
        if (!ok) {
            line.error = QStringLiteral("--fail wants NUMBER:CMS, got ") + f;
            return line;
        }
        o.failures.insert(f.left(colon), cms);
    }
    o.noReference = parser.isSet(QStringLiteral("no-reference"));
    o.delayMs = parser.value(QStringLiteral("delay-ms")).toInt();
    o.silentAfter = parser.isSet(QStringLiteral("silent-after"))
                        ? parser.value(QStringLiteral("silent-after")).toInt()
                        : -1;
    o.urc = parser.isSet(QStringLiteral("urc"));
    o.split = parser.isSet(QStringLiteral("split"));
    o.splitGapMs = o.split ? 2 : 0;
    o.barePrompt = parser.isSet(QStringLiteral("bare-prompt"));
    return line;
}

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
