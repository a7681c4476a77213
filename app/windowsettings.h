// The settings the window remembers between runs of the program: the sending window and the message
// footer of the Options dialog, in the data folder's WindowSettings.ini.
#pragma once

#include <QString>

namespace sendrun {
class SendingWindow;
}

namespace gui {

extern const char *const kWindowSettingsFile; // "WindowSettings.ini"

// As the operator typed them; empty hours are the whole day, empty days every day.
struct WindowTimeSettings
{
    QString hours;
    QString days;
    bool waitAtCaps = false;
    QString footer; // appended to every message of a run; empty: none
    bool operator==(const WindowTimeSettings &o) const
    {
        return hours == o.hours && days == o.days && waitAtCaps == o.waitAtCaps && footer == o.footer;
    }
};

QString windowSettingsPath(const QString &dataDir);

// A missing file is no fault: all empty. False with *error when the file is there but cannot be
// read or is damaged; *out is then all empty too.
bool readWindowSettings(const QString &dataDir, WindowTimeSettings *out, QString *error);
// False with *error when the file could not be written.
bool writeWindowSettings(const QString &dataDir, const WindowTimeSettings &settings, QString *error);

// The run's window from the typed text; false with *error naming the field and what is wrong,
// also when the window would never open.
bool sendingWindowFrom(const WindowTimeSettings &settings, sendrun::SendingWindow *window, QString *error);

} // namespace gui
