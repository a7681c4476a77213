// The window's start-up: the device component, the plan and working files, the demo folder, the layout.
#include "tests/app/windowfixture.h"

#include "app/twips.h"

class StartupTest : public WindowFixture
{
    Q_OBJECT

private slots:
    // Start-up is driven through startWindow with hand-made options, because the object factory
    // has to fail for one component and pass other requests on to CreateSmsObject.
    void componentThatCannotBeCreatedEndsBeforeAnyWindow()
    {
        WindowOptions o;
        o.dataDir = dir->path();
        o.messageBoxes = boxes;
        o.trayFactory = [] { return std::unique_ptr<TrayPort>(std::make_unique<TestTray>()); };
        QStringList asked;
        // The lambda holds asked by reference, so asked must outlive the start-up call that uses
        // it.
        o.objectFactory = [&asked](const QString &progId, int *number, QString *description) -> QObject * {
            asked << progId;
            if (progId == QLatin1String("SmsDevice.GsmIn")) {
                *number = 429;
                *description = QStringLiteral("The SMS device component is not installed");
                return nullptr;
            }
            return CreateSmsObject(progId, number, description);
        };
        std::unique_ptr<frmMain> window = startWindow(o);
        QVERIFY(!window);
        // The exact list fixes the order too: GsmOut is requested first and succeeds, GsmIn fails,
        // and nothing is requested after the failure.
        QCOMPARE(asked, QStringList({"SmsDevice.GsmOut", "SmsDevice.GsmIn"}));
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY(boxes->shown[0].text.contains(QStringLiteral("429")));
        QVERIFY(boxes->shown[0].text.contains(QStringLiteral("not installed")));
        QCOMPARE(boxes->shown[0].title, QStringLiteral("BrenvikSMS"));
        // topLevelWidgets also returns hidden widgets and ones of other classes, so the check
        // fails only for a widget that is both visible and a frmMain.
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY2(!top->isVisible() || !qobject_cast<frmMain *>(top), "a window was shown");
    }

    void startupInEmptyFolder()
    {
        QVERIFY(open());
        QCOMPARE(w->windowTitle(), QStringLiteral("Brenvik SMS Center v.3.5"));
        QCOMPARE(boxes->texts(), QStringList({"Cannot Read Mobile Code File", "Cannot Read Series File",
                                              "Cannot Read Settings File"}));
        for (const Shown &s : boxes->shown)
            QCOMPARE(s.title, QStringLiteral("BrenvikSMS"));
        QCOMPARE(combo("comboDevice")->count(), 8);
        QCOMPARE(combo("comboDevice")->currentText(), QStringLiteral("COM1"));
        QCOMPARE(combo("comboDevice")->itemText(7), QStringLiteral("COM8"));
        QVERIFY(QFile::exists(data("Message.txt")));
        QCOMPARE(readExisting(data("Message.txt")), QByteArray());
        QVERIFY(QFile::exists(data("SendingList.txt")));
        QCOMPARE(messageEdit()->message(), QString());
        QCOMPARE(w->sendingModel()->count(), 0);
        QCOMPARE(label("MsgSize")->text(), QStringLiteral("Total Characters in this Message: "));
        QCOMPARE(control<QTabWidget>("SSTab1")->currentIndex(), 0);
        QCOMPARE(control<QTabWidget>("SSTab1")->tabText(0), QStringLiteral("Messaging"));
        QCOMPARE(control<QTabWidget>("SSTab1")->tabText(1), QStringLiteral("Reports"));
        QCOMPARE(control<QTabWidget>("SSTab1")->tabText(2), QStringLiteral("Modems"));
        QCOMPARE(control<QTabWidget>("SSTab1")->tabText(3), QStringLiteral("About"));
        QVERIFY(edit("textLogfile")->text().endsWith(QStringLiteral("GsmLog.txt")));
        QCOMPARE(w->size(), QSize(704, 637));
    }

