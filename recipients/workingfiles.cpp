#include "recipients/workingfiles.h"

#include "recipients/durableio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstring>

namespace workfiles {

namespace {

using durable::describe;

void appendLinesToMessage(const QByteArray &bytes, QString *message)
{
    if (!message)
        return;
    const QStringList lines = parseEntries(decodeText(bytes));
    for (const QString &line : lines) {
        message->append(line);
        message->append(QLatin1String("\r\n"));
    }
}

QString notRegular()
{
    return QStringLiteral("it is not a regular file (a device, pipe or socket cannot be read)");
}

// Reads at most limit bytes, refusing a file larger than that (even one that grew after the
// size check).
bool readBounded(const QString &path, qint64 limit, const QString &limitText, QByteArray *bytes,
                 QString *error)
{
    QFile file;
    if (!openRegularFile(file, path, error))
        return false;
    const QString tooLarge = QStringLiteral("it is larger than %1").arg(limitText);
    if (file.size() > limit) {
        if (error)
            *error = describe(QStringLiteral("Cannot read"), path, tooLarge);
        return false;
    }
    QByteArray data = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = describe(QStringLiteral("Cannot read"), path, file.errorString());
        return false;
    }
    if (data.size() > limit) {
        if (error)
            *error = describe(QStringLiteral("Cannot read"), path, tooLarge);
        return false;
    }
    *bytes = std::move(data);
    return true;
}

bool readMessageBytes(const QString &path, QByteArray *bytes, QString *error)
{
    return readBounded(path, kMessageFileLimit, QStringLiteral("256 KiB, far more than a message holds"),
                       bytes, error);
}

} // namespace

bool openRegularFile(QFile &file, const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        if (error)
            *error = describe(QStringLiteral("Cannot read"), path, QStringLiteral("it is a folder"));
        return false;
    }
    if (info.exists() && !info.isFile()) {
        if (error)
            *error = describe(QStringLiteral("Cannot read"), path, notRegular());
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = describe(QStringLiteral("Cannot read"), path, file.errorString());
        return false;
    }
    // The path may have been swapped since the check: Qt calls the open file sequential
    // when it is anything but a regular file.
    if (file.isSequential()) {
        file.close();
        if (error)
            *error = describe(QStringLiteral("Cannot read"), path, notRegular());
        return false;
    }
    return true;
}

namespace {

QString dataDirOption(const QStringList &arguments)
{
    const QString option = QStringLiteral("--data-dir");
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == option && i + 1 < arguments.size())
            return QDir::cleanPath(QDir(arguments.at(i + 1)).absolutePath());
        if (a.startsWith(option + QLatin1Char('=')))
            return QDir::cleanPath(QDir(a.mid(option.size() + 1)).absolutePath());
    }
    return {};
}

// Trying is the one test that means the same everywhere: permission bits and attributes do not
// tell what access lists allow on Windows.
bool canWriteIn(const QString &dir)
{
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".write-test-XXXXXX")));
    return probe.open();
}

} // namespace

QString installedShareDir(const QString &programDir)
{
    return QDir::cleanPath(programDir + QStringLiteral("/../share/") + QLatin1String(kInstalledName));
}

QString userDataDir()
{
    // The window names itself differently from the command line; both must find the same folder.
    const QString ownName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QLatin1String(kInstalledName));
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCoreApplication::setApplicationName(ownName);
    return QDir::cleanPath(dir);
}

QString chooseDataDir(const QStringList &arguments, const QString &programDir, const QString &userDir)
{
    const QString given = dataDirOption(arguments);
    if (!given.isEmpty())
        return given;
    // An installed program keeps its data per user even where it could write beside itself
    // (root, or a prefix the user owns): program folders hold programs.
    if (!QFileInfo(installedShareDir(programDir)).isDir() && canWriteIn(programDir))
        return QDir::cleanPath(programDir);
    return QDir::cleanPath(userDir);
}

QString dataDirFromArguments(const QStringList &arguments)
{
    return chooseDataDir(arguments, QCoreApplication::applicationDirPath(), userDataDir());
}

