// Starts modem-sim in its own process and reads the pseudo-terminal path it prints.
#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class ModemSimProcess
{
public:
    explicit ModemSimProcess(const QStringList &options = {})
    {
        m_record = m_dir.filePath(QStringLiteral("record.jsonl"));
        m_process.setProgram(QStringLiteral(MODEM_SIM_PATH));
        m_process.setArguments(QStringList{QStringLiteral("--record"), m_record} + options);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000)) return;
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        m_path = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    ~ModemSimProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    const QString &path() const { return m_path; }
    const QString &recordPath() const { return m_record; }
    QString dirPath(const QString &name) const { return m_dir.filePath(name); }

    QList<QJsonObject> records() const
    {
        QList<QJsonObject> out;
        QFile f(m_record);
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty()) out << QJsonDocument::fromJson(line).object();
        return out;
    }

private:
    QTemporaryDir m_dir;
    QString m_record;
    QString m_path;
    QProcess m_process;
};
