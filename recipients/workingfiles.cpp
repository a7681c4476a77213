#include "workingfiles.h"

#include "durableio.h"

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
    return readBounded(path, kMessageFileLimit,
                       QStringLiteral("256 KiB, far more than a message holds"), bytes, error);
}

// Drops every U+FEFF (EF BB BF) from a line of UTF-8; never part of a number, it comes from
// files glued together.
QByteArray withoutBom(const char *d, qsizetype n)
{
    QByteArray out;
    out.reserve(n);
    for (qsizetype i = 0; i < n;) {
        if (i + 3 <= n && d[i] == '\xEF' && d[i + 1] == '\xBB' && d[i + 2] == '\xBF') {
            i += 3;
            continue;
        }
        out += d[i++];
    }
    return out;
}

bool isAscii(const char *d, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(d[i]) >= 0x80)
            return false;
    }
    return true;
}

// Splits a byte stream whose CR and LF bytes are always line ends (UTF-8 and Windows-1252)
// into entries; chunks may end anywhere, a CR LF pair or a multi-byte sequence included.
class ByteListParser
{
public:
    enum class Mode {
        Utf8,       // no byte-order mark: the first invalid line sends the caller back to 1252
        Utf8Marked, // after a UTF-8 mark: invalid bytes become U+FFFD, as decodeText does
        Cp1252,
    };
    enum class Result { Ok, NotUtf8, LineTooLong };

    ByteListParser(Mode mode, EntryBlock *out) : m_mode(mode), m_out(out) {}

    Result feed(const char *d, qsizetype n)
    {
        qsizetype pos = 0;
        if (m_afterCR && n > 0) {
            m_afterCR = false;
            if (d[0] == '\n')
                pos = 1;
        }
        while (pos < n) {
            qsizetype r = pos;
            while (r < n && d[r] != '\r' && d[r] != '\n')
                ++r;
            if (m_pending.size() + (r - pos) > kListLineLimit)
                return Result::LineTooLong;
            if (r >= n) {
                m_pending.append(d + pos, r - pos);
                break;
            }
            Result res;
            if (m_pending.isEmpty()) {
                res = takeLine(d + pos, r - pos);
            } else {
                m_pending.append(d + pos, r - pos);
                res = takeLine(m_pending.constData(), m_pending.size());
                m_pending.resize(0); // keeps its capacity for the next long line
            }
            if (res != Result::Ok)
                return res;
            pos = r + 1;
            if (d[r] == '\r') {
                if (pos < n) {
                    if (d[pos] == '\n')
                        ++pos;
                } else {
                    m_afterCR = true;
                }
            }
        }
        return Result::Ok;
    }

    // An unterminated last line is an entry; a break at the very end adds none.
    Result finish()
    {
        if (m_pending.isEmpty())
            return Result::Ok;
        const Result res = takeLine(m_pending.constData(), m_pending.size());
        m_pending.clear();
        return res;
    }

private:
    Result takeLine(const char *d, qsizetype n)
    {
        if (m_mode == Mode::Cp1252) {
            if (isAscii(d, n))
                m_out->emplace_back(d, int(n));
            else
                m_out->emplace_back(decodeCp1252(d, n));
            return Result::Ok;
        }
        if (!isValidUtf8(d, n)) {
            if (m_mode == Mode::Utf8)
                return Result::NotUtf8;
            QString text = QString::fromUtf8(d, n);
            text.remove(QChar(0xFEFF));
            m_out->emplace_back(text);
            return Result::Ok;
        }
        if (n > 0 && std::memchr(d, '\xEF', size_t(n))) {
            const QByteArray clean = withoutBom(d, n);
            m_out->emplace_back(clean.constData(), int(clean.size()));
        } else {
            m_out->emplace_back(d, int(n));
        }
        return Result::Ok;
    }

    Mode m_mode;
    EntryBlock *m_out;
    QByteArray m_pending;
    bool m_afterCR = false;
};

// The same for UTF-16: code units are put together across chunk edges, odd bytes included.
class Utf16ListParser
{
public:
    Utf16ListParser(bool bigEndian, EntryBlock *out) : m_bigEndian(bigEndian), m_out(out) {}

    bool feed(const char *d, qsizetype n)
    {
        const auto *b = reinterpret_cast<const unsigned char *>(d);
        for (qsizetype i = 0; i < n; ++i) {
            if (m_haveOdd < 0) {
                m_haveOdd = b[i];
                continue;
            }
            const char16_t u = m_bigEndian ? char16_t((m_haveOdd << 8) | b[i]) : char16_t((b[i] << 8) | m_haveOdd);
            m_haveOdd = -1;
            if (!unit(u))
                return false;
        }
        return true;
    }

    bool finish()
    {
        if (m_haveOdd >= 0) {
            // A lone last byte is no character; it reads as U+FFFD, as the whole-file decoder has it.
            m_haveOdd = -1;
            m_line += QChar(QChar::ReplacementCharacter);
        }
        if (!m_line.isEmpty())
            m_out->emplace_back(m_line);
        m_line.clear();
        return true;
    }

private:
    bool unit(char16_t u)
    {
        if (m_afterCR) {
            m_afterCR = false;
            if (u == u'\n')
                return true;
        }
        if (u == u'\r' || u == u'\n') {
            m_out->emplace_back(m_line);
            m_line.resize(0);
            m_afterCR = u == u'\r';
            return true;
        }
        if (u == 0xFEFF)
            return true;
        if (m_line.size() >= kListLineLimit / 2)
            return false;
        m_line += QChar(u);
        return true;
    }

