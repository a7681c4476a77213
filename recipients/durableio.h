// Flushing written data to the disk itself, not only to the operating system's cache.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

class QFile;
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

// Every file the program writes may lie in a folder that others can write to (a shared sticky
// folder, the temporary folder). A write never goes through a symbolic link, never into a
// special file and never into a file owned by another user; a file it creates is readable by its
// owner only. On refusal *error says "Cannot write <path>: <why>" and nothing was written.
bool mayWrite(const QString &path, QString *error);

// Opens path for writing (mode holds WriteOnly or ReadWrite, and Append where wanted), creating
// it when missing, under the rules above. Unbuffered: a failed write reports the system's reason
// at once instead of at a later flush. *created tells whether the file was made now.
// The same with the bare reason ("it is a symbolic link", ...) in *reason, for callers that word
// the failure themselves.
bool openPrivately(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *reason,
                   bool *created = nullptr);
bool openForWriting(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error,
                    bool *created = nullptr);

// Writes all of bytes. A short write (a full disk, a file-size limit) sets no error in Qt; the
// write of the rest then fails with the system's reason, which file.errorString() gives.
bool writeAll(QFileDevice &file, const QByteArray &bytes);

// Replaces the file with `bytes` all at once (write beside, flush to disk, rename): a crash
// leaves either the old contents or the new, never a mix. False with *error naming the file.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error);

} // namespace durable
