// The record of every change of the opt-out list ("OptOutLog.csv", beside OptOut.txt): when, which
// number, out or in, why (the reply's text, "imported from FILE", "added by the operator"), and the
// device the reply came through. Appended a row at a time, on the disk before the change is called
// done, never rewritten: what a regulator asks to see about a number's consent.
#pragma once

#include "recipients/reception/csvfile.h"
#include "recipients/reception/numbernorm.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace reception {

inline constexpr char kOptOutLogFile[] = "OptOutLog.csv";

struct OptOutLogRow
{
    QDateTime at;
    QString number;
    bool out = true; // opted out; false: opted in again
    QString why;
    QString device; // empty for the operator's own changes
};

// time, number, change ("out" or "in"), why, device.
QStringList optOutLogHeader();
QStringList optOutLogFields(const OptOutLogRow &row);

// The log beside an opt-out list.
QString optOutLogBeside(const QString &optOutPath);

// Every complete row of the log, oldest first; a missing file is empty. False with *error naming the
// file and reason.
bool readOptOutLog(const QString &path, QList<OptOutLogRow> *out, QString *error);

// A number of the list with the latest row of the log that put it there (none for a number written
// by hand, or before the log began).
struct OptOutEntry
{
    QString number;
    QDateTime at;
    QString why;
    QString device;
};
// The list's numbers (OptOutList::numbers(), normalised), in its order, each with its entry.
QList<OptOutEntry> optOutEntries(const QStringList &numbers, const QList<OptOutLogRow> &log,
                                 const NumberPlanSettings &plan);

} // namespace reception
