// What a resumed run sends, skips and names, decided from everything the program knows: the
// numbers in list order, the sent file, and the outcomes its journal recorded. Pure: no files.
#pragma once

#include "recipients/numberlist.h"
#include "recipients/sendledger.h"

#include <QString>
#include <QStringList>

namespace cli {

struct ResumeInput
{
    EntryBlock numbers; // the run's list, in order (consumed)
    EntryBlock sent; // the sent file's whole lines (consumed)
    qint64 sentSize = 0; // their length in bytes
    ledger::ListJournal::Outcomes journal;
};

struct ResumePlan
{
    EntryBlock toSend; // in list order
    EntryBlock skipped; // in list order, the number in flight among them
    // Confirmed by the device but missing from the sent file (its write failed or the program
    // died first): written to it before anything else, so that no later resume forgets them.
    QStringList confirmedUnrecorded;
    // Handed to the device without an answer; it may have gone out, so it is not sent again.
    QStringList inFlight; // in list order; several when a pool or a gateway held them
    int optedOut = 0; // left out before the plan: on the opt-out list
};

// An attempt reached the sent file when the file grew past the length it had at the attempt:
// within one journal the program appends to it in the order it confirms. Positions decide, not
// texts, so a list holding a number twice is sent to it twice. With several in flight the file
// grows with the others' numbers too: those left in flight are never taken for confirmed.
ResumePlan planResume(ResumeInput input);

} // namespace cli
