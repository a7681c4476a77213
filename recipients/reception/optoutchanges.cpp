// The opt-out list's changes, under its lock and logged (OptOutList::optOut, optIn).
#include "recipients/durableio.h"
#include "recipients/reception/optout.h"
#include "recipients/reception/optoutlog.h"
#include "recipients/runlock.h"

#include <QFile>
#include <QLockFile>

namespace reception {

namespace {

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// The list's lock, held for one change: its holder is known by its process (a lock left by one that
// died is taken over), never by the lock's age, since an import may take a while.
bool takeLock(QLockFile &lock, const QString &path, int waitMs, QString *error)
{
    lock.setStaleLockTime(0);
    if (lock.tryLock(waitMs))
        return true;
    qint64 pid = 0;
    QString host;
    QString app;
    lock.getLockInfo(&pid, &host, &app);
    return fail(error,
                durable::describe(QStringLiteral("Cannot change"), path,
                                  lock.error() == QLockFile::LockFailedError
                                      ? QStringLiteral("another program, process %1, is changing it").arg(pid)
                                      : QStringLiteral("its lock file could not be made")));
}

} // namespace

bool OptOutList::logChanges(const QStringList &numbers, bool out, const OptOutNote &note,
                            QString *error) const
{
    if (numbers.isEmpty())
        return true;
    const QDateTime at = note.at.isValid() ? note.at : QDateTime::currentDateTime();
    QList<QStringList> rows;
    for (const QString &number : numbers)
        rows.append(optOutLogFields({at, number, out, note.why, note.device}));
    csv::AppendFile log(optOutLogBeside(m_path), optOutLogHeader());
    return log.appendRows(rows, error);
}

bool OptOutList::optOut(const QStringList &numbers, const OptOutNote &note, QStringList *changed,
                        QString *error)
{
    if (changed)
        changed->clear();
    QStringList entries;
    for (const QString &number : numbers) {
        if (!checkEntry(number.trimmed(), error))
            return false;
    }
    QLockFile lock(ledger::RunLocks::lockPathFor(m_path));
    if (!takeLock(lock, m_path, m_lockWaitMs, error) || !load(error))
        return false;
    QSet<QString> added;
    for (const QString &number : numbers) {
        const QString entry = number.trimmed();
        const QString normalised = normalizeNumber(entry, m_plan);
        if (m_numbers.contains(normalised) || added.contains(normalised))
            continue;
        added.insert(normalised);
        entries.append(entry);
    }
    if (entries.isEmpty())
        return true;
    // The list first: a number is never sent to once its change is logged.
    if (!appendEntries(entries, error) || !logChanges(entries, true, note, error))
        return false;
    if (changed)
        *changed = entries;
    return true;
}

bool OptOutList::optIn(const QStringList &numbers, const OptOutNote &note, QStringList *changed,
                       QString *error)
{
    if (changed)
        changed->clear();
    QLockFile lock(ledger::RunLocks::lockPathFor(m_path));
    if (!takeLock(lock, m_path, m_lockWaitMs, error) || !load(error))
        return false;
    QSet<QString> leaving;
    for (const QString &number : numbers)
        leaving.insert(normalizeNumber(number.trimmed(), m_plan));
    if (!m_numbers.intersects(leaving))
        return true;

    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, durable::describe(QStringLiteral("Cannot read"), m_path, file.errorString()));
    const QByteArray bytes = file.readAll();
    file.close();
    QByteArray kept;
    QStringList gone;
    QSet<QString> goneNormalised;
    for (const QString &entry : trimmedLines(bytes)) {
        const QString normalised = normalizeNumber(entry, m_plan);
        if (leaving.contains(normalised)) {
            if (!goneNormalised.contains(normalised)) {
                goneNormalised.insert(normalised);
                gone.append(entry);
            }
            continue;
        }
        kept += entry.toUtf8() + "\r\n";
    }
    // The log first: should the list's write fail, the number is still not sent to.
    if (!logChanges(gone, false, note, error) || !durable::writeFileAtomically(m_path, kept, error)
        || !load(error))
        return false;
    if (changed)
        *changed = gone;
    return true;
}

} // namespace reception