bool seedDataDir(const QString &dataDir, const QString &shareDir, QString *error)
{
    const bool existed = QFileInfo(dataDir).isDir();
    if (!existed && !QDir().mkpath(dataDir)) {
        if (error)
            *error =
                QStringLiteral("cannot create the data folder %1").arg(QDir::toNativeSeparators(dataDir));
        return false;
    }
    // The sending list is other people's numbers: the folder is the user's alone.
    if (!existed)
        QFile::setPermissions(dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const char *planFile : {"mobilecode.txt", "series.txt", "settings.txt"}) {
        const QString name = QLatin1String(planFile);
        const QString target = QDir(dataDir).filePath(name);
        const QString source = QDir(shareDir).filePath(name);
        // The operator's own edits are never replaced; a missing installed file leaves the gap
        // for the plan loader to report.
        if (QFileInfo::exists(target) || !QFileInfo::exists(source))
            continue;
        if (!QFile::copy(source, target)) {
            if (error)
                *error = QStringLiteral("cannot copy %1 to %2")
                             .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(dataDir));
            return false;
        }
        // The installed copy is read-only; the operator's copy is theirs to edit.
        QFile::setPermissions(target,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    return true;
}

bool seedGivenDataDir(const QString &dataDir, QString *error)
{
    if (!QFileInfo(dataDir).isDir())
        return true;
    // The plan files the program was installed with; a build run where it was built keeps them beside it.
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString installed = installedShareDir(programDir);
    return seedDataDir(dataDir, QFileInfo(installed).isDir() ? installed : programDir, error);
}

QString readyDataDir(const QStringList &arguments, QString *error)
{
    const QString given = dataDirOption(arguments);
    if (!given.isEmpty()) {
        // Used as it is: whoever asked for it reports one that does not exist.
        if (!seedGivenDataDir(given, error))
            return {};
        return given;
    }
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString userDir = userDataDir();
    const QString dir = chooseDataDir({}, programDir, userDir);
    if (dir == userDir && !seedDataDir(dir, installedShareDir(programDir), error))
        return {};
    return dir;
}

WorkingFiles::WorkingFiles(const QString &dataDir) : m_dataDir(dataDir)
{}

QString WorkingFiles::pathFor(const QString &fileName) const
{
    QString rest = fileName;
    if (rest.startsWith(QLatin1Char('\\')) || rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return m_dataDir + QLatin1Char('/') + rest;
}

bool WorkingFiles::readBytes(const QString &fullPath, QByteArray *bytes, QString *error)
{
    QFile file;
    if (!openRegularFile(file, fullPath, error))
        return false;
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = describe(QStringLiteral("Cannot read"), fullPath, file.errorString());
        return false;
    }
    return true;
}

QString WorkingFiles::existingForLoader(const QString &fileName) const
{
    const QString path = pathFor(fileName);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        // A missing working file is made empty so that it is there from the next start on.
        CreateEmptyFile(path);
        return QString();
    }
    return path;
}

void WorkingFiles::LoadListFile(const QString &fileName, NumberListModel &list, QString *message) const
{
    const QString path = existingForLoader(fileName);
    if (path.isEmpty())
        return;
    if (fileName == QLatin1String("\\Message.txt")) {
        QByteArray bytes;
        if (readMessageBytes(path, &bytes, nullptr))
            appendLinesToMessage(bytes, message);
        return;
    }
    EntryBlock block;
    if (workfiles::readListInto(path, &block, nullptr))
        list.append(std::move(block));
}

void WorkingFiles::LoadMessageFile(const QString &fileName, QString *message) const
{
    const QString path = existingForLoader(fileName);
    QByteArray bytes;
    if (!path.isEmpty() && readMessageBytes(path, &bytes, nullptr))
        appendLinesToMessage(bytes, message);
}

bool WorkingFiles::CreateEmptyFile(const QString &path)
{
    if (QFileInfo(path).isDir())
        return false;
    QFile file;
    const bool ok = durable::openForWriting(file, path, QIODevice::WriteOnly | QIODevice::Truncate, nullptr);
    file.close();
    return ok;
}

bool WorkingFiles::SaveListAs(const QString &fullPath, const NumberListModel &list, QString *error)
{
    return durable::writeFileAtomically(fullPath, list.serialize(), error);
}

bool WorkingFiles::SaveListAs(const QString &fullPath, const QStringList &entries, QString *error)
{
    return durable::writeFileAtomically(fullPath, serializeEntries(entries), error);
}

bool WorkingFiles::SaveSentList(const QString &path, const NumberListModel &sent, QString *error)
{
    return durable::writeFileAtomically(path, sent.serialize(), error);
}

bool WorkingFiles::readListAt(const QString &fullPath, QStringList *out, QString *error)
{
    EntryBlock block;
    if (!workfiles::readListInto(fullPath, &block, error))
        return false;
    out->reserve(out->size() + qsizetype(block.size()));
    for (const SmallText &e : block)
        out->append(e.toString());
    return true;
}

bool WorkingFiles::readListInto(const QString &fullPath, NumberListModel &list, QString *error)
{
    EntryBlock block;
    if (!workfiles::readListInto(fullPath, &block, error))
        return false;
    list.append(std::move(block));
    return true;
}

bool WorkingFiles::readMessageAt(const QString &fullPath, QString *message, QString *error)
{
    QByteArray bytes;
    if (!readMessageBytes(fullPath, &bytes, error))
        return false;
    appendLinesToMessage(bytes, message);
    return true;
}

} // namespace workfiles
