#include "testutil.h"
#include "workingfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace workfiles;

TEST(WorkingFiles, FirstStartCreatesEmptyFiles)
{
    QTemporaryDir dir;
    WorkingFiles files(dir.path());
    NumberListModel list;
    QString message;
    files.LoadMessageFile("\\Message.txt", &message);
    files.LoadListFile("\\SendingList.txt", list, &message);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(list.count(), 0);
    ASSERT_TRUE(QFileInfo::exists(dir.filePath("Message.txt")));
    ASSERT_TRUE(QFileInfo::exists(dir.filePath("SendingList.txt")));
    EXPECT_EQ(QFileInfo(dir.filePath("Message.txt")).size(), 0);
    EXPECT_EQ(QFileInfo(dir.filePath("SendingList.txt")).size(), 0);
}

TEST(WorkingFiles, LoadListAppendsLines)
{
    QTemporaryDir dir;
    WorkingFiles files(dir.path());
    writeBytes(dir.filePath("SendingList.txt"), "03001234567\r\n\r\n not a number\r\n");
    NumberListModel list;
    list.append(QString("before"));
    QString message;
    files.LoadListFile("\\SendingList.txt", list, &message);
    EXPECT_EQ(list.toStringList(), QStringList({"before", "03001234567", "", " not a number"}));
    files.LoadListFile("/SendingList.txt", list, &message);  // forward slash works as well
    EXPECT_EQ(list.count(), 7);
    EXPECT_TRUE(message.isEmpty());
}

TEST(WorkingFiles, MessageNameTestIsExactAndCaseSensitive)
{
    QTemporaryDir dir;
    WorkingFiles files(dir.path());
    writeBytes(dir.filePath("Message.txt"), "A\r\nB");
    writeBytes(dir.filePath("message.txt"), "A\r\nB");
    NumberListModel list;
    QString message = "x";
    files.LoadListFile("\\Message.txt", list, &message);
    EXPECT_EQ(message, "xA\r\nB\r\n");
    EXPECT_EQ(list.count(), 0);
    files.LoadListFile("\\message.txt", list, &message);
    EXPECT_EQ(message, "xA\r\nB\r\n");
    EXPECT_EQ(list.toStringList(), QStringList({"A", "B"}));
}

TEST(WorkingFiles, LoadMessageAddsBreakAfterEveryLine)
{
    QTemporaryDir dir;
    WorkingFiles files(dir.path());
    writeBytes(dir.filePath("Message.txt"), "A\r\nB");
    QString message;
    files.LoadMessageFile("\\Message.txt", &message);
    EXPECT_EQ(message, "A\r\nB\r\n");
    files.LoadMessageFile("\\Message.txt", &message);
    EXPECT_EQ(message, "A\r\nB\r\nA\r\nB\r\n");
}

TEST(WorkingFiles, FolderNameLoadsAndCreatesNothing)
{
    QTemporaryDir dir;
    WorkingFiles files(dir.path());
    NumberListModel list;
    QString message;
    files.LoadListFile("\\", list, &message);
    files.LoadListFile("\\no such folder\\x.txt", list, &message);
    EXPECT_EQ(list.count(), 0);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
}

TEST(WorkingFiles, CreateEmptyFile)
{
    QTemporaryDir dir;
    writeBytes(dir.filePath("full.txt"), "data");
    EXPECT_TRUE(WorkingFiles::CreateEmptyFile(dir.filePath("full.txt")));
    EXPECT_EQ(QFileInfo(dir.filePath("full.txt")).size(), 0);
    EXPECT_FALSE(WorkingFiles::CreateEmptyFile(dir.path()));
    EXPECT_FALSE(WorkingFiles::CreateEmptyFile(dir.filePath("missing/x.txt")));
}

TEST(WorkingFiles, SaveListAs)
{
    QTemporaryDir dir;
    NumberListModel list;
    QString error;
    ASSERT_TRUE(WorkingFiles::SaveListAs(dir.filePath("empty.txt"), list, &error)) << error.toStdString();
    EXPECT_EQ(readAllBytes(dir.filePath("empty.txt")), QByteArray());
    list.append(QStringList({"03001234567", "", "A\nB"}));
    ASSERT_TRUE(WorkingFiles::SaveListAs(dir.filePath("three.txt"), list, &error));
    EXPECT_EQ(readAllBytes(dir.filePath("three.txt")), QByteArray("03001234567\r\n\r\nA\nB\r\n"));
    // A failure names the file and leaves nothing behind.
    const QString bad = dir.filePath("missing/out.txt");
    EXPECT_FALSE(WorkingFiles::SaveListAs(bad, list, &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(bad))) << error.toStdString();
}

TEST(WorkingFiles, ReadAtFullPathCreatesNothing)
{
    QTemporaryDir dir;
    writeBytes(dir.filePath("chosen.txt"), "1\r\n2\r\n");
    QStringList entries;
    QString error, message;
    ASSERT_TRUE(WorkingFiles::readListAt(dir.filePath("chosen.txt"), &entries, &error));
    EXPECT_EQ(entries, QStringList({"1", "2"}));
    NumberListModel list;
    ASSERT_TRUE(WorkingFiles::readListInto(dir.filePath("chosen.txt"), list, &error));
    EXPECT_EQ(list.count(), 2);
    ASSERT_TRUE(WorkingFiles::readMessageAt(dir.filePath("chosen.txt"), &message, &error));
    EXPECT_EQ(message, "1\r\n2\r\n");
    EXPECT_FALSE(WorkingFiles::readListAt(dir.filePath("gone.txt"), &entries, &error));
    EXPECT_TRUE(error.contains("gone.txt"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("gone.txt")));
    EXPECT_FALSE(WorkingFiles::readMessageAt(dir.path(), &message, &error));
}

TEST(WorkingFiles, DataDirOption)
{
    QTemporaryDir dir;
    const QString clean = QDir::cleanPath(dir.path());
    EXPECT_EQ(dataDirFromArguments({"prog", "--data-dir", dir.path() + "/"}), clean);
    EXPECT_EQ(dataDirFromArguments({"prog", "--data-dir=" + dir.path()}), clean);
    EXPECT_EQ(dataDirFromArguments({"prog"}), QDir::cleanPath(QCoreApplication::applicationDirPath()));
    EXPECT_FALSE(dataDirFromArguments({"prog"}).endsWith('/'));
}
