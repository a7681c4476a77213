#include "tests/support/modemsimprocess.h"

#include "tests/support/files.h"

#include <QJsonDocument>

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

} // namespace

ModemSimProcess::ModemSimProcess(const QStringList &options, const QString &recordPath)
    : m_record(recordPath.isEmpty() ? m_dir.filePath(QStringLiteral("record.jsonl")) : recordPath)
{
#ifdef BRENVIK_MODEM_SIM
    m_process.setProgram(QStringLiteral(BRENVIK_MODEM_SIM));
    m_process.setArguments(QStringList {QStringLiteral("--record"), m_record} + options);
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

QList<QJsonObject> readRecords(const QString &recordPath)
{
    QList<QJsonObject> out;
    for (const QByteArray &line : readAll(recordPath).split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

} // namespace testsupport
