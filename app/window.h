// Entry point of the window mode and the options the program starts it with.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace gui {

class MessageBoxes;
class FileDialogs;
class TrayPort;

struct WindowOptions
{
    // Folder of the plan and working files; empty: the executable's folder.
    QString dataDir;
    // Offer and select the in-process demo modem and work in a throwaway data folder.
    bool demo = false;
    // Replaces the device component's own device search (tests start with none or two).
    std::function<QStringList()> deviceLister;
    // Where the sent record goes; empty: "Sent.txt" in the working directory.
    QString sentRecordPath;
    // Seams for tests; null: the real message boxes, file dialogs and notification area.
    std::shared_ptr<MessageBoxes> messageBoxes;
    std::shared_ptr<FileDialogs> fileDialogs;
    std::function<std::unique_ptr<TrayPort>()> trayFactory;
    // How long the device may take over each step, in milliseconds; 0: the component's own
    // (generous, for real networks). Tests use short waits.
    int deviceWaitMs = 0;
    // Creates the device component's objects by name; null: the component's own factory.
    std::function<QObject *(const QString &progId, int *errNumber, QString *errDescription)> objectFactory;
};

// Creates the application object, starts the window and runs until it ends. A device
// component that cannot be created is reported in a message box and ends the program
// before any window shows; the result is then non-zero.
int runWindow(int &argc, char **argv, const WindowOptions &options);

// The same within an existing application object: shows the window and returns it, or reports
// why it cannot start in a message box and returns null.
class frmMain;
std::unique_ptr<frmMain> startWindow(const WindowOptions &options);

} // namespace gui
