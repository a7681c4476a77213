// A file of numbers an operator brings (a list not to contact, a CRM's export): plain numbers, one a
// line, or CSV whose first row names a column number, mobile, phone or msisdn (any case).
#pragma once

#include "recipients/reception/numbernorm.h"

#include <QString>
#include <QStringList>

namespace reception {

// The largest file read: a list of millions of numbers, not a disk image given by mistake.
inline constexpr qint64 kNumberFileLimit = 256LL * 1024 * 1024;

// The numbers of the file, normalised (normalizeNumber), in its order, each once; empty lines and
// empty cells are skipped. Refused, nothing given, with *error naming the file and the line: anything
// but a regular file, a file with more than one column and none of those names, an entry that is not
// a full phone number ("+" and 8 to 15 digits once normalised).
bool readNumberFile(const QString &path, const NumberPlanSettings &plan, QStringList *numbers,
                    QString *error);

// The number normalised, when it is a full phone number; empty otherwise.
QString fullNumber(const QString &entry, const NumberPlanSettings &plan);

} // namespace reception
