// The Modems tab: its model under QAbstractItemModelTester, filled live during a pool run by the run's
// readings and states, and the Balance button asking each modem of the pool its USSD code.
#include "tests/app/windowfixture.h"

#include "app/modemsview.h"
#include "messaging/modem/smserrors.h"

#include <QAbstractItemModelTester>
#include <QTableView>

// Checks the modems table at three levels: the model driven directly, the tab's widgets in an open
// window, and the window working against a simulator of two modems. The simulator tests write
// modems.ini first, then open the window, choose the pool at index 0 of comboDevice and read the
// results through cell(). The three tests that read cells keep a QAbstractItemModelTester
// attached, so a wrong row or change signal fails them even where the texts are right. Where the
// simulator does not give two ports, its tests are skipped.
class ModemsTest : public WindowFixture
{
    Q_OBJECT

    void writePool(const QStringList &ports, const QString &lines)
    {
        // Sections are numbered from 1 in port order, so the first port becomes modem-1, and each
        // section gets the same extra lines.
        QByteArray ini;
        for (int i = 0; i < ports.size(); ++i)
            ini += QStringLiteral("[modem-%1]\nport=%2\n%3\n").arg(i + 1).arg(ports.at(i), lines).toUtf8();
        // A failed check here ends only this helper, not the test that called it.
        QVERIFY(writeFile(data("modems.ini"), ini));
    }

    QStringList numbers(int count)
    {
        // Padded to four digits, so the numbers all have the same length: 0 gives 03007650000 and
        // 11 gives 03007650011.
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << QStringLiteral("0300765%1").arg(i, 4, 10, QLatin1Char('0'));
        return out;
    }

    static QString cell(const gui::ModemsModel &m, int row, gui::ModemsModel::Column column)
    {
        // No role is passed, so it is the text on display that gets compared.
        return m.data(m.index(row, column)).toString();
    }

private slots:
    void modelKeepsTheRulesOfAModel()
    {
        gui::ModemsModel model;
        // Attached while the model is still empty, so the tester also sees rows come and go in
        // setModems() and setHealth().
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        pool::PoolModem a;
        a.name = QStringLiteral("modem-1");
        a.port = QStringLiteral("/dev/ttyUSB0");
        a.dailyCap = 100;
        a.ussdBalance = QStringLiteral("*123#");
        pool::PoolModem b;
        b.name = QStringLiteral("modem-2");
        b.port = QStringLiteral("/dev/ttyUSB1");
        model.setModems({a, b});
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.columnCount(), int(gui::ModemsModel::ColumnCount));
        // Before the first reading the signal cell is empty, not a zero that could pass for a
        // measured value.
        QCOMPARE(cell(model, 0, gui::ModemsModel::SignalColumn), QString());
        QCOMPARE(cell(model, 1, gui::ModemsModel::CapLeftColumn), QStringLiteral("no cap"));

        sms::ModemHealth h;
        // The signal index counts in steps of 2 dBm from -113, so 20 gives -113 + 2 * 20 = -73
        // dBm.
        h.signal.rssi = 20;
        // Status 5 is registered while roaming; 1 would be the home network.
        h.registration.stat = 5;
        h.network.name = QStringLiteral("Roam Tel");
        h.imsi = QStringLiteral("410010000000001");
        h.sentToday = 40;
        h.dailyCap = 100;
        // The row is found by the modem's name, not by its position.
        model.setHealth(QStringLiteral("modem-1"), h);
        QCOMPARE(cell(model, 0, gui::ModemsModel::SignalColumn), QStringLiteral("-73 dBm, 4 of 5 bars"));
        QCOMPARE(cell(model, 0, gui::ModemsModel::NetworkColumn),
                 QStringLiteral("registered (roaming), Roam Tel"));
        QCOMPARE(cell(model, 0, gui::ModemsModel::SimColumn), QStringLiteral("410010000000001"));
        QCOMPARE(cell(model, 0, gui::ModemsModel::SentColumn), QStringLiteral("40"));
        // What is left is the cap less the day's count: 100 - 40 = 60.
        QCOMPARE(cell(model, 0, gui::ModemsModel::CapLeftColumn), QStringLiteral("60 of 100"));
        QCOMPARE(cell(model, 0, gui::ModemsModel::StateColumn), QStringLiteral("ready"));

