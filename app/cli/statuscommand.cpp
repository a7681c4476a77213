// brenvik-sms status: each modem's health (signal, network, SIM, today's count against its cap) and, with
// --balance, its SIM's balance by USSD, read without sending anything. The modems are asked at once.
#include "app/cli/commandline.h"
#include "app/cli/commands.h"
#include "app/cli/sendsupport.h"
#include "app/cli/terminal.h"

#include "messaging/device/smsdevice.h"
#include "messaging/modem/smserrors.h"
#include "messaging/pool/dailycounts.h"
#include "messaging/pool/poolconfig.h"
#include "messaging/run/modemlane.h"
#include "messaging/run/sendsettings.h"
#include "messaging/session/devicekinds.h"
#include "recipients/runlock.h"
#include "recipients/workingfiles.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <vector>

namespace cli {

using namespace detail;

namespace {

const QString kStatus = QStringLiteral("status");
constexpr int kDefaultUssdWaitSeconds = 30;

struct StatusOptions
{
    QString poolFile;
    QStringList devices;
    int speed = 0;
    int dailyCap = 0;
    bool balance = false;
    QString ussdCode; // for the modems named with -d, and those of the pool without ussd-balance
    int ussdWaitMs = kDefaultUssdWaitSeconds * 1000;
    int timeoutMs = 0;
    bool json = false;
    QString logFile;
    QString dataDir;
};

// One modem asked: its health, then, when asked for, its balance.
struct Asked
{
    pool::PoolModem modem;
    std::unique_ptr<GsmOut> out;
    enum class Stage { Pin, Health, Balance } stage = Stage::Health;
    int pinCode = sms::Success;
    sms::ModemHealth health;
    bool balanceAsked = false;
    int balanceCode = sms::Success;
    sms::UssdAnswer balance;
    bool done = false;
};

QString resultLine(int code)
{
    return QStringLiteral("ERROR %1 : %2").arg(code).arg(smsErrorDescription(code));
}

QJsonValue orNull(bool known, const QJsonValue &v)
{
    return known ? v : QJsonValue(QJsonValue::Null);
}

QJsonObject jsonOf(const Asked &a)
{
    const sms::ModemHealth &h = a.health;
    const bool signal = h.signal.known();
    QJsonObject registration {{QStringLiteral("stat"), orNull(h.registration.stat >= 0, h.registration.stat)},
                              {QStringLiteral("text"), sms::registrationText(h.registration.stat)},
                              {QStringLiteral("registered"), h.registration.registered()}};
    if (h.registration.lac >= 0)
        registration.insert(QStringLiteral("lac"), QString::number(h.registration.lac, 16).toUpper());
    if (h.registration.ci >= 0)
        registration.insert(QStringLiteral("ci"), QString::number(h.registration.ci, 16).toUpper());
    QJsonObject o {
        {QStringLiteral("name"), h.device},
        {QStringLiteral("port"), h.port},
        {QStringLiteral("code"), h.code},
        {QStringLiteral("problem"), orNull(!h.problem.isEmpty(), h.problem)},
        {QStringLiteral("signal"),
         QJsonObject {{QStringLiteral("rssi"), orNull(signal, h.signal.rssi)},
                      {QStringLiteral("dbm"), orNull(signal, sms::signalDbm(h.signal.rssi))},
                      {QStringLiteral("bars"), orNull(signal, sms::signalBars(h.signal.rssi))},
                      {QStringLiteral("ofBars"), 5}}},
        {QStringLiteral("registration"), registration},
        {QStringLiteral("operator"), orNull(!h.network.name.isEmpty(), h.network.name)},
        {QStringLiteral("imsi"), orNull(!h.imsi.isEmpty(), h.imsi)},
        {QStringLiteral("sentToday"), orNull(h.sentToday >= 0, h.sentToday)},
        {QStringLiteral("dailyCap"), orNull(h.dailyCap > 0, h.dailyCap)},
        {QStringLiteral("capLeft"), orNull(h.capLeft() >= 0, h.capLeft())},
        {QStringLiteral("state"), sms::healthState(h)},
    };
    if (a.balanceAsked) {
        const bool answered = sms::isSuccess(a.balanceCode);
        o.insert(QStringLiteral("balance"),
                 QJsonObject {{QStringLiteral("code"), a.balanceCode},
                              {QStringLiteral("ussd"), a.modem.ussdBalance},
                              {QStringLiteral("text"), orNull(answered, a.balance.text)},
                              {QStringLiteral("status"), orNull(a.balance.status >= 0, a.balance.status)},
                              {QStringLiteral("error"), orNull(!answered, resultLine(a.balanceCode))}});
    }
    return o;
}

QString textOf(const Asked &a)
{
    const sms::ModemHealth &h = a.health;
    QString t =
        QStringLiteral("%1 (%2): %3\n").arg(h.device, workfiles::shownText(h.port), sms::healthState(h));
    if (!h.problem.isEmpty())
        t += QStringLiteral("  problem:    %1\n").arg(h.problem);
    t += QStringLiteral("  signal:     %1\n")
             .arg(h.signal.known() ? QStringLiteral("%1 dBm, %2 of 5 bars")
                                         .arg(sms::signalDbm(h.signal.rssi))
                                         .arg(sms::signalBars(h.signal.rssi))
                                   : QStringLiteral("unknown"));
    t += QStringLiteral("  network:    %1%2\n")
             .arg(sms::registrationText(h.registration.stat),
                  h.network.name.isEmpty() ? QString()
                                           : QStringLiteral(", ") + workfiles::shownText(h.network.name));
    t += QStringLiteral("  SIM:        %1\n").arg(h.imsi.isEmpty() ? QStringLiteral("unknown") : h.imsi);
    if (h.sentToday >= 0)
        t += h.dailyCap > 0 ? QStringLiteral("  sent today: %1 of %2 (%3 left)\n")
                                  .arg(h.sentToday)
                                  .arg(h.dailyCap)
                                  .arg(h.capLeft())
                            : QStringLiteral("  sent today: %1 (no cap)\n").arg(h.sentToday);
    if (a.balanceAsked)
        t += QStringLiteral("  balance:    %1\n")
                 .arg(sms::isSuccess(a.balanceCode) ? workfiles::shownText(a.balance.text)
                                                    : resultLine(a.balanceCode));
    return t;
}

// status's options, declared once for the parse and its help.
struct StatusParser
{
    QCommandLineParser p;
    const QCommandLineOption pool {
        QStringLiteral("pool"),
        QStringLiteral("The modems of the pool file FILE (default: modems.ini in the data "
                       "folder, when no -d is given)."),
        QStringLiteral("FILE")};
    const QCommandLineOption device {{QStringLiteral("d"), QStringLiteral("device")},
                                     QStringLiteral("A modem to ask (repeatable), instead of a pool."),
                                     QStringLiteral("NAME")};
    const QCommandLineOption speed {{QStringLiteral("s"), QStringLiteral("speed")},
                                    QStringLiteral("Line speed of the modems named with -d."),
                                    QStringLiteral("N")};
    const QCommandLineOption dailyCap {
        QStringLiteral("daily-cap"),
        QStringLiteral("The daily cap of the modems named with -d, for the cap left."), QStringLiteral("N")};
    const QCommandLineOption json {QStringLiteral("json"),
                                   QStringLiteral("One JSON object on standard output.")};
    const QCommandLineOption balance {
        QStringLiteral("balance"),
        QStringLiteral(
            "Also ask each SIM's balance by the USSD code of its pool entry (ussd-balance), or --ussd.")};
    const QCommandLineOption ussd {
        QStringLiteral("ussd"),
        QStringLiteral("With --balance: the USSD code for modems without one of their "
                       "own (digits, *, # and +, such as *123#)."),
        QStringLiteral("CODE")};
    const QCommandLineOption ussdWait {
        QStringLiteral("ussd-wait"),
        QStringLiteral("With --balance: the most to wait for the network's answer, in "
                       "seconds (default 30)."),
        QStringLiteral("SECONDS")};
    const QCommandLineOption timeout {
        QStringLiteral("timeout"), QStringLiteral("The most to wait for any answer of a modem, in seconds."),
        QStringLiteral("SECONDS")};
    const QCommandLineOption log {
        QStringLiteral("log"),
        QStringLiteral("The modem log; each modem keeps one of its own beside it (default: "
                       "GsmLog.txt in the user's own data folder)."),
        QStringLiteral("FILE")};

