// What the delivery report endpoint's tests share: the reports it gave, collected as they come, and a
// wait that serves this thread's events (the endpoint lives here) meanwhile.
#pragma once

#include "messaging/gateway/dlrserver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QThread>

#include <functional>

namespace gwtest {

struct Report
{
    QString id;
    int type = 0;
    QString statusText;
    QString to;
    QDateTime at;
};

// Appends each report `server` gives to `reports`, which outlives it.
inline void collectReports(sms::DlrServer *server, QList<Report> *reports)
{
    QObject::connect(
        server, &sms::DlrServer::report,
        [reports](const QString &id, int type, const QString &text, const QString &to, const QDateTime &at) {
            *reports << Report {id, type, text, to, at};
        });
}

// Serves this thread's events until `done`; false when it did not come in time.
inline bool serveUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

} // namespace gwtest
