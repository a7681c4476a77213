// The number plan: the six mobile services, the service table, the plan files and block expansion.
#pragma once

#include "recipients/numberlist.h"

#include <QString>
#include <QStringList>

namespace plan {

// "Mobilink", "Warid", "Telenor", "Ufone", "Paktel", "Instaphone", in this order.
QStringList serviceNames();

// The service whose group in the fixed table holds code (whole text, exact, case-sensitive),
// groups tried in table order; -1 when no group holds it.
int serviceIndexForCode(const QString &code);

// 0..9999 filled on the left with "0" to four characters: "000" before 0-9, "00" before 10-99,
// "0" before 100-999, nothing before larger values (negative values get "000" as below 10).
QString fourDigits(int n);

// The plan files in dataDir. Each line of the file is appended to *out unchanged.
// False with *error set to the failure message; entries added before a failure stay.
bool loadMobileCodes(const QString &dataDir, QStringList *out, QString *error); // mobilecode.txt
bool loadSeries(const QString &dataDir, QStringList *out, QString *error); // series.txt
bool loadSettings(const QString &dataDir, QString *error); // settings.txt, read and dropped

inline constexpr char MobileCodeFailure[] = "Cannot Read Mobile Code File";
inline constexpr char SeriesFailure[] = "Cannot Read Series File";
inline constexpr char SettingsFailure[] = "Cannot Read Settings File";

// Appends preNum + "0001" .. preNum + "9999" (9,999 entries, ascending) in one insertion.
void NumDatabase(NumberListModel &list, const QString &preNum);

} // namespace plan
