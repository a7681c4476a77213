#include "app/frmmain.h"
#include "app/seams.h"
#include "app/window.h"

#include "recipients/workingfiles.h"

#include <QApplication>

#include <cstdio>

namespace gui {

std::unique_ptr<frmMain> startWindow(const WindowOptions &options)
{
    QString error;
    std::unique_ptr<frmMain> window = frmMain::create(options, &error);
    if (!window) {
        auto shown = options.messageBoxes ? options.messageBoxes : std::make_shared<MessageBoxes>();
        shown->inform(nullptr, error, QString::fromLatin1(kAppTitle));
        return nullptr;
    }
    window->show();
    return window;
}

int runWindow(int &argc, char **argv, const WindowOptions &options)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kAppTitle));
    QApplication::setWindowIcon(programIcon());
    // A new folder named for the window starts with the plan files, as the default one does.
    QString error;
    if (!options.dataDir.isEmpty() && !workfiles::seedGivenDataDir(options.dataDir, &error))
        std::fprintf(stderr, "brenvik-sms: %s\n", error.toLocal8Bit().constData());
    std::unique_ptr<frmMain> window = startWindow(options);
    if (!window)
        return 1;
    QObject::connect(window.get(), &frmMain::programEnded, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    return app.exec();
}

} // namespace gui
