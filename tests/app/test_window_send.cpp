// The send run, its options and the PIN, with the demo modem or the modem simulator.
#include "tests/app/windowfixture.h"

#include "recipients/runlock.h"

// Two kinds of set-up are used. Opening with an empty device list gives the demo modem and a list
// that already has numbers; the simulator is used where the outcome has to be seen from the
// modem's side, in rec.jsonl or sim.destinations(). In both, send() returns when the run is over,
// so anything that must happen during a run is set on a timer beforehand.
class SendTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void sendRunShowsWholeEntryInRange1()
    {
        // The run's own display is not held to the typing limit: a longer entry shows whole.
        QVERIFY(open([] { return QStringList(); }, true));
        // The demo starts with numbers of its own, which would be sent before the one under test
        // and leave another entry in Range1 at the end.
        w->sendingModel()->clear();
        addNumbers({"  03001234567  "});
        send();
        QCOMPARE(edit("Range1")->text(), QStringLiteral("  03001234567  "));
    }

    void fiveNumbersThirdFails()
    {
        // The third number is refused by the modem. The run stops there and does not skip ahead,
        // so 2 numbers are sent and 3 stay.
        ModemSimProcess sim({"--fail", "03001230003:21"}, data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path());
        addNumbers({"03001230001", "03001230002", "03001230003", "03001230004", "03001230005"});
        send();
        QCOMPARE(entries(w->sentModel()), QStringList({"03001230001", "03001230002"}));
        // The refused number remains first in the list, so the next run begins with it and no one
        // is left out.
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001230003", "03001230004", "03001230005"}));
        // One line per number, ending in "\r\n", in the order sent. The refused number must not
        // appear, or it would pass for sent later.
        QCOMPARE(readExisting(data("Sent.txt")), QByteArray("03001230001\r\n03001230002\r\n"));
        // Progress counts messages that went out, not attempts: 2, although three were tried.
        QCOMPARE(control<QProgressBar>("ProgressBar1")->value(), 2);
        QVERIFY2(label("textResult")->text().startsWith(QStringLiteral("ERROR ")),
                 qPrintable(label("textResult")->text()));
        QVERIFY(label("textResult")->text().contains(QStringLiteral(" : ")));
        // After a failure Range1 still shows the number that the run stopped at, which tells the
        // operator where to look.
        QCOMPARE(edit("Range1")->text(), QStringLiteral("03001230003"));
        QVERIFY(button("buttonSend")->isEnabled());
        QVERIFY(!w->isSending());
    }

    void blanksAroundANumber()
    {
        ModemSimProcess sim(QStringList(), data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path());
        addNumbers({"  03001234567  "});
        send();
        // The entry keeps its blanks in the lists and in Range1, while the destination given to
        // the modem is trimmed. Lists hold what was typed; the blanks are dropped for sending.
        QCOMPARE(entries(w->sentModel()), QStringList({"  03001234567  "}));
        QCOMPARE(edit("Range1")->text(), QStringLiteral("  03001234567  "));
        const auto recs = readRecords(data("rec.jsonl"));
        QCOMPARE(recs.size(), 1);
        QCOMPARE(recs[0].value("destination").toString(), QStringLiteral("03001234567"));
        QVERIFY(label("textResult")->text().startsWith(QStringLiteral("SUCCESS, MessageReference = ")));
    }

    void anotherRunsRecordOrModemRefusesTheSend_data()
    {
        // A run holds two locks, one on the sent record and one on the modem's port. Either one,
        // held elsewhere, has to be enough to refuse the send.
        QTest::addColumn<bool>("byPort");
        QTest::newRow("the sent record") << false;
        QTest::newRow("the modem") << true;
    }

    void anotherRunsRecordOrModemRefusesTheSend()
    {
        QFETCH(bool, byPort);
        ModemSimProcess sim(QStringList(), data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path());
        const QStringList numbers {"03001230001", "03001230002"};
        addNumbers(numbers);
        // Cleared so that the text checked below can come from this send alone and not from
        // opening the window.
        boxes->shown.clear();
        {
            // Another run, as another window or the command line would hold it.
            ledger::RunLocks other;
            QString error;
            // One lock is taken per data row, so each is shown to work without the other. Nothing
            // else about the window differs between the rows.
            QVERIFY(byPort ? other.lockPort(sim.path(), &error)
                           : other.lockFile(data("Sent.txt"), QStringLiteral("the sent record"), &error));
            send();
            QVERIFY2(boxes->texts().join('|').contains(QStringLiteral("is in use by another run")),
                     qPrintable(boxes->texts().join('|')));
            // The refusal comes before anything is done: no message at the modem, the list as it
            // was and the record empty. A partly started run would show in one of the three.
            QVERIFY(readRecords(data("rec.jsonl")).isEmpty());
            QCOMPARE(entries(w->sendingModel()), numbers);
            QVERIFY(testsupport::readAll(data("Sent.txt")).isEmpty());
        }
        // Once that run has ended, the send goes ahead.
        send();
        // The locks went with the object at the end of the block. That the same list now goes out
        // shows that the refusal left no state behind in the window.
        QCOMPARE(entries(w->sentModel()), numbers);
        QCOMPARE(readRecords(data("rec.jsonl")).size(), 2);
    }

    void optedOutNumbersLeaveTheListUnsent()
    {
        ModemSimProcess sim(QStringList(), data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        // Written before open(), in the international form, while the sending list has
        // 03001230002. The match has to work across the two spellings.
        QVERIFY(writeFile(data("OptOut.txt"), "+923001230002\r\n"));
        QVERIFY(open());
        chooseDevice(sim.path());
        addNumbers({"03001230001", "03001230002", "03001230003"});
        send();
        QCOMPARE(entries(w->sentModel()), QStringList({"03001230001", "03001230003"}));
        // The number that opted out is neither sent nor kept: 3 entries become 2 sent and 0
        // waiting.
        QCOMPARE(w->sendingModel()->count(), 0);
        QStringList sentTo;
        // The simulator's record is the stronger proof, as it shows what reached the modem and not
        // just what the window lists.
        for (const QJsonObject &r : readRecords(data("rec.jsonl")))
            sentTo << r.value("destination").toString();
        QCOMPARE(sentTo, QStringList({"03001230001", "03001230003"}));
        QVERIFY2(boxes->texts().join('|').contains(QStringLiteral("1 number is on the opt-out list")),
                 qPrintable(boxes->texts().join('|')));
    }

    void emptyListMessage()
    {
        QVERIFY(open([] { return QStringList(); }, true));
        // Removes the demo's own numbers, as an empty list is the case under test.
        w->sendingModel()->clear();
        boxes->shown.clear();
        send();
        QCOMPARE(boxes->texts(), QStringList({"Please add at least one number to Sending List"}));
        QVERIFY(button("buttonSend")->isEnabled());
        // It works again afterwards.
        boxes->shown.clear();
        // The second attempt must give the same single box. A run flag left set by the first one
        // would block it.
        send();
        QCOMPARE(boxes->shown.size(), size_t(1));
    }

    void escBeforeSendAsksFirst()
    {
        QVERIFY(open([] { return QStringList(); }, true));
        showActive();
        edit("Range1")->setFocus();
        // No run is active yet, so the key just leaves a request, stopRequest() being 1. The run
        // started later finds it and asks before the first number.
        QTest::keyClick(edit("Range1"), Qt::Key_Escape);
        QCOMPARE(w->stopRequest(), 1);
        QCOMPARE(edit("Range2")->text(), QStringLiteral("1"));
        const int before = w->sendingModel()->count();
        QVERIFY(before > 0);
        boxes->shown.clear();
        // The answer is stored before send(), since the question comes up inside it. True means
        // yes, stop.
        boxes->answers = {true};
        send();
        QCOMPARE(boxes->shown.size(), size_t(1));
        QCOMPARE(boxes->shown[0].text, QStringLiteral("Are you sure you want to stop?"));
        QCOMPARE(boxes->shown[0].title, QStringLiteral("Stop Send"));
        QVERIFY(boxes->shown[0].question);
        // Answered with yes, the run ends before sending anything: the list is as long as before
        // and nothing is marked as sent.
        QCOMPARE(w->sendingModel()->count(), before);
        QCOMPARE(w->sentModel()->count(), 0);
    }

    void escAnsweredNoGoesOn()
    {
        QVERIFY(open([] { return QStringList(); }, true));
        showActive();
        // Keys reach the window through the focused control.
        edit("Range1")->setFocus();
        // Focus arrives through the event loop, so it is waited for. A key sent too early would go
        // to a control without focus.
        QTRY_VERIFY(edit("Range1")->hasFocus());
        QTest::keyClick(edit("Range1"), Qt::Key_Escape);
        const int before = w->sendingModel()->count();
        QVERIFY(before > 0);
        boxes->shown.clear();
        boxes->answers = {false};
        send();
        // One question for the whole run: a no also clears the request. If it stayed set, the run
        // would ask again before the next number.
        QCOMPARE(boxes->shown.size(), size_t(1));
        QCOMPARE(w->sentModel()->count(), before);
        QCOMPARE(w->sendingModel()->count(), 0);
        // The bar ends at the length of the list, so the question in between did not cost a step.
        QCOMPARE(control<QProgressBar>("ProgressBar1")->value(), before);
        QVERIFY(label("textResult")->text().startsWith(QStringLiteral("SUCCESS, MessageReference = ")));
    }

    void optionsMapping()
    {
        ModemSimProcess sim(QStringList(), data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path());
        // Options never opened: plain text, no report.
        addNumbers({"03001230001"});
        messageEdit()->setMessage(QStringLiteral("Hello"));
        send();
        // Multipart and report ticked, Cancel pressed: both still count.
        QTest::mouseClick(button("buttonSendOptions"), Qt::LeftButton);
        SendConfig *options = w->sendConfig();
        QVERIFY(options->isVisible());
        options->checkMultipart->setChecked(true);
        options->checkReport->setChecked(true);
        // Cancel hides the dialog without undoing the ticks; the next message is sent with them.
        QTest::mouseClick(options->CancelButton, Qt::LeftButton);
        QVERIFY(!options->isVisible());
        // A Unicode SMS holds 70 characters, or 67 per part when joined, so 100 characters need
        // two parts: 67 and 33.
        const QString longText = QString(100, QChar(0x0416)); // Unicode, two parts
        messageEdit()->setMessage(longText);
        QCOMPARE(label("MsgEncoding")->text(), QStringLiteral("Unicode, 2 SMS parts"));
        addNumbers({"03001230002"});
        send();
        // Flash wins over multipart.
        options->checkFlash->setChecked(true);
        // Multipart and report are still ticked from before; flash is added to them. The record
        // must show class 0 for this message.
        messageEdit()->setMessage(QStringLiteral("Flash"));
        addNumbers({"03001230003"});
        send();
        // Closing by the close box forgets the ticks.
        options->show();
        // The close box discards the dialog, and the next call of sendConfig() makes a new one.
        // The pointer in options is not to be used after this.
        options->close();
        // Waited for, because the old dialog goes away through the event loop and sendConfig() may
        // return it until then.
        QTRY_VERIFY(!w->sendConfig()->checkFlash->isChecked());
        addNumbers({"03001230004"});
        send();

        // Records are per part, not per message: index 0 is the plain text, 1 and 2 are the two
        // parts, 3 is the flash message and the last one is the message after the close. That
        // makes at least 5 records for 4 entries in the sent list.
        const auto recs = readRecords(data("rec.jsonl"));
        QVERIFY(recs.size() >= 5);
        QCOMPARE(recs[0].value("statusReport").toBool(), false);
        QCOMPARE(recs[0].value("concatenated").toBool(), false);
        QCOMPARE(recs[0].value("class").toInt(), -1);
        QCOMPARE(recs[1].value("concatenated").toBool(), true);
        QCOMPARE(recs[1].value("statusReport").toBool(), true);
        QCOMPARE(recs[3].value("class").toInt(), 0);
        // Class -1, as for the very first message, and no report: both ticks are forgotten, not
        // just the flash one read above.
        QCOMPARE(recs.last().value("class").toInt(), -1);
        QCOMPARE(recs.last().value("statusReport").toBool(), false);
        QCOMPARE(w->sentModel()->count(), 4);
    }

    void optionsEscKeepsTicksCloseBoxClears()
    {
        QVERIFY(open());
        showActive();
        QTest::mouseClick(button("buttonSendOptions"), Qt::LeftButton);
        // Held in a QPointer because the test asks whether the dialog still exists; a plain
        // pointer could not be checked after a deletion.
        QPointer<SendConfig> options = w->sendConfig();
        QVERIFY(options->isVisible());
        for (QCheckBox *box : {options->checkMultipart, options->checkFlash, options->checkReport})
            box->setChecked(true);
        // Esc from a check box, as the operator leaves the dialog: it hides as Cancel does.
        options->checkReport->setFocus();
        QTest::keyClick(options->checkReport, Qt::Key_Escape);
        // Carries out a deletion waiting in the event queue now. That options is still set
        // afterwards shows that Esc did not schedule one, not merely that it had not happened yet.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(options);
        QVERIFY(!options->isVisible());
        QCOMPARE(w->sendConfig(), options.data());
        for (QCheckBox *box : {options->checkMultipart, options->checkFlash, options->checkReport})
            QVERIFY2(box->isChecked(), qPrintable(box->objectName()));
        // The close box alone forgets them.
        QTest::mouseClick(button("buttonSendOptions"), Qt::LeftButton);
        QVERIFY(options->isVisible());
        options->close();
        // The same step after close() has the opposite result: the pointer becomes null, so the
        // ticks went with the dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!options);
        // sendConfig() creates a new dialog when the old one is gone, and its boxes start
        // unticked.
        SendConfig *fresh = w->sendConfig();
        for (QCheckBox *box : {fresh->checkMultipart, fresh->checkFlash, fresh->checkReport})
            QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
    }

    void longResultLineCanBeReadWhole()
    {
        QVERIFY(open());
        showActive();
        // label() finds a plain QLabel. The cast fails if the form uses another class there, and
        // the checks on cutting need ElidingLabel.
        auto *line = qobject_cast<ElidingLabel *>(label("textResult"));
        QVERIFY(line);
        // Taken before the long text is set: a normal label would ask for more room and could push
        // the form around it.
        const QRect place = line->geometry();
        const QString full = QStringLiteral(
            "ERROR 23124 : The device took the message but did not confirm it; it "
            "may have been sent, or it may not. Ask the recipient before sending again.");
        label("textResult")->setText(full);
        // The line keeps its place and its whole text; what shows ends in an ellipsis.
        QCOMPARE(line->geometry(), place);
        // text() must still give the whole line although less is shown; other tests compare the
        // result line through text().
        QCOMPARE(label("textResult")->text(), full);
        QVERIFY(line->isCut());
        QVERIFY2(line->shownText().endsWith(QChar(0x2026)), qPrintable(line->shownText()));
        // The shortened text, ellipsis included, has to fit the width inside the margins, or its
        // end would be clipped again.
        QVERIFY(line->fontMetrics().horizontalAdvance(line->shownText()) <= line->contentsRect().width());
        // The whole line as the tip, and selectable so it can be copied.
        QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), line->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(line, &tip);
        QCOMPARE(QToolTip::text(), full);
        QVERIFY(line->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Positions count in the full text and not in the shown one, so what is copied is the
        // whole message, including the part behind the ellipsis.
        line->setSelection(0, int(full.size()));
        QCOMPARE(line->selectedText(), full);
        // A line that fits shows as it is.
        QToolTip::hideText();
        // A short text after a long one must drop the cut state, so it cannot be worked out just
        // once.
        label("textResult")->setText(QStringLiteral("SUCCESS"));
        QVERIFY(!line->isCut());
        QCOMPARE(line->shownText(), QStringLiteral("SUCCESS"));
    }

    void code23140CountsAsSuccess()
    {
        // The modem accepts the messages but gives no reference for them. Both still count as sent
        // and the run goes on to the second number.
        ModemSimProcess sim({"--no-reference"});
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path());
        addNumbers({"03001230001", "03001230002"});
        send();
        QCOMPARE(w->sentModel()->count(), 2);
        // No reference given: the plain success line, not a reference of 0.
        QCOMPARE(label("textResult")->text(), QStringLiteral("SUCCESS"));
    }

    void messageTakenButNotConfirmedIsPutToTheOperator_data()
    {
        QTest::addColumn<bool>("countAsSent");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }

    void messageTakenButNotConfirmedIsPutToTheOperator()
    {
        QFETCH(bool, countAsSent);
        // The modem takes the second message and falls silent: it may have gone out.
        ModemSimProcess sim({"--silent-after", "1"});
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        // Set before the window opens. The short wait keeps the test from sitting through the
        // usual time given to a modem that does not answer.
        deviceWaitMs = 400;
        QVERIFY(open());
        chooseDevice(sim.path());
        addNumbers({"03001230001", "03001230002", "03001230003"});
        boxes->shown.clear();
        // Yes counts the message as sent; no leaves it in the list. The question comes up inside
        // send(), so the answer must be ready before.
        boxes->answers = {countAsSent};
        send();
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY(boxes->shown[0].question);
        // The box has to name the number, as the operator needs it to ask the recipient.
        QVERIFY2(boxes->shown[0].text.contains(QStringLiteral("03001230002")),
                 qPrintable(boxes->shown[0].text));
        QVERIFY(label("textResult")->text().startsWith(QStringLiteral("ERROR 23124 : ")));
        // The run ends in both cases and 03001230005 is not needed to see it: 03001230003 stays
        // unsent either way. The answer decides just where 03001230002 goes.
        if (countAsSent) {
            QCOMPARE(entries(w->sentModel()), QStringList({"03001230001", "03001230002"}));
            QCOMPARE(entries(w->sendingModel()), QStringList({"03001230003"}));
            // Counting it as sent also writes it to the record, so a later run treats it like a
            // confirmed message.
            QCOMPARE(readExisting(data("Sent.txt")), QByteArray("03001230001\r\n03001230002\r\n"));
        } else {
            QCOMPARE(entries(w->sentModel()), QStringList({"03001230001"}));
            QCOMPARE(entries(w->sendingModel()), QStringList({"03001230002", "03001230003"}));
        }
    }

    void numbersAddedDuringRunWait()
    {
        ModemSimProcess sim({"--delay-ms", "150"});
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path());
        addNumbers({"03001230001", "03001230002", "03001230003"});
        // Set before send(), which does not return until the run is over. It fires after 100 ms
        // while the first message still takes 150 ms, so the numbers are added in the middle of
        // the run.
        QTimer::singleShot(100, this, [this] {
            edit("Range1")->setText(QStringLiteral("03001239998"));
            edit("Range2")->setText(QStringLiteral("03001239999"));
            QTest::mouseClick(button("cmdAddList"), Qt::LeftButton);
        });
        send();
        QCOMPARE(w->sentModel()->count(), 3);
        // The run keeps to the 3 numbers it started with; the 2 new ones wait in the list and are
        // not lost.
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001239998", "03001239999"}));
        // The next run sends them, its progress starting from 0 again.
        send();
        QCOMPARE(w->sentModel()->count(), 5);
        // The maximum is the length of the new run, 2, and not the 5 numbers sent in total.
        QCOMPARE(control<QProgressBar>("ProgressBar1")->maximum(), 2);
        QCOMPARE(control<QProgressBar>("ProgressBar1")->value(), 2);
        QCOMPARE(readExisting(data("Sent.txt")).count('\n'), 5);
    }

    // One modem's messages count for its SIM as a pool's do, so that a cap set later sees them.
    void everyMessageCountsForItsSim()
    {
        ModemSimProcess sim;
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path());
        addNumbers({"03001230001", "03001230002", "03001230003"});
        send();
        QCOMPARE(w->sentModel()->count(), 3);
        // Three messages make a count of 3 under the SIM's own number. The line breaks on both
        // sides of the text searched for make it match a whole line, so a longer number with the
        // same ending or a count of 30 does not pass.
        const QByteArray counts = readExisting(data("DailyCounts.txt"));
        QVERIFY2(counts.contains("\n410010000000001=3\n"), counts.constData());
    }

    void speedNotANumber()
    {
        QVERIFY(open([] { return QStringList(); }, true));
        // The speed box can be typed into, so a word can get there. The run has to refuse it
        // before touching the list, and the box quotes the word.
        combo("comboSpeed")->setEditText(QStringLiteral("fast"));
        const int before = w->sendingModel()->count();
        boxes->shown.clear();
        send();
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY(boxes->shown[0].text.contains(QStringLiteral("fast")));
        QCOMPARE(w->sendingModel()->count(), before);
        // An early refusal must give the button back as well, or the window could not send again.
        QVERIFY(button("buttonSend")->isEnabled());
    }

    void closingDuringRun()
    {
        // 200 ms for each message and the close after 100 ms: the window is asked to close while
        // the first number is with the modem.
        ModemSimProcess sim({"--delay-ms", "200"});
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path());
        addNumbers({"03001230001", "03001230002", "03001230003", "03001230004"});
        QTimer::singleShot(100, this, [this] { w->close(); });
        send();
        // The number with the modem finished and was recorded; the rest are saved for the next start.
        const int sent = w->sentModel()->count();
        // A range and not 1, because the exact moment at which the run notices the close is a
        // matter of timing. It must stop before the fourth, though.
        QVERIFY(sent >= 1 && sent < 4);
        QVERIFY(!w->isVisible());
        const QByteArray sentFile = readExisting(data("Sent.txt"));
        // The record and the list must agree: a number sent but not recorded would be sent a
        // second time after the restart.
        QCOMPARE(sentFile.count('\n'), sent);
        // Copied before the window is destroyed, to be compared with what the next window loads
        // from disk.
        QStringList left = entries(w->sendingModel());
        w.reset();
        QVERIFY(open());
        QCOMPARE(entries(w->sendingModel()), left);
    }

    void logThatCannotBeOpenedIsSaidOnce()
    {
        QVERIFY(open([] { return QStringList({"A"}); }, true));
        // A folder where the log should be: nothing can be appended to it.
        edit("textLogfile")->setText(dir->path());
        boxes->shown.clear();
        send();
        send();
        // Sending goes on without a log; a log that cannot be written is no reason to stop the
        // run.
        QVERIFY(w->sentModel()->count() > 0);
        int said = 0;
        // Counts by the start of the text, since the two sends may raise other boxes too, such as
        // the one for an empty list.
        for (const auto &b : boxes->shown) {
            if (b.text.startsWith(QStringLiteral("The modem log is off: ")
                                  + QDir::toNativeSeparators(dir->path())))
                ++said;
        }
        // Two runs meet the same fault but it is told once, so the operator is not stopped by it
        // at each send.
        QCOMPARE(said, 1);
    }

    void sentRecordFailureStopsRun()
    {
        QVERIFY(open([] { return QStringList(); }, true));
        // The demo keeps its record in its own folder; point it somewhere unwritable instead.
        w.reset();
        WindowOptions o = options();
        // The folder does not exist, so the record cannot be created. The other options stay as
        // the fixture gives them.
        o.sentRecordPath = data("missing-folder/Sent.txt");
        o.deviceLister = [] { return QStringList({"demo"}); };
        QString error;
        // Created directly and not through open(), because the path of the record has to be
        // changed first.
        w = frmMain::create(o, &error);
        QVERIFY(w);
        combo("comboDevice")->setEditText(QStringLiteral("COM1"));
        ModemSimProcess sim;
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        chooseDevice(sim.path());
        addNumbers({"03001230001", "03001230002"});
        boxes->shown.clear();
        send();
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY2(boxes->shown[0].text.contains(QStringLiteral("Sent.txt")), qPrintable(boxes->shown[0].text));
        // Found before the first number: a record that cannot be kept sends nobody anything.
        QVERIFY2(boxes->shown[0].text.contains(QStringLiteral("Nothing was sent")),
                 qPrintable(boxes->shown[0].text));
        // The list is untouched and the simulator saw no destination, which backs up the "Nothing
        // was sent" in the box from both sides.
        QCOMPARE(entries(w->sentModel()), QStringList());
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001230001", "03001230002"}));
        QVERIFY(sim.destinations().isEmpty());
    }

    void pinEmptyOkAndCancelKeepsText()
    {
        ModemSimProcess sim({"--pin", "1234"});
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path());
        // OK with an empty PIN: passed on, the component's outcome shown.
        QTimer::singleShot(0, this, [this] {
            // Runs inside the dialog: the click on buttonPincode does not return until the dialog
            // closes, so the timer is set before it.
            auto *d = w->pinDialog();
            QVERIFY(d && d->isVisible());
            QCOMPARE(d->windowTitle(), QStringLiteral("Enter your PIN"));
            QCOMPARE(d->textPin->echoMode(), QLineEdit::Password);
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        });
        QTest::mouseClick(button("buttonPincode"), Qt::LeftButton);
        QVERIFY2(label("textResult")->text().startsWith(QStringLiteral("ERROR ")),
                 qPrintable(label("textResult")->text()));
        // A failed attempt must clean up after itself: the button works again and the wait cursor
        // is gone.
        QVERIFY(button("buttonPincode")->isEnabled());
        QVERIFY(!QApplication::overrideCursor());

        // Cancel after typing: nothing submitted, the text kept.
        label("textResult")->setText(QStringLiteral("unchanged"));
        QTimer::singleShot(0, this, [this] {
            auto *d = w->pinDialog();
            d->textPin->setText(QStringLiteral("9876"));
            QTest::mouseClick(d->cmdCancel, Qt::LeftButton);
        });
        QTest::mouseClick(button("buttonPincode"), Qt::LeftButton);
        QCOMPARE(label("textResult")->text(), QStringLiteral("unchanged"));
        // The typed PIN stays in the dialog after Cancel, while EnterPin is false, which is how
        // the window knows not to submit it.
        QCOMPARE(w->pinDialog()->textPin->text(), QStringLiteral("9876"));
        QVERIFY(!w->pinDialog()->EnterPin);

        // The close box counts as Cancel.
        QTimer::singleShot(0, this, [this] { w->pinDialog()->close(); });
        QTest::mouseClick(button("buttonPincode"), Qt::LeftButton);
        QCOMPARE(label("textResult")->text(), QStringLiteral("unchanged"));
    }

    void pinWrongThenRight()
    {
        ModemSimProcess sim({"--pin", "1234"});
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path());
        combo("comboSpeed")->setCurrentIndex(3); // 9600
        // Both attempts use the same window, so the second also shows that a wrong PIN does not
        // spoil the next try.
        for (const char *pin : {"1111", "1234"}) {
            // The pointer pin is captured by value, as the lambda runs later, inside the dialog's
            // own loop.
            QTimer::singleShot(0, this, [this, pin] {
                w->pinDialog()->textPin->setText(QString::fromLatin1(pin));
                QTest::mouseClick(w->pinDialog()->cmdOK, Qt::LeftButton);
            });
            QTest::mouseClick(button("buttonPincode"), Qt::LeftButton);
            if (qstrcmp(pin, "1111") == 0)
                QVERIFY2(label("textResult")->text().startsWith(QStringLiteral("ERROR ")),
                         qPrintable(label("textResult")->text()));
            else
                QCOMPARE(label("textResult")->text(), QStringLiteral("SUCCESS"));
        }
    }
};

// As in any .cpp file with a Q_OBJECT class, the .moc include below has to stay; it brings in the
// code that lets Qt Test find the slots.
WINDOW_TEST_SUITE(SendTest);

#include "test_window_send.moc"
