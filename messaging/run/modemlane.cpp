#include "messaging/run/modemlane.h"

#include "recipients/textformat.h"

#include "messaging/device/resultline.h"
#include "messaging/device/smsdevice.h"
#include "messaging/modem/smserrors.h"
#include "messaging/modem/stablenames.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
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

ModemLane::ModemLane(const LaneSettings &settings, pool::DailyCounts *counts, GsmOut &borrowed,
                     QObject *parent)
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
    if (m_settings.timeoutMs > 0) {
        m_out->setTimeouts(m_settings.timeoutMs, m_settings.timeoutMs, m_settings.timeoutMs);
        // A modem coming back after a reset gets five times as long to answer again, and to register.
        const int back = std::max(5 * m_settings.timeoutMs, 5000);
        m_out->setRestartTimeouts(back, back, std::min(m_settings.timeoutMs, 1000));
    }
    // What the modem announces during the run is read between its sends.
    m_out->setReadAnnounced(true);
    connect(m_out, &GsmOut::operationFinished, this, &ModemLane::onFinished);
    // A modem that comes back may come back as another ttyUSB: its stable name still leads to it.
    const QString stable = sms::stableNameFor(m_settings.port, m_settings.stableRoot);
    if (stable != m_settings.port)
        m_stablePort = stable;
    m_device = sms::portDevice(m_settings.port);
}

ModemLane::~ModemLane()
{
    m_pin.fill(QLatin1Char('\0'));
    if (!m_ownOut) {
        m_out->setReadAnnounced(false);
        m_out->setCommitGate(nullptr);
    }
}

void ModemLane::prepare(const SendSettings &settings)
{
    m_message = settings;
    SmsConstants constants;
    m_out->SetDeliveryReport(settings.options.report == DeliveryReport::Requested ? 1 : 0);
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
    m_pin = pin;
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
    m_number = number;
    m_text = text;
    m_quiet = false;
    // Between two messages, never inside one: a reading due, or under way, goes first.
    if (m_phase == Phase::Health || readHealthIfDue()) {
        m_sendAfterHealth = true;
        return;
    }
    sendNow(ticket);
}

void ModemLane::sendNow(quint64 ticket)
{
    if (m_started && beginReply())
        return; // the number follows the replies
    m_out->SetRecipient(m_number);
    m_out->SetMessageText(m_text.isEmpty() ? m_message.text : m_text);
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
    case Phase::Reply:
        m_phase = Phase::Idle;
        onReplySent();
        return;
    case Phase::Restart:
    case Phase::Recheck:
        onComebackStep(code);
        return;
    case Phase::Health:
        onHealthRead(code);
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
    // A modem that failed may be taken out and reset: no reading may come between.
    m_quiet = !sms::isSuccess(code);
    // The outcome first: a report that came with it finds its message recorded as sent.
    emit finished(m_ticket, code, mayHaveGoneOut, line, references);
    if (!items.isEmpty())
        emit incoming(items);
}

void ModemLane::beginComeBack()
{
    // Back already on another device, which another run may hold by now: that run's modem is not reset.
    const QString port = comebackPort();
    if (QFileInfo::exists(port)) {
        const QString now = sms::portDevice(port);
        QString held;
        if (now != m_device && m_settings.portMoved && !m_settings.portMoved(m_device, now, &held)) {
            QMetaObject::invokeMethod(
                this, [this, held] { emit cameBack(false, held); }, Qt::QueuedConnection);
            return;
        }
        m_device = now;
    }
    m_phase = Phase::Restart;
    m_out->SetDevice(comebackPort());
    m_out->BeginRestart(m_pin);
}

void ModemLane::cancelComeBack()
{
    m_out->CancelRestart();
}

void ModemLane::onComebackStep(int)
{
    int code = sms::Success;
    const QString line = GetResult(*m_out, *m_in, ResultFrom::Out, ResultOf::Other, &code);
    if (m_phase == Phase::Restart && sms::isSuccess(code)) {
        // The SIM asked again: the counts follow the SIM in the modem now, should it be another.
        m_phase = Phase::Recheck;
        m_out->BeginQuerySimIdentity();
        return;
    }
    const bool restarted = m_phase == Phase::Recheck;
    m_phase = Phase::Idle;
    if (restarted && sms::isSuccess(code) && !m_out->lastSimIdentity().isEmpty())
        m_sim = pool::simIdentity(m_out->lastSimIdentity(), m_settings.port);
    if (!sms::isSuccess(code) && (!restarted || !m_settings.identityOptional)) {
        emit cameBack(false, line);
        return;
    }
    const QString now = sms::portDevice(comebackPort());
    QString held;
    if (now != m_device && m_settings.portMoved && !m_settings.portMoved(m_device, now, &held)) {
        emit cameBack(false, held);
        return;
    }
    m_device = now;
    m_quiet = false;
    emit cameBack(true, QString());
}

ComebackPolicy comebackFor(const pool::PoolModem &modem, qint64 runAfterMs, int runAttempts)
{
    ComebackPolicy policy;
    policy.afterMs = modem.retryAfterMs >= 0 ? modem.retryAfterMs
                     : runAfterMs >= 0       ? runAfterMs
                                             : ComebackPolicy::kDefaultAfterMs;
    policy.attempts = modem.retryAttempts >= 0 ? modem.retryAttempts
                      : runAttempts >= 0       ? runAttempts
                                               : ComebackPolicy::kDefaultAttempts;
    return policy;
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
        LaneSettings &l = lane.settings;
        l.name = m.name;
        l.port = m.port;
        l.speed = m.speed;
        l.logFile = laneLogFile(logFile, m.name);
        l.pace = m.pace;
        l.dailyCap = m.dailyCap;
        l.timeoutMs = timeoutMs;
        l.comeback = comebackFor(m);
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

bool ModemLane::beginReply()
{
    if (!m_replies || !m_replies->next(m_sim, &m_reply))
        return false;
    m_out->SetRecipient(m_reply.to);
    m_out->SetMessageText(m_reply.text);
    m_out->SetMessageType(pdu::analyseText(m_reply.text).parts > 1 ? SmsConstants::kMultipart
                                                                   : SmsConstants::kText);
    m_out->SetDeliveryReport(0);
    m_phase = Phase::Reply;
    m_out->BeginSend();
    return true;
}

void ModemLane::onReplySent()
{
    int code = 0;
    const QString line = GetResult(*m_out, *m_in, ResultFrom::Out, ResultOf::Send, &code);
    m_replies->done(m_reply, sms::isSuccess(code), line);
    const QString to = workfiles::shownText(m_reply.to);
    emit note(sms::isSuccess(code)
                  ? QStringLiteral("the %1 reply went to %2").arg(m_reply.keyword, to)
                  : QStringLiteral("the %1 reply to %2 did not go: %3").arg(m_reply.keyword, to, line));
    if (!m_replies->problem().isEmpty())
        emit note(QStringLiteral("a keyword reply could not be recorded: %1").arg(m_replies->problem()));
    // What came meanwhile is the run's as ever: a stop among it may owe a reply in its turn.
    const QList<sms::Incoming> items = m_out->TakeIncoming();
    if (!items.isEmpty())
        emit incoming(items);
    if (beginReply())
        return;
    prepare(m_message);
    m_out->SetRecipient(m_number);
    m_out->SetMessageText(m_text.isEmpty() ? m_message.text : m_text);
    beginSend(m_ticket);
}

} // namespace sendrun
