#include "messaging/run/sendsettings.h"

#include "recipients/workingfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace sendrun {

QString defaultLogFilePath()
{
#ifdef Q_OS_UNIX
    // The temporary folder is everyone's here: the first user's log would refuse every other user.
    const QString own = workfiles::userDataDir();
    const bool existed = QFileInfo(own).isDir();
    if (!own.isEmpty() && (existed || QDir().mkpath(own))) {
        // Made here first, it is the same folder the window makes: the user's alone.
        if (!existed)
            QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return QDir::toNativeSeparators(QDir(own).filePath(QStringLiteral("GsmLog.txt")));
    }
#endif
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