        model.setState(QStringLiteral("modem-1"), sendrun::DeviceState::Resting,
                       QStringLiteral("until 2027-01-05 00:00"));
        QCOMPARE(cell(model, 0, gui::ModemsModel::StateColumn),
                 QStringLiteral("resting until 2027-01-05 00:00"));
        // The line break in the answer has to become a space, so that the cell stays on one line.
        model.setBalance(QStringLiteral("modem-2"), QStringLiteral("Balance 5.00\nValid to 31.01"));
        QCOMPARE(cell(model, 1, gui::ModemsModel::BalanceColumn),
                 QStringLiteral("Balance 5.00 Valid to 31.01"));
        // A device the list did not have (a modem named alone) gets a row of its own.
        sms::ModemHealth gone;
        // A reading with an error code puts the row out. The cell has only that one word, so the
        // problem's text goes to the tooltip.
        gone.code = sms::Timeout;
        gone.problem = QStringLiteral("ERROR 23102 : The device did not answer in time");
        model.setHealth(QStringLiteral("/dev/ttyACM0"), gone);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(cell(model, 2, gui::ModemsModel::StateColumn), QStringLiteral("out"));
        QCOMPARE(model.data(model.index(2, gui::ModemsModel::StateColumn), Qt::ToolTipRole).toString(),
                 gone.problem);
        // Setting the list again starts afresh: the row of the unlisted device goes, and modem-2
        // loses the balance it was given above.
        model.setModems({b});
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(cell(model, 0, gui::ModemsModel::BalanceColumn), QString());
    }

    void modemsTabHoldsItsControls()
    {
        seedPlan();
        QVERIFY(open());
        // isVisible() is true only when the window and the tab page are both shown, so the window
        // comes up and the tab is chosen before the controls are checked.
        showActive();
        auto *tabs = control<QTabWidget>("SSTab1");
        tabs->setCurrentIndex(2);
        QCOMPARE(tabs->tabText(2), QStringLiteral("Modems"));
        QWidget *page = tabs->widget(2);
        for (const char *name :
             {"Frame8", "tableModems", "buttonReadHealth", "buttonBalance", "labelModemsStatus"}) {
            // Looked up under the page, not the window, so a control on another tab does not
            // count.
            QWidget *c = page->findChild<QWidget *>(QLatin1String(name));
            QVERIFY2(c, name);
            QVERIFY2(c->isVisible(), name);
        }
        // A visible control may still lie past the page's edge, so its place is checked apart.
        for (const char *name : {"Frame8", "buttonReadHealth", "buttonBalance", "labelModemsStatus"})
            QVERIFY2(page->rect().contains(page->findChild<QWidget *>(QLatin1String(name))->geometry()),
                     name);
        // Asked with nothing chosen: it says what to choose, and asks nobody.
        combo("comboDevice")->setEditText(QString());
        QTest::mouseClick(button("buttonBalance"), Qt::LeftButton);
        QVERIFY2(label("labelModemsStatus")->text().startsWith(QStringLiteral("No modem to ask")),
                 qPrintable(label("labelModemsStatus")->text()));
    }

    void viewFollowsAPoolRun()
    {
        // Signal 12 reads as -113 + 2 * 12 = -89 dBm, the figure looked for below.
        ModemSimProcess sim({"--count", "2", "--send-ms", "40", "--signal", "12", "--operator", "Pool Net"},
                            data("rec.jsonl"));
        if (sim.paths().size() != 2)
            QSKIP("modem simulator not available");
        // The cap of 100 is well above the 12 numbers sent, so neither modem reaches it during the
        // run.
        writePool(sim.paths(), QStringLiteral("daily-cap=100"));
        seedPlan();
        QVERIFY(open());
        combo("comboDevice")->setCurrentIndex(0); // the pool
        gui::ModemsModel *model = w->modemsModel();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(control<QTableView>("tableModems")->model(), model);
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(cell(*model, 0, gui::ModemsModel::NameColumn), QStringLiteral("modem-1"));

        // What the tab showed while the run went on.
        QStringList seenDuring;
        // Only the top left index is taken. The row's cells are read together whichever column
        // changed, so each line shows state, signal and network as they stood at that moment.
        connect(model, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &from) {
            // Changes outside a run are dropped, or a reading taken before it could pass for a
            // live one.
            if (!w->isSending())
                return;
            seenDuring << QStringLiteral("%1 %2 | %3 | %4")
                              .arg(cell(*model, from.row(), gui::ModemsModel::NameColumn),
                                   cell(*model, from.row(), gui::ModemsModel::StateColumn),
                                   cell(*model, from.row(), gui::ModemsModel::SignalColumn),
                                   cell(*model, from.row(), gui::ModemsModel::NetworkColumn));
        });
        const QStringList list = numbers(12);
        addNumbers(list);
        // Returns once the run is over, so seenDuring is complete when it is joined below.
        send();
        QCOMPARE(entries(w->sentModel()).size(), list.size());
        const QString seen = seenDuring.join(QLatin1Char('\n'));
        for (const char *modem : {"modem-1", "modem-2"}) {
            // Each modem has to be seen sending, so a run that leaves one idle fails.
            QVERIFY2(seen.contains(QStringLiteral("%1 sending").arg(QLatin1String(modem))), qPrintable(seen));
            // The reading may show beside either state, depending on which change came first, so
            // both are accepted with -89 dBm.
            QVERIFY2(seen.contains(
                         QStringLiteral("%1 sending | -89 dBm, 3 of 5 bars | registered (home), Pool Net")
                             .arg(QLatin1String(modem)))
                         || seen.contains(QStringLiteral("%1 ready | -89 dBm").arg(QLatin1String(modem))),
                     qPrintable(seen));
        }
        // Read at the start, before the messages: the count there is the day's before the run.
        int sentToday = 0;
        for (int row = 0; row < 2; ++row) {
            // The two simulated modems have IMSIs ending in 1 and 2, so a reading put in the wrong
            // row is caught.
            QCOMPARE(model->rowAt(row).health.imsi, QStringLiteral("41001000000000%1").arg(row + 1));
            QVERIFY(model->rowAt(row).read);
            sentToday += model->rowAt(row).health.sentToday;
        }
        QCOMPARE(sentToday, 0);

        // Between runs the tab reads the modems itself, counts included.
        QTest::mouseClick(button("buttonReadHealth"), Qt::LeftButton);
        // The sum is checked and not each row, since how the 12 numbers split between the modems
        // is not fixed.
        sentToday = 0;
        for (int row = 0; row < 2; ++row)
            sentToday += cell(*model, row, gui::ModemsModel::SentColumn).toInt();
        QCOMPARE(sentToday, list.size());
        // Goes by this modem's own share: after 5 messages it would read 95 of 100.
        QCOMPARE(cell(*model, 0, gui::ModemsModel::CapLeftColumn),
                 QStringLiteral("%1 of 100").arg(100 - model->rowAt(0).health.sentToday));
        // Only the start is compared, as the time of the reading follows it.
        QVERIFY2(label("labelModemsStatus")->text().startsWith(QStringLiteral("Read 2 of 2 modems at ")),
                 qPrintable(label("labelModemsStatus")->text()));
    }

    void balanceButtonAsksEachModem()
    {
        // Cyrillic letters are not in the GSM 7-bit alphabet, so this answer comes as UCS-2 and
        // has to be decoded to match.
        ModemSimProcess sim({"--count", "2", "--ussd-coding", "ucs2", "--ussd-answer", "Баланс: 10 руб."},
                            data("rec.jsonl"));
        if (sim.paths().size() != 2)
            QSKIP("modem simulator not available");
        // Only the first modem has a code to ask; the second one's cell has to say why it shows no
        // balance.
        QByteArray ini = QStringLiteral("[modem-1]\nport=%1\nussd-balance=*100#\n[modem-2]\nport=%2\n")
                             .arg(sim.paths().at(0), sim.paths().at(1))
                             .toUtf8();
        QVERIFY(writeFile(data("modems.ini"), ini));
        seedPlan();
        QVERIFY(open());
        combo("comboDevice")->setCurrentIndex(0);
        gui::ModemsModel *model = w->modemsModel();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTest::mouseClick(button("buttonBalance"), Qt::LeftButton);
        QCOMPARE(cell(*model, 0, gui::ModemsModel::BalanceColumn), QStringLiteral("Баланс: 10 руб."));
        QCOMPARE(cell(*model, 1, gui::ModemsModel::BalanceColumn),
                 QStringLiteral("no ussd-balance in modems.ini"));
        // Counted over the modems that have a code, so it is 1 of 1 although the pool has two.
        QVERIFY2(label("labelModemsStatus")
                     ->text()
                     .startsWith(QStringLiteral("Balance answered by 1 of 1 modem at ")),
                 qPrintable(label("labelModemsStatus")->text()));
        // A USSD request is not a message, so the simulator's record of messages stays empty.
        QVERIFY2(readRecords(data("rec.jsonl")).isEmpty(), "nothing sent");
    }
};

WINDOW_TEST_SUITE(ModemsTest);

#include "test_window_modems.moc"
