#include "messaging/run/sendsettings.h"

#include <QDir>

namespace sendrun {

QString defaultLogFilePath()
{
    const QString temp = QDir::tempPath();
    // The program's old fallback; Qt gives a temporary folder on every platform it runs on.
    if (temp.isEmpty())
        return QStringLiteral("C:\\SmppLog.txt");
    return QDir::toNativeSeparators(QDir(temp).filePath(QStringLiteral("GsmLog.txt")));
}

MessageKind messageKindFor(bool multipart, bool flash)
{
    if (flash)
        return MessageKind::Flash;
    return multipart ? MessageKind::Multipart : MessageKind::Text;
}

SendSettings makeSendSettings(const QString &device, const QString &logFile, int speed,
                              const MessageOptions &options, const QString &text)
{
    SendSettings s;
    s.device = device;
    s.logFile = logFile;
    s.speed = speed;
    s.options = options;
    s.text = text;
    return s;
}

} // namespace sendrun
