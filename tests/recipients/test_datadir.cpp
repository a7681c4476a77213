// Where the data folder is: the program folder when the program runs from where it was built,
// the user's application data folder (seeded with the plan files) when it is installed, and
// whatever --data-dir says in any case.
#include "recipients/workingfiles.h"
#include "tests/support/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

using namespace testsupport;

using namespace workfiles;

namespace {

const char *const kPlanFiles[] = {"mobilecode.txt", "series.txt", "settings.txt"};

// An installed tree: <root>/usr/bin for the program, <root>/usr/share/brenvik-sms with plan files.
struct InstalledTree
{
    QTemporaryDir root;
    QString bin;
    QString share;
    QString user;

    InstalledTree()
    {
        bin = root.filePath("usr/bin");
        share = root.filePath("usr/share/brenvik-sms");
        user = root.filePath("home/.local/share/brenvik-sms");
        QDir().mkpath(bin);
        QDir().mkpath(share);
        for (const char *name : kPlanFiles)
            EXPECT_TRUE(writeFile(QDir(share).filePath(name), QByteArray("installed ") + name + "\r\n"));
    }
};

bool writableDespitePermissions(const QString &dir)
{
    QTemporaryFile probe(QDir(dir).filePath("probe-XXXXXX"));
    return probe.open();
}

} // namespace

