// The sending list through the controls: plan blocks, ranges, the key preview, the list buttons.
#include "tests/app/windowfixture.h"

// Drives the window through its own controls, then checks the list models, the message boxes it
// raised and the files left in the data folder. A test puts its input files in place, opens the
// window, and acts by clicks, keys or combo box signals. `boxes` records what the window said or
// asked and `files` hands out the paths a file chooser would return, so no dialog has to be
// answered by hand. Tests that count boxes clear `boxes->shown` after their setup, so that only
// the action under test is counted.
class ListsTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void planThroughControls()
    {
        seedPlan();
        // Must be written before open(): the count of 1 right after it shows that the saved list
        // is loaded when the window opens.
        QVERIFY(writeFile(data("SendingList.txt"), "03009999999\r\n"));
        QVERIFY(open());
        showActive();
        QCOMPARE(w->sendingModel()->count(), 1);

        // A series without a network code adds nothing.
        combo("numSeries")->setCurrentIndex(0);
        // setCurrentIndex() alone does not emit activated(), which Qt keeps for a choice made by
        // the user, so the tests emit it by hand after each change of index.
        emit combo("numSeries")->activated(0);
        QCOMPARE(w->sendingModel()->count(), 1);

        // "0345" selects Telenor and empties the list.
        combo("mobCode")->setCurrentIndex(1);
        emit combo("mobCode")->activated(1);
        QCOMPARE(combo("cmbService")->currentText(), QStringLiteral("Telenor"));
        // The one entry loaded from the file goes too, so the list is really emptied and not just
        // left without additions.
        QCOMPARE(w->sendingModel()->count(), 0);

        // The same series choice that added nothing above now fills the list, because a network
        // code is set.
        combo("numSeries")->setCurrentIndex(0);
        emit combo("numSeries")->activated(0);
        // The block is 0345, 123 and then 0001 to 9999. 0000 is not part of it, so there are 9999
        // entries: index 0 ends in 0001 and index 9998 in 9999. A range typed by hand differs, see
        // the row "whole" in rangeMessages_data().
        QCOMPARE(w->sendingModel()->count(), 9999);
        QCOMPARE(w->sendingModel()->at(0), QStringLiteral("03451230001"));
        QCOMPARE(w->sendingModel()->at(9998), QStringLiteral("03451239999"));

        // A code outside the table changes nothing.
        combo("mobCode")->setCurrentIndex(2);
        emit combo("mobCode")->activated(2);
        QCOMPARE(combo("cmbService")->currentText(), QStringLiteral("Telenor"));
        QCOMPARE(w->sendingModel()->count(), 9999);

        // Choosing a service empties the list.
        combo("cmbService")->setCurrentIndex(0);
        emit combo("cmbService")->activated(0);
        QCOMPARE(w->sendingModel()->count(), 0);
    }

    void enterInRange1CopiesAndMovesTwice()
    {
        QVERIFY(open());
        // hasFocus() is true only in the active window, so the tests that wait for focus activate
        // the window first.
        showActive();
        edit("Range1")->setFocus();
        QTRY_VERIFY(edit("Range1")->hasFocus());
        QTest::keyClicks(edit("Range1"), QStringLiteral("03001234567"));
        boxes->shown.clear();
        // One Return must copy the number to Range2 and carry the focus past that box to the add
        // button, so a single number need not be typed twice.
        QTest::keyClick(edit("Range1"), Qt::Key_Return);
        QTRY_VERIFY(button("cmdAddList")->hasFocus());
        QCOMPARE(edit("Range2")->text(), QStringLiteral("03001234567"));
        QTest::mouseClick(button("cmdAddList"), Qt::LeftButton);
        // Equal ends are a valid range of one number, not a reversed one.
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001234567"}));
        QVERIFY(boxes->shown.empty());
        // Eleven characters at most.
        QTest::keyClicks(edit("Range1"), QStringLiteral("999"));
        // Range1 keeps its number after the add, so it is already full and none of the three 9s
        // fits. Had it been cleared, the size would be 3.
        QCOMPARE(edit("Range1")->text().size(), 11);
    }

    void keyPreviewSeesEveryKey()
    {
        // Keys typed one after the other into the same control, as a person types them: each
        // Enter and each Esc counts, not only the first key the window saw there.
        QVERIFY(open());
        showActive();
        edit("Range1")->setFocus();
        QTRY_VERIFY(edit("Range1")->hasFocus());
        // Eleven keys reach Range1 before the Return, so the Return is not the first key seen
        // there, which is the case this test is for.
        for (const char c : QByteArray("03001234567"))
            QTest::keyClick(edit("Range1"), c);
        QTest::keyClick(edit("Range1"), Qt::Key_Return);
        QTRY_VERIFY(button("cmdAddList")->hasFocus());
        QCOMPARE(edit("Range2")->text(), QStringLiteral("03001234567"));

        // A button and a line edit, because Esc has to reach the window whichever control has the
        // focus.
        for (QWidget *target :
             {static_cast<QWidget *>(button("Command1")), static_cast<QWidget *>(edit("Range1"))}) {
            target->setFocus();
            QTRY_VERIFY(target->hasFocus());
            for (int round = 0; round < 2; ++round) {
                // Cleared before each Esc, so that the "1" of the last round cannot pass for a new
                // one. stopRequest() alone would not do, as it could still hold the 1 of an
                // earlier press.
                edit("Range2")->clear();
                QTest::keyClick(target, Qt::Key_Escape);
                QCOMPARE(w->stopRequest(), 1);
                QCOMPARE(edit("Range2")->text(), QStringLiteral("1"));
            }
        }
        // Enter in the message box: a line break, then the focus moves on, every time.
        messageEdit()->setFocus();
        QTRY_VERIFY(messageEdit()->hasFocus());
        for (int round = 0; round < 2; ++round) {
            // Each Return moves the focus to the options button, so the second round has to bring
            // it back.
            messageEdit()->setFocus();
            QTRY_VERIFY(messageEdit()->hasFocus());
            QTest::keyClick(messageEdit(), Qt::Key_Return);
            QTRY_VERIFY(button("buttonSendOptions")->hasFocus());
        }
        // Two rounds give two line breaks, each stored as CR LF.
        QCOMPARE(messageEdit()->message(), QStringLiteral("\r\n\r\n"));
    }

    // A number is read as four digits of network code, three of series and four more:
    // "03001234567" is 0300, 123 and 4567. An empty message stands for an accepted range, and
    // `added` is the list's count after the click.
    void rangeMessages_data()
    {
        QTest::addColumn<QString>("r1");
        QTest::addColumn<QString>("r2");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("added");
        // Ten digits in Range1. The codes differ as well, so the row also fixes the order of the
        // checks: the length is reported first, and alone.
        QTest::newRow("short1") << "0300123456"
                                << "03451234567"
                                << "Please Enter 11 digit number in Range1" << 0;
        QTest::newRow("short2") << "03001234567"
                                << "0300123"
                                << "Please Enter 11 digit number in Range2" << 0;
        // Series and last four digits agree, so only the code can be the reason.
        QTest::newRow("code") << "03001234567"
                              << "03451234567"
                              << "Please Enter Same Network Code in both Range Boxes" << 0;
        // Same code and same last digits, but series 123 against 124: a range may not run from one
        // series into the next.
        QTest::newRow("series") << "03001234567"
                                << "03001244567"
                                << "Please Enter Same Series in both Range Boxes" << 0;
        // 5000 against 4999 is the smallest reversed range.
        QTest::newRow("lower") << "03001235000"
                               << "03001234999"
                               << "Please Enter Lower Number in First Range Box" << 0;
        // Both ends count: 0000 to 9999 gives 9999 - 0 + 1 = 10000 numbers.
        QTest::newRow("whole") << "03001230000"
                               << "03001239999"
                               << "" << 10000;
    }

    void rangeMessages()
    {
        QFETCH(QString, r1);
        QFETCH(QString, r2);
        QFETCH(QString, message);
        QFETCH(int, added);
        QVERIFY(open());
        boxes->shown.clear();
        edit("Range1")->setText(r1);
        edit("Range2")->setText(r2);
        QTest::mouseClick(button("cmdAddList"), Qt::LeftButton);
        if (message.isEmpty()) {
            QVERIFY(boxes->shown.empty());
        } else {
            // Comparing the whole list of texts also proves that a refused range raises one box
            // and no second one.
            QCOMPARE(boxes->texts(), QStringList({message}));
            QCOMPARE(boxes->shown.front().title, QStringLiteral("BrenvikSMS"));
        }
        QCOMPARE(w->sendingModel()->count(), added);
        // The box keeps what was typed, whether the range was added or refused, so a wrong number
        // can be corrected in place.
        QCOMPARE(edit("Range1")->text(), r1);
    }

    void rangePasteKeepsFirstElevenCharacters_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("selectFrom"); // -1: cursor at the end, nothing selected
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("after");
        QTest::newRow("empty, 15 pasted") << "Range1"
                                          << "" << -1 << "030012345678901"
                                          << "03001234567";
        QTest::newRow("Range2 too") << "Range2"
                                    << "" << -1 << "034512345678901"
                                    << "03451234567";
        // 4 characters stand there and 11 are pasted: only the first 7, "1234567", fit.
        QTest::newRow("after a prefix") << "Range1"
                                        << "0300" << -1 << "12345678901"
                                        << "03001234567";
        // The selection from 4 to the end frees 7 places, so "1239999999" is cut to "1239999"
        // behind the "0300" that stays.
        QTest::newRow("over a selection") << "Range1"
                                          << "03001234567" << 4 << "1239999999"
                                          << "03001239999";
        QTest::newRow("exactly eleven") << "Range1"
                                        << "" << -1 << "03001234567"
                                        << "03001234567";
        QTest::newRow("box already full") << "Range1"
                                          << "03001234567" << -1 << "89"
                                          << "03001234567";
    }

    void rangePasteKeepsFirstElevenCharacters()
    {
        QFETCH(QString, box);
        QFETCH(QString, before);
        QFETCH(int, selectFrom);
        QFETCH(QString, pasted);
        QFETCH(QString, after);
        QVERIFY(open());
        showActive();
        // The local name hides the fixture's edit(), hence the this->.
        QLineEdit *edit = box == QLatin1String("Range1") ? this->edit("Range1") : this->edit("Range2");
        edit->setText(before);
        // With 4 and eleven characters the selection is 7 long. With -1 the cursor stays at the
        // end, where setText() leaves it.
        if (selectFrom >= 0)
            edit->setSelection(selectFrom, int(before.size()) - selectFrom);
        QApplication::clipboard()->setText(pasted);
        edit->paste();
        QCOMPARE(edit->text(), after);
        // Typing on at the limit still adds nothing.
        edit->end(false);
        QTest::keyClicks(edit, QStringLiteral("9"));
        // The rows all end with a full box, so the 9 is dropped. The other branch serves a row
        // whose result is shorter.
        QCOMPARE(edit->text(), after.size() == 11 ? after : after + QLatin1Char('9'));
    }

    void listButtons()
    {
        QVERIFY(open());
        addNumbers({"1", "2", "3"});
        boxes->shown.clear();
        // Adding numbers selects none of them, so the remove button has nothing to act on and must
        // say so instead of taking some entry.
        QTest::mouseClick(button("Command7"), Qt::LeftButton);
        QCOMPARE(boxes->texts(), QStringList({"Please select Number to Remove"}));
        QCOMPARE(w->sendingModel()->count(), 3);

        control<QListView>("listNotSent")->setCurrentIndex(w->sendingModel()->index(2));
        QTest::mouseClick(button("Command7"), Qt::LeftButton);
        QCOMPARE(entries(w->sendingModel()), QStringList({"1", "2"}));

        QVERIFY(writeFile(data("two.txt"), "03001110001\r\n03001110002\r\n"));
        // One path serves one click. The second click on Command5 finds none left, which the
        // window sees as a cancelled chooser.
        files->paths = {data("two.txt")};
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        // Loading a file appends to the list and does not replace it.
        QCOMPARE(entries(w->sendingModel()), QStringList({"1", "2", "03001110001", "03001110002"}));
        QTest::mouseClick(button("Command5"), Qt::LeftButton); // cancelled
        QCOMPARE(w->sendingModel()->count(), 4);

        files->paths = {data("saved.txt")};
        QTest::mouseClick(button("Command6"), Qt::LeftButton);
        QCOMPARE(files->suffixes.last(), QStringLiteral("txt"));
        // Each entry ends with CR LF, the last one too.
        QCOMPARE(readExisting(data("saved.txt")), QByteArray("1\r\n2\r\n03001110001\r\n03001110002\r\n"));

        // An entry in the other list, to show that Command4 empties the sending list only.
        w->sentModel()->append(QStringLiteral("kept"));
        QTest::mouseClick(button("Command4"), Qt::LeftButton);
        QCOMPARE(w->sendingModel()->count(), 0);
        QCOMPARE(w->sentModel()->count(), 1);
        boxes->shown.clear();
        // Emptying an empty list is no error and raises no box.
        QTest::mouseClick(button("Command4"), Qt::LeftButton);
        QVERIFY(boxes->shown.empty());
    }

    void saveFailureNamesFile()
    {
        QVERIFY(open());
        addNumbers({"1"});
        boxes->shown.clear();
        // The folders do not exist, so the file cannot be created there.
        const QString bad = data("no/such/folder/list.txt");
        files->paths = {bad};
        QTest::mouseClick(button("Command6"), Qt::LeftButton);
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY2(boxes->shown[0].text.contains(QStringLiteral("list.txt")), qPrintable(boxes->shown[0].text));
    }

    void unreadableChosenFilesAreNamed()
    {
        QVERIFY(open());
        addNumbers({"1"});
        messageEdit()->setMessage(QStringLiteral("kept"));
        boxes->shown.clear();
        const QString missing = data("gone.txt");
        // The same path twice, one for each of the two clicks: Command5 loads a list, Command8 a
        // message.
        files->paths = {missing, missing};
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        QTest::mouseClick(button("Command8"), Qt::LeftButton);
        QCOMPARE(boxes->shown.size(), size_t(2));
        for (const Shown &s : boxes->shown)
            QVERIFY2(s.text.contains(QStringLiteral("gone.txt")), qPrintable(s.text));
        QCOMPARE(entries(w->sendingModel()), QStringList({"1"}));
        QCOMPARE(messageEdit()->message(), QStringLiteral("kept"));
        // Trying to open a file for reading must not leave an empty one behind.
        QVERIFY(!QFile::exists(missing));
    }

    void specialAndOversizedChosenFilesAreRefused()
    {
        QVERIFY(open());
        addNumbers({"1"});
        messageEdit()->setMessage(QStringLiteral("kept"));
        // One byte over the limit of 262144, the smallest size that is refused.
        QVERIFY(writeFile(data("big.txt"), QByteArray(256 * 1024 + 1, 'a')));
        boxes->shown.clear();
        files->paths = {data("big.txt")};
        QTest::mouseClick(button("Command8"), Qt::LeftButton);
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY2(boxes->shown[0].text.contains(QStringLiteral("256 KiB")), qPrintable(boxes->shown[0].text));
#ifdef Q_OS_UNIX
        // A pipe would block the open for ever, a device would fill the memory.
        const QString fifo = data("fifo.txt");
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {fifo}), 0);
        for (const QString &path : {fifo, QStringLiteral("/dev/zero")}) {
            boxes->shown.clear();
            // Each path is tried through both buttons, since list and message must both refuse it.
            files->paths = {path, path};
            QTest::mouseClick(button("Command5"), Qt::LeftButton);
            QTest::mouseClick(button("Command8"), Qt::LeftButton);
            QCOMPARE(boxes->shown.size(), size_t(2));
            for (const Shown &shown : boxes->shown)
                QVERIFY2(shown.text.contains(QStringLiteral("not a regular file")), qPrintable(shown.text));
        }
