// Starts the window on its own, for trying it by hand:
//   brenvik-window-try [--demo] [--data-dir DIR] [--grab FOLDER]
// --grab saves pictures of both tabs and both dialogs into FOLDER and ends.
#include "dialogs.h"
#include "frmmain.h"
#include "seams.h"
#include "window.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QDir>
#include <QTabWidget>
#include <QTimer>

#include <cstring>

int main(int argc, char **argv)
{
    gui::WindowOptions options;
    QString grabDir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--demo") == 0)
            options.demo = true;
        else if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc)
            options.dataDir = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--grab") == 0 && i + 1 < argc)
            grabDir = QString::fromLocal8Bit(argv[++i]);
    }
    if (grabDir.isEmpty())
        return gui::runWindow(argc, argv, options);

    QApplication app(argc, argv);
    QString error;
    auto w = gui::frmMain::create(options, &error);
    if (!w)
        return 1;
    w->show();
    QTimer::singleShot(500, [&] {
        QDir().mkpath(grabDir);
        w->grab().save(grabDir + "/messaging.png");
        w->SSTab1->setCurrentIndex(1);
        QApplication::processEvents();
        w->grab().save(grabDir + "/about.png");
        w->SSTab1->setCurrentIndex(0);
        gui::DialogPincode pin(w.get());
        pin.textPin->setText("1234");
        pin.show();
        QApplication::processEvents();
        pin.grab().save(grabDir + "/pincode.png");
        pin.hide();
        gui::SendConfig *options = w->sendConfig();
        options->checkReport->setChecked(true);
        options->show();
        QApplication::processEvents();
        options->grab().save(grabDir + "/options.png");
        gui::RecvConfig recv;
        recv.show();
        QApplication::processEvents();
        recv.grab().save(grabDir + "/recvoptions.png");
        app.exit(0);
    });
    return app.exec();
}
