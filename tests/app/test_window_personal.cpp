// A list with columns in the window: its fields offered to the composer, the preview of its texts, the
// footer counted, and a run that sends each row its own text to the modem simulator.
#include "tests/app/windowfixture.h"

#include "recipients/personal/senttexts.h"

#include <QTableWidget>

namespace {

// Follows a list with columns from its CSV file to the texts a modem receives. addCsv() loads the
// file through the window's own button, placeholders such as {Name} are filled from each number's
// row, setFooter() sets a closing text through the options dialog, and textsAt() reads back what
// the simulator recorded. The rows are chosen for their edges: an empty field, a name too long for
// one SMS, and this name in Urdu letters. Two tests also close the window and open another, to see
// that the footer and the fields are kept.
const QString kUrduName = QStringLiteral("\u0639\u0644\u06CC");

} // namespace

class PersonalTest : public WindowFixture
{
    Q_OBJECT

    void addCsv(const QByteArray &csv)
    {
        QVERIFY(writeFile(data("customers.csv"), csv));
        // The path has to be set before the click, as it stands for the file the operator would
        // choose.
        files->paths = {data("customers.csv")};
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
    }

    void setFooter(const QString &footer)
    {
        QTest::mouseClick(button("buttonSendOptions"), Qt::LeftButton);
        SendConfig *options = w->sendConfig();
        // The dialog does not block: the click returns with it open, so its fields can be filled
        // from here.
        QVERIFY(options->isVisible());
        options->textFooter->setText(footer);
        QTest::mouseClick(options->OKButton, Qt::LeftButton);
        QVERIFY(!options->isVisible());
    }

