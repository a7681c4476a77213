// A GatewayClient on a thread of its own, as a send run holds it: created, called and destroyed there.
// Its outcomes are collected for the test thread, which keeps serving its own events while it waits
// (the in-process servers of the tests live there).
#pragma once

#include "messaging/gateway/gatewayclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace gwtest {

struct Result
{
    int code = -1;
    QString detail;
    int times = 0; // how often finished() came for the tag
};

class ClientThread
{
public:
    ClientThread()
    {
        m_context->moveToThread(&m_thread);
        m_thread.start();
        run([this] {
            m_client = new sms::GatewayClient;
            QObject::connect(m_client, &sms::GatewayClient::finished, m_client,
                             [this](quint64 tag, int code, const QString &detail) {
                                 QMutexLocker lock(&m_mutex);
                                 Result &r = m_results[tag];
                                 r.code = code;
                                 r.detail = detail;
                                 ++r.times;
                             });
        });
    }

    ~ClientThread()
    {
        run([this] { delete m_client; });
        m_context->deleteLater(); // in its own thread, as the thread ends
        m_thread.quit();
        m_thread.wait();
    }

    ClientThread(const ClientThread &) = delete;
    ClientThread &operator=(const ClientThread &) = delete;

    template<typename F>
    void run(F f)
    {
        QMetaObject::invokeMethod(m_context, f, Qt::BlockingQueuedConnection);
    }

    void configure(const sms::GatewaySettings &settings, const QString &logFile)
    {
        run([&] { m_client->configure(settings, logFile); });
    }

    int prepare(const QString &text, pdu::MessageKind kind, bool report = false)
    {
        int code = -1;
        run([&] { code = m_client->prepare(text, kind, report); });
        return code;
    }

    void submit(quint64 tag, const QString &recipient)
    {
        QMetaObject::invokeMethod(
            m_context, [this, tag, recipient] { m_client->submit(tag, recipient); }, Qt::QueuedConnection);
    }

    int connectionsOpened()
    {
        int n = 0;
        run([&] { n = m_client->connectionsOpened(); });
        return n;
    }

    QString logProblem()
    {
        QString problem;
        run([&] { problem = m_client->logProblem(); });
        return problem;
    }

    // Waits, serving this thread's events, until `count` tags have an outcome.
    bool waitForResults(int count, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (results().size() >= count)
                return true;
            if (clock.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
    }

    QHash<quint64, Result> results()
    {
        QMutexLocker lock(&m_mutex);
        return m_results;
    }

private:
    QThread m_thread;
    QObject *m_context = new QObject;
    sms::GatewayClient *m_client = nullptr;
    QMutex m_mutex;
    QHash<quint64, Result> m_results;
};

} // namespace gwtest
