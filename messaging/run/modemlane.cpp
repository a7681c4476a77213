#include "messaging/run/modemlane.h"

#include "messaging/device/resultline.h"
#include "messaging/device/smsdevice.h"
#include "messaging/modem/smserrors.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>

#include <utility>

namespace sendrun {

ModemLane::ModemLane(const LaneSettings &settings, pool::DailyCounts *counts, QObject *parent)
    : FlightDevice(parent),
      m_settings(settings),
      m_counts(counts),
      m_ownOut(std::make_unique<GsmOut>()),
      m_out(m_ownOut.get()),
      m_in(std::make_unique<GsmIn>())
{
    setUp();
}

ModemLane::ModemLane(const LaneSettings &settings, pool::DailyCounts *counts, GsmOut &borrowed, QObject *parent)
    : FlightDevice(parent),
      m_settings(settings),
      m_counts(counts),
      m_out(&borrowed),
      m_in(std::make_unique<GsmIn>())
{
    setUp();
}

void ModemLane::setUp()
{
    m_started = !(m_settings.identityOptional && m_settings.dailyCap == 0 && !m_settings.pace.any());
    m_sim = pool::simIdentity(QString(), m_settings.port);
    m_out->SetDevice(m_settings.port);
    m_out->SetDeviceSpeed(m_settings.speed);
    m_out->SetLogFile(m_settings.logFile);
    if (m_settings.timeoutMs > 0)
        m_out->setTimeouts(m_settings.timeoutMs, m_settings.timeoutMs, m_settings.timeoutMs);
    // What the modem announces during the run is read between its sends.
    m_out->setReadAnnounced(true);
    connect(m_out, &GsmOut::operationFinished, this, &ModemLane::onFinished);
}

ModemLane::~ModemLane()
{
    if (!m_ownOut) {
        m_out->setReadAnnounced(false);
        m_out->setCommitGate(nullptr);
    }
}

void ModemLane::prepare(const SendSettings &settings)
{
    SmsConstants constants;
    m_out->SetDeliveryReport(settings.options.report == DeliveryReport::Requested ? 1 : 0);
    m_message = settings.text;
    m_out->SetMessageText(settings.text);
    switch (settings.options.kind) {
    case MessageKind::Multipart:
        m_out->SetMessageType(constants.MultipartMessageType());
        break;
    case MessageKind::Flash:
        m_out->SetMessageType(constants.FlashMessageType());
        break;
    case MessageKind::Text:
        m_out->SetMessageType(constants.TextMessageType());
        break;
    }
}

void ModemLane::beginStart(const QString &pin)
{
    m_startFailure.clear();
    if (!pin.isEmpty()) {
        m_phase = Phase::Pin;
        m_out->BeginSubmitPin(pin);
        return;
    }
    m_phase = Phase::Identify;
    m_out->BeginQuerySimIdentity();
}

QString ModemLane::start(const QString &pin)
{
    QEventLoop loop;
    bool done = false;
    const auto connection = connect(this, &ModemLane::started, &loop, [&] {
        done = true;
        loop.quit();
    });
    beginStart(pin);
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect(connection);
    return m_startFailure;
}

void ModemLane::onStartStep(int)
{
    int code = sms::Success;
    const QString line = GetResult(*m_out, *m_in, ResultFrom::Out, ResultOf::Other, &code);
    if (m_phase == Phase::Pin && sms::isSuccess(code)) {
        m_phase = Phase::Identify;
        m_out->BeginQuerySimIdentity();
        return;
    }
    const bool atPin = m_phase == Phase::Pin;
    m_phase = Phase::Idle;
    m_started = true;
    if (!sms::isSuccess(code) && (atPin || !m_settings.identityOptional)) {
        m_startFailure = line;
    } else if (sms::isSuccess(code)) {
        m_sim = pool::simIdentity(m_out->lastSimIdentity(), m_settings.port);
    }
    if (std::exchange(m_sendWhenStarted, false)) {
        beginSend(m_ticket);
        return;
    }
    emit started();
}

qint64 ModemLane::msUntilReady()
{
    if (m_counts && m_settings.dailyCap > 0 && m_counts->count(m_sim) >= m_settings.dailyCap)
        return kResting;
    return 0;
}

QList<qint64> ModemLane::earlierSendAges() const
{
    // An earlier run's sends of this SIM still count against its pace.
    const qint64 memory = m_settings.pace.memoryMs();
    return m_counts && memory > 0 ? m_counts->recentSendAges(m_sim, memory) : QList<qint64>();
}

QDateTime ModemLane::restingUntil() const
{
    return m_counts ? m_counts->nextReset() : QDateTime();
}

void ModemLane::submit(quint64 ticket, const QString &number, const QString &text)
{
    m_ticket = ticket;
    m_out->SetRecipient(number);
    m_out->SetMessageText(text.isEmpty() ? m_message : text);
    if (!m_started) {
        // A lone modem without limits opens with its first message, as it always has: the run is on
        // from the start, and the SIM's identity, for its count, comes just before the message.
        m_sendWhenStarted = true;
        m_phase = Phase::Identify;
        m_out->BeginQuerySimIdentity();
        return;
    }
    beginSend(ticket);
}

void ModemLane::beginSend(quint64 ticket)
{
    m_countError.clear();
    // The attempt, and this SIM's count for the day, go on the disk before the body is committed,
    // cap or no cap: a cap set later must see what went before it. A count that cannot be kept
    // abandons the message, and the run takes this modem out.
    m_out->setCommitGate([this, ticket] {
        if (!openGate(ticket))
            return false;
        return !m_counts || m_counts->add(m_sim, &m_countError);
    });
    m_phase = Phase::Send;
    m_out->BeginSend();
}

void ModemLane::onFinished(int code)
{
    switch (m_phase) {
    case Phase::Pin:
    case Phase::Identify:
        onStartStep(code);
        return;
    case Phase::Send:
        m_phase = Phase::Idle;
        onSent();
        return;
    case Phase::Idle:
        return; // another user of a borrowed device object
    }
}

void ModemLane::onSent()
{
    m_out->setCommitGate(nullptr);
    int code = 0;
    QString line = GetResult(*m_out, *m_in, ResultFrom::Out, ResultOf::Send, &code);
    if (code == sms::AttemptNotRecorded && !m_countError.isEmpty()) {
        code = sms::CountNotRecorded;
        line = formatResult(code, true, 0, smsErrorDescription(code) + QStringLiteral(": ") + m_countError);
    }
    // Taken before the outcome hands this modem its next number, which TakeIncoming would wait for.
    // Replies as well as reports: a stop word takes its number off the rest of the run.
    const QList<sms::Incoming> items = m_out->TakeIncoming();
    const bool mayHaveGoneOut = m_out->lastMayHaveGoneOut();
    const QList<int> references = m_out->lastReferences();
    // The outcome first: a report that came with it finds its message recorded as sent.
    emit finished(m_ticket, code, mayHaveGoneOut, line, references);
    if (!items.isEmpty())
        emit incoming(items);
}

QString laneLogFile(const QString &logFile, const QString &modemName)
{
    const QFileInfo info(logFile);
    QString safe = modemName;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    const QString suffix = info.suffix();
    const QString base = suffix.isEmpty() ? info.fileName() : info.completeBaseName();
    return info.dir().filePath(base + QLatin1Char('-') + safe
                               + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
}

QList<LaneToStart> lanesOfPool(const QList<pool::PoolModem> &modems, const QString &logFile, int timeoutMs)
{
    QList<LaneToStart> lanes;
    for (const pool::PoolModem &m : modems) {
        LaneToStart lane;
        lane.settings = {m.name, m.port, m.speed, laneLogFile(logFile, m.name), m.pace, m.dailyCap, timeoutMs};
        lane.pin = m.pin;
        lanes.append(lane);
    }
    return lanes;
}

std::vector<std::unique_ptr<ModemLane>> startLanes(const QList<LaneToStart> &lanes, pool::DailyCounts *counts,
                                                   const SendSettings &message, QList<LaneLeftOut> *leftOut,
                                                   const std::function<void(ModemLane &)> &made)
{
    std::vector<std::unique_ptr<ModemLane>> opening;
    QEventLoop loop;
    int waiting = 0;
    for (const LaneToStart &l : lanes) {
        auto lane = l.borrowed ? std::make_unique<ModemLane>(l.settings, counts, *l.borrowed)
                               : std::make_unique<ModemLane>(l.settings, counts);
        lane->prepare(message);
        if (made)
            made(*lane);
        QObject::connect(lane.get(), &ModemLane::started, &loop, [&loop, &waiting] {
            if (--waiting == 0)
                loop.quit();
        });
        // Every modem opens at once: a pool of eight waits for its slowest, not for the sum.
        if (l.pin.isEmpty() && lane->startsWithFirstMessage()) {
            opening.push_back(std::move(lane));
            continue;
        }
        ++waiting;
        lane->beginStart(l.pin);
        opening.push_back(std::move(lane));
    }
    if (waiting > 0)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    std::vector<std::unique_ptr<ModemLane>> started;
    for (auto &lane : opening) {
        QObject::disconnect(lane.get(), &ModemLane::started, &loop, nullptr);
        if (!lane->startFailure().isEmpty()) {
            leftOut->append({lane->name(), lane->startFailure()});
            continue;
        }
        started.push_back(std::move(lane));
    }
    return started;
}

} // namespace sendrun
