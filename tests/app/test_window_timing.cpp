// The sending window of the Options dialog: its fields, WindowSettings.ini, the runs it refuses and
// a run that waits for it to open.
#include "tests/app/windowfixture.h"

#include "app/twips.h"
#include "app/windowsettings.h"

#include <QSettings>
#include <QTime>

class TimingTest : public WindowFixture
{
    Q_OBJECT

    QString settingsPath() const { return data(QString::fromLatin1(kWindowSettingsFile)); }

    // Typed into the dialog and confirmed with OK, as the operator would.
    void setWindow(const QString &hours, const QString &days, bool waitAtCaps)
    {
        QTest::mouseClick(button("buttonSendOptions"), Qt::LeftButton);
        SendConfig *options = w->sendConfig();
        QVERIFY(options->isVisible());
        options->textWindowHours->setText(hours);
        options->textWindowDays->setText(days);
        options->checkWaitCaps->setChecked(waitAtCaps);
        QTest::mouseClick(options->OKButton, Qt::LeftButton);
        QVERIFY(!options->isVisible());
        // The offscreen platform leaves the hidden dialog active; a desktop gives the window back.
        w->activateWindow();
        QApplication::setActiveWindow(w.get());
        edit("Range1")->setFocus();
        QTRY_VERIFY2(edit("Range1")->hasFocus(),
                     qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                            : QStringLiteral("no focus")));
    }

    // The run moved the focus off the list boxes: the key goes where the operator's would.
    void pressEsc()
    {
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : w.get(), Qt::Key_Escape);
        QVERIFY2(w->stopRequest() == 1, qPrintable(focus ? focus->objectName() : QStringLiteral("no focus")));
    }

    static QStringList destinations(const QString &recordPath)
    {
        QStringList out;
        for (const QJsonObject &r : readRecords(recordPath))
            out << r.value("destination").toString();
        return out;
    }

