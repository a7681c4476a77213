// The conversation log: masking, owner-only file, no symbolic links, and a broken log never fails a send.
// Sends go to the in-process demo modem (the simulator inside this process).
#include "smsdevice.h"
#include "smslog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void sendOne(GsmOut &out, const QString &logPath)
{
    out.SetDevice(QStringLiteral("demo"));
    out.SetLogFile(logPath);
    out.SetRecipient(QStringLiteral("03001234567"));
    out.SetMessageText(QStringLiteral("Logged"));
    out.Send();
}

TEST(Log, EveryLineBothWaysWithTimestamps)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GsmLog.txt"));
    GsmOut out;
    sendOne(out, path);
    ASSERT_EQ(out.GetLastError(), 0);
    sendOne(out, path);
    const QByteArray log = readAll(path);
    EXPECT_TRUE(log.contains("--> AT+CMGF=0"));
    EXPECT_TRUE(log.contains("<-- +CPIN: READY"));
    EXPECT_EQ(log.count("--> AT+CMGS="), 2);             // appended, not replaced
    EXPECT_EQ(log.count("<-- +CMGS: "), 2);
    for (const QByteArray &line : log.trimmed().split('\n'))
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (-->|<--|---) "))
                        .match(QString::fromLatin1(line)).hasMatch()) << line.toStdString();
}

TEST(Log, PinMaskedInBothDirections)
{
    QTemporaryDir dir;
    sms::SmsLog log;
    log.setPath(dir.filePath(QStringLiteral("pin.txt")));
    ASSERT_TRUE(log.begin());
    log.sent("AT+CPIN=\"8642\"");
    log.received("AT+CPIN=\"8642\"");   // the modem's echo
    log.sent("AT+CPIN=\"13572468\",\"8642\"");
    log.end();
    const QByteArray text = readAll(log.path());
    EXPECT_FALSE(text.contains("8642"));
    EXPECT_FALSE(text.contains("13572468"));
    EXPECT_EQ(text.count("AT+CPIN=\"****\""), 3);
}

TEST(Log, CreatedForTheOwnerOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GsmLog.txt"));
    GsmOut out;
    sendOne(out, path);
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(QFile::permissions(path) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::Permissions());
}

TEST(Log, AnExistingLogIsMadeOwnerOnly)
{
    // Someone may have made the file in the shared temporary folder first, readable by all.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GsmLog.txt"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier\n");
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther));
    GsmOut out;
    sendOne(out, path);
    EXPECT_EQ(out.GetLastError(), 0);
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                          | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(readAll(path).startsWith("earlier\n"));
    EXPECT_GT(readAll(path).size(), 8);
}

#ifdef Q_OS_UNIX
TEST(Log, AFifoInPlaceOfTheLogDoesNotHangTheSend)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GsmLog.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    GsmOut out;
    out.setTimeouts(2000, 2000, 2000);
    sendOne(out, path);
    EXPECT_EQ(out.GetLastError(), 0);
}
#endif

TEST(Log, SymbolicLinkRefusedAndSendGoesOn)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("victim.txt"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious\n");
    }
    const QString link = dir.filePath(QStringLiteral("GsmLog.txt"));
    ASSERT_TRUE(QFile::link(target, link));
    GsmOut out;
    sendOne(out, link);
    EXPECT_EQ(out.GetLastError(), 0);
    EXPECT_EQ(readAll(target), QByteArray("precious\n"));

    // A dangling link would create its target: refused as well.
    const QString dangling = dir.filePath(QStringLiteral("dangling.txt"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("created-through-link.txt")), dangling));
    sendOne(out, dangling);
    EXPECT_EQ(out.GetLastError(), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("created-through-link.txt"))));
}

TEST(Log, UnwritableLogNeverFailsASend)
{
    QTemporaryDir dir;
    GsmOut out;
    sendOne(out, dir.filePath(QStringLiteral("missing-folder/GsmLog.txt")));
    EXPECT_EQ(out.GetLastError(), 0);
    sendOne(out, dir.path());   // a folder, not a file
    EXPECT_EQ(out.GetLastError(), 0);
    sendOne(out, QString());    // no log at all
    EXPECT_EQ(out.GetLastError(), 0);
}

} // namespace
