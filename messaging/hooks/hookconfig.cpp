#include "messaging/hooks/hookconfig.h"

#include "recipients/inifile.h"
#include "recipients/textformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hooks {

namespace {

// No hooks.ini anyone writes by hand comes near this.
constexpr qint64 kFileLimit = 64 * 1024;

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

QString keyOf(Event e)
{
    return QStringLiteral("on-") + eventName(e);
}

constexpr Event kEvents[kEventCount] = {Event::Receive, Event::Report, Event::OptOut, Event::OptIn,
                                        Event::RunEnd};

#ifdef Q_OS_UNIX
// Why others may change the file or folder `info` names, or nothing.
QString othersMayWrite(const QFileInfo &info)
{
    const uint owner = info.ownerId();
    if (owner != uint(::geteuid()) && owner != 0)
        return QStringLiteral("it belongs to another user");
    if (info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther))
        return QStringLiteral("others may write to it (it is group- or world-writable)");
    return QString();
}

// Why others could put a folder of their own in place of one below `folder` (each folder from the
// root down to it): one they may write to lets them rename what is in it, unless it has the sticky
// bit (as /tmp), with which only an entry's owner may; its owner always may. Empty when none can.
QString othersMayReplaceBelow(const QString &folder, QString *where)
{
    QString at = QDir::cleanPath(QDir(folder).absolutePath());
    for (;;) {
        struct stat st = {};
        const QByteArray name = QFile::encodeName(at);
        if (::stat(name.constData(), &st) == 0) {
            if (st.st_uid != ::geteuid() && st.st_uid != 0) {
                *where = at;
                return QStringLiteral("it belongs to another user");
            }
            if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
                *where = at;
                return QStringLiteral("others may write to it (it is group- or world-writable)");
            }
        }
        const QString up = QFileInfo(at).path();
        if (up == at || up.isEmpty())
            return QString();
        at = up;
    }
}
#endif

// Whether QProcess::splitCommand would end inside quotes: it takes such a line silently.
bool quoteLeftOpen(const QString &command)
{
    bool inQuote = false;
    int quotes = 0;
    for (const QChar c : command) {
        if (c == u'"') {
            quotes = quotes == 2 ? 0 : quotes + 1;
            continue;
        }
        if (quotes == 1)
            inQuote = !inQuote;
        quotes = 0;
    }
    if (quotes == 1)
        inQuote = !inQuote;
    return inQuote;
}

bool parseCommand(const QString &where, const QString &value, HookCommand *out, QString *error)
{
    *out = {};
    if (value.isEmpty())
        return true; // "on-receive =" runs nothing
    if (quoteLeftOpen(value))
        return fail(error, where + QStringLiteral("a double quote is not closed"));
    QStringList words = QProcess::splitCommand(value);
    if (words.isEmpty())
        return fail(error, where + QStringLiteral("no program is named"));
    const QString program = words.takeFirst();
    // A bare name would be looked up along PATH, which the run's environment (not the operator) sets.
    if (!QDir::isAbsolutePath(program))
        return fail(error, where
                               + QStringLiteral("%1 is no full path: name the program from the root, such as "
                                                "/usr/local/bin/crm-hook")
                                     .arg(workfiles::quoteEntry(program)));
    out->program = QDir::cleanPath(program);
    out->arguments = words;
    return true;
}

bool parseTimeout(const QString &where, const QString &value, int *out, QString *error)
{
    bool ok = false;
    const int secs = value.toInt(&ok);
    if (!ok || secs < 1 || secs > HookConfig::kMaxTimeoutSecs)
        return fail(error, where
                               + QStringLiteral("%1 is not a number of seconds from 1 to %2")
                                     .arg(workfiles::quoteEntry(value))
                                     .arg(HookConfig::kMaxTimeoutSecs));
    *out = secs;
    return true;
}

QStringList knownKeys()
{
    QStringList known;
    for (Event e : kEvents)
        known.append(keyOf(e));
    known.append(QStringLiteral("timeout"));
    return known;
}

// One "key = value" line into *config; `seen` refuses a key given twice.
bool parseLine(const QString &file, int lineNo, const QString &line, QStringList *seen, HookConfig *config,
               QString *error)
{
    const QString at = QStringLiteral("%1: line %2: ").arg(file).arg(lineNo);
    if (line.startsWith(u'['))
        return fail(error, at + QStringLiteral("no [name] groups: each line is key = value"));
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return fail(error, at + QStringLiteral("not key = value"));
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed();
    if (!inifile::checkKnownKeys(at, {key}, knownKeys(), error))
        return false;
    const QString where = at + key + QStringLiteral(": ");
    if (seen->contains(key))
        return fail(error, where + QStringLiteral("given twice"));
    seen->append(key);
    if (inifile::hasControlCharacters(value))
        return fail(error, where + QStringLiteral("a control character in the value"));
    if (key == QLatin1String("timeout"))
        return parseTimeout(where, value, &config->timeoutSecs, error);
    for (Event e : kEvents) {
        if (key == keyOf(e))
            return parseCommand(where, value, &config->commands.at(size_t(e)), error);
    }
    return true;
}

} // namespace

