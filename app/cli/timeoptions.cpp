#include "app/cli/timeoptions.h"

#include "app/cli/sendoptions.h"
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
    };
}

QString readTimeOptions(const QCommandLineParser &p, SendOptions &o)
{
    for (const QString &name :
         {kRateQuarter, kRateHour, kGapMin, kGapMax, kGatewayRate, kWindow, kDays, kStartAt}) {
        if (p.values(name).size() > 1)
            return QStringLiteral("--%1 was given more than once").arg(name);
    }
    const QString wrong = readPace(p, o);
    return wrong.isEmpty() ? readWindow(p, o) : wrong;
}

} // namespace cli
