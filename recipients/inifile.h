// The checks every INI file of the data folder gets (modems.ini, numbers.ini), so that a mistake in
// one is refused with the file and key named rather than read as the defaults.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace inifile {

// The path as the operator writes it.
QString shownPath(const QString &path);

// Whether path is a regular file, found out without opening it (a pipe would block the reader for
// ever). With `missing` given, nothing at all at path is *missing and true; without, it is refused.
// False with *error "<path>: <reason>" for a folder, a pipe, a device or a link to nothing.
bool checkRegularFile(const QString &path, bool *missing, QString *error);

// Has `settings` (QSettings' INI format on path) read the file; false with *error
// "<path>: <reason>" when it could not be read or is not in INI format.
bool readSettings(const QString &path, const QSettings &settings, QString *error);

// The value as the operator wrote it: QSettings turns an unquoted "a, b" into a list.
QString textOf(const QVariant &value);

bool hasControlCharacters(const QString &text);

// Refuses the first of `keys` that is not one of `known` (a misspelt key would silently be its
// default): *error is `where`, the key and "unknown key (known: ...)".
bool checkKnownKeys(const QString &where, const QStringList &keys, const QStringList &known, QString *error);

} // namespace inifile
