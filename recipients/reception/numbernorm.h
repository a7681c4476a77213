// One form for a phone number however it was written, so that a reply, a delivery report and an
// opt-out list entry can be compared with the number the message went to.
#pragma once

#include <QString>

namespace reception {

struct NumberPlanSettings
{
    QString countryCode = QStringLiteral("92"); // without "+" or "00"
    QString trunkPrefix = QStringLiteral("0"); // dialled before a national number
};

inline constexpr char kNumberPlanFile[] = "numbers.ini";

// The country code and trunk prefix of numbers.ini in dataDir (keys country-code and
// trunk-prefix, digits only, before any [name] line); Pakistan's where the file or a key is
// missing. Refused like modems.ini (inifile): anything but a regular file, a file QSettings cannot
// read as INI, a group, an unknown key, a value that is not up to four digits. False with *error
// naming the file and key (*out unchanged).
bool loadNumberPlanSettings(const QString &dataDir, NumberPlanSettings *out, QString *error);

// The shortest national significant number taken for a full number when written without "+" or
// "00"; shorter digit strings are service codes ("8558") and stay as they are.
inline constexpr int kMinNationalDigits = 7;

// "+" and the international digits (kMinNationalDigits to 15, ITU-T E.164) for a full number written
// internationally ("+92...", "0092...", "92..." followed by at least kMinNationalDigits digits) or
// nationally (trunk prefix and at least kMinNationalDigits digits); blanks, dashes, dots, slashes,
// brackets and invisible formatting marks are dropped and any script's decimal digits read as
// digits. Other digit strings (service codes) give their digits. Anything else (a sender name, a
// number with letters in it) gives the text itself, trimmed: it still compares with itself and
// never equals a real number, since it keeps a character no normalised number has.
QString normalizeNumber(const QString &raw, const NumberPlanSettings &plan = {});

} // namespace reception