    StatusParser()
    {
        p.addOptions(
            {pool, device, speed, dailyCap, json, balance, ussd, ussdWait, timeout, log, dataDirOption()});
        p.setApplicationDescription(QStringLiteral("Tells each modem's signal, network, SIM, messages sent "
                                                   "today and the cap left, without sending. A "
                                                   "SIM that wants its PIN is given its pool entry's pin "
                                                   "(for -d, BRENVIK_SMS_PIN's). Exit status: 0 "
                                                   "every modem answered (and, with --balance, every balance "
                                                   "came); 1 one did not; 2 bad usage, or a "
                                                   "run holds a modem's port."));
    }
};

bool parseStatusArguments(const QStringList &args, StatusOptions *o, int *status)
{
    StatusParser sp;
    QCommandLineParser &p = sp.p;
    if (!parseCommandLine(p, kStatus,
                          QStringLiteral("Usage: brenvik-sms status [--pool FILE | -d DEVICE ...] "
                                         "[--balance] [--json]"),
                          args, status))
        return false;
    const auto seconds = [&](const QCommandLineOption &option, int *ms) {
        bool ok = false;
        const int s = p.value(option).toInt(&ok);
        if (!ok || s < 1 || s > 3600) {
            *status = usageError(kStatus,
                                 QStringLiteral("--%1 takes 1 to 3600 seconds").arg(option.names().last()));
            return false;
        }
        *ms = s * 1000;
        return true;
    };
    o->poolFile = p.value(sp.pool);
    o->devices = p.values(sp.device);
    o->json = p.isSet(sp.json);
    o->balance = p.isSet(sp.balance);
    o->ussdCode = p.value(sp.ussd);
    o->dataDir = p.isSet(QStringLiteral("data-dir")) ? p.value(QStringLiteral("data-dir"))
                                                     : workfiles::dataDirFromArguments({});
    o->logFile = p.isSet(sp.log) ? p.value(sp.log) : sendrun::defaultLogFilePath();
    if (!o->poolFile.isEmpty() && !o->devices.isEmpty()) {
        *status = usageError(kStatus, QStringLiteral("--pool and -d cannot be given together"));
        return false;
    }
    if (!o->ussdCode.isEmpty() && !sms::isUssdCode(o->ussdCode)) {
        *status = usageError(kStatus, QStringLiteral("--ussd takes digits, *, # and + (such as *123#)"));
        return false;
    }
    if ((p.isSet(sp.ussdWait) && !seconds(sp.ussdWait, &o->ussdWaitMs))
        || (p.isSet(sp.timeout) && !seconds(sp.timeout, &o->timeoutMs)))
        return false;
    for (const auto &[option, target] : {std::pair {&sp.speed, &o->speed}, {&sp.dailyCap, &o->dailyCap}}) {
        bool ok = true;
        if (p.isSet(*option) && ((*target = p.value(*option).toInt(&ok)) < 0 || !ok)) {
            *status = usageError(kStatus,
                                 QStringLiteral("--%1 takes a whole number").arg(option->names().last()));
            return false;
        }
    }
    return true;
}

// The modems to ask: the pool file's, or those named; false (said) when there are none or it is faulty.
bool modemsToAsk(StatusOptions &o, QList<pool::PoolModem> *modems, int *status)
{
    if (o.devices.isEmpty()) {
        const QString path = o.poolFile.isEmpty() ? QDir(o.dataDir).filePath(pool::poolFileName())
                                                  : o.poolFile;
        if (o.poolFile.isEmpty() && !QFileInfo::exists(path)) {
            *status = usageError(kStatus,
                                 QStringLiteral("no modem to ask: give -d DEVICE or --pool FILE (%1 does "
                                                "not exist)")
                                     .arg(QDir::toNativeSeparators(path)));
            return false;
        }
        QString error;
        if (!pool::loadPool(path, modems, &error)) {
            *status = usageError(kStatus, error);
            return false;
        }
    }
    for (const QString &d : std::as_const(o.devices)) {
        pool::PoolModem m;
        m.name = QFileInfo(d).fileName();
        m.port = d;
        m.speed = o.speed;
        m.dailyCap = o.dailyCap;
        // As send takes it for the modems named: never an option's value, which anyone may read.
        m.pin = qEnvironmentVariable("BRENVIK_SMS_PIN");
        modems->append(m);
    }
    // A gateway has no signal nor SIM: it is left out.
    for (qsizetype i = modems->size() - 1; i >= 0; --i) {
        if (session::resolveDevice(modems->at(i).port).kind == session::DeviceKind::KannelGateway)
            modems->removeAt(i);
    }
    if (o.balance) {
        for (pool::PoolModem &m : *modems) {
            if (m.ussdBalance.isEmpty())
                m.ussdBalance = o.ussdCode;
        }
    }
    if (modems->isEmpty()) {
        *status = usageError(kStatus, QStringLiteral("no modem to ask in the pool file"));
        return false;
    }
    return true;
}

// Every modem asked at once, each on its own thread; returns when each has answered or given up.
// Every modem asked at once, each on its own thread: its PIN first when it has one (a SIM that wants it
// tells nothing else), its health, then its balance; returns when each has answered or given up.
void askAll(std::vector<std::unique_ptr<Asked>> &asked, const StatusOptions &o)
{
    QEventLoop loop;
    int waiting = int(asked.size());
    for (auto &a : asked) {
        Asked *one = a.get();
        GsmOut *out = one->out.get();
        QObject::connect(out, &GsmOut::operationFinished, &loop, [&loop, &waiting, one, out, &o](int code) {
            switch (one->stage) {
            case Asked::Stage::Pin:
                // A PIN refused leaves the SIM locked; the signal and the network are still read.
                one->pinCode = code;
                one->stage = Asked::Stage::Health;
                out->BeginReadHealth();
                return;
            case Asked::Stage::Health:
                one->health = out->lastHealth();
                one->health.code = sms::isSuccess(one->pinCode) ? code : one->pinCode;
                if (o.balance && !one->modem.ussdBalance.isEmpty() && sms::isSuccess(one->health.code)) {
                    one->stage = Asked::Stage::Balance;
                    one->balanceAsked = true;
                    out->BeginQueryUssd(one->modem.ussdBalance, o.ussdWaitMs);
                    return;
                }
                break;
            case Asked::Stage::Balance:
                one->balanceCode = code;
                one->balance = out->lastUssd();
                break;
            }
            one->done = true;
            if (--waiting == 0)
                loop.quit();
        });
        if (one->modem.pin.isEmpty()) {
            out->BeginReadHealth();
        } else {
            one->stage = Asked::Stage::Pin;
            out->BeginSubmitPin(one->modem.pin);
        }
    }
    if (waiting > 0)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    for (auto &a : asked)
        a->modem.pin.fill(QLatin1Char('\0'));
}

} // namespace

int runStatusCommand(const QStringList &args)
{
    StatusOptions o;
    int status = ExitOk;
    if (!parseStatusArguments(args, &o, &status))
        return status;
    QList<pool::PoolModem> modems;
    if (!modemsToAsk(o, &modems, &status))
        return status;
    // A run sending through a modem keeps its port: a question in the middle of its conversation would
    // spoil a message. Its own window or progress line tells its state.
    ledger::RunLocks locks;
    for (const pool::PoolModem &m : std::as_const(modems)) {
        QString error;
        if (session::resolveDevice(m.port).kind != session::DeviceKind::DemoModem
            && !locks.lockPort(m.port, &error)) {
            printErr(QStringLiteral("brenvik-sms status: %1\n").arg(error));
            return ExitUsage;
        }
    }
    pool::DailyCounts counts(QDir(o.dataDir).filePath(pool::dailyCountsFileName()));
    QString countsError;
    const bool counted = counts.load(&countsError);
    if (!counted)
        printErr(QStringLiteral("brenvik-sms status: note: messages sent today are not known: %1\n")
                     .arg(countsError));

    std::vector<std::unique_ptr<Asked>> asked;
    for (const pool::PoolModem &m : std::as_const(modems)) {
        auto a = std::make_unique<Asked>();
        a->modem = m;
        a->out = std::make_unique<GsmOut>();
        a->out->SetDevice(m.port);
        a->out->SetDeviceSpeed(m.speed);
        a->out->SetLogFile(modems.size() > 1 || o.devices.isEmpty() ? sendrun::laneLogFile(o.logFile, m.name)
                                                                    : o.logFile);
        if (o.timeoutMs > 0)
            a->out->setTimeouts(o.timeoutMs, o.timeoutMs, o.timeoutMs);
        asked.push_back(std::move(a));
    }
    askAll(asked, o);
    for (pool::PoolModem &m : modems)
        m.pin.fill(QLatin1Char('\0'));

    QJsonArray list;
    QString text;
    bool allAnswered = true;
    for (auto &a : asked) {
        sms::ModemHealth &h = a->health;
        h.device = a->modem.name;
        h.port = a->modem.port;
        h.dailyCap = a->modem.dailyCap;
        if (counted)
            h.sentToday = counts.count(pool::simIdentity(h.imsi, h.port));
        if (!sms::isSuccess(h.code))
            h.problem = resultLine(h.code);
        allAnswered = allAnswered && sms::isSuccess(h.code)
                      && (!a->balanceAsked || sms::isSuccess(a->balanceCode))
                      && (!o.balance || !a->modem.ussdBalance.isEmpty());
        if (o.balance && a->modem.ussdBalance.isEmpty() && sms::isSuccess(h.code))
            printErr(QStringLiteral(
                         "brenvik-sms status: %1 has no ussd-balance in its pool entry; give --ussd CODE\n")
                         .arg(h.device));
        list.append(jsonOf(*a));
        text += textOf(*a);
    }
    if (o.json)
        printOut(QString::fromUtf8(
            QJsonDocument(QJsonObject {{QStringLiteral("modems"), list}}).toJson(QJsonDocument::Indented)));
    else
        printOut(text);
    return allAnswered ? ExitOk : ExitRunStopped;
}

} // namespace cli