#endif
        // After all the refusals, the list and the message still hold what they had before the
        // first one.
        QCOMPARE(entries(w->sendingModel()), QStringList({"1"}));
        QCOMPARE(messageEdit()->message(), QStringLiteral("kept"));
    }

    void listWithLfLineEndsLoadsOneEntryALine()
    {
        QVERIFY(open());
        // The third number carries a UTF-8 byte order mark, which must not end up in the entry.
        // The literal is split after it because the digits that follow would otherwise be read as
        // part of the \xBF escape.
        QVERIFY(writeFile(data("lf.txt"), "03001110001\n03001110002\n\xEF\xBB\xBF"
                                          "03001110003\n"));
        files->paths = {data("lf.txt")};
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001110001", "03001110002", "03001110003"}));
    }

    void exitSavesSendingList()
    {
        QVERIFY(open());
        addNumbers({"03001230001", "03001230002"});
        QTest::mouseClick(button("cmdExit"), Qt::LeftButton);
        QVERIFY(!w->isVisible());
        // The first window is destroyed before its file is read and before a second one opens on
        // the same folder.
        w.reset();
        QCOMPARE(readExisting(data("SendingList.txt")), QByteArray("03001230001\r\n03001230002\r\n"));
        QVERIFY(open());
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001230001", "03001230002"}));
    }
};

WINDOW_TEST_SUITE(ListsTest);

#include "test_window_lists.moc"
