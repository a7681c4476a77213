// The run locks in one process: held, refused with the holder named, released, taken over from the
// dead, and shared by two spellings of one file.
#include "recipients/runlock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

namespace {

TEST(RunLocks, ASecondHolderIsRefusedWithTheFirstNamedUntilItReleases)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sent = dir.filePath(QStringLiteral("Sent.txt"));
    ledger::RunLocks first;
    ledger::RunLocks second;
    QString error;

    ASSERT_TRUE(first.lockFile(sent, QStringLiteral("the sent record"), &error)) << error.toStdString();
    EXPECT_FALSE(second.lockFile(sent, QStringLiteral("the sent record"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("the sent record %1 is in use by another run: process %2")
                                   .arg(QDir::toNativeSeparators(sent))
                                   .arg(QCoreApplication::applicationPid())))
        << error.toStdString();
    // Taking what one already holds again is no conflict with oneself.
    EXPECT_TRUE(first.lockFile(sent, QStringLiteral("the sent record"), &error));

    first.release();
    EXPECT_TRUE(second.lockFile(sent, QStringLiteral("the sent record"), &error)) << error.toStdString();
}

TEST(RunLocks, TwoSpellingsOfOneFileShareTheLock)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QString error;
    for (bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "the file exists" : "the file is not made yet");
        const QString plain = dir.filePath(exists ? QStringLiteral("a.txt") : QStringLiteral("b.txt"));
        if (exists) {
            QFile f(plain);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        const QString roundabout = dir.filePath(QStringLiteral("sub/../") + QFileInfo(plain).fileName());
        ledger::RunLocks first;
        ledger::RunLocks second;
        ASSERT_TRUE(first.lockFile(plain, QStringLiteral("the record"), &error));
        EXPECT_FALSE(second.lockFile(roundabout, QStringLiteral("the record"), &error));
    }
#ifndef _WIN32
    const QString target = dir.filePath(QStringLiteral("target.txt"));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(target, dir.filePath(QStringLiteral("link.txt"))));
    ledger::RunLocks first;
    ledger::RunLocks second;
    ASSERT_TRUE(first.lockFile(target, QStringLiteral("the record"), &error));
    EXPECT_FALSE(
        second.lockFile(dir.filePath(QStringLiteral("link.txt")), QStringLiteral("the record"), &error));
#endif
}

TEST(RunLocks, ALockWhoseProcessIsGoneIsTakenOver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sent = dir.filePath(QStringLiteral("Sent.txt"));
    const QString lockPath = ledger::RunLocks::lockPathFor(sent);

    // A process that has ended: its id now names nobody.
    QProcess gone;
    gone.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_list_tests")});
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 deadPid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());

    // The lock as a run of that process left it: our own lock's contents with its id.
    QByteArray contents;
    {
        QLockFile mine(lockPath);
        ASSERT_TRUE(mine.tryLock(0));
        QFile f(lockPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        contents = f.readAll();
        mine.unlock();
    }
    contents = QByteArray::number(deadPid) + contents.mid(contents.indexOf('\n'));
    {
        QFile f(lockPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(contents), contents.size());
    }

    ledger::RunLocks next;
    QString error;
    EXPECT_TRUE(next.lockFile(sent, QStringLiteral("the sent record"), &error)) << error.toStdString();
}

// What a run killed at the wrong moment leaves: a lock file made but not yet written, or the
// short-lived lock that guards the removal of a stale one.
TEST(RunLocks, WhatAKilledRunLeftHalfwayIsCleared)
{
    for (const bool removalLeftover : {false, true}) {
        SCOPED_TRACE(removalLeftover ? "a removal lock left" : "an empty lock file");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString sent = dir.filePath(QStringLiteral("Sent.txt"));
        const QString lockPath = ledger::RunLocks::lockPathFor(sent);
        // Older than any live process takes, younger than Qt's own 30 s for its removal lock.
        const QDateTime past = QDateTime::currentDateTime().addSecs(-5);
        QStringList leftovers {lockPath};
        if (removalLeftover)
            leftovers << lockPath + QStringLiteral(".rmlock");
        for (const QString &path : std::as_const(leftovers)) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.setFileTime(past, QFileDevice::FileModificationTime));
        }
        if (removalLeftover) {
            // Beside it, a whole lock of a process that is gone.
            QFile f(lockPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("999999999\nbrenvik-sms\n" + QSysInfo::machineHostName().toUtf8() + "\n");
            f.close();
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            ASSERT_TRUE(f.setFileTime(past, QFileDevice::FileModificationTime));
        }

        ledger::RunLocks next;
        QString error;
        EXPECT_TRUE(next.lockFile(sent, QStringLiteral("the sent record"), &error)) << error.toStdString();
    }
}

TEST(RunLocks, APortIsLockedByItsNameWhateverTheRecords)
{
    ledger::RunLocks first;
    ledger::RunLocks second;
    QString error;
    const QString port = QStringLiteral("/dev/brenvik-test-no-such-port");
    ASSERT_TRUE(first.lockPort(port, &error)) << error.toStdString();
    EXPECT_FALSE(second.lockPort(port, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("the device %1 is in use by another run").arg(port)))
        << error.toStdString();
    EXPECT_TRUE(second.lockPort(QStringLiteral("/dev/brenvik-test-other-port"), &error));
}

TEST(RunLocks, APortLetGoIsFreeForAnotherRunAndTheOthersStayHeld)
{
    ledger::RunLocks first;
    ledger::RunLocks second;
    QString error;
    const QString left = QStringLiteral("/dev/brenvik-test-left-port");
    const QString kept = QStringLiteral("/dev/brenvik-test-kept-port");
    ASSERT_TRUE(first.lockPort(left, &error)) << error.toStdString();
    ASSERT_TRUE(first.lockPort(kept, &error)) << error.toStdString();
    first.releasePort(left);
    EXPECT_TRUE(second.lockPort(left, &error)) << error.toStdString();
    EXPECT_FALSE(second.lockPort(kept, &error));
    first.releasePort(QStringLiteral("/dev/brenvik-test-never-locked")); // nothing to let go
    EXPECT_FALSE(second.lockPort(kept, &error));
}

} // namespace
