#include "tests/support/modemsimprocess.h"

#include "tests/support/files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

namespace testsupport {

namespace {

// How many modems the options ask for: the value of the last --count, 1 without one.
int countIn(const QStringList &options)
{
    int count = 1;
    for (int i = 0; i < options.size(); ++i) {
        const QString &o = options[i];
        if (o == QLatin1String("--count") && i + 1 < options.size())
            count = options[i + 1].toInt();
        else if (o.startsWith(QLatin1String("--count=")))
            count = o.mid(8).toInt();
    }
    return qMax(1, count);
}

// Every line of a record file: messages, and events with "event".
QList<QJsonObject> recordLines(const QString &recordPath)
{
    QList<QJsonObject> out;
    for (const QByteArray &line : readAll(recordPath).split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

} // namespace

ModemSimProcess::ModemSimProcess(const QStringList &options, const QString &recordPath)
    : m_record(recordPath.isEmpty() ? m_dir.filePath(QStringLiteral("record.jsonl")) : recordPath),
      m_inbox(m_dir.filePath(QStringLiteral("inbox")))
{
#ifdef BRENVIK_MODEM_SIM
    QDir().mkpath(m_inbox);
    m_process.setProgram(QStringLiteral(BRENVIK_MODEM_SIM));
    m_process.setArguments(
        QStringList {QStringLiteral("--record"), m_record, QStringLiteral("--inbox-dir"), m_inbox} + options);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return;
    // Its first lines on standard output are the terminals' paths, one per modem.
    const int count = countIn(options);
    while (m_paths.size() < count) {
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {}
        if (!m_process.canReadLine())
            break;
        m_paths << QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    m_path = m_paths.value(0);
#else
    Q_UNUSED(options);
#endif
}

ModemSimProcess::~ModemSimProcess()
{
    stop();
}

void ModemSimProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QList<QJsonObject> ModemSimProcess::records() const
{
    return readRecords(m_record);
}

QList<QJsonObject> ModemSimProcess::records(int modem) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &r : records())
        if (r.value(QStringLiteral("modem")).toInt(-1) == modem)
            out << r;
    return out;
}

QStringList ModemSimProcess::destinations() const
{
    QStringList out;
    for (const QJsonObject &message : records()) {
        if (!message.isEmpty() && message.value(QStringLiteral("concatPart")).toInt() <= 1)
            out << message.value(QStringLiteral("destination")).toString();
    }
    return out;
}

bool ModemSimProcess::deliver(const QList<QJsonObject> &messages)
{
    QJsonArray array;
    for (const QJsonObject &m : messages)
        array.append(m);
    const QString file = m_inbox + QStringLiteral("/%1.json").arg(++m_inboxFiles, 4, 10, QLatin1Char('0'));
    // Written beside and renamed: the simulator never sees half a file.
    if (!writeFile(file + QStringLiteral(".part"), QJsonDocument(array).toJson())
        || !QFile::rename(file + QStringLiteral(".part"), file))
        return false;
    const QDeadlineTimer guard(10000); // against a simulator that never looks, not a measurement
    while (!guard.hasExpired()) {
        if (QFileInfo::exists(file + QStringLiteral(".done")))
            return true;
        if (QFileInfo::exists(file + QStringLiteral(".bad")))
            return false;
        QThread::msleep(10);
    }
    return false;
}

QList<QJsonObject> ModemSimProcess::deletions() const
{
    return readEvents(m_record, QStringLiteral("deleted"));
}

QList<QJsonObject> readRecords(const QString &recordPath)
{
    QList<QJsonObject> out;
    for (const QJsonObject &o : recordLines(recordPath))
        if (!o.contains(QStringLiteral("event")))
            out << o;
    return out;
}

QList<QJsonObject> readEvents(const QString &recordPath, const QString &event)
{
    QList<QJsonObject> out;
    for (const QJsonObject &o : recordLines(recordPath))
        if (o.value(QStringLiteral("event")).toString() == event)
            out << o;
    return out;
}

} // namespace testsupport