    bool m_bigEndian;
    EntryBlock *m_out;
    QString m_line;
    int m_haveOdd = -1;
    bool m_afterCR = false;
};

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

bool readListInto(const QString &path, EntryBlock *out, QString *error, qsizetype chunkSize)
{
    QFile file;
    if (!openRegularFile(file, path, error))
        return false;
    const size_t base = out->size();
    const auto fail = [&](const QString &reason) {
        out->erase(out->begin() + qsizetype(base), out->end());
        if (error)
            *error = describe(QStringLiteral("Cannot read"), path, reason);
        return false;
    };
    const QString tooLong = QStringLiteral("a line is longer than 1 MiB, which no list entry is");
    chunkSize = qMax<qsizetype>(chunkSize, 1);
    QByteArray buf(qMax<qsizetype>(chunkSize, 3), Qt::Uninitialized);

    // The first three bytes say whether there is a byte-order mark.
    qsizetype head = 0;
    while (head < 3) {
        const qint64 got = file.read(buf.data() + head, qMin<qsizetype>(chunkSize, 3 - head));
        if (got < 0)
            return fail(file.errorString());
        if (got == 0)
            break;
        head += got;
    }
    const auto u = [&](int i) { return static_cast<unsigned char>(buf[i]); };
    qsizetype skip = 0;
    enum class Enc { Utf8, Utf8Marked, Utf16LE, Utf16BE } enc = Enc::Utf8;
    if (head >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) {
        enc = Enc::Utf8Marked;
        skip = 3;
    } else if (head >= 2 && u(0) == 0xFF && u(1) == 0xFE) {
        enc = Enc::Utf16LE;
        skip = 2;
    } else if (head >= 2 && u(0) == 0xFE && u(1) == 0xFF) {
        enc = Enc::Utf16BE;
        skip = 2;
    }
    QByteArray rest(buf.constData() + skip, head - skip);

    if (enc == Enc::Utf16LE || enc == Enc::Utf16BE) {
        Utf16ListParser parser(enc == Enc::Utf16BE, out);
        bool ok = parser.feed(rest.constData(), rest.size());
        while (ok) {
            const qint64 got = file.read(buf.data(), chunkSize);
            if (got < 0)
                return fail(file.errorString());
            if (got == 0)
                break;
            ok = parser.feed(buf.constData(), got);
        }
        if (!ok || !parser.finish())
            return fail(tooLong);
        return true;
    }

    // Counting the lines first lets the cells be allocated once: growing them by doubling
    // would hold up to half as much again, plus the blocks it leaves behind.
    {
        qint64 lines = 0;
        bool afterCR = false;
        const auto count = [&](const char *d, qsizetype n) {
            for (qsizetype i = 0; i < n; ++i) {
                if (d[i] == '\n')
                    lines += afterCR ? 0 : 1;
                else if (d[i] == '\r')
                    ++lines;
                afterCR = d[i] == '\r';
            }
        };
        count(rest.constData(), rest.size());
        for (;;) {
            const qint64 got = file.read(buf.data(), chunkSize);
            if (got < 0)
                return fail(file.errorString());
            if (got == 0)
                break;
            count(buf.constData(), got);
        }
        out->reserve(base + size_t(lines) + 1);
        if (!file.seek(head))
            return fail(file.errorString());
    }

    // UTF-8 is read on the hope that it is; the first line that is not makes the whole file
    // Windows-1252, read again from its start. A marked file stays UTF-8 whatever it holds.
    ByteListParser::Mode mode =
        enc == Enc::Utf8Marked ? ByteListParser::Mode::Utf8Marked : ByteListParser::Mode::Utf8;
    for (;;) {
        ByteListParser parser(mode, out);
        ByteListParser::Result res = parser.feed(rest.constData(), rest.size());
        while (res == ByteListParser::Result::Ok) {
            const qint64 got = file.read(buf.data(), chunkSize);
            if (got < 0)
                return fail(file.errorString());
            if (got == 0) {
                res = parser.finish();
                break;
            }
            res = parser.feed(buf.constData(), got);
        }
        if (res == ByteListParser::Result::Ok)
            return true;
        if (res == ByteListParser::Result::LineTooLong)
            return fail(tooLong);
        out->erase(out->begin() + qsizetype(base), out->end());
        mode = ByteListParser::Mode::Cp1252;
        if (!file.seek(skip))
            return fail(file.errorString());
        rest.clear(); // the bytes of the head are read again with the rest

    }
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
            *error = QStringLiteral("cannot create the data folder %1").arg(QDir::toNativeSeparators(dataDir));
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
                *error = QStringLiteral("cannot copy %1 to %2").arg(QDir::toNativeSeparators(source),
                                                                    QDir::toNativeSeparators(dataDir));
            return false;
        }
        // The installed copy is read-only; the operator's copy is theirs to edit.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    return true;
}

QString readyDataDir(const QStringList &arguments, QString *error)
{
    const QString given = dataDirOption(arguments);
    if (!given.isEmpty())
        return given; // used as it is: whoever asked for it reports one that does not exist
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString userDir = userDataDir();
    const QString dir = chooseDataDir({}, programDir, userDir);
    if (dir == userDir && !seedDataDir(dir, installedShareDir(programDir), error))
        return {};
    return dir;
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

void WorkingFiles::LoadListFile(const QString &fileName, NumberListModel &list,
                                QString *message) const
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