QString eventName(Event event)
{
    switch (event) {
    case Event::Receive:
        return QStringLiteral("receive");
    case Event::Report:
        return QStringLiteral("report");
    case Event::OptOut:
        return QStringLiteral("opt-out");
    case Event::OptIn:
        return QStringLiteral("opt-in");
    case Event::RunEnd:
        return QStringLiteral("run-end");
    }
    return QString();
}

bool HookConfig::any() const
{
    for (const HookCommand &c : commands) {
        if (c.isSet())
            return true;
    }
    return false;
}

QString sharedWriteProblem(const QString &path)
{
#ifdef Q_OS_UNIX
    const QFileInfo given(path);
    const QString real = given.canonicalFilePath();
    if (real.isEmpty())
        return QString(); // nothing there to be changed
    // The file, the folder it is really in, and the folder its name is in (where a link may be swapped).
    const QStringList places {real, QFileInfo(real).absolutePath(), given.absolutePath()};
    for (qsizetype i = 0; i < places.size(); ++i) {
        const QString why = othersMayWrite(QFileInfo(places.at(i)));
        if (why.isEmpty())
            continue;
        if (i == 0)
            return why;
        return QStringLiteral("its folder %1 is open to others: %2")
            .arg(QDir::toNativeSeparators(places.at(i)), why);
    }
    // The folders above, both where it really is and along the name it was given (a link's folder).
    for (const QString &folder :
         {QFileInfo(real).absolutePath(), QFileInfo(given.absoluteFilePath()).path()}) {
        QString where;
        const QString why = othersMayReplaceBelow(QFileInfo(folder).path(), &where);
        if (!why.isEmpty())
            return QStringLiteral("the folder %1 above it is open to others: %2")
                .arg(QDir::toNativeSeparators(where), why);
    }
#else
    Q_UNUSED(path);
#endif
    return QString();
}

QString programProblem(const HookCommand &command)
{
    const QFileInfo info(command.program);
    if (!info.exists())
        return QStringLiteral("no such program");
    if (!info.isFile())
        return QStringLiteral("not a regular file");
    if (!info.isExecutable())
        return QStringLiteral("not executable");
    return sharedWriteProblem(command.program);
}

bool parseHooks(const QString &file, const QByteArray &bytes, HookConfig *out, QString *error)
{
    QStringDecoder decoder(QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8));
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return fail(error, file + QStringLiteral(": not UTF-8 text"));
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    HookConfig config;
    QStringList seen;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (!parseLine(file, int(i + 1), line, &seen, &config, error))
            return false;
    }
    *out = config;
    return true;
}

bool loadHooks(const QString &dataDir, HookConfig *out, QString *error)
{
    const QString path = QDir(dataDir).filePath(QString::fromLatin1(kHooksFile));
    const QString file = inifile::shownPath(path);
    bool missing = false;
    if (!inifile::checkRegularFile(path, &missing, error))
        return false;
    if (missing) {
        *out = {};
        return true;
    }
    const QString shared = sharedWriteProblem(path);
    if (!shared.isEmpty())
        return fail(error, QStringLiteral("%1: refused, no hook runs: %2; let only its owner write to it "
                                          "(chmod go-w)")
                               .arg(file, shared));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(error, file + QStringLiteral(": cannot be read: ") + f.errorString());
    if (f.size() > kFileLimit)
        return fail(error, file + QStringLiteral(": larger than %1 bytes").arg(kFileLimit));
    HookConfig config;
    if (!parseHooks(file, f.readAll(), &config, error))
        return false;
    for (Event e : kEvents) {
        const HookCommand &c = config.command(e);
        // One not there yet is said at each event, in the hook log; one others may change never runs.
        if (!c.isSet() || !QFileInfo::exists(c.program))
            continue;
        const QString why = programProblem(c);
        if (!why.isEmpty())
            return fail(error, QStringLiteral("%1: %2: refused, no hook runs: %3: %4")
                                   .arg(file, keyOf(e), QDir::toNativeSeparators(c.program), why));
    }
    *out = config;
    return true;
}

} // namespace hooks
