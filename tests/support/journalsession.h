// A list with its journal in a data folder, restored as the program does at start; one scope is one
// run of the program, so leaving it without a checkpoint is a crash.
#pragma once

#include "recipients/listjournal.h"
#include "recipients/numberlist.h"

#include <gtest/gtest.h>

namespace testsupport {

struct JournalSession
{
    explicit JournalSession(const QString &dataDir)
        : journal(ledger::journalPath(dataDir), ledger::snapshotPath(dataDir))
    {}

    ::testing::AssertionResult restore()
    {
        if (journal.restore(list, &info, &error))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << error.toStdString();
    }

    // Declared before the journal so that the journal goes first, as in the program.
    NumberListModel list;
    ledger::ListJournal journal;
    ledger::ListJournal::Restored info;
    QString error;
};

// The list the program would restore from dataDir now (one whole run: restore, then stop).
inline QStringList restoreList(const QString &dataDir, ledger::ListJournal::Restored *info = nullptr)
{
    JournalSession s(dataDir);
    EXPECT_TRUE(s.restore());
    if (info)
        *info = s.info;
    return s.list.toStringList();
}

} // namespace testsupport
