// The message box: its counter, its limit, its line ends and loading a message.
#include "tests/app/windowfixture.h"

// Each test works on the window as the operator would, by keys, clicks and the clipboard, or sets
// the text directly, then compares the stored message with the labels. Lengths count UTF-16 units,
// so CR LF is two and a lone LF is one.
class ComposerTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void composerCounterAndLimit()
    {
        QVERIFY(open());
        showActive();
        messageEdit()->setFocus();
        QTest::keyClicks(messageEdit(), QStringLiteral("Hello"));
        QCOMPARE(label("MsgSize")->text(), QStringLiteral("Total Characters in this Message:  5 / 160"));
        QCOMPARE(label("MsgEncoding")->text(), QStringLiteral("GSM 7-bit, 1 SMS"));
        messageEdit()->setMessage(QString());
        QCOMPARE(label("MsgSize")->text(), QStringLiteral("Total Characters in this Message:  0 / 160"));

        // Setting a text that is too long cuts it to the limit rather than refusing it; once the
        // box is full, a typed character is dropped and the message stays as it was.
        messageEdit()->setMessage(QString(200, QLatin1Char('x')));
        QCOMPARE(messageEdit()->messageLength(), 160);
        QCOMPARE(label("MsgSize")->text(), QStringLiteral("Total Characters in this Message:  160 / 160"));
        QTest::keyClick(messageEdit(), Qt::Key_Y);
        QCOMPARE(messageEdit()->messageLength(), 160);
        QVERIFY(!messageEdit()->message().contains(QLatin1Char('y')));

        // A paste inserts only what fits; a line break counts two.
        messageEdit()->setMessage(QString(157, QLatin1Char('x')));
        // The cursor goes to the end so that the paste appends: 157 + 1 for "a" + 2 for the break
        // makes 160, and "bcdef" finds no room.
        QTextCursor c = messageEdit()->textCursor();
        c.movePosition(QTextCursor::End);
        messageEdit()->setTextCursor(c);
        QApplication::clipboard()->setText(QStringLiteral("a\nbcdef"));
        messageEdit()->paste();
        QCOMPARE(messageEdit()->message(), QString(157, QLatin1Char('x')) + QStringLiteral("a\r\n"));
        QCOMPARE(messageEdit()->messageLength(), 160);

        // Unicode text does not fit one SMS at 160 characters.
        messageEdit()->setMessage(QString(160, QChar(0x0628)));
        // A part of a multipart Unicode SMS holds 67 characters, so two parts carry 134 and 160
        // need a third.
        QCOMPARE(label("MsgEncoding")->text(),
                 QStringLiteral("Unicode, 3 SMS parts: allow multipart messages"));
        // The label has to follow the check box at once, with no edit of the message in between.
        w->sendConfig()->checkMultipart->setChecked(true);
        QCOMPARE(label("MsgEncoding")->text(), QStringLiteral("Unicode, 3 SMS parts"));
    }

    void enterInMessageBreaksLineAndMovesOn()
    {
        QVERIFY(open());
        showActive();
        messageEdit()->setFocus();
        QTRY_VERIFY(messageEdit()->hasFocus());
        QTest::keyClicks(messageEdit(), QStringLiteral("ab"));
        QTest::keyClick(messageEdit(), Qt::Key_Return);
        // Return stores CR LF, so two letters and the break count 4, and the same key press moves
        // the focus on to the send options button.
        QCOMPARE(messageEdit()->message(), QStringLiteral("ab\r\n"));
        QCOMPARE(messageEdit()->messageLength(), 4);
        QTRY_VERIFY(button("buttonSendOptions")->hasFocus());
    }

    void loadMessage()
    {
        QVERIFY(open());
        QVERIFY(writeFile(data("three.txt"), "A\r\nB\r\nC\r\n"));
        messageEdit()->setMessage(QStringLiteral("old text"));
        // The path the next file dialog hands back. The message is replaced, not extended: "old
        // text" must be gone afterwards, and three lines of one letter plus CR LF make 9.
        files->paths = {data("three.txt")};
        QTest::mouseClick(button("Command8"), Qt::LeftButton);
        QCOMPARE(messageEdit()->message(), QStringLiteral("A\r\nB\r\nC\r\n"));
        QCOMPARE(label("MsgSize")->text(), QStringLiteral("Total Characters in this Message:  9 / 160"));
        QCOMPARE(files->filters.last(), QStringLiteral("Text Files (*.txt)|*.txt"));
        // Cancelled: the message stays.
        QTest::mouseClick(button("Command8"), Qt::LeftButton);
        QCOMPARE(messageEdit()->message(), QStringLiteral("A\r\nB\r\nC\r\n"));
        // Too long: cut to 160.
        QVERIFY(writeFile(data("long.txt"), QByteArray(200, 'z')));
        files->paths = {data("long.txt")};
        // The loader adds CR LF to the 200 characters, and the box cuts the 202 to 160.
        QTest::mouseClick(button("Command8"), Qt::LeftButton);
        QCOMPARE(messageEdit()->messageLength(), 160);
        QVERIFY(!QFile::exists(dir->filePath("long.txt.created")));
    }

    void loadedMessageKeepsItsLineEnds_data()
    {
        // Each row pairs the bytes of a file with the message expected from it. In "mixed" only
        // the CR LF splits, giving the lines "A\nB" and "C", and the unterminated "C" gains a CR
        // LF.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        // A lone LF stays inside its line and counts one; the loader ends each line with CR LF.
        QTest::newRow("LF lines") << QByteArray("Line one\nLine two\nLine 3\n")
                                  << QStringLiteral("Line one\nLine two\nLine 3\n\r\n");
        QTest::newRow("CR LF lines") << QByteArray("A\r\nB\r\nC\r\n") << QStringLiteral("A\r\nB\r\nC\r\n");
        QTest::newRow("mixed") << QByteArray("A\nB\r\nC") << QStringLiteral("A\nB\r\nC\r\n");
    }

    void loadedMessageKeepsItsLineEnds()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        QVERIFY(open());
        QVERIFY(writeFile(data("m.txt"), file));
        files->paths = {data("m.txt")};
        QTest::mouseClick(button("Command8"), Qt::LeftButton);
        QCOMPARE(messageEdit()->message(), message);
        QCOMPARE(messageEdit()->messageLength(), int(message.size()));
        QCOMPARE(label("MsgSize")->text(),
                 QStringLiteral("Total Characters in this Message:  %1 / 160").arg(message.size()));
        // Edits keep them too: a typed line break is CR LF, the loaded ones stay.
        QTextCursor c = messageEdit()->textCursor();
        // Typing at the very start leaves all loaded line ends behind the cursor, so the expected
        // text is simply "x" plus the message. The longest row has 27 characters, so the limit
        // does not interfere.
        c.movePosition(QTextCursor::Start);
        messageEdit()->setTextCursor(c);
        showActive();
        messageEdit()->setFocus();
        QTest::keyClick(messageEdit(), Qt::Key_X);
        QCOMPARE(messageEdit()->message(), QLatin1Char('x') + message);
    }

    void lineEndsCountAtTheLimit()
    {
        QVERIFY(open());
        // 159 characters and a lone LF make 160: the rest is cut.
        messageEdit()->setMessage(QString(159, QLatin1Char('a')) + QStringLiteral("\nbc"));
        QCOMPARE(messageEdit()->message(), QString(159, QLatin1Char('a')) + QLatin1Char('\n'));
        // A CR LF no longer fits in the last place.
        messageEdit()->setMessage(QString(159, QLatin1Char('a')) + QStringLiteral("\r\nb"));
        // 159 + 2 would make 161. The break is not split to keep its CR, and the cut ends the text
        // there: "b" is dropped too, although one place is still free.
        QCOMPARE(messageEdit()->message(), QString(159, QLatin1Char('a')));
    }
};

WINDOW_TEST_SUITE(ComposerTest);

#include "test_window_composer.moc"
