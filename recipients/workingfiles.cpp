#include "workingfiles.h"

#include "durableio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

} // namespace

QString dataDirFromArguments(const QStringList &arguments)
{
    const QString option = QStringLiteral("--data-dir");
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == option && i + 1 < arguments.size())
            return QDir::cleanPath(QDir(arguments.at(i + 1)).absolutePath());
        if (a.startsWith(option + QLatin1Char('=')))
            return QDir::cleanPath(QDir(a.mid(option.size() + 1)).absolutePath());
    }
    return QDir::cleanPath(QCoreApplication::applicationDirPath());
}

WorkingFiles::WorkingFiles(const QString &dataDir) : m_dataDir(dataDir) {}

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
    QFile file(fullPath);
    if (QFileInfo(fullPath).isDir()) {
        if (error)
            *error = describe(QStringLiteral("Cannot read"), fullPath, QStringLiteral("it is a folder"));
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = describe(QStringLiteral("Cannot read"), fullPath, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = describe(QStringLiteral("Cannot read"), fullPath, file.errorString());
        return false;
    }
    return true;
}

bool WorkingFiles::readForLoader(const QString &fileName, QByteArray *bytes) const
{
    const QString path = pathFor(fileName);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        // A missing working file is made empty so that it is there from the next start on.
        CreateEmptyFile(path);
        return false;
    }
    return readBytes(path, bytes, nullptr);
}

void WorkingFiles::LoadListFile(const QString &fileName, NumberListModel &list,
                                QString *message) const
{
    QByteArray bytes;
    if (!readForLoader(fileName, &bytes))
        return;
    if (fileName == QLatin1String("\\Message.txt")) {
        appendLinesToMessage(bytes, message);
        return;
    }
    EntryBlock block;
    parseBytesInto(bytes, &block);
    list.append(std::move(block));
}

void WorkingFiles::LoadMessageFile(const QString &fileName, QString *message) const
{
    QByteArray bytes;
    if (readForLoader(fileName, &bytes))
        appendLinesToMessage(bytes, message);
}

bool WorkingFiles::CreateEmptyFile(const QString &path)
{
    if (QFileInfo(path).isDir())
        return false;
    QFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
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
    QByteArray bytes;
    if (!readBytes(fullPath, &bytes, error))
        return false;
    out->append(parseEntries(decodeText(bytes)));
    return true;
}

bool WorkingFiles::readListInto(const QString &fullPath, NumberListModel &list, QString *error)
{
    QByteArray bytes;
    if (!readBytes(fullPath, &bytes, error))
        return false;
    EntryBlock block;
    parseBytesInto(bytes, &block);
    list.append(std::move(block));
    return true;
}

bool WorkingFiles::readMessageAt(const QString &fullPath, QString *message, QString *error)
{
    QByteArray bytes;
    if (!readBytes(fullPath, &bytes, error))
        return false;
    appendLinesToMessage(bytes, message);
    return true;
}

} // namespace workfiles
