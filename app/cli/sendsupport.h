// What the command line's command files share: the send run's counts and records, and the wording.
#pragma once

#include "app/cli/resumeplan.h"
#include "app/cli/sendoptions.h"

#include "messaging/device/devicefactory.h"
#include "messaging/run/sendsettings.h"
#include "recipients/numberlist.h"
#include "recipients/personal/messageplan.h"
#include "recipients/sendledger.h"

#include <QRegularExpression>
#include <QString>

#include <memory>

namespace ledger {
class RunLocks;
}

namespace cli {

class CommandHost;

namespace detail {

inline const QString kSend = QStringLiteral("send");

int usageError(const QString &command, const QString &what);
// What the command line takes for a phone number.
const QRegularExpression &phoneNumber();
// The command line's wording of a device component failure.
QString deviceProblem(const sms::DeviceFailure &f);
// Another run holds what this one needs: refused before anything is written.
int refuseLocked(const QString &problem);
// A number as the run names it: bare when it is one (scripts read these lines), quoted and escaped
// when a file read back holds something else.
QString shown(const QString &number);

struct RunCounts
{
    int toSend = 0;
    int skipped = 0;
};

// A run's list and records, ready for its first number.
struct PreparedRun
{
    RunCounts counts;
    std::unique_ptr<NumberListModel> sending;
    std::unique_ptr<ledger::SendLedger> ledger;
    QString note; // the numbers an earlier run left in flight
};

// The skipped numbers named, the rest in the sending list, the sent record and its journal opened;
// false (said on standard error) when the records cannot be written.
bool prepareRun(ResumePlan &plan, const QString &sentPath, bool resume, CommandHost &host, PreparedRun *run);
QString runDataDir(const SendOptions &o);
sendrun::SendSettings settingsFor(const SendOptions &o, const QString &text);

// Each number's text (sendtexts.cpp). Whether the list file is one with columns (a CSV file, or told so
// by --separator or --number-column); false with a usage problem when it cannot be read.
bool listHasColumns(const SendOptions &o, bool *columns, QString *problem);
// Its rows planned: their numbers to *numbers, in list order, the rows to be sent only.
bool planRowsOf(const SendOptions &o, const QString &message, EntryBlock *numbers,
                personal::MessagePlan *texts, QString *problem);
// One message for every number of a plain list or of the arguments.
bool planPlain(const SendOptions &o, const QString &message, personal::MessagePlan *texts, QString *problem);
// --preview: the refused rows and the first rows' texts on standard output; nothing is sent.
int printPreview(const personal::MessagePlan &texts, const EntryBlock &numbers, const SendOptions &o);
// The refused rows on standard error and in the file beside the list; false (the problem said) unless
// --skip-refused lets the others go.
bool listRefused(const personal::MessagePlan &texts, const SendOptions &o, QString *problem);

// Through the devices named: modems, each on its own thread (one, which stops at its first error unless
// told to go on, several, or a pool), SMS gateways, or both in one run. The modems' ports and the per-SIM
// counts join `locks`.
int sendThroughDevices(ResumePlan &plan, const SendOptions &o, const personal::MessagePlan &texts,
                       const QString &sentPath, bool resume, ledger::RunLocks &locks);

} // namespace detail

} // namespace cli
