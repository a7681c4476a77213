// The rules every written file follows.
#include "recipients/durableio.h"
#include "recipients/sendledger.h"
#include "recipients/workingfiles.h"
#include "tests/support/files.h"
#include "tests/support/journalsession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace ledger;
using namespace testsupport;

// Every file the program writes: never through a link, never into another user's file, and a new
// one readable by its owner only.
TEST(DurableFiles, RefusesLinksAndOthersFilesAndCreatesPrivateFiles)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("target.txt");
    ASSERT_TRUE(writeFile(target, "precious\r\n"));
    const QString link = dir.filePath("Sent.txt");
    ASSERT_TRUE(QFile::link(target, link));
    QString error;

    SentRecord replacing(link, SentRecord::Mode::Replace);
    EXPECT_FALSE(replacing.record("03001111111", &error));
    EXPECT_TRUE(error.contains("symbolic link")) << error.toStdString();
    SentRecord resuming(link, SentRecord::Mode::Resume);
    EXPECT_FALSE(resuming.beginSession(&error));
    EXPECT_TRUE(error.contains("symbolic link")) << error.toStdString();

    NumberListModel list;
    list.append(QString("03001111111"));
    ListJournal journal(link, QString());
    EXPECT_FALSE(journal.start(list, &error));
    EXPECT_FALSE(workfiles::WorkingFiles::SaveListAs(link, list, &error));
    EXPECT_EQ(readExisting(target), QByteArray("precious\r\n"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    const QFileDevice::Permissions kGroupOrOthers(0x0077);
    const QString fresh = dir.filePath("fresh.txt");
    ASSERT_TRUE(durable::writeFileAtomically(fresh, "x\r\n", &error)) << error.toStdString();
    EXPECT_EQ(int(QFileInfo(fresh).permissions() & kGroupOrOthers), 0);
    QFile appended;
    const QString fresh2 = dir.filePath("fresh.journal");
    ASSERT_TRUE(durable::openForWriting(appended, fresh2, QIODevice::WriteOnly | QIODevice::Append, &error));
    appended.close();
    EXPECT_EQ(int(QFileInfo(fresh2).permissions() & kGroupOrOthers), 0);

#ifdef Q_OS_UNIX
    // Another user's file in a shared folder: only root can make one here.
    const QString others = dir.filePath("others.txt");
    ASSERT_TRUE(writeFile(others, "theirs\r\n"));
    if (::geteuid() == 0 && ::chown(QFile::encodeName(others).constData(), 65534, 65534) == 0) {
        EXPECT_FALSE(durable::writeFileAtomically(others, "mine\r\n", &error));
        EXPECT_TRUE(error.contains("another user")) << error.toStdString();
        SentRecord theirs(others, SentRecord::Mode::Resume);
        EXPECT_FALSE(theirs.beginSession(&error));
        EXPECT_EQ(readExisting(others), QByteArray("theirs\r\n"));
    }
#endif
}
