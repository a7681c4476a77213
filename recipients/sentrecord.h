// The sent file ("Sent.txt"): one confirmed number a line. The first number of a program session
// replaces the file atomically; each later one is appended and flushed to the disk before
// record() returns, so recording costs the same whatever was sent before. A torn last line
// (crash mid-append) is cut off when a file is resumed and ignored by readNumbers().
#pragma once

#include "recipients/numberlist.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>

namespace ledger {

class SentRecord
{
public:
    enum class Mode {
        Replace, // the first number of this session replaces what an earlier run left
        Resume, // numbers are appended to what is there (after repairing a torn tail)
    };

    explicit SentRecord(const QString &path, Mode mode = Mode::Replace);
    ~SentRecord();
    SentRecord(const SentRecord &) = delete;
    SentRecord &operator=(const SentRecord &) = delete;

    QString path() const { return m_path; }
    int recordedThisSession() const { return m_recorded; }
    // Bytes of whole lines in the file once this session's record has started; -1 before.
    qint64 committedSize() const { return m_started ? m_size : -1; }

    // number + CR LF, durable on return. False with *error naming the file and reason.
    bool record(const QString &number, QString *error);
    // Several at once with one flush; all or none (a torn write is cut back).
    bool recordMany(const QStringList &numbers, QString *error);
    // Where the next number's line will start (its line is that number's UTF-8 and CR LF):
    // a new session's record starts empty; -1 when a resumed file was not opened yet.
    qint64 sizeBeforeNext() const;
    // Starts this session's record now instead of at its first number: Replace empties the
    // file (atomically), Resume repairs a torn tail. For a run that must not leave an earlier
    // run's record looking like its own, should it stop before its first number.
    bool beginSession(QString *error);
    // The same for a number of an earlier session: appended to what the file holds (unless it
    // is its last line already), without starting this session's record, which still replaces
    // the file at its first number.
    bool recordInEarlier(const QString &number, QString *error);

    // Every complete line of a sent file; an unterminated last line is a torn write and is
    // left out (*tornTail tells). A missing file gives an empty list and true.
    static bool readNumbers(const QString &path, QStringList *out, QString *error, bool *tornTail = nullptr);
    // How many numbers readNumbers would give, read in pieces without keeping them.
    static bool countNumbers(const QString &path, qint64 *count, QString *error, bool *tornTail = nullptr);
    // As countNumbers, handing each number's bytes to onNumber on the way.
    static bool forEachNumber(const QString &path, const std::function<void(QByteArrayView number)> &onNumber,
                              qint64 *count, QString *error, bool *tornTail = nullptr);
    // The same as compact entries, read in pieces; *committedSize is the length of the whole
    // lines, which attempts in the journal are measured against.
    static bool readEntries(const QString &path, EntryBlock *out, qint64 *committedSize, QString *error);

private:
    bool start(QString *error);
    // Replaces the file atomically with `bytes` and keeps it open for appending.
    bool replaceWith(const QByteArray &bytes, QString *error);

    QString m_path;
    Mode m_mode;
    QFile m_file;
    bool m_started = false;
    int m_recorded = 0;
    qint64 m_size = 0;
};

} // namespace ledger
