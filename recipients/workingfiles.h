// The working files: Message.txt and SendingList.txt in the data folder, list and message files
// chosen by the operator, and the list writers.
#pragma once

#include "recipients/numberlist.h"
#include "recipients/textformat.h"

#include <QFile>
#include <QString>
#include <QStringList>

namespace workfiles {

// The name of the installed program's share folder and of its per-user data folder.
inline constexpr char kInstalledName[] = "brenvik-sms";

// The data folder, without a trailing separator: DIR of "--data-dir DIR" (or "--data-dir=DIR") in
// arguments; else the folder that holds the executable when it is writable and no installed share
// folder lies beside it (a build folder); else the user's application data folder. Changes
// nothing on disk. Needs a QCoreApplication.
QString dataDirFromArguments(const QStringList &arguments);

// The same choice for a program in programDir whose user's folder would be userDir.
QString chooseDataDir(const QStringList &arguments, const QString &programDir, const QString &userDir);

// Where an installed program finds its default plan files: <programDir>/../share/brenvik-sms.
QString installedShareDir(const QString &programDir);

// The user's application data folder of the program, the same for the window and the command line.
QString userDataDir();

// Creates dataDir when missing and copies into it each plan file of shareDir that it lacks.
// False with *error naming the folder or file.
bool seedDataDir(const QString &dataDir, const QString &shareDir, QString *error);
// A folder the operator named (--data-dir), when it exists: its missing plan files copied from the
// program's, as the default folder's are. The operator's own files are never replaced.
bool seedGivenDataDir(const QString &dataDir, QString *error);

// dataDirFromArguments, with the user's folder created and seeded from the installed share folder
// when it is the one chosen. Empty with *error when it cannot be created.
QString readyDataDir(const QStringList &arguments, QString *error);

// Limits for files read from outside: a message file holds one message of at most 160
// characters, so anything past this is not one; a list line this long is no entry anyone typed.
inline constexpr qint64 kMessageFileLimit = 256 * 1024;
inline constexpr qsizetype kListLineLimit = 1024 * 1024;

// Opens path for reading when it is a regular file (a symbolic link to one will do); a folder,
// device, pipe or socket is refused before the open, which could block on a pipe for ever.
// False with *error naming the file and the reason.
bool openRegularFile(QFile &file, const QString &path, QString *error);

// Appends the lines of the list file at path to *out, read in chunks of chunkSize bytes without
// ever holding the whole file. Encoding: a byte-order mark selects UTF-8, UTF-16LE or UTF-16BE;
// else valid UTF-8 is UTF-8 and anything else Windows-1252. A line ends at CR LF, a lone CR or
// a lone LF; U+FEFF is dropped wherever it stands; an empty line is an empty entry; a break at
// the very end adds none. Nothing is trimmed. On failure (not a regular file, read error, a
// line longer than kListLineLimit bytes) *out is as it was and *error names the file and reason.
bool readListInto(const QString &path, EntryBlock *out, QString *error, qsizetype chunkSize = 64 * 1024);

class WorkingFiles
{
public:
    // dataDir: the program's data folder (the executable's folder unless --data-dir says otherwise).
    explicit WorkingFiles(const QString &dataDir);

    QString dataDir() const { return m_dataDir; }

    // A name handed to the loaders starts with "\" or "/" and is taken relative to the data
    // folder; further backslashes are folder separators.
    QString pathFor(const QString &fileName) const;

    // Appends the lines of the file to the list (one insertion). When fileName is exactly
    // "\Message.txt" the lines go to *message instead, each followed by CR LF. A missing file
    // is created empty; any other failure ends the load silently, keeping what was added.
    void LoadListFile(const QString &fileName, NumberListModel &list, QString *message) const;

    // Appends each line of the file plus CR LF to *message; a missing file is created empty.
    void LoadMessageFile(const QString &fileName, QString *message) const;

    // Creates path empty (or empties it). True when the file could be opened for writing.
    static bool CreateEmptyFile(const QString &path);

    // Writes every entry plus CR LF to fullPath, replacing the file atomically. On failure
    // *error names the file and the reason and the old file stays as it was.
    static bool SaveListAs(const QString &fullPath, const NumberListModel &list, QString *error);
    static bool SaveListAs(const QString &fullPath, const QStringList &entries, QString *error);

    // The whole sent list rewritten (kept for tools; a send run records through ledger::SentRecord).
    static bool SaveSentList(const QString &path, const NumberListModel &sent, QString *error);

    // Reading a file the operator chose, at its full path; nothing is created. Lists follow
    // workfiles::readListInto; a message file larger than kMessageFileLimit is refused.
    static bool readListAt(const QString &fullPath, QStringList *out, QString *error);
    static bool readListInto(const QString &fullPath, NumberListModel &list, QString *error);
    static bool readMessageAt(const QString &fullPath, QString *message, QString *error);

    // The whole file's bytes (regular files only); false with *error naming the file and reason.
    static bool readBytes(const QString &fullPath, QByteArray *bytes, QString *error);

private:
    // The path of a loader's file, created empty when missing. Empty when the file was missing.
    QString existingForLoader(const QString &fileName) const;

    QString m_dataDir;
};

} // namespace workfiles
