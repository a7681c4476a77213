#include "recipients/inifile.h"

#include "recipients/textformat.h"

#include <QDir>
#include <QFileInfo>

namespace inifile {

namespace {

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool checkRegularFile(const QString &path, bool *missing, QString *error)
{
    const QFileInfo info(path);
    if (missing)
        *missing = false;
    if (!info.exists()) {
        // A link to nothing is a mistake to name, not a file that was never written.
        if (missing && !info.isSymLink()) {
            *missing = true;
            return true;
        }
        return fail(error, shownPath(path)
                               + (info.isSymLink() ? QStringLiteral(": a link to nothing")
                                                   : QStringLiteral(": no such file")));
    }
    if (!info.isFile())
        return fail(error, shownPath(path) + QStringLiteral(": not a regular file"));
    return true;
}

bool readSettings(const QString &path, const QSettings &settings, QString *error)
{
    settings.childGroups(); // reads the file, so that status() tells about it
    switch (settings.status()) {
    case QSettings::NoError:
        return true;
    case QSettings::AccessError:
        return fail(error, shownPath(path) + QStringLiteral(": cannot be read"));
    case QSettings::FormatError:
        return fail(error, shownPath(path)
                               + QStringLiteral(": not in INI format ([name] lines, then key=value lines)"));
    }
    return false;
}

QString textOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString().trimmed();
}

bool hasControlCharacters(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

bool checkKnownKeys(const QString &where, const QStringList &keys, const QStringList &known, QString *error)
{
    for (const QString &key : keys) {
        if (!known.contains(key))
            // Escaped: the key may be the junk of a file that is no INI file at all.
            return fail(error, where + workfiles::shownText(key) + QStringLiteral(": unknown key (known: ")
                                   + known.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
    return true;
}

} // namespace inifile
