// The opt-out dialog the Reports tab's count opens: its model and search, and the operator's additions
// and removals, each logged, heard by the tab's count.
#include "tests/app/windowfixture.h"

#include "app/optoutdialog.h"
#include "recipients/reception/optoutlog.h"
#include "recipients/reception/replyrecord.h"

#include <QAbstractItemModelTester>
#include <QTableView>

namespace {

// Tests the opt-out list from its files up to the window. seedList() writes a list of two numbers
// and a log with their reasons; OptOutModel joins the two, OptOutFilter narrows what is shown, and
// the dialog changes the list through its controls. The last two tests seed no list and let a STOP
// reach the window through a simulated modem. Changes by the operator are checked both in what is
// shown and in log(), which reads OptOutLog.csv afresh at each call. numbersShown() takes any item
// model, so it serves the model and the filter alike.
QStringList numbersShown(const QAbstractItemModel *m)
{
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, OptOutModel::NumberColumn).data().toString();
    return out;
}

} // namespace

class OptOutsTest : public WindowFixture
{
    Q_OBJECT

    QList<reception::OptOutLogRow> log() const
    {
        // A failed read is printed and does not fail the test here; the callers' checks of the row
        // count do that.
        QList<reception::OptOutLogRow> rows;
        QString error;
        if (!reception::readOptOutLog(data("OptOutLog.csv"), &rows, &error))
            qWarning() << error;
        return rows;
    }
    void seedList()
    {
        // One number is in the national form and one in the international, so the tests cover both
        // ways of writing the list.
        writeFile(data("OptOut.txt"), "03001111111\r\n+923002222222\r\n");
        // The file is closed when f goes out of scope, so the whole log is on disk before a model
        // reads it.
        QFile f(data("OptOutLog.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The log has the numbers in the other order from the list, so reasons must be matched by
        // number, not by position. One number has an apostrophe before its plus sign and one
        // reason has a line break inside its quotes; neither may show in the model.
        f.write("time,number,change,why,device\r\n"
                "2026-03-01T10:00:00+05:00,'+923002222222,out,\"Stop\nplease stop\",modem-1\r\n"
                "2026-03-01T11:00:00+05:00,03001111111,out,STOP,modem-2\r\n");
    }

private slots:
    void theModelShowsEachNumberWithWhenAndWhyAndPassesTheTester()
    {
        seedList();
        OptOutModel model(dir->path());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QString error;
        QVERIFY2(model.reload(&error), qPrintable(error));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.columnCount(), int(OptOutModel::ColumnCount));
        // Both come out in the international form: 03001111111 loses its leading 0 and gains +92.
        QCOMPARE(numbersShown(&model), QStringList({"+923001111111", "+923002222222"}));
        // The column joins two fields of the log: the reason, then the device in brackets.
        QCOMPARE(model.index(0, OptOutModel::WhyColumn).data().toString(), QStringLiteral("STOP (modem-2)"));
        QCOMPARE(model.index(1, OptOutModel::WhyColumn).data().toString(),
                 QStringLiteral("Stop please stop (modem-1)"));
        QVERIFY(!model.index(0, OptOutModel::WhenColumn).data().toString().isEmpty());
        QCOMPARE(model.headerData(OptOutModel::WhyColumn, Qt::Horizontal).toString(), QStringLiteral("Why"));

        bool changed = false;
        // Spaces are accepted: 0300 333 3333 goes on the list as +923003333333.
        QVERIFY2(model.add(QStringLiteral("0300 333 3333"), &changed, &error), qPrintable(error));
        QVERIFY(changed);
        // The same number written another way is no error, but it changes nothing, so changed goes
        // back to false.
        QVERIFY(model.add(QStringLiteral("+923003333333"), &changed, &error));
        QVERIFY(!changed);
        // A short code is not a phone number, so add() returns false and gives its reason in
        // error.
        QVERIFY(!model.add(QStringLiteral("8558"), &changed, &error));
        QVERIFY2(error.contains(QStringLiteral("not a phone number")), qPrintable(error));
        int removed = 0;
        // Removal goes by the form the model shows, although the file has this number as
        // 03001111111.
        QVERIFY(model.remove({QStringLiteral("+923001111111")}, &removed, &error));
        QCOMPARE(removed, 1);
        QCOMPARE(numbersShown(&model), QStringList({"+923002222222", "+923003333333"}));
        // No device took part in this change, so no brackets follow the reason.
        QCOMPARE(model.index(1, OptOutModel::WhyColumn).data().toString(),
                 QStringLiteral("added by the operator"));
        const QList<reception::OptOutLogRow> rows = log();
        // Two seeded rows, one addition and one removal: the repeated number and the refused one
        // wrote nothing.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.at(2).why, QStringLiteral("added by the operator"));
        QCOMPARE(rows.at(3).why, QStringLiteral("removed by the operator"));
        // A removal is a row of its own with out false; the rows before it stay.
        QVERIFY(!rows.at(3).out);
    }

    void theSearchFindsNumbersTypedAnyWayAndReasons()
    {
        seedList();
        OptOutModel model(dir->path());
        QString error;
        QVERIFY(model.reload(&error));
        OptOutFilter filter;
        filter.setSourceModel(&model);
        QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // 0300 111 has to match the start of +923001111111 despite its 0 and its space. The words
        // please and MODEM-2 are found in the reason column, the second one whatever its case.
        const struct
        {
            const char *search;
            QStringList shown;
        } cases[] = {
            {"", {"+923001111111", "+923002222222"}}, {"0300 111", {"+923001111111"}},
            {"+92300222", {"+923002222222"}},         {"please", {"+923002222222"}},
            {"MODEM-2", {"+923001111111"}},           {"nothing", {}},
        };
        for (const auto &c : cases) {
            // One filter takes the searches in turn, so each case also shows that the search
            // before it was replaced.
            filter.setSearch(QString::fromUtf8(c.search), model.plan());
            QCOMPARE(numbersShown(&filter), c.shown);
        }
    }

    void theCountOpensTheDialogWhoseChangesTheTabCounts()
    {
        seedPlan();
        seedList();
        QVERIFY(open());
        showActive();
        QTabWidget *tabs = control<QTabWidget>("SSTab1");
        // Chosen by its widget and not by an index, so the order of the tabs does not matter here.
        tabs->setCurrentWidget(tabs->findChild<QWidget *>("tabReports"));
        QCOMPARE(label("labelOptOutCount")->text(), QStringLiteral("Opted out: 2"));
        QTest::mouseClick(label("labelOptOutCount"), Qt::LeftButton);
        // The click returns with the dialog still open, so the test can find it by name and work
        // its controls.
        auto *dialog = w->findChild<OptOutDialog *>(QStringLiteral("dialogOptOuts"));
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto *search = dialog->findChild<QLineEdit *>(QStringLiteral("textOptOutSearch"));
        auto *number = dialog->findChild<QLineEdit *>(QStringLiteral("textOptOutNumber"));
        auto *add = dialog->findChild<QPushButton *>(QStringLiteral("buttonOptOutAdd"));
        auto *remove = dialog->findChild<QPushButton *>(QStringLiteral("buttonOptOutRemove"));
        auto *table = dialog->findChild<QTableView *>(QStringLiteral("tableOptOuts"));
        auto *status = dialog->findChild<QLabel *>(QStringLiteral("labelOptOutStatus"));
        // Checked together here, since the pointers are used below without further tests.
        QVERIFY(search && number && add && remove && table && status);
        QCOMPARE(status->text(), QStringLiteral("2 on the list."));

        number->setText(QStringLiteral("not a number"));
        QTest::mouseClick(add, Qt::LeftButton);
        QVERIFY2(status->text().contains(QStringLiteral("not a phone number")), qPrintable(status->text()));
        QCOMPARE(number->text(), QStringLiteral("not a number")); // kept, to be mended
        // keyClicks() adds to what the field holds, so the refused text has to go first.
        number->clear();
        QTest::keyClicks(number, QStringLiteral("03004444444"));
        // Return in the number field adds the number, as the button does.
        QTest::keyClick(number, Qt::Key_Return);
        QVERIFY2(status->text().startsWith(QStringLiteral("03004444444 opted out.")),
                 qPrintable(status->text()));
        // The tab's count follows while the dialog is still open: 2 seeded and 1 added.
        QCOMPARE(label("labelOptOutCount")->text(), QStringLiteral("Opted out: 3"));

        // Removed only once the operator says yes.
        QTest::keyClicks(search, QStringLiteral("0300 111"));
        // The search narrows only the table; the list still has 3, as the status says.
        QCOMPARE(table->model()->rowCount(), 1);
        QCOMPARE(status->text(), QStringLiteral("1 of 3 shown."));
        // With no row selected there is nothing to remove.
        QVERIFY(!remove->isEnabled());
        table->selectRow(0);
        QVERIFY(remove->isEnabled());
        // The first question is answered no and the second yes, so the two clicks below take both
        // paths.
        boxes->answers = {false, true};
        QTest::mouseClick(remove, Qt::LeftButton);
        // Counted by line ends: after the no, all 3 numbers are still in the file.
        QCOMPARE(testsupport::readAll(data("OptOut.txt")).count('\n'), 3);
        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(boxes->shown.size(), size_t(2));
        QVERIFY(boxes->shown.back().question);
        QVERIFY2(boxes->shown.back().text.contains(QStringLiteral("+923001111111")),
                 qPrintable(boxes->shown.back().text));
        // The search is still on and the one number it matched is gone, so the table is empty
        // although 2 remain on the list.
        QCOMPARE(table->model()->rowCount(), 0);
        QCOMPARE(label("labelOptOutCount")->text(), QStringLiteral("Opted out: 2"));
        QVERIFY(!testsupport::readAll(data("OptOut.txt")).contains("03001111111"));
        const QList<reception::OptOutLogRow> rows = log();
        // Two seeded rows, the addition and the confirmed removal; the refused entry and the
        // removal answered no are not logged.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.at(2).number, QStringLiteral("+923004444444"));
        QCOMPARE(rows.at(2).why, QStringLiteral("added by the operator"));
        // The removal is logged with the number as the list file had it, the addition above in the
        // international form.
        QCOMPARE(rows.at(3).number, QStringLiteral("03001111111"));
        QCOMPARE(rows.at(3).why, QStringLiteral("removed by the operator"));

        // The count opens the one dialog again rather than a second.
        QTest::keyClick(label("labelOptOutCount"), Qt::Key_Space);
        QCOMPARE(w->findChildren<OptOutDialog *>().size(), 1);
        dialog->reject();
    }

    void readingMessagesAnswersAStopOnceThroughTheModem()
    {
        ModemSimProcess sim(QStringList(), data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        seedPlan();
        // The quotes are not part of the answer, as the text compared below shows.
        writeFile(data("keywords.ini"), "[stop]\nreply = \"Stopped, reply START to return.\"\n");
        QVERIFY(open());
        chooseDevice(sim.path());
        QTabWidget *tabs = control<QTabWidget>("SSTab1");
        tabs->setCurrentWidget(tabs->findChild<QWidget *>("tabReports"));
        // Written neither as STOP nor as stop, so the match has to ignore case.
        QVERIFY(sim.deliver({QJsonObject {{"from", "+923003334444"}, {"text", "Stop"}}}));
        QTest::mouseClick(button("buttonReadMessages"), Qt::LeftButton);
        const QString status = label("labelReportsStatus")->text();
        QVERIFY2(status.contains(QStringLiteral("1 opt-out, 1 answer sent back")), qPrintable(status));
        QCOMPARE(label("labelOptOutCount")->text(), QStringLiteral("Opted out: 1"));
        const QList<QJsonObject> records = sim.records();
        // The simulator records what the modem sends out, so the one entry is the answer.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value("destination").toString(), QStringLiteral("+923003334444"));
        QCOMPARE(records.first().value("text").toString(), QStringLiteral("Stopped, reply START to return."));
        // Read again (left in the memory): answered no second time.
        QTest::mouseClick(button("buttonReadMessages"), Qt::LeftButton);
        QCOMPARE(sim.records().size(), 1);
        // One row after two readings: the same STOP must not be logged again.
        QCOMPARE(log().size(), 1);
        // With no pool name to use, the log names the device by its port.
        QCOMPARE(log().first().device, sim.path());
    }

    void aStopDuringTheWindowsRunIsAnsweredBeforeTheNextNumber()
    {
        // The numbers end in 0 to 5. The one that opts out is the last, so the run has not yet
        // come to it when its STOP arrives.
        QStringList list;
        for (int i = 0; i < 6; ++i)
            list << QStringLiteral("0300765000%1").arg(i);
        ModemSimProcess sim({"--reply-after", "2:+923007650005:STOP"}, data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        seedPlan();
        writeFile(data("keywords.ini"), "[stop]\nreply = Stopped\n");
        QVERIFY(open());
        chooseDevice(sim.path());
        for (const QString &n : list)
            w->sendingModel()->append(n);
        send();
        QStringList order;
        for (const QJsonObject &r : sim.records())
            order << r.value("destination").toString();
        // The two spellings tell the messages apart: the answer goes to +923007650005, where the
        // STOP came from, while the run would use 03007650005 as listed. Exactly one of the first
        // and none of the second means the number was dropped before its turn. The count also
        // keeps indexOf() below from giving -1, which would pass as earliest.
        QVERIFY2(order.count(QStringLiteral("+923007650005")) == 1, qPrintable(order.join(' ')));
        QVERIFY2(!order.contains(QStringLiteral("03007650005")), qPrintable(order.join(' ')));
        // Between the numbers, not after the last.
        QVERIFY2(order.indexOf(QStringLiteral("+923007650005"))
                     < order.indexOf(QStringLiteral("03007650004")),
                 qPrintable(order.join(' ')));
        QList<reception::ReplyRow> replies;
        QString error;
        QVERIFY(reception::ReplyRecord::read(data("Replies.csv"), &replies, &error));
        QCOMPARE(replies.size(), 2);
        QCOMPARE(replies.last().status, QStringLiteral("sent"));
    }
};

WINDOW_TEST_SUITE(OptOutsTest);

#include "test_window_optouts.moc"