    void startupWithDevicesAndFiles()
    {
        seedPlan();
        QVERIFY(writeFile(data("Message.txt"), "A\r\nB"));
        QVERIFY(writeFile(data("SendingList.txt"), "03001111111\r\n\r\n03002222222\r\n"));
        QVERIFY(open([] { return QStringList({"A", "B"}); }));
        QVERIFY(boxes->shown.empty());
        // Two supplied names plus the eight COM entries make 10. The supplied names come first,
        // and the first entry is selected, so A takes the place that COM1 has in an empty folder.
        QCOMPARE(combo("comboDevice")->count(), 10);
        QCOMPARE(combo("comboDevice")->itemText(0), QStringLiteral("A"));
        QCOMPARE(combo("comboDevice")->itemText(1), QStringLiteral("B"));
        QCOMPARE(combo("comboDevice")->itemText(2), QStringLiteral("COM1"));
        QCOMPARE(combo("comboDevice")->currentText(), QStringLiteral("A"));
        QStringList speeds;
        for (int i = 0; i < combo("comboSpeed")->count(); ++i)
            speeds << combo("comboSpeed")->itemText(i);
        QCOMPARE(speeds,
                 QStringList({"Default", "1200", "2400", "9600", "19200", "38400", "57600", "115200"}));
        QCOMPARE(combo("comboSpeed")->currentText(), QStringLiteral("Default"));
        QStringList services;
        for (int i = 0; i < combo("cmbService")->count(); ++i)
            services << combo("cmbService")->itemText(i);
        QCOMPARE(services, QStringList({"Mobilink", "Warid", "Telenor", "Ufone", "Paktel", "Instaphone"}));
        // An index of -1 is Qt's value for no selection: the services are loaded, but none is
        // chosen for the user.
        QCOMPARE(combo("cmbService")->currentIndex(), -1);
        QCOMPARE(combo("mobCode")->count(), 3);
        QCOMPARE(combo("mobCode")->currentIndex(), -1);
        QCOMPARE(combo("numSeries")->count(), 2);
        // The file holds A, CR LF, B without a final line end, and the loaded text gains one. That
        // gives 1 + 2 + 1 + 2 = 6 characters, the number in the label, so each line end counts as
        // two.
        QCOMPARE(messageEdit()->message(), QStringLiteral("A\r\nB\r\n"));
        QCOMPARE(label("MsgSize")->text(), QStringLiteral("Total Characters in this Message:  6 / 160"));
        // The blank line in the middle stays as an empty entry, while the line end after the last
        // number does not produce a fourth one.
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001111111", "", "03002222222"}));
    }

