// The peak memory of a program the benchmark runs (Linux).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Peak resident size of a live process, from the kernel's own account.
inline qint64 peakKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}
