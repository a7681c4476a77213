#include "app/cli/runhost.h"

#include "app/cli/commands.h"
#include "app/cli/terminal.h"

#include "messaging/device/smsdevice.h"
#include "messaging/run/sendhost.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace cli {

void CommandHost::yieldEvents()
{
    // Queued events (a serial port's, for one) run between numbers.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void CommandHost::deviceOut(const QString &device, const QString &why)
{
    finish();
    m_outLines.insert(device, why);
    printErr(QStringLiteral("brenvik-sms: %1 is taken out of the run: %2\n").arg(device, why));
    deviceState(device, sendrun::DeviceState::Out, why);
}


QString devicesNote(const QMap<QString, sendrun::DeviceState> &states)
{
    QStringList out;
    QStringList back;
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        if (it.value() == sendrun::DeviceState::Out)
            out.append(it.key());
        else if (it.value() == sendrun::DeviceState::ComingBack)
            back.append(it.key());
    }
    QStringList parts;
    if (!out.isEmpty())
        parts.append(QStringLiteral("out: ") + out.join(QStringLiteral(", ")));
    if (!back.isEmpty())
        parts.append(QStringLiteral("coming back: ") + back.join(QStringLiteral(", ")));
    return parts.join(QStringLiteral("; "));
}

void CommandHost::deviceNote(const QString &device, const QString &text)
{
    finish();
    printErr(QStringLiteral("brenvik-sms: note: %1: %2\n").arg(device, text));
}

void CommandHost::deviceState(const QString &device, sendrun::DeviceState state, const QString &text)
{
    m_states.insert(device, state);
    setProgressNote(devicesNote(m_states));
    // Taken out without a comeback, the line of deviceOut said it all.
    if (text.isEmpty() || (state == sendrun::DeviceState::Out && text == m_outLines.value(device)))
        return;
    const char *word = state == sendrun::DeviceState::ComingBack ? "coming back"
                       : state == sendrun::DeviceState::Sending  ? "back"
                       : state == sendrun::DeviceState::Out      ? "out"
                                                                 : nullptr;
    if (!word)
        return;
    finish();
    printErr(QStringLiteral("brenvik-sms: %1 %2: %3\n").arg(device, QLatin1String(word), text));
}

void CommandHost::paused(const QDateTime &, const QString &untilText, sendrun::PauseReason why)
{
    finish();
    printErr(QStringLiteral("brenvik-sms: %1; numbers in flight finish, Ctrl-C stops.\n")
                 .arg(sendrun::pausedStatus(untilText, why)));
}

void CommandHost::resumed()
{
    finish();
    printErr(QStringLiteral("brenvik-sms: sending again.\n"));
}

void CommandHost::setKeeper(sendrun::ReceptionKeeper *keeper, bool reports)
{
    m_keeper = keeper;
    m_reports = reports;
}

void CommandHost::sentWith(const QString &entry, const QString &device, const QList<int> &references)
{
    QString error;
    if (m_keeper && m_reports && !m_keeper->noteSent(entry, device, references, &error))
        printErr(QStringLiteral("brenvik-sms: note: %1\n").arg(error));
}

void CommandHost::incoming(const QString &device, const QList<sms::Incoming> &items)
{
    if (!m_keeper)
        return;
    QStringList said;
    QString error;
    for (const sms::Incoming &in : items) {
        if (!m_keeper->handle(device, in, &said, &error))
            said << QStringLiteral("not recorded: %1").arg(error);
    }
    say(said);
}

bool CommandHost::takeOptOutNews()
{
    return m_keeper && m_keeper->takeOptOutNews();
}

bool CommandHost::optedOut(const QString &entry)
{
    return m_keeper && m_keeper->optOut().contains(entry.trimmed());
}

void CommandHost::skippedOptedOut(const QString &entry)
{
    ++m_optedOut;
    reportSkipped(entry.trimmed(), QStringLiteral("SKIPPED (opted out)"));
}

QString CommandHost::optedOutNote() const
{
    const int n = optedOutDuringRun();
    if (n == 0 || !m_keeper)
        return QString();
    return QStringLiteral("brenvik-sms: %1 %2 opted out during the run (%3) and %4 not sent.\n")
        .arg(n)
        .arg(n == 1 ? QStringLiteral("number") : QStringLiteral("numbers"))
        .arg(QDir::toNativeSeparators(m_keeper->optOut().path()))
        .arg(n == 1 ? QStringLiteral("was") : QStringLiteral("were"));
}

