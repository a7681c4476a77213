// Whole-file reads and writes for tests; no test framework here, so GoogleTest and Qt Test both use it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

// Replaces the file's contents; false when it cannot be written in full.
bool writeFile(const QString &path, const QByteArray &bytes);
// A shell script `body` at `path` that only its owner may read, write and run (as hooks must be).
bool writeScript(const QString &path, const QByteArray &body);

// The file's bytes; a file that cannot be read reads as empty.
QByteArray readAll(const QString &path);

// The file's bytes; a file that cannot be read gives a marker no expected contents equal, so that a
// missing file never passes for an empty one.
QByteArray readExisting(const QString &path);

// The CR LF lines of a CSV file after its header (a row holding a line break counts as two).
QStringList rowsAfterHeader(const QString &path);

} // namespace testsupport
