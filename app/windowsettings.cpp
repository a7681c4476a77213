#include "app/windowsettings.h"

#include "messaging/run/sendingwindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>
#include <QStringList>

namespace gui {

const char *const kWindowSettingsFile = "WindowSettings.ini";

namespace {

const char kGroup[] = "SendingWindow";
const char kHours[] = "hours";
const char kDays[] = "days";
const char kWaitAtCaps[] = "wait-at-caps";
const char kMessageGroup[] = "Message";
const char kFooter[] = "footer";

// A hand-edited list of ranges without quotes comes back from QSettings as a list: it is one value.
bool textValue(const QSettings &s, const char *key, QString *out)
{
    const QVariant v = s.value(QLatin1String(key));
    if (!v.isValid()) {
        out->clear();
        return true;
    }
    if (v.metaType().id() == QMetaType::QStringList) {
        *out = v.toStringList().join(QLatin1Char(','));
        return true;
    }
    if (v.metaType().id() != QMetaType::QString)
        return false;
    *out = v.toString().trimmed();
    return true;
}

bool flagValue(const QSettings &s, const char *key, bool *out)
{
    const QString v = s.value(QLatin1String(key)).toString().trimmed().toLower();
    if (v.isEmpty() || v == QLatin1String("false") || v == QLatin1String("0")) {
        *out = false;
        return true;
    }
    if (v == QLatin1String("true") || v == QLatin1String("1")) {
        *out = true;
        return true;
    }
    return false;
}

// QSettings tells of a damaged file only the first time the process parses it and keeps what it
// made of it, so a second dialog or a write would take the wreckage for settings: the lines are
// looked at here, each time.
bool wellFormed(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return false;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) ? !line.endsWith(QLatin1Char(']'))
                                              : !line.contains(QLatin1Char('=')))
            return false;
    }
    return true;
}

QString damagedText(const QString &path)
{
    return QStringLiteral("%1 is damaged: its [%2] hours, days and wait-at-caps could not be read")
        .arg(QDir::toNativeSeparators(path), QLatin1String(kGroup));
}

} // namespace

QString windowSettingsPath(const QString &dataDir)
{
    return QDir(dataDir).filePath(QString::fromLatin1(kWindowSettingsFile));
}

bool readWindowSettings(const QString &dataDir, WindowTimeSettings *out, QString *error)
{
    *out = WindowTimeSettings();
    const QString path = windowSettingsPath(dataDir);
    if (!QFileInfo::exists(path))
        return true;
    // QSettings reads a file it cannot open as an empty one; that would pass for "nothing set".
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("%1 cannot be read: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    if (!wellFormed(file.readAll())) {
        *error = damagedText(path);
        return false;
    }
    file.close();
    QSettings s(path, QSettings::IniFormat);
    s.beginGroup(QLatin1String(kGroup));
    WindowTimeSettings read;
    bool ok = s.status() == QSettings::NoError && textValue(s, kHours, &read.hours)
              && textValue(s, kDays, &read.days) && flagValue(s, kWaitAtCaps, &read.waitAtCaps);
    s.endGroup();
    s.beginGroup(QLatin1String(kMessageGroup));
    // A footer's own spaces count: it is read as written, a list of values joined again.
    const QVariant footer = s.value(QLatin1String(kFooter));
    if (footer.metaType().id() == QMetaType::QStringList)
        read.footer = footer.toStringList().join(QLatin1String(", "));
    else if (footer.isValid())
        read.footer = footer.toString();
    ok = ok
         && (!footer.isValid() || footer.metaType().id() == QMetaType::QString
             || footer.metaType().id() == QMetaType::QStringList);
    if (!ok) {
        *error = damagedText(path);
        return false;
    }
    *out = read;
    return true;
}

bool writeWindowSettings(const QString &dataDir, const WindowTimeSettings &settings, QString *error)
{
    const QString path = windowSettingsPath(dataDir);
    // A damaged file is written anew: QSettings would keep its wreckage beside the new values and
    // call the file damaged again, and what it held could not be read anyway.
    QFile old(path);
    const bool damaged = old.open(QIODevice::ReadOnly) && !wellFormed(old.readAll());
    old.close();
    if (damaged && !QFile::remove(path)) {
        *error =
            QStringLiteral("%1 is damaged and could not be replaced").arg(QDir::toNativeSeparators(path));
        return false;
    }
    QSettings s(path, QSettings::IniFormat);
    s.beginGroup(QLatin1String(kGroup));
    s.setValue(QLatin1String(kHours), settings.hours);
    s.setValue(QLatin1String(kDays), settings.days);
    s.setValue(QLatin1String(kWaitAtCaps), settings.waitAtCaps);
    s.endGroup();
    s.beginGroup(QLatin1String(kMessageGroup));
    s.setValue(QLatin1String(kFooter), settings.footer);
    s.endGroup();
    s.sync();
    if (s.status() == QSettings::NoError)
        return true;
    *error = QStringLiteral("%1 could not be written%2")
                 .arg(QDir::toNativeSeparators(path),
                      s.status() == QSettings::AccessError ? QStringLiteral(": access denied") : QString());
    return false;
}

bool sendingWindowFrom(const WindowTimeSettings &settings, sendrun::SendingWindow *window, QString *error)
{
    *window = sendrun::SendingWindow();
    QString why;
    if (!settings.hours.trimmed().isEmpty()) {
        QList<sendrun::TimeRange> ranges;
        if (!sendrun::SendingWindow::parseRanges(settings.hours, &ranges, &why)) {
            *error = QStringLiteral("Sending window hours: ") + why;
            return false;
        }
        window->setRanges(ranges);
    }
    if (!settings.days.trimmed().isEmpty()) {
        int days = 0;
        if (!sendrun::SendingWindow::parseDays(settings.days, &days, &why)) {
            *error = QStringLiteral("Sending window days: ") + why;
            return false;
        }
        window->setDays(days);
    }
    why = window->neverOpens();
    if (!why.isEmpty()) {
        *error = QStringLiteral("The sending window never opens: ") + why;
        return false;
    }
    return true;
}

} // namespace gui
