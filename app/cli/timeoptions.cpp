#include "app/cli/timeoptions.h"

#include "app/cli/sendoptions.h"

#include "messaging/pool/poolconfig.h"
#include "recipients/textformat.h"

#include <QCommandLineParser>

namespace cli {

namespace {

const QString kRateQuarter = QStringLiteral("rate-15min");
const QString kRateHour = QStringLiteral("rate-hour");
const QString kGapMin = QStringLiteral("gap-min");
const QString kGapMax = QStringLiteral("gap-max");
const QString kGatewayRate = QStringLiteral("gateway-rate");
const QString kWindow = QStringLiteral("window");
const QString kDays = QStringLiteral("days");
const QString kStartAt = QStringLiteral("start-at");
const QString kWait = QStringLiteral("wait");
const QString kRetryAfter = QStringLiteral("retry-after");
const QString kRetryAttempts = QStringLiteral("retry-attempts");

QString option(const QString &name)
{
    return QStringLiteral("--") + name;
}

// A whole number of messages above 0, into *value.
QString readLimit(const QCommandLineParser &p, const QString &name, const QString &unit, int *value)
{
    bool ok = false;
    *value = p.value(name).trimmed().toInt(&ok);
    if (!ok || *value <= 0)
        return QStringLiteral("%1 takes a number of messages %2, not %3")
            .arg(option(name), unit, workfiles::quoteEntry(p.value(name)));
    return {};
}

QString readPace(const QCommandLineParser &p, SendOptions &o)
{
    const bool modemPace = p.isSet(kRateQuarter) || p.isSet(kRateHour) || p.isSet(kGapMin)
                           || p.isSet(kGapMax);
    if (modemPace && !o.poolFile.isEmpty())
        return QStringLiteral("with --pool, each modem's speed and limits come from the pool file");
    if (modemPace && !o.gatewayUrls.isEmpty() && o.devices.isEmpty())
        return QStringLiteral("the limits of a modem's pace need a modem: a gateway has --gateway-rate");
    QString wrong;
    if (p.isSet(kRateQuarter))
        wrong = readLimit(p, kRateQuarter, QStringLiteral("in 15 minutes"), &o.pace.per15Minutes);
    if (wrong.isEmpty() && p.isSet(kRateHour))
        wrong = readLimit(p, kRateHour, QStringLiteral("an hour"), &o.pace.perHour);
    for (const auto &[name, target] :
         {std::pair {&kGapMin, &o.pace.gapMinMs}, {&kGapMax, &o.pace.gapMaxMs}}) {
        if (wrong.isEmpty() && p.isSet(*name) && !pool::parseGapSeconds(p.value(*name), target))
            wrong = QStringLiteral("%1 takes a number of seconds from 0 to 86400 (such as 2 or 0.5), not %2")
                        .arg(option(*name), workfiles::quoteEntry(p.value(*name)));
    }
    if (!wrong.isEmpty())
        return wrong;
    // A gap-min alone is a gap of exactly that; a gap-max alone draws from none up to it.
    if (p.isSet(kGapMin) && !p.isSet(kGapMax))
        o.pace.gapMaxMs = o.pace.gapMinMs;
    const QString bad = pool::paceProblem(o.pace, option(kGapMin), option(kGapMax));
    if (!bad.isEmpty())
        return bad;
    if (!p.isSet(kGatewayRate))
        return {};
    if (!o.poolFile.isEmpty())
        return QStringLiteral(
            "with --pool, a gateway's messages a second come from its rate-second in the pool file");
    if (o.gatewayUrls.isEmpty())
        return QStringLiteral("--gateway-rate is a gateway's messages a second: it needs a gateway device, "
                              "-d kannel:http://HOST:PORT");
    return readLimit(p, kGatewayRate, QStringLiteral("a second"), &o.gatewayPerSecond);
}

QString readWindow(const QCommandLineParser &p, SendOptions &o)
{
    QString error;
    if (p.isSet(kWindow)) {
        QList<sendrun::TimeRange> ranges;
        if (!sendrun::SendingWindow::parseRanges(p.value(kWindow), &ranges, &error))
            return option(kWindow) + QStringLiteral(": ") + error;
        o.window.setRanges(ranges);
    }
    if (p.isSet(kDays)) {
        int days = 0;
        if (!sendrun::SendingWindow::parseDays(p.value(kDays), &days, &error))
            return option(kDays) + QStringLiteral(": ") + error;
        o.window.setDays(days);
    }
    if (p.isSet(kStartAt) && !o.window.parseStartAt(p.value(kStartAt), &error))
        return option(kStartAt) + QStringLiteral(": ") + error;
    const QString never = o.window.neverOpens();
    if (!never.isEmpty())
        return QStringLiteral("the sending window never opens: ") + never;
    if (!p.isSet(kWait))
        return {};
    // Only a SIM's daily cap makes every device rest; without one there is nothing to wait for.
    if (o.dailyCap == 0 && o.poolFile.isEmpty())
        return QStringLiteral(
            "--wait waits for the SIMs' daily caps to start again: it needs --daily-cap or a "
            "pool file");
    o.waitAtCaps = true;
    return {};
}

// How a modem taken out comes back: the run's own, for the modems whose pool entry does not say.
QString readRetry(const QCommandLineParser &p, SendOptions &o)
{
    if (!p.isSet(kRetryAfter) && !p.isSet(kRetryAttempts))
        return {};
    if (!goesOnPastErrors(o))
        return QStringLiteral("--%1 needs a pool or --keep-going: one modem alone stops at its first error")
            .arg(p.isSet(kRetryAfter) ? kRetryAfter : kRetryAttempts);
    if (p.isSet(kRetryAfter) && !pool::parseRetryMinutes(p.value(kRetryAfter), &o.retryAfterMs))
        return QStringLiteral(
                   "--retry-after takes a number of minutes from 0 to 1440 (such as 5 or 0.5), not %1")
            .arg(workfiles::quoteEntry(p.value(kRetryAfter)));
    if (p.isSet(kRetryAttempts)) {
        bool ok = false;
        o.retryAttempts = p.value(kRetryAttempts).trimmed().toInt(&ok);
        if (!ok || o.retryAttempts < 0 || o.retryAttempts > 1000)
            return QStringLiteral("--retry-attempts takes 0 to 1000 attempts, not %1")
                .arg(workfiles::quoteEntry(p.value(kRetryAttempts)));
    }
    return {};
}

} // namespace

QList<QCommandLineOption> timeOptions()
{
    return {
        {kRateQuarter, QStringLiteral("At most N messages in any 15 minutes through each modem."),
         QStringLiteral("N")},
        {kRateHour, QStringLiteral("At most N messages in any hour through each modem."),
         QStringLiteral("N")},
        {kGapMin,
         QStringLiteral(
             "Each modem waits at least SECONDS between the starts of two messages; with --gap-max, "
             "a gap drawn at random between the two."),
         QStringLiteral("SECONDS")},
        {kGapMax, QStringLiteral("The longest random gap between two messages of a modem."),
         QStringLiteral("SECONDS")},
        {kGatewayRate, QStringLiteral("At most N messages in any second through each gateway."),
         QStringLiteral("N")},
        {kWindow,
         QStringLiteral(
             "Send only within these hours of local time (a range may cross midnight: 22:00-02:00); "
             "outside them the run pauses and goes on by itself."),
         QStringLiteral("HH:MM-HH:MM[,...]")},
        {kDays, QStringLiteral("Send only on these days (such as Mon-Fri,Sun)."), QStringLiteral("DAYS")},
        {kStartAt, QStringLiteral("Send nothing before this local time."),
         QStringLiteral("YYYY-MM-DD HH:MM")},
        {kWait,
         QStringLiteral("When every modem has reached its daily cap, pause until the first may send again "
                        "instead of ending (status 3).")},
        {kRetryAfter,
         QStringLiteral(
             "With a pool or --keep-going: a modem taken out for its port, its silence, its SIM or "
             "its network is reset and tried again MINUTES later (default 5; a pool file's "
             "retry-after wins)."),
         QStringLiteral("MINUTES")},
        {kRetryAttempts,
         QStringLiteral("A modem taken out is tried again at most N times in a row before it stays out "
                        "(default 3; 0: never; a pool file's retry-attempts wins)."),
         QStringLiteral("N")},
    };
}

QString readTimeOptions(const QCommandLineParser &p, SendOptions &o)
{
    for (const QString &name : {kRateQuarter, kRateHour, kGapMin, kGapMax, kGatewayRate, kWindow, kDays,
                                kStartAt, kRetryAfter, kRetryAttempts}) {
        if (p.values(name).size() > 1)
            return QStringLiteral("--%1 was given more than once").arg(name);
    }
    QString wrong = readPace(p, o);
    if (wrong.isEmpty())
        wrong = readWindow(p, o);
    return wrong.isEmpty() ? readRetry(p, o) : wrong;
}

} // namespace cli