private slots:
    void optionsDialogHasTheSendingWindowBelowTheSendOptions()
    {
        QVERIFY(open());
        SendConfig *options = w->sendConfig();
        // The send options' frame keeps its place; the new part and then the buttons come below it.
        QCOMPARE(options->Frame1->geometry(), twipsRect(0, 0, 3495, 1575));
        QCOMPARE(options->Frame1->title(), QStringLiteral("Advanced Send Options"));
        QCOMPARE(options->findChild<QGroupBox *>("Frame2")->title(), QStringLiteral("Sending Window"));
        QVERIFY(options->Frame2->geometry().top() >= options->Frame1->geometry().bottom());
        QVERIFY(options->OKButton->geometry().top() > options->Frame2->geometry().bottom());
        QVERIFY(options->rect().contains(options->CancelButton->geometry()));
        auto *hours = options->findChild<QLineEdit *>("textWindowHours");
        auto *days = options->findChild<QLineEdit *>("textWindowDays");
        auto *wait = options->findChild<QCheckBox *>("checkWaitCaps");
        QVERIFY(hours && days && wait);
        QCOMPARE(hours->placeholderText(), QStringLiteral("08:00-21:00"));
        QCOMPARE(days->placeholderText(), QStringLiteral("Mon-Fri"));
        QCOMPARE(wait->text(), QStringLiteral("&Wait at daily caps"));
        QCOMPARE(options->labelWindowHours->text(), QStringLiteral("&Hours:"));
        QCOMPARE(options->labelWindowHours->buddy(), hours);
        QCOMPARE(options->labelWindowDays->text(), QStringLiteral("D&ays:"));
        QCOMPARE(options->labelWindowDays->buddy(), days);
        for (QWidget *field :
             {static_cast<QWidget *>(hours), static_cast<QWidget *>(days), static_cast<QWidget *>(wait)})
            QVERIFY(options->Frame2->contentsRect().contains(field->geometry()));
        // A fresh folder: nothing remembered yet.
        QVERIFY(hours->text().isEmpty() && days->text().isEmpty() && !wait->isChecked());
        QVERIFY(options->labelWindowNote->isHidden());

        // The old tab order, then the new fields.
        QList<QWidget *> order;
        QWidget *at = options->OKButton;
        for (int i = 0; i < 8; ++i, at = at->nextInFocusChain()) {
            while (!(at->focusPolicy() & Qt::TabFocus))
                at = at->nextInFocusChain();
            order << at;
        }
        QCOMPARE(order, QList<QWidget *>({options->OKButton, options->CancelButton, options->checkMultipart,
                                          options->checkFlash, options->checkReport, hours, days, wait}));
    }

    void windowSettingsAreSavedOnOkAndReadByANewWindow()
    {
        QVERIFY(open());
        showActive();
        setWindow(QStringLiteral("08:00-21:00,22:00-02:00"), QStringLiteral("Mon-Fri,Sun"), true);
        {
            QSettings saved(settingsPath(), QSettings::IniFormat);
            QCOMPARE(saved.value("SendingWindow/hours").toString(),
                     QStringLiteral("08:00-21:00,22:00-02:00"));
            QCOMPARE(saved.value("SendingWindow/days").toString(), QStringLiteral("Mon-Fri,Sun"));
            QCOMPARE(saved.value("SendingWindow/wait-at-caps").toBool(), true);
        }
        // Cancel puts back what OK saved, and writes nothing.
        const QByteArray written = readExisting(settingsPath());
        QTest::mouseClick(button("buttonSendOptions"), Qt::LeftButton);
        SendConfig *options = w->sendConfig();
        options->textWindowHours->setText(QStringLiteral("09:00-10:00"));
        options->checkWaitCaps->setChecked(false);
        QTest::mouseClick(options->CancelButton, Qt::LeftButton);
        QCOMPARE(options->textWindowHours->text(), QStringLiteral("08:00-21:00,22:00-02:00"));
        QVERIFY(options->checkWaitCaps->isChecked());
        QCOMPARE(readExisting(settingsPath()), written);

        // A new window on the same folder, as after a restart.
        w.reset();
        QVERIFY(open());
        options = w->sendConfig();
        QCOMPARE(options->textWindowHours->text(), QStringLiteral("08:00-21:00,22:00-02:00"));
        QCOMPARE(options->textWindowDays->text(), QStringLiteral("Mon-Fri,Sun"));
        QVERIFY(options->checkWaitCaps->isChecked());
        // The send options are still not remembered.
        for (QCheckBox *box : {options->checkMultipart, options->checkFlash, options->checkReport})
            QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
        // The close box forgets the ticks, not what was saved.
        options->checkReport->setChecked(true);
        options->show();
        options->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        options = w->sendConfig();
        QVERIFY(!options->checkReport->isChecked());
        QCOMPARE(options->textWindowDays->text(), QStringLiteral("Mon-Fri,Sun"));
    }

    void unreadableSettingsStartEmptyAndAreSaidOnce_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("said");
        QTest::newRow("damaged") << false << QStringLiteral("is damaged");
        // A folder by the file's name stands for a file that cannot be opened (the tests may run as root).
        QTest::newRow("unreadable") << true << QStringLiteral("cannot be read");
    }

    void unreadableSettingsStartEmptyAndAreSaidOnce()
    {
        QFETCH(bool, folder);
        QFETCH(QString, said);
        if (folder)
            QVERIFY(QDir().mkpath(settingsPath()));
        else
            QVERIFY(
                writeFile(settingsPath(), QByteArray("\x01\x02\xff\xfe[[[\n=\n[SendingWindow\nhours=1\n")));
        QVERIFY(open());
        boxes->shown.clear();
        SendConfig *options = w->sendConfig();
        QVERIFY(options->textWindowHours->text().isEmpty());
        QVERIFY(options->textWindowDays->text().isEmpty());
        QVERIFY(!options->checkWaitCaps->isChecked());
        QVERIFY2(options->labelWindowNote->text().contains(said),
                 qPrintable(options->labelWindowNote->text()));
        QVERIFY(!options->labelWindowNote->isHidden());
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY(boxes->shown[0].text.contains(QString::fromLatin1(kWindowSettingsFile)));
        QVERIFY2(boxes->shown[0].text.contains(said), qPrintable(boxes->shown[0].text));
        // Once a window, not at each new dialog.
        options->show();
        options->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        options = w->sendConfig();
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY(options->textWindowHours->text().isEmpty());
        QVERIFY(!options->labelWindowNote->isHidden());

        showActive();
        setWindow(QStringLiteral("08:00-21:00"), QString(), false);
        if (folder) {
            // Nor can it be written: said, and what was typed counts all the same.
            QCOMPARE(boxes->shown.size(), size_t(2));
            QVERIFY2(boxes->shown[1].text.contains(QStringLiteral("could not be written")),
                     qPrintable(boxes->shown[1].text));
            QCOMPARE(options->windowSettings().hours, QStringLiteral("08:00-21:00"));
            return;
        }
        // A damaged file is written anew and reads again.
        QVERIFY2(boxes->shown.size() == 1, qPrintable(boxes->texts().join('|')));
        QVERIFY(options->labelWindowNote->isHidden());
        WindowTimeSettings read;
        QString error;
        QVERIFY2(readWindowSettings(dir->path(), &read, &error), qPrintable(error));
        QCOMPARE(read.hours, QStringLiteral("08:00-21:00"));
    }

    void refusedWindowSendsNothing_data()
    {
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QString>("days");
        QTest::addColumn<QString>("said");
        QTest::newRow("bad hours") << "25:00-26:00"
                                   << ""
                                   << "Sending window hours: \"25:00-26:00\" is not a range of hours such as "
                                      "08:00-21:00";
        QTest::newRow("empty range")
            << "08:00-08:00"
            << ""
            << "Sending window hours: \"08:00-08:00\" is an empty range: it never opens";
        QTest::newRow("bad days")
            << ""
            << "Mon-Funday"
            << "Sending window days: \"Mon-Funday\" is not a day or a span of days such "
               "as Mon-Fri";
    }

    void refusedWindowSendsNothing()
    {
        QFETCH(QString, hours);
        QFETCH(QString, days);
        QFETCH(QString, said);
        ModemSimProcess sim(QStringList(), data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(open());
        showActive();
        chooseDevice(sim.path());
        const QStringList numbers {"03001230001", "03001230002"};
        addNumbers(numbers);
        setWindow(hours, days, false);
        boxes->shown.clear();
        send();
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY2(boxes->shown[0].text.startsWith(said), qPrintable(boxes->shown[0].text));
        QVERIFY(boxes->shown[0].text.contains(QStringLiteral("Nothing was sent.")));
        QCOMPARE(label("textResult")->text(), QStringLiteral("Nothing was sent."));
        QVERIFY(readRecords(data("rec.jsonl")).isEmpty());
        QCOMPARE(entries(w->sendingModel()), numbers);
        QCOMPARE(w->sentModel()->count(), 0);
        QVERIFY(testsupport::readAll(data("Sent.txt")).isEmpty());
    }

    void runWaitsForTheWindowThenSendsEachNumberOnce()
    {
        ModemSimProcess sim(QStringList(), data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(open());
        showActive();
        chooseDevice(sim.path());
        const QStringList numbers {"03001230001", "03001230002", "03001230003"};
        addNumbers(numbers);
        // Opens a few seconds from now; QTime wraps past midnight, and a range may cross it.
        const QTime now = QTime::currentTime();
        const QString hours = QStringLiteral("%1-%2").arg(
            now.addSecs(3).toString(QStringLiteral("HH:mm:ss")),
            now.addSecs(600).toString(QStringLiteral("HH:mm:ss")));
        setWindow(hours, QString(), false);

        // The run holds the click until it ends: what it shows meanwhile is watched from a timer.
        QStringList statuses;
        bool escPressed = false;
        int sentWhenAsked = -1;
        QString statusWhenAsked;
        boxes->shown.clear();
        boxes->answers = {false};
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            const QString status = label("textResult")->text();
            if (statuses.isEmpty() || statuses.last() != status)
                statuses << status;
            if (!escPressed && status.startsWith(QStringLiteral("Paused until "))) {
                escPressed = true;
                pressEsc();
            }
            if (sentWhenAsked < 0 && !boxes->shown.empty()) {
                sentWhenAsked = int(readRecords(data("rec.jsonl")).size());
                statusWhenAsked = status;
            }
        });
        watch.start();
        send();
        watch.stop();

        const QStringList paused = statuses.filter(QStringLiteral("Paused until "));
        QVERIFY2(!paused.isEmpty(), qPrintable(statuses.join('|')));
        QVERIFY2(paused.first().endsWith(QStringLiteral(" (sending window)")), qPrintable(paused.first()));
        // Esc while paused still asks; answered No, the run goes on once the window opens.
        QVERIFY(escPressed);
        QVERIFY2(boxes->shown.size() == 1, qPrintable(statuses.join('|') + " / " + boxes->texts().join('|')));
        QCOMPARE(boxes->shown[0].text, QStringLiteral("Are you sure you want to stop?"));
        QCOMPARE(sentWhenAsked, 0);
        QVERIFY2(statusWhenAsked.startsWith(QStringLiteral("Paused until ")), qPrintable(statusWhenAsked));
        QCOMPARE(destinations(data("rec.jsonl")), numbers);
        QCOMPARE(entries(w->sentModel()), numbers);
        QCOMPARE(w->sendingModel()->count(), 0);
    }

    void escWhilePausedStopsTheRun()
    {
        ModemSimProcess sim(QStringList(), data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(open());
        showActive();
        chooseDevice(sim.path());
        const QStringList numbers {"03001230001", "03001230002"};
        addNumbers(numbers);
        // Opens in an hour: the run stays paused until Esc ends it.
        const QTime now = QTime::currentTime();
        setWindow(QStringLiteral("%1-%2").arg(now.addSecs(3600).toString(QStringLiteral("HH:mm:ss")),
                                              now.addSecs(7200).toString(QStringLiteral("HH:mm:ss"))),
                  QString(), false);
        boxes->shown.clear();
        boxes->answers = {true};
        bool escPressed = false;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (!escPressed && label("textResult")->text().startsWith(QStringLiteral("Paused until "))) {
                escPressed = true;
                pressEsc();
            }
        });
        watch.start();
        send();
        watch.stop();
        QVERIFY(escPressed);
        QCOMPARE(boxes->shown.size(), size_t(1));
        QCOMPARE(boxes->shown[0].text, QStringLiteral("Are you sure you want to stop?"));
        QVERIFY(readRecords(data("rec.jsonl")).isEmpty());
        QCOMPARE(entries(w->sendingModel()), numbers);
        QCOMPARE(w->sentModel()->count(), 0);
    }
};

WINDOW_TEST_SUITE(TimingTest);

#include "test_window_timing.moc"
