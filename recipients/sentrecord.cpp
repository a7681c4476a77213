#include "recipients/sentrecord.h"

#include "recipients/durableio.h"

#include <QFileInfo>

namespace ledger {

using durable::describe;

SentRecord::SentRecord(const QString &path, Mode mode) : m_path(path), m_mode(mode)
{}

SentRecord::~SentRecord() = default;

bool SentRecord::start(QString *error)
{
    if (m_mode == Mode::Resume) {
        bool created = false;
        if (!durable::openForWriting(m_file, m_path, QIODevice::ReadWrite, error, &created))
            return false;
        // A record made now must survive a power cut as surely as the numbers written into it.
        if (created && !durable::syncFolderOf(m_path)) {
            if (error)
                *error = describe(QStringLiteral("Cannot create"), m_path,
                                  QStringLiteral("its folder could not be synced to the disk"));
            m_file.close();
            return false;
        }
        // Cut a torn last line: everything after the last CR LF.
        const qint64 size = m_file.size();
        qint64 keep = 0;
        qint64 end = size;
        while (end > 0) {
            const qint64 from = qMax<qint64>(0, end - 4096);
            m_file.seek(from);
            const QByteArray chunk = m_file.read(end - from + (end < size ? 1 : 0));
            const qsizetype at = chunk.lastIndexOf("\r\n");
            if (at >= 0) {
                keep = from + at + 2;
                break;
            }
            if (from == 0)
                break;
            end = from;
        }
        if (keep != size && (!m_file.resize(keep) || !durable::syncToDisk(m_file))) {
            if (error)
                *error = describe(QStringLiteral("Cannot repair"), m_path, m_file.errorString());
            m_file.close();
            return false;
        }
        m_file.seek(keep);
        m_size = keep;
        m_started = true;
        return true;
    }
    m_started = true;
    return true;
}

bool SentRecord::record(const QString &number, QString *error)
{
    return recordMany(QStringList {number}, error);
}

bool SentRecord::recordMany(const QStringList &numbers, QString *error)
{
    QByteArray lines;
    for (const QString &n : numbers)
        lines += n.toUtf8() + "\r\n";
    if (!m_started) {
        if (m_mode == Mode::Replace) {
            // First numbers of the session: the file becomes just these, atomically.
            if (!replaceWith(lines, error))
                return false;
            m_recorded += int(numbers.size());
            return true;
        }
        if (!start(error))
            return false;
    }
    // The session's file exists but could not be opened last time: try again.
    if (!m_file.isOpen()
        && !durable::openForWriting(m_file, m_path, QIODevice::WriteOnly | QIODevice::Append, error))
        return false;
    if (!durable::writeAll(m_file, lines) || !durable::syncToDisk(m_file)) {
        if (error)
            *error = describe(QStringLiteral("Cannot write"), m_path, m_file.errorString());
        // A torn line must not stand for a number; cutting it back is all that can be done.
        m_file.resize(m_size);
        return false;
    }
    m_size += lines.size();
    m_recorded += int(numbers.size());
    return true;
}

qint64 SentRecord::sizeBeforeNext() const
{
    if (m_started)
        return m_size;
    return m_mode == Mode::Replace ? 0 : -1;
}

bool SentRecord::beginSession(QString *error)
{
    if (m_started)
        return true;
    if (m_mode == Mode::Resume)
        return start(error);
    return replaceWith(QByteArray(), error);
}

bool SentRecord::replaceWith(const QByteArray &bytes, QString *error)
{
    if (!durable::writeFileAtomically(m_path, bytes, error))
        return false;
    // The file is ours from now on: a second replace would drop what it holds.
    m_started = true;
    m_size = bytes.size();
    return durable::openForWriting(m_file, m_path, QIODevice::WriteOnly | QIODevice::Append, error);
}

bool SentRecord::recordInEarlier(const QString &number, QString *error)
{
    if (!m_started && m_mode == Mode::Replace) {
        // The crashed session may have recorded it just before it died (the record is written
        // before the journal says "sent"): then it is the last line already.
        QStringList earlier;
        if (readNumbers(m_path, &earlier, nullptr) && !earlier.isEmpty() && earlier.last() == number)
            return true;
        SentRecord appender(m_path, Mode::Resume);
        return appender.record(number, error);
    }
    return record(number, error);
}

namespace {

// Opens a sent file to read; false with *missing when there is none.
bool openSentFile(QFile &file, bool *missing, QString *error)
{
    const QString path = file.fileName();
    *missing = !QFileInfo::exists(path) && !QFileInfo(path).isSymLink();
    if (*missing)
        return false;
    if (!QFileInfo(path).isFile()) {
        if (error)
            *error = describe(QStringLiteral("Cannot read"), path,
                              QStringLiteral("it is not a regular file"));
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = describe(QStringLiteral("Cannot read"), path, file.errorString());
        return false;
    }
    return true;
}

// Each whole line (ended by CR LF) of file to onLine, read in pieces: a record of a million numbers
// is never held as one text. What is left has no line end: a torn write, not a number.
template<typename OnLine>
bool forEachLine(QFile &file, qint64 *committedSize, QString *error, OnLine onLine)
{
    QByteArray pending;
    qint64 consumed = 0;
    for (;;) {
        const QByteArray chunk = file.read(1 << 20);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                if (error)
                    *error = describe(QStringLiteral("Cannot read"), file.fileName(), file.errorString());
                return false;
            }
            break;
        }
        pending += chunk;
        qsizetype from = 0;
        for (qsizetype at; (at = pending.indexOf("\r\n", from)) >= 0; from = at + 2)
            onLine(pending.constData() + from, at - from);
        consumed += from;
        pending.remove(0, from);
    }
    if (committedSize)
        *committedSize = consumed;
    return true;
}

} // namespace

bool SentRecord::readEntries(const QString &path, EntryBlock *out, qint64 *committedSize, QString *error)
{
    if (committedSize)
        *committedSize = 0;
    QFile file(path);
    bool missing = false;
    if (!openSentFile(file, &missing, error))
        return missing;
    return forEachLine(file, committedSize, error,
                       [out](const char *line, qsizetype size) { out->emplace_back(line, int(size)); });
}

bool SentRecord::countNumbers(const QString &path, qint64 *count, QString *error, bool *tornTail)
{
    return forEachNumber(path, {}, count, error, tornTail);
}

bool SentRecord::forEachNumber(const QString &path, const std::function<void(QByteArrayView number)> &onNumber,
                               qint64 *count, QString *error, bool *tornTail)
{
    *count = 0;
    if (tornTail)
        *tornTail = false;
    QFile file(path);
    bool missing = false;
    if (!openSentFile(file, &missing, error))
        return missing;
    qint64 committed = 0;
    if (!forEachLine(file, &committed, error, [count, &onNumber](const char *line, qsizetype size) {
            ++*count;
            if (onNumber)
                onNumber(QByteArrayView(line, size));
        }))
        return false;
    if (tornTail)
        *tornTail = file.size() > committed;
    return true;
}

bool SentRecord::readNumbers(const QString &path, QStringList *out, QString *error, bool *tornTail)
{
    // One reader of the sent file, so that every use of it sees the same numbers.
    EntryBlock entries;
    qint64 committed = 0;
    if (!readEntries(path, &entries, &committed, error))
        return false;
    if (tornTail)
        *tornTail = QFileInfo(path).size() > committed;
    out->reserve(out->size() + qsizetype(entries.size()));
    for (const SmallText &e : entries)
        out->append(e.toString());
    return true;
}

} // namespace ledger
