// Starts the window on its own, for trying it by hand:
//   brenvik-window-try [--demo] [--data-dir DIR] [--list FILE] [--grab FOLDER]
// --list puts the numbers of FILE in the sending list instead of what was there.
// --grab saves pictures of both tabs and the dialogs into FOLDER and ends; with --demo the
// Messaging tab is taken in the middle of a send run, its progress bar part-way.
#include "app/dialogs.h"
#include "app/frmmain.h"
#include "app/seams.h"
#include "app/window.h"

#include "recipients/numberlist.h"
#include "recipients/workingfiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// Pictures of both tabs and the dialogs into `grabDir`, then the program ends.
void grabPictures(gui::frmMain *w, const QString &grabDir, bool demo)
{
    auto *progress = w->findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
    auto *send = w->findChild<QPushButton *>(QStringLiteral("buttonSend"));
    auto *tabs = w->findChild<QTabWidget *>(QStringLiteral("SSTab1"));
    QDir().mkpath(grabDir);
    bool grabbed = false;
    if (demo && w->sendingModel()->count() > 1) {
        // Taken while the run goes on, once the bar is part-way; the run then ends by itself.
        QObject::connect(progress, &QProgressBar::valueChanged, w,
                         [&grabbed, progress, w, grabDir](int value) {
                             if (!grabbed && value * 5 >= progress->maximum() * 2) {
                                 grabbed = true;
                                 w->grab().save(grabDir + "/messaging.png");
                             }
                         });
        send->click();
    }
    if (!grabbed)
        w->grab().save(grabDir + "/messaging.png");
    tabs->setCurrentIndex(1);
    QApplication::processEvents();
    w->grab().save(grabDir + "/reports.png");
    tabs->setCurrentIndex(2);
    QApplication::processEvents();
    w->grab().save(grabDir + "/about.png");
    tabs->setCurrentIndex(0);
    gui::DialogPincode pin(w);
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
    QApplication::exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    gui::WindowOptions options;
    QString grabDir;
    QString listFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--demo") == 0)
            options.demo = true;
        else if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc)
            options.dataDir = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--grab") == 0 && i + 1 < argc)
            grabDir = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--list") == 0 && i + 1 < argc)
            listFile = QString::fromLocal8Bit(argv[++i]);
    }
    if (grabDir.isEmpty() && listFile.isEmpty())
        return gui::runWindow(argc, argv, options);

    QApplication app(argc, argv);
    QString error;
    auto w = gui::frmMain::create(options, &error);
    if (!w) {
        std::fprintf(stderr, "brenvik-window-try: %s\n", qPrintable(error));
        return 1;
    }
    if (!listFile.isEmpty()) {
        QStringList numbers;
        if (!workfiles::WorkingFiles::readListAt(listFile, &numbers, &error)) {
            std::fprintf(stderr, "brenvik-window-try: %s\n", qPrintable(error));
            return 1;
        }
        w->sendingModel()->clear();
        w->sendingModel()->append(numbers);
    }
    w->show();
    if (grabDir.isEmpty()) {
        QObject::connect(w.get(), &gui::frmMain::programEnded, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        return app.exec();
    }
    QTimer::singleShot(500, [&] { grabPictures(w.get(), grabDir, options.demo); });
    return app.exec();
}
