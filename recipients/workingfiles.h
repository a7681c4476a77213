// The working files: Message.txt and SendingList.txt in the data folder, list and message files
// chosen by the operator, and the list writers.
#pragma once

#include "numberlist.h"
#include "textformat.h"

#include <QString>
#include <QStringList>

namespace workfiles {

// The data folder: DIR of "--data-dir DIR" (or "--data-dir=DIR") in arguments, else the folder
// that holds the executable; without a trailing separator. Needs a QCoreApplication for the
// default.
QString dataDirFromArguments(const QStringList &arguments);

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

    // Reading a file the operator chose, at its full path; nothing is created.
    static bool readListAt(const QString &fullPath, QStringList *out, QString *error);
    static bool readListInto(const QString &fullPath, NumberListModel &list, QString *error);
    static bool readMessageAt(const QString &fullPath, QString *message, QString *error);

    // The whole file's bytes; false with *error naming the file and reason.
    static bool readBytes(const QString &fullPath, QByteArray *bytes, QString *error);

private:
    // Bytes of the file at pathFor(fileName); a missing file is created empty. False when
    // nothing can be read.
    bool readForLoader(const QString &fileName, QByteArray *bytes) const;

    QString m_dataDir;
};

} // namespace workfiles
