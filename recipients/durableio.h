// Flushing written data to the disk itself, not only to the operating system's cache.
#pragma once

#include <QByteArray>
#include <QString>

class QFileDevice;

namespace durable {

// Pushes Qt's buffer to the system and waits until the system has the data on the disk
// (fdatasync on POSIX, FlushFileBuffers on Windows). False when either step fails.
bool syncToDisk(QFileDevice &file);

// Makes a rename or a creation inside the folder of filePath durable (POSIX: fsync of the
// folder; Windows has no equivalent and needs none for MoveFileEx with write-through).
bool syncFolderOf(const QString &filePath);

// "<what> <path>: <reason>", the form every file error of the recipient core takes.
QString describe(const QString &what, const QString &path, const QString &reason);

// Replaces the file with `bytes` all at once (write beside, flush to disk, rename): a crash
// leaves either the old contents or the new, never a mix. False with *error naming the file.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error);

} // namespace durable
