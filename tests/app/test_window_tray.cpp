// Minimize to the tray and back, and viewing the log.
#include "tests/app/windowfixture.h"

// Stands in for the desktop's viewer of local files.
class FileViewer : public QObject
{
    Q_OBJECT
public slots:
    void open(const QUrl &url) { opened << url; }

public:
    QList<QUrl> opened;
};

class TrayTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void trayStates()
    {
        QVERIFY(open());
        showActive();
        QTest::mouseClick(button("Command1"), Qt::LeftButton);
        QVERIFY(!w->isVisible());
        QVERIFY(tray->isShown());
        QCOMPARE(tray->tip, QStringLiteral("Brenvik SMS Center"));
        tray->click();
        QVERIFY(w->isVisible());
        QVERIFY(!tray->isShown());
        // Closing removes the icon.
        QTest::mouseClick(button("Command1"), Qt::LeftButton);
        QVERIFY(tray->isShown());
        w->close();
        QVERIFY(!tray->isShown());
    }

    void realTrayIconBringsWindowBack_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("when");
        QTest::newRow("right, idle") << "right"
                                     << "idle";
        QTest::newRow("right, during a send") << "right"
                                              << "sending";
        QTest::newRow("left, during a send") << "left"
                                             << "sending";
    }

    void realTrayIconBringsWindowBack()
    {
        // The toolkit's own tray icon, on a display with a tray: the click arrives inside the
        // icon's own event handling, which must survive the icon being taken away.
#ifndef BRENVIK_TRAY_PROBE
        QSKIP("the tray probe was not built");
#else
        QFETCH(QString, button);
        QFETCH(QString, when);
        if (!trayDisplay) {
            trayDisplay = std::make_unique<TrayDisplay>();
            trayDisplayProblem = trayDisplay->start();
        }
        if (!trayDisplayProblem.isEmpty())
            QSKIP(qPrintable(trayDisplayProblem));
        seedPlan();
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), trayDisplay->display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The tray on this display is the X one; a desktop bus elsewhere would take the icon away.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        probe.setProcessEnvironment(env);
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(BRENVIK_TRAY_PROBE), {dir->path(), button, when});
        QVERIFY(probe.waitForStarted(10000));
        QVERIFY(probe.waitForFinished(120000));
        const QByteArray said = probe.readAll();
        if (probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 2)
            QSKIP(qPrintable(QStringLiteral("trayer gave no tray: ") + QString::fromLocal8Bit(said)));
        QVERIFY2(probe.exitStatus() == QProcess::NormalExit, "the program crashed on the tray click");
        QVERIFY2(probe.exitCode() == 0, said.constData());
#endif
    }

    void noTrayMinimizes()
    {
        QVERIFY(open());
        tray->available = false;
        showActive();
        QTest::mouseClick(button("Command1"), Qt::LeftButton);
        QVERIFY(!tray->isShown());
        QVERIFY(w->isMinimized() || w->windowState() & Qt::WindowMinimized);
    }

    void viewSaysSoWhenNothingCanShowTheLog()
    {
        QVERIFY(open());
        const QString log = data("GsmLog.txt");
        QVERIFY(writeFile(log, "AT\r\nOK\r\n"));
        edit("textLogfile")->setText(log);
        boxes->shown.clear();

        // A desktop with a viewer for it: the log opens, nothing else is shown.
        FileViewer viewer;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &viewer, "open");
        QTest::mouseClick(button("buttonView"), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(viewer.opened, QList<QUrl>({QUrl::fromLocalFile(log)}));
        QVERIFY(boxes->shown.empty());

        // None (this test's platform has no desktop services): the operator is told where the log is.
        QTest::mouseClick(button("buttonView"), Qt::LeftButton);
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY2(boxes->shown[0].text.contains(QDir::toNativeSeparators(log)),
                 qPrintable(boxes->shown[0].text));
        QCOMPARE(boxes->shown[0].title, QStringLiteral("BrenvikSMS"));

        // No log yet: nothing to show and nothing said.
        boxes->shown.clear();
        edit("textLogfile")->setText(data("none.txt"));
        QTest::mouseClick(button("buttonView"), Qt::LeftButton);
        QVERIFY(boxes->shown.empty());
    }
};

WINDOW_TEST_SUITE(TrayTest);

#include "test_window_tray.moc"