void CommandHost::say(const QStringList &said)
{
    if (said.isEmpty())
        return;
    finish();
    for (const QString &s : said)
        printErr(QStringLiteral("brenvik-sms: %1\n").arg(s));
}

bool openKeeper(std::unique_ptr<sendrun::ReceptionKeeper> *keeper, bool report, const QString &dataDir,
                const QString &sentPath, int *status)
{
    auto opened = std::make_unique<sendrun::ReceptionKeeper>(dataDir, sentPath);
    QString error;
    sendrun::ReceptionKeeper::OpenFailure failure = sendrun::ReceptionKeeper::OpenFailure::None;
    if (opened->open(&error, &failure)) {
        *keeper = std::move(opened);
        return true;
    }
    // A settings file the operator wrote (the stop words, the number plan) names itself, and is
    // refused whether or not reports were asked for: a stop word must never be silently lost.
    if (failure == sendrun::ReceptionKeeper::OpenFailure::Settings) {
        printErr(QStringLiteral("brenvik-sms send: %1\nNothing was sent.\n").arg(error));
        *status = ExitUsage;
        return false;
    }
    if (!report) {
        printErr(QStringLiteral("brenvik-sms: note: replies that come during the run are not read: %1\n")
                     .arg(error));
        return true;
    }
    printErr(QStringLiteral("brenvik-sms send: cannot read the delivery record: %1\nNothing was sent.\n")
                 .arg(error));
    *status = ExitRunStopped;
    return false;
}

bool openHooks(hooks::HookRunner *hooks, const QString &dataDir, const QString &command, int *status)
{
    QString error;
    if (!hooks->load(dataDir, &error)) {
        printErr(QStringLiteral("brenvik-sms %1: %2\nNothing was %3.\n")
                     .arg(command, error,
                          command == QLatin1String("send")     ? QStringLiteral("sent")
                          : command == QLatin1String("optout") ? QStringLiteral("changed")
                                                               : QStringLiteral("read")));
        *status = ExitUsage;
        return false;
    }
    QObject::connect(hooks, &hooks::HookRunner::said, hooks, [](const QString &line) {
        printErr(QStringLiteral("brenvik-sms: hook: %1\n").arg(line));
    });
    return true;
}

void finishHooks(hooks::HookRunner &hooks)
{
    hooks.finish();
    const int failed = hooks.failures();
    if (failed > 0)
        printErr(QStringLiteral("brenvik-sms: note: %1 %2 failed (%3).\n")
                     .arg(failed)
                     .arg(failed == 1 ? QStringLiteral("hook") : QStringLiteral("hooks"))
                     .arg(QDir::toNativeSeparators(hooks.logPath())));
}

void waitForReports(sendrun::ReceptionKeeper *keeper, const QList<GsmOut *> &modems, int waitMs,
                    CommandHost &host)
{
    if (!keeper || waitMs <= 0 || keeper->awaiting() == 0)
        return;
    printErr(QStringLiteral("brenvik-sms: waiting up to %1 min for %2 delivery %3...\n")
                 .arg(waitMs / 60000.0, 0, 'g', 3)
                 .arg(keeper->awaiting())
                 .arg(keeper->awaiting() == 1 ? QStringLiteral("report") : QStringLiteral("reports")));
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = waitMs;
    installInterruptHandler();
    while (keeper->awaiting() > 0 && clock.elapsed() < limit && !interruptRequested().load()) {
        if (modems.isEmpty()) {
            QEventLoop loop;
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
            loop.exec();
            continue;
        }
        for (GsmOut *out : modems) {
            QList<sms::Incoming> items;
            out->Listen(int(qBound<qint64>(qint64(100), limit - clock.elapsed(), qint64(1000))), &items);
            if (!items.isEmpty())
                host.incoming(out->deviceName(), items);
        }
    }
    if (keeper->awaiting() > 0)
        printErr(QStringLiteral("brenvik-sms: %1 %2 no report yet (%3).\n")
                     .arg(keeper->awaiting())
                     .arg(keeper->awaiting() == 1 ? QStringLiteral("message has")
                                                  : QStringLiteral("messages have"))
                     .arg(QDir::toNativeSeparators(keeper->deliveryPath())));
}

QString keepReportsForLater(const QList<GsmOut *> &modems)
{
    QString lines;
    for (const QString &refused : sendrun::keepReportsForLater(modems))
        lines += QStringLiteral("brenvik-sms: note: %1\n").arg(refused);
    return lines;
}

} // namespace cli
