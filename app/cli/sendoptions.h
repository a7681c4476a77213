// The options of `brenvik-sms send`, read from the command line. Files named here
// are not opened yet: that happens when the run is prepared.
#pragma once

#include "messaging/pool/pacing.h"
#include "messaging/run/sendingwindow.h"

#include <QString>
#include <QStringList>

namespace cli {

struct SendOptions
{
    QString device; // "demo" for the in-process demo modem; the first of `devices`
    QStringList devices; // -d given several times: a pool of these
    QString poolFile; // --pool: the pool's modems, speeds, PINs and limits
    bool keepGoing = false; // a refused number or a failing modem does not end the run
    int numberTries = 2; // failed tries (on different modems while there are others) that give a number up
    pool::PaceLimits pace; // each modem's, with -d; none: as fast as it goes
    int dailyCap = 0; // each SIM's, with -d several times; 0: unlimited
    int gatewayPerSecond = 0; // each gateway's, with -d kannel:URL; 0: unlimited
    sendrun::SendingWindow window; // --window, --days, --start-at
    bool waitAtCaps = false; // --wait
    int timeoutMs = 0; // the most to wait for any answer of a device; 0: the driver's own
    qint64 retryAfterMs = -1; // --retry-after; -1: the default
    int retryAttempts = -1; // --retry-attempts; -1: the default
    // SMS gateways: -d kannel:http://HOST:PORT, once for each smsbox; not in `devices`, which holds
    // the modems then.
    QStringList gatewayUrls;
    QString gatewayUser;
    bool askGatewayPassword = false;
    QString sender; // --from
    int gatewayParallel = 8;
    QString gatewayCaFile; // --gateway-ca: PEM certificate authorities trusted besides the system's
    QString reportAddress; // where the gateway's reports come: HOST:PORT (default loopback, any port)
    QString reportUrl; // --report-url: the address the gateway is given for them, when not that one
    int waitReportsMs = 0; // keep the devices open after the last number to collect reports
    int speed = 0; // 0: the device's default
    bool askPin = false;
    QString messageText; // from -m
    QString messageFile; // from -f
    QString listFile; // from -l
    QStringList numbers; // given as arguments
    bool multipart = false;
    bool flash = false;
    bool report = false;
    QString logFile; // the default: sendrun::defaultLogFilePath()
    QString sentFile; // empty: the default (see sentFileGiven)
    bool sentFileGiven = false;
    bool skipSent = false;
    bool demo = false;
    QString dataDir;
    // What each number is sent (textoptions.h).
    char separator = 0; // of a list with columns; 0: its header line's
    QString numberColumn; // empty: the one named number, mobile, phone or msisdn
    int maxParts = 0; // 0: what the message kind allows
    bool skipRefused = false;
    int previewRows = -1; // -1: a run; else the rows to print, and nothing is sent
    QString footer;
};

// Whether a refused number or a failing device leaves the run going on: always with several devices
// (the others take over), with one only when asked.
inline bool goesOnPastErrors(const SendOptions &o)
{
    return !o.poolFile.isEmpty() || o.devices.size() + o.gatewayUrls.size() > 1 || o.keepGoing;
}

struct SendParse
{
    enum class Kind { Run, Help, Error };
    Kind kind = Kind::Error;
    QString text; // help text, or what is wrong
    SendOptions options;
};

// `args` are the words after "send".
SendParse parseSendArguments(const QStringList &args);

QString sendHelpText();

} // namespace cli
