// Drives the window with the real notification-area icon, on an X display that has a tray:
//   test_app_trayprobe DATA_DIR left|right idle|sending
// Minimize, then a click of the given button on the icon (during a send run with "sending").
// Exit code 0: the window came back and the icon is gone; 2: the display has no tray;
// 1: any other failure, said on standard error. A crash is a crash.
#include "app/frmmain.h"
#include "app/seams.h"
#include "app/window.h"

#include "recipients/numberlist.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

class SilentBoxes : public gui::MessageBoxes
{
public:
    void inform(QWidget *, const QString &text, const QString &) override
    {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    }
    bool askYesNo(QWidget *, const QString &text, const QString &) override
    {
        std::fprintf(stderr, "question: %s\n", qPrintable(text));
        return false;
    }
};

int fail(const char *why)
{
    std::fprintf(stderr, "%s\n", why);
    return 1;
}

QWidget *trayIconWindow()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("QSystemTrayIconSys") && top->isVisible())
            return top;
    return nullptr;
}

// Minimize, then click the icon through the toolkit's own window-system path, as a click from
// the X server comes in: the window must come back and the icon go.
int minimizeAndClick(gui::frmMain &w, QPushButton *minimize, Qt::MouseButton button)
{
    QTest::mouseClick(minimize, Qt::LeftButton);
    if (w.isVisible() || !w.tray()->isShown())
        return fail("Minimize did not put the window into the tray");
    QWidget *icon = nullptr;
    if (!QTest::qWaitFor(
            [&] {
                return (icon = trayIconWindow()) && icon->windowHandle() && icon->windowHandle()->isExposed();
            },
            10000))
        return fail("the tray icon never appeared");
    QWindow *window = icon->windowHandle();
    const QPoint centre(icon->width() / 2, icon->height() / 2);
    QPointer<QWindow> stillThere(window);
    QTest::mousePress(window, button, Qt::NoModifier, centre);
    // The press may already have taken the icon away; a release then goes nowhere.
    if (stillThere)
        QTest::mouseRelease(window, button, Qt::NoModifier, centre);
    if (!QTest::qWaitFor([&] { return w.isVisible() && !w.tray()->isShown(); }, 10000))
        return fail("the click did not bring the window back and remove the icon");
    return 0;
}

// The same in the middle of a send run, which must then go on to its end.
int clickDuringSend(gui::frmMain &w, QPushButton *minimize, QPushButton *send, Qt::MouseButton button)
{
    const int entries = w.sendingModel()->count();
    if (entries == 0)
        return fail("the demo sending list is empty");
    int result = -1;
    bool clickedWhileSending = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!w.isSending())
            return;
        watch.stop();
        clickedWhileSending = true;
        result = minimizeAndClick(w, minimize, button);
    });
    watch.start();
    QSignalSpy finished(&w, &gui::frmMain::sendFinished);
    QTimer::singleShot(0, send, &QPushButton::click);
    if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, 60000))
        return fail("the send run never ended");
    if (result != 0)
        return result < 0 ? fail("the run ended before the icon could be clicked") : result;
    if (!clickedWhileSending)
        return fail("the icon was clicked outside the run");
    if (w.sentModel()->count() != entries)
        return fail("the run did not go on to send every number");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 4)
        return fail("usage: test_app_trayprobe DATA_DIR left|right idle|sending");
    const QString dataDir = QString::fromLocal8Bit(argv[1]);
    const Qt::MouseButton button = qstrcmp(argv[2], "left") == 0 ? Qt::LeftButton : Qt::RightButton;
    const bool duringSend = qstrcmp(argv[3], "sending") == 0;

    // trayer takes the tray selection a moment after it starts.
    if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000)) {
        std::fprintf(stderr, "no system tray on this display\n");
        return 2;
    }

    gui::WindowOptions options;
    options.dataDir = dataDir;
    options.sentRecordPath = QDir(dataDir).filePath(QStringLiteral("Sent.txt"));
    options.messageBoxes = std::make_shared<SilentBoxes>();
    options.demo = duringSend;
    QString error;
    std::unique_ptr<gui::frmMain> w = gui::frmMain::create(options, &error);
    if (!w)
        return fail(qPrintable(error));
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        return fail("the window was never shown");

    auto *minimize = w->findChild<QPushButton *>(QStringLiteral("Command1"));
    auto *send = w->findChild<QPushButton *>(QStringLiteral("buttonSend"));
    if (!minimize || !send)
        return fail("the window has no Minimize or Send button");
    return duringSend ? clickDuringSend(*w, minimize, send, button) : minimizeAndClick(*w, minimize, button);
}
