#include "tests/support/modemsimprocess.h"

#include "tests/support/files.h"

#include <QJsonDocument>

namespace testsupport {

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
    // Its first line on standard output is the terminal's path.
    while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {}
    m_path = QString::fromLocal8Bit(m_process.readLine()).trimmed();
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