TEST(DataDir, WritableProgramFolderWithoutShareFolderIsTheDataFolder)
{
    QTemporaryDir root;
    const QString bin = root.filePath("build/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    EXPECT_EQ(chooseDataDir({"prog"}, bin, root.filePath("user")), QDir::cleanPath(bin));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("user")));
    // Nothing is left behind by finding out whether the folder is writable.
    EXPECT_TRUE(QDir(bin).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST(DataDir, InstalledProgramUsesTheUserFolderSeededFromShare)
{
    InstalledTree tree;
    EXPECT_EQ(installedShareDir(tree.bin), QDir::cleanPath(tree.share));
    const QString chosen = chooseDataDir({"prog"}, tree.bin, tree.user);
    EXPECT_EQ(chosen, QDir::cleanPath(tree.user));

    QString error;
    ASSERT_TRUE(seedDataDir(chosen, installedShareDir(tree.bin), &error)) << error.toStdString();
    for (const char *name : kPlanFiles) {
        const QString copy = QDir(chosen).filePath(name);
        EXPECT_EQ(readExisting(copy), readExisting(QDir(tree.share).filePath(name))) << name;
        EXPECT_TRUE(QFileInfo(copy).permissions() & QFile::WriteOwner) << name;
    }
    const QFile::Permissions folder = QFileInfo(chosen).permissions();
    EXPECT_TRUE(folder & QFile::WriteOwner);
    EXPECT_FALSE(folder & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
}

// A folder named with --data-dir starts with the plan files beside the program, as the default one
// starts with the installed ones; what the operator put there stays theirs.
TEST(DataDir, AFolderNamedGetsTheMissingPlanFilesAndKeepsItsOwn)
{
    const QString programDir = QCoreApplication::applicationDirPath();
    for (const char *name : kPlanFiles) {
        if (!QFileInfo::exists(QDir(programDir).filePath(name)))
            GTEST_SKIP() << "no plan files beside the test program";
    }
    QTemporaryDir given;
    ASSERT_TRUE(writeFile(given.filePath("series.txt"), "0300 own series\r\n"));
    QString error;
    ASSERT_TRUE(seedGivenDataDir(given.path(), &error)) << error.toStdString();
    EXPECT_EQ(readExisting(given.filePath("series.txt")), QByteArray("0300 own series\r\n"));
    for (const char *name : {"mobilecode.txt", "settings.txt"})
        EXPECT_EQ(readExisting(given.filePath(name)), readExisting(QDir(programDir).filePath(name))) << name;
    // One that does not exist is not made: whoever named it says so.
    EXPECT_TRUE(seedGivenDataDir(given.filePath("missing"), &error));
    EXPECT_FALSE(QFileInfo::exists(given.filePath("missing")));
}

TEST(DataDir, NonWritableProgramFolderUsesTheUserFolder)
{
    QTemporaryDir root;
    const QString bin = root.filePath("opt/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QFile::setPermissions(bin, QFile::ReadOwner | QFile::ExeOwner));
    const bool bypass = writableDespitePermissions(bin);
    if (!bypass) {
        EXPECT_EQ(chooseDataDir({"prog"}, bin, root.filePath("user")),
                  QDir::cleanPath(root.filePath("user")));
    }
    QFile::setPermissions(bin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); // for the clean-up
    if (bypass)
        GTEST_SKIP()
            << "this user writes through folder permissions (root); the installed-tree case covers it";
}

TEST(DataDir, DataDirOptionWins)
{
    InstalledTree tree;
    QTemporaryDir given;
    EXPECT_EQ(chooseDataDir({"prog", "--data-dir", given.path()}, tree.bin, tree.user),
              QDir::cleanPath(given.path()));
    EXPECT_EQ(chooseDataDir({"prog", "--data-dir=" + given.path() + "/"}, tree.bin, tree.user),
              QDir::cleanPath(given.path()));

    QTemporaryDir build;
    EXPECT_EQ(chooseDataDir({"prog", "--data-dir", given.path()}, build.path(), tree.user),
              QDir::cleanPath(given.path()));
}

TEST(DataDir, SeedingKeepsTheOperatorsFiles)
{
    InstalledTree tree;
    ASSERT_TRUE(QDir().mkpath(tree.user));
    ASSERT_TRUE(writeFile(QDir(tree.user).filePath("mobilecode.txt"), "0399\r\n"));
    QString error;
    ASSERT_TRUE(seedDataDir(tree.user, tree.share, &error)) << error.toStdString();
    EXPECT_EQ(readExisting(QDir(tree.user).filePath("mobilecode.txt")), QByteArray("0399\r\n"));
    EXPECT_EQ(readExisting(QDir(tree.user).filePath("series.txt")), QByteArray("installed series.txt\r\n"));
}

TEST(DataDir, SeedingWithoutShareFolderCreatesTheFolderOnly)
{
    QTemporaryDir root;
    const QString user = root.filePath("home/data");
    QString error;
    ASSERT_TRUE(seedDataDir(user, root.filePath("missing-share"), &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(user).isDir());
    EXPECT_TRUE(QDir(user).entryList(QDir::Files).isEmpty());
}

TEST(DataDir, FolderThatCannotBeCreatedIsReported)
{
    QTemporaryDir root;
    ASSERT_TRUE(writeFile(root.filePath("plain-file"), "x"));
    const QString user = root.filePath("plain-file/data");
    QString error;
    EXPECT_FALSE(seedDataDir(user, root.path(), &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(user))) << error.toStdString();
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
TEST(DataDir, UserFolderIsTheSameWhateverTheApplicationCallsItself)
{
    QTemporaryDir home;
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    const QString oldName = QCoreApplication::applicationName();

    QCoreApplication::setApplicationName("BrenvikSMS");
    EXPECT_EQ(userDataDir(), QDir(home.path()).filePath("brenvik-sms"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("BrenvikSMS"));
    QCoreApplication::setApplicationName("brenvik-sms");
    EXPECT_EQ(userDataDir(), QDir(home.path()).filePath("brenvik-sms"));

    // The test runs from its build folder: the program folder when this user may write there,
    // and then nothing is made for the user; else the user's folder, made.
    QString error;
    const QString appDir = QDir::cleanPath(QCoreApplication::applicationDirPath());
    const QString chosen = dataDirFromArguments({});
    EXPECT_EQ(readyDataDir({}, &error), chosen) << error.toStdString();
    if (chosen == appDir) {
        EXPECT_FALSE(QFileInfo::exists(QDir(home.path()).filePath("brenvik-sms")));
    } else {
        EXPECT_EQ(chosen, QDir(home.path()).filePath("brenvik-sms"));
        EXPECT_TRUE(QFileInfo(chosen).isDir());
    }

    QCoreApplication::setApplicationName(oldName);
    if (oldXdg.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldXdg);
}
#endif
