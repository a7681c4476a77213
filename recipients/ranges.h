// Range entry: the checks of the two range boxes and the expansion of a range.
#pragma once

#include "recipients/numberlist.h"

#include <QString>

namespace ranges {

// Messages in order of precedence; the last is this program's own addition: the subscriber
// numbers are read from the last four characters, so those must be ASCII digits.
inline constexpr char Range1Length[] = "Please Enter 11 digit number in Range1";
inline constexpr char Range2Length[] = "Please Enter 11 digit number in Range2";
inline constexpr char SameNetworkCode[] = "Please Enter Same Network Code in both Range Boxes";
inline constexpr char SameSeries[] = "Please Enter Same Series in both Range Boxes";
inline constexpr char LowerFirst[] = "Please Enter Lower Number in First Range Box";
inline constexpr char DigitsOnly[] = "Please Enter digits only in the last four places of both Range Boxes";

// True when the two boxes form a valid range, else false with *message set to the message of the
// first check that fails.
bool checkRange(const QString &range1, const QString &range2, QString *message);

// Appends nCode + nSeries + fourDigits(i) for i = first..last (both included) in one insertion;
// nothing when first > last.
void RangeDatabase(NumberListModel &list, const QString &nCode, const QString &nSeries, int first, int last);

// checkRange, then RangeDatabase with the network code and series of range1. On a failed check
// *message gets the text, nothing is added and the result is false.
bool addRange(NumberListModel &list, const QString &range1, const QString &range2, QString *message);

} // namespace ranges
