// The time a run keeps to, and its one alarm: the system's clock in the program, one a test moves.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

namespace sendrun {

class RunClock : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Milliseconds since the epoch.
    virtual qint64 nowMs() const = 0;
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }
    // woke() once, `ms` from now or sooner; a later call replaces the one before.
    virtual void wakeIn(qint64 ms) = 0;
    virtual void cancelWake() = 0;

signals:
    void woke();
};

class SystemClock final : public RunClock
{
    Q_OBJECT
public:
    explicit SystemClock(QObject *parent = nullptr);
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    void wakeIn(qint64 ms) override;
    void cancelWake() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

} // namespace sendrun