    void unusableListFilesAreLeftAlone()
    {
        // A journal that cannot be read: the list files stay as they are, sending is refused
        // with the reason, and Exit does not write the (empty) list over them.
        QVERIFY(writeFile(data("SendingList.txt"), "03001230001\r\n03001230002\r\n"));
        // A directory under the journal's name cannot be opened and read as a file, which forces
        // the failure without relying on file permissions.
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("SendingList.journal")));
        QVERIFY(open());
        QCOMPARE(boxes->shown.size(), size_t(4)); // three plan files missing, then the list
        QVERIFY2(boxes->shown.back().text.contains(QStringLiteral("Sending is off")),
                 qPrintable(boxes->shown.back().text));
        addNumbers({"03001230003"});
        // Clearing the start-up boxes means that the single box counted below can only come from
        // send().
        boxes->shown.clear();
        send();
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY(boxes->shown[0].text.contains(QStringLiteral("Sending is off")));
        // One entry, the number just added: the two numbers in the file were not loaded, and the
        // refused send did not remove the new one.
        QCOMPARE(w->sendingModel()->count(), 1);
        QTest::mouseClick(button("cmdExit"), Qt::LeftButton);
        // Destroying the window before the file is read also covers anything written while it
        // closes. A save at either point would have replaced the two original numbers with
        // 03001230003.
        w.reset();
        QCOMPARE(readExisting(data("SendingList.txt")), QByteArray("03001230001\r\n03001230002\r\n"));
    }

    void demoModeWorksOnCopies()
    {
        seedPlan();
        QVERIFY(writeFile(data("SendingList.txt"), "03001230001\r\n"));
        const QByteArray before = readExisting(data("SendingList.txt"));
        // The second argument turns on demo mode. The device name A is still supplied, so the next
        // checks show that the demo entry is selected in preference to it.
        QVERIFY(open([] { return QStringList({"A"}); }, true));
        QCOMPARE(w->windowTitle(), QStringLiteral("Brenvik SMS Center v.3.5 (demo modem)"));
        QCOMPARE(combo("comboDevice")->currentText(), QStringLiteral("demo"));
        QVERIFY(w->dataDir() != dir->path());
        QCOMPARE(combo("mobCode")->count(), 3); // the shipped plan files beside the program
        // The count is taken before sending, so the sent list is compared with the list as it
        // stood at start-up.
        const int n = w->sendingModel()->count();
        QVERIFY(n > 0);
        QVERIFY(!messageEdit()->message().isEmpty());
        send();
        QCOMPARE(w->sentModel()->count(), n);
        QVERIFY(label("textResult")->text().startsWith(QStringLiteral("SUCCESS, MessageReference = ")));
        QVERIFY(w->sentRecordPath().startsWith(w->dataDir()));
        // The sent record belongs in the demo folder, so none may turn up in the folder the user
        // gave.
        QVERIFY(!QFile::exists(data("Sent.txt")));
        w.reset();
        QCOMPARE(readExisting(data("SendingList.txt")), before);
    }

    void layoutAtDefaultFont()
    {
        QVERIFY(open());
        showActive();
        // Inside its group's frame, title and border included.
        QPushButton *minimize = button("Command1");
        // contentsRect leaves out the group box's title and border and is in the box's own
        // coordinates. The button's geometry is relative to its parent, so the comparison holds
        // only while the button is a direct child of Frame2.
        const QRect frame = control<QGroupBox>("Frame2")->contentsRect();
        QVERIFY2(frame.contains(minimize->geometry()),
                 qPrintable(QStringLiteral("Minimize at %1,%2 %3x%4 in %5,%6 %7x%8")
                                .arg(minimize->x())
                                .arg(minimize->y())
                                .arg(minimize->width())
                                .arg(minimize->height())
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())));
        // A caption whole, with a gap before the control it names.
        QLabel *speed = label("Label12");
        QComboBox *speedBox = combo("comboSpeed");
        // The end is computed from the text width in the label's own font, because a label's
        // rectangle can be narrower than its text. A caption at x 300 that is 80 wide ends at 380,
        // so the box may start at 384 at the earliest.
        const int captionEnd = speed->x()
                               + speed->fontMetrics().horizontalAdvance(QStringLiteral("Device Speed:"));
        QVERIFY2(
            captionEnd + 4 <= speedBox->x(),
            qPrintable(QStringLiteral("caption ends at %1, box at %2").arg(captionEnd).arg(speedBox->x())));
        QVERIFY(speed->geometry().right() < speedBox->x());
        QVERIFY(speed->x() > combo("comboDevice")->geometry().right());

        // A long drop-down opens as a short list, not over the whole screen.
        QStringList series;
        // Numbers are padded to three digits, giving 000 to 999; 7 becomes 007.
        for (int i = 0; i < 1000; ++i)
            series << QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        QComboBox *seriesBox = combo("numSeries");
        seriesBox->addItems(series);
        seriesBox->showPopup();
        QWidget *popup = seriesBox->view()->window();
        QVERIFY(popup->isVisible());
        // Whole rows that fit in the visible part of the list: 215 pixels at 20 per row gives 10,
        // the partial row being dropped. The items must be added first, as sizeHintForRow has no
        // valid height for a missing row.
        const int rows = seriesBox->view()->viewport()->height() / seriesBox->view()->sizeHintForRow(0);
        QVERIFY2(rows <= seriesBox->maxVisibleItems(), qPrintable(QString::number(rows)));
        seriesBox->hidePopup();

        // The options: one font for the three boxes, each whole and as high as it needs.
        SendConfig *options = w->sendConfig();
        options->show();
        // Sizes are read only after the dialog is on screen, when its layout has been applied.
        QVERIFY(QTest::qWaitForWindowExposed(options));
        const QFont font = options->checkMultipart->font();
        for (QCheckBox *box : {options->checkMultipart, options->checkFlash, options->checkReport}) {
            QCOMPARE(box->font(), font);
            QVERIFY2(box->height() >= box->sizeHint().height(), qPrintable(box->objectName()));
            QVERIFY2(box->width() >= box->sizeHint().width(), qPrintable(box->objectName()));
            QVERIFY(options->Frame1->contentsRect().contains(box->geometry()));
        }
        // Equal fonts among the boxes would also pass if all three had been shrunk together, so
        // their size is compared with the dialog's as well.
        QCOMPARE(font.pointSizeF(), options->font().pointSizeF());
    }

    void dialogsAsLaidOut()
    {
        // The dialogs are built but never shown, so these checks cover what the constructors alone
        // set up.
        SendConfig s;
        QCOMPARE(s.windowTitle(), QStringLiteral("Options"));
        QCOMPARE(s.checkMultipart->text(), QStringLiteral("Allow &multipart messages"));
        QCOMPARE(s.checkFlash->text(), QStringLiteral("&Immediate Display"));
        QCOMPARE(s.checkReport->text(), QStringLiteral("Request &delivery report"));
        QVERIFY(!s.isModal());
        RecvConfig r;
        QCOMPARE(r.comboStore->count(), 3);
        QCOMPARE(r.comboStore->currentText(), QStringLiteral("SM - SIM Memory"));
        DialogPincode d;
        QCOMPARE(d.Label2->text(),
                 QStringLiteral("Be carefull: SIM can be blocked after a number\nof false codes in a row."));
        QVERIFY(d.cmdOK->isDefault());
        QVERIFY(!d.EnterPin);
    }

    // A caption too long for its place is shrunk; the captions of its column shrink with it, so
    // that one label never stands smaller than its neighbours.
    void captionsOfOneColumnShareOneSize()
    {
        QWidget parent;
        auto *wide = new QLabel(QStringLiteral("Mobile Service of a long name:"), &parent);
        auto *narrow = new QLabel(QStringLiteral("Series:"), &parent);
        // Same text, width and row as the narrow label; only the left edge differs, 200 against 8.
        // Any difference in the resulting size therefore comes from the column.
        auto *apart = new QLabel(QStringLiteral("Series:"), &parent);
        wide->setGeometry(8, 8, 60, 17);
        narrow->setGeometry(8, 32, 60, 17);
        apart->setGeometry(200, 32, 60, 17);
        // All three labels start with the same inherited font, so one reading serves as the
        // starting size for each.
        const qreal before = apart->font().pointSizeF();
        gui::fitCaptions(&parent);
        QVERIFY(wide->font().pointSizeF() < before);
        // The short caption fits by itself, as its twin in the other column shows by keeping its
        // size; it shrinks only to match the long one above it.
        QCOMPARE(narrow->font().pointSizeF(), wide->font().pointSizeF());
        QCOMPARE(apart->font().pointSizeF(), before); // another column keeps its size
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the generated .moc has to be included after the
// class definition; without it the meta-object code that finds the test slots is not built in.
WINDOW_TEST_SUITE(StartupTest);

#include "test_window_startup.moc"