    static QMap<QString, QString> textsAt(const QString &recordPath)
    {
        QMap<QString, QString> out;
        // Texts to the same number are joined, not replaced, so a number sent to twice fails the
        // comparison instead of hiding it.
        for (const QJsonObject &r : readRecords(recordPath))
            out[r.value("destination").toString()] += r.value("text").toString();
        return out;
    }

private slots:
    void aCsvListOffersItsFieldsAndPreviewsItsTexts()
    {
        QVERIFY(open());
        showActive();
        QVERIFY(!combo("comboFields")->isVisible());
        // Separated by semicolons, with the numbers in the second column, so both must be worked
        // out from the file. Sara has no city, and the third name has 170 letters.
        addCsv("Name;Mobile;City\r\n"
               "Ali;03001110001;Lahore\r\n"
               "Sara;03001110002;\r\n"
               + QByteArray(170, 'L') + ";03001110003;Karachi\r\n");
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001110001", "03001110002", "03001110003"}));
        QCOMPARE(files->filters.last(), QStringLiteral("Lists (*.txt *.csv *.tsv)|*.txt;*.csv;*.tsv"));
        QComboBox *fields = combo("comboFields");
        QVERIFY(fields->isVisible());
        // One entry that is not a field, then the three columns, which is why {Name} is at index
        // 1.
        QCOMPARE(fields->count(), 4);
        QCOMPARE(fields->itemText(1), QStringLiteral("{Name}"));

        messageEdit()->setMessage(QStringLiteral("Dear "));
        QTextCursor c = messageEdit()->textCursor();
        // A field goes in at the cursor, so the cursor is put after the text first.
        c.movePosition(QTextCursor::End);
        messageEdit()->setTextCursor(c);
        // Emitted by hand, since setCurrentIndex() does not send activated().
        emit fields->activated(1);
        QCOMPARE(messageEdit()->message(), QStringLiteral("Dear {Name}"));
        // Back at the first entry, so the same field can be chosen again.
        QCOMPARE(fields->currentIndex(), 0);
        // The field is matched whatever its case, and the words after the bar stand in for an
        // empty value. Ali's text has 18 characters and Sara's, with your town, has 22. The third
        // has 5 + 170 + 4 + 7 = 186, over the 160 of one SMS.
        messageEdit()->setMessage(QStringLiteral("Dear {Name} of {city|your town}"));
        // The longest and shortest planned texts; the long name cannot go as one SMS.
        QCOMPARE(label("MsgEncoding")->text(),
                 QStringLiteral("Longest 22 ch., 1 SMS; shortest 18 ch., 1 SMS; 1 refused"));

        QTest::mouseClick(button("buttonPreview"), Qt::LeftButton);
        auto *preview = w->findChild<QDialog *>(QStringLiteral("PreviewDialog"));
        QVERIFY(preview);
        auto *table = preview->findChild<QTableWidget *>(QStringLiteral("tablePreview"));
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 3);
        // The refused row first.
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("03001110003"));
        // A text in parts holds 153 characters in each, so 186 need 2.
        QVERIFY(table->item(0, 5)->text().contains(QStringLiteral("needs 2 parts")));
        QCOMPARE(table->item(1, 2)->text(), QStringLiteral("Dear Ali of Lahore"));
        QCOMPARE(table->item(2, 2)->text(), QStringLiteral("Dear Sara of your town"));
        QCOMPARE(table->item(2, 3)->text(), QStringLiteral("GSM 7-bit, 22 ch."));
        preview->close();
    }

    void theFooterIsCountedAndKept()
    {
        QVERIFY(open());
        showActive();
        setFooter(QStringLiteral("Reply STOP to opt out"));
        messageEdit()->setMessage(QString(150, QLatin1Char('a')));
        // The footer has 21 characters and one more parts it from the message: 150 + 1 + 21 = 172.
        // That is over 160, hence the 2 parts below, although the message alone would fit.
        QCOMPARE(label("MsgSize")->text(),
                 QStringLiteral("Total Characters in this Message:  150 / 160, with the footer 172"));
        QCOMPARE(label("MsgEncoding")->text(),
                 QStringLiteral("GSM 7-bit, 2 SMS parts: allow multipart messages"));
        w.reset();
        // A new window has it from WindowSettings.ini, before its dialog is made.
        QVERIFY(open());
        messageEdit()->setMessage(QString(150, QLatin1Char('a')));
        QCOMPARE(label("MsgSize")->text(),
                 QStringLiteral("Total Characters in this Message:  150 / 160, with the footer 172"));
        // Asked for only after the count was checked, so the count cannot have come from the
        // dialog's field.
        QCOMPARE(w->sendConfig()->textFooter->text(), QStringLiteral("Reply STOP to opt out"));
    }

    void aRunSendsEachRowItsOwnTextToTheSimulator()
    {
        ModemSimProcess sim(QStringList(), data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(open());
        showActive();
        chooseDevice(sim.path());
        addCsv("name,number\r\n"
               "Ali,03001110001\r\n"
               + kUrduName.toUtf8()
               + ",03001110002\r\n"
                 "Sara,03001110003\r\n");
        setFooter(QStringLiteral("STOP=opt out"));
        messageEdit()->setMessage(QStringLiteral("Hi {name}"));
        // A number typed in by hand has no row: the operator is asked, and agrees to leave it out.
        addNumbers({"03009999999"});
        // Cleared so that front() below is the first question of this run.
        boxes->shown.clear();
        boxes->answers = {true};
        send();
        QVERIFY(!boxes->shown.empty());
        QVERIFY2(boxes->shown.front().question, qPrintable(boxes->shown.front().text));
        QVERIFY2(boxes->shown.front().text.contains(QStringLiteral("no row of the list")),
                 qPrintable(boxes->shown.front().text));
        const QMap<QString, QString> texts = textsAt(data("rec.jsonl"));
        QCOMPARE(texts.value("03001110001"), QStringLiteral("Hi Ali STOP=opt out"));
        // These letters are not in the GSM 7-bit alphabet, so this row's text needs UCS-2 while
        // its neighbours do not.
        QCOMPARE(texts.value("03001110002"),
                 QStringLiteral("Hi ") + kUrduName + QStringLiteral(" STOP=opt out"));
        QCOMPARE(texts.value("03001110003"), QStringLiteral("Hi Sara STOP=opt out"));
        // Three and not four: the number typed in by hand was sent nothing.
        QCOMPARE(texts.size(), 3);
        QCOMPARE(entries(w->sentModel()), QStringList({"03001110001", "03001110002", "03001110003"}));
        // The number left out is gone from the list too, not kept for a later run.
        QVERIFY(entries(w->sendingModel()).isEmpty());
        QList<personal::SentText> kept;
        QString error;
        QVERIFY2(personal::SentTexts::read(data("SentTexts.csv"), &kept, &error), qPrintable(error));
        QCOMPARE(kept.size(), 3);
        // The second row again: the text on file has to match what the modem got, footer and Urdu
        // letters included.
        QCOMPARE(kept[1].text, texts.value("03001110002"));
    }

    void aRestartKeepsTheFieldsAndRemoveAllDropsThem()
    {
        QVERIFY(open());
        addCsv("phone,first\r\n03001110001,Ali\r\n");
        w.reset();
        QVERIFY(open());
        QCOMPARE(combo("comboFields")->count(), 3);
        messageEdit()->setMessage(QStringLiteral("Hi {first}"));
        // With a single row the longest and the shortest are the same text, Hi Ali, of 6
        // characters.
        QCOMPARE(label("MsgEncoding")->text(), QStringLiteral("Longest 6 ch., 1 SMS; shortest 6 ch., 1 SMS"));
        QTest::mouseClick(button("Command4"), Qt::LeftButton);
        // isHidden() tells that the box itself was hidden; isVisible() is also false when only its
        // window is not shown.
        QVERIFY(combo("comboFields")->isHidden());
        // With no list with columns, a placeholder is refused before anything is sent.
        addNumbers({"03001110001"});
        boxes->shown.clear();
        send();
        QVERIFY(!boxes->shown.empty());
        QVERIFY2(boxes->shown.front().text.contains(QStringLiteral("the list has no columns")),
                 qPrintable(boxes->shown.front().text));
        // The refused number stays on the list, so nothing is lost by the attempt.
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001110001"}));
    }
};

WINDOW_TEST_SUITE(PersonalTest);

#include "test_window_personal.moc"
