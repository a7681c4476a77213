// The modem pool through the window's controls: its entry, its run, its stop and its PINs.
#include "tests/app/windowfixture.h"

#include "recipients/sendledger.h"
#include "tests/support/kannelfixture.h"

class PoolTest : public WindowFixture
{
    Q_OBJECT

    // A pool file in the data folder naming these ports, readable by its owner only.
    // The window's gateway file for `kannel`, readable by its owner alone, with `more` lines.
    bool writeGatewayFile(const testsupport::KannelFixture &kannel, const QString &more = QString())
    {
        // `more` is put last and must bring its own line ends, as in "parallel=4\n".
        const bool written = writeFile(data("gateway.ini"),
                                       QStringLiteral("url=%1\nuser=%2\npassword=\"%3\"\n%4")
                                           .arg(kannel.base().toString(),
                                                QString::fromLatin1(testsupport::KannelFixture::kUser),
                                                QString::fromLatin1(testsupport::KannelFixture::kPassword), more)
                                           .toUtf8());
        // The permissions count as much as the content: gatewayEntrySendsThroughKannel() shows
        // that a file others may read is refused at sending.
        return written && QFile::setPermissions(data("gateway.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void writePool(const QStringList &ports, const QString &pin = QString())
    {
        QByteArray ini;
        for (int i = 0; i < ports.size(); ++i) {
            // Sections count from 1, so ports.at(0) becomes [modem-1]. The tests look for these
            // names again in the window's texts, as in "modem-1: SUCCESS".
            ini += QStringLiteral("[modem-%1]\nport=%2\n").arg(i + 1).arg(ports.at(i)).toUtf8();
            if (!pin.isEmpty())
                ini += "pin=" + pin.toUtf8() + "\n";
        }
        // A failed QVERIFY leaves only this helper. The test is marked as failed, but its caller
        // goes on.
        QVERIFY(writeFile(data("modems.ini"), ini));
        QFile::setPermissions(data("modems.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    QStringList numbers(int count)
    {
        QStringList out;
        // Padding to four digits gives eleven characters: numbers(24) runs from 03007650000 to
        // 03007650023. It also makes text order equal to number order, so a sorted record can be
        // compared with this list directly.
        for (int i = 0; i < count; ++i)
            out << QStringLiteral("0300765%1").arg(i, 4, 10, QLatin1Char('0'));
        return out;
    }

    // Every text the result line showed while `run` went on.
    QStringList watchResultLine(const std::function<void()> &run)
    {
        QStringList seen;
        QTimer poll;
        // The timer fires only while `run` turns the event loop, and a text that comes and goes
        // between two ticks is not seen. A text that stays is stored once, not at each tick.
        // `poll` ends with this function, so the references in the lambda stay valid.
        connect(&poll, &QTimer::timeout, this, [&] {
            const QString t = label("textResult")->text();
            if (seen.isEmpty() || seen.last() != t)
                seen << t;
        });
        poll.start(2);
        run();
        return seen;
    }

private slots:
    void poolEntryRunsEveryModem()
    {
        ModemSimProcess sim({"--count", "3", "--send-ms", "30"}, data("rec.jsonl"));
        if (sim.paths().size() != 3)
            QSKIP("modem simulator not available");
        writePool(sim.paths());
        seedPlan();
        QVERIFY(open());
        QCOMPARE(combo("comboDevice")->itemText(0), QStringLiteral("Modem pool (3 modems)"));
        // Another device first, so that the speed box is seen enabled and then disabled by the
        // change to the pool.
        combo("comboDevice")->setCurrentIndex(1);
        QVERIFY(combo("comboSpeed")->isEnabled());
        combo("comboDevice")->setCurrentIndex(0);
        // The pool's speeds are in its file.
        QVERIFY(!combo("comboSpeed")->isEnabled());
        const QStringList list = numbers(24);
        addNumbers(list);
        const QStringList seen = watchResultLine([this] { send(); });

        QCOMPARE(entries(w->sentModel()).size(), list.size());
        QVERIFY(w->sendingModel()->count() == 0);
        QStringList recorded;
        for (const QJsonObject &r : readRecords(data("rec.jsonl")))
            recorded << r.value("destination").toString();
        // The modems work side by side, so the order of their records is not fixed. After sorting,
        // equality rules out both a missed number and one sent twice.
        recorded.sort();
        QCOMPARE(recorded, list);
        QCOMPARE(control<QProgressBar>("ProgressBar1")->value(), list.size());
        // It is enough that one text seen during the run names a number together with the modem
        // that took it.
        bool named = false;
        for (const QString &t : seen)
            named = named || (t.startsWith(QStringLiteral("Sending Message to 0300765")) && t.contains(" via modem-"));
        QVERIFY2(named, qPrintable(seen.join(QLatin1Char('|'))));
        QVERIFY(label("textResult")->text().startsWith(QStringLiteral("SUCCESS, MessageReference = ")));
        // The closing notice counts as the command line's summary does.
        QCOMPARE(boxes->texts(), QStringList({QStringLiteral("Modem pool: sent 24 of 24; skipped 0, left 0.")}));
    }

    // A modem that falls silent is reset and comes back: its attempt is on the status line as it happens,
    // and the closing notice counts it. The other rests at its cap, so only the one coming back can finish.
    void aModemThatComesBackIsNamedAsItComesBack()
    {
        ModemSimProcess healthy({"--imsi", "410010000000009"}, data("rec-1.jsonl"));
        ModemSimProcess silent({"--silent-after", "2", "--back-on-reset"}, data("rec-2.jsonl"));
        if (healthy.path().isEmpty() || silent.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(
            writeFile(data("modems.ini"),
                      QStringLiteral("[modem-1]\nport=%1\ndaily-cap=3\n[modem-2]\nport=%2\nretry-after=0\n")
                          .arg(healthy.path(), silent.path())
                          .toUtf8()));
        deviceWaitMs = 1000;
        seedPlan();
        QVERIFY(open());
        addNumbers(numbers(8));
        const QStringList seen = watchResultLine([this] { send(); });

        const QString said = seen.join(QLatin1Char('|'));
        QVERIFY2(said.contains(QStringLiteral("modem-2: attempt 1 of 3 to come back")), qPrintable(said));
        // The closing notice, then the question about the number in flight.
        QVERIFY(!boxes->texts().isEmpty());
        QVERIFY2(boxes->texts().first().contains(
                     QStringLiteral("\n\nComing back: modem-2 came back (1 attempt).")),
                 qPrintable(boxes->texts().join(QLatin1Char('|'))));
        // The body it swallowed stays in flight; the other seven are sent, each once, three by modem-2
        // after it came back.
        QCOMPARE(entries(w->sentModel()).size(), 7);
        QCOMPARE(readRecords(data("rec-1.jsonl")).size(), 3);
        QCOMPARE(readRecords(data("rec-2.jsonl")).size(), 4);
    }

    void escBeforeSendAsksFirstAndYesSendsNothing()
    {
        ModemSimProcess sim({"--count", "2"}, data("rec.jsonl"));
        if (sim.paths().size() != 2)
            QSKIP("modem simulator not available");
        writePool(sim.paths());
        seedPlan();
        QVERIFY(open());
        combo("comboDevice")->setCurrentIndex(0);
        addNumbers(numbers(5));
        // No run is going on, so the request stays pending until send() finds it and asks.
        QTest::keyClick(edit("Range1"), Qt::Key_Escape);
        // Answers are queued before the action that raises the question, because send() returns
        // only after it was answered. Here true is the Yes to stopping.
        boxes->answers = {true};
        send();
        QVERIFY2(boxes->shown.size() == 1, qPrintable(boxes->texts().join(QLatin1Char('|'))));
        QCOMPARE(boxes->shown[0].text, QStringLiteral("Are you sure you want to stop?"));
        // All five numbers are still listed and the simulator recorded none, so the question came
        // before the first number was handed out.
        QCOMPARE(w->sendingModel()->count(), 5);
        QVERIFY(readRecords(data("rec.jsonl")).isEmpty());
    }

    void escDuringTheRunLetsEachModemFinishItsNumber()
    {
        ModemSimProcess sim({"--count", "2", "--send-ms", "150"}, data("rec.jsonl"));
        if (sim.paths().size() != 2)
            QSKIP("modem simulator not available");
        writePool(sim.paths());
        seedPlan();
        QVERIFY(open());
        combo("comboDevice")->setCurrentIndex(0);
        addNumbers(numbers(20));
        // The question comes up inside send(), so its answer has to be ready by now.
        boxes->answers = {true};
        // Esc once the run is well under way.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (w->sentModel()->count() >= 2) {
                // Stopped before the key goes out, so that Esc is pressed once and not again at a
                // later tick.
                poll.stop();
                QTest::keyClick(edit("Range1"), Qt::Key_Escape);
            }
        });
        poll.start(5);
        send();
        // What the modems took, they confirmed, and the window recorded: nothing is left in flight.
        const int accepted = int(readRecords(data("rec.jsonl")).size());
        // The two bounds show that the run had begun and that it was cut short.
        QVERIFY2(accepted > 0 && accepted < 20, qPrintable(QString::number(accepted)));
        // The three checks must agree on one number: if the modems took 6, the sent list has 6
        // entries, 14 are still to be sent, and Sent.txt has 6 lines.
        QCOMPARE(entries(w->sentModel()).size(), accepted);
        QCOMPARE(w->sendingModel()->count(), 20 - accepted);
        QCOMPARE(readExisting(data("Sent.txt")).count("\r\n"), accepted);
    }

    // A failure of no known cause on every modem: the number goes to Failed.txt after two modems
    // failed it, and no modem is taken out for it.
    void aNumberEveryModemFailsIsRefusedAndTheModemsStay()
    {
        const QStringList list = numbers(12);
        // 03007650003, the fourth of twelve. The simulator fails this number only, so the other
        // eleven must come through.
        const QString bad = list.at(3);
        ModemSimProcess sim({"--count", "3", "--fail", bad + QStringLiteral(":500")}, data("rec.jsonl"));
        if (sim.paths().size() != 3)
            QSKIP("modem simulator not available");
        writePool(sim.paths());
        seedPlan();
        QVERIFY(open());
        combo("comboDevice")->setCurrentIndex(0);
        addNumbers(list);
        send();

        QCOMPARE(entries(w->sentModel()).size(), list.size() - 1);
        // The refused number leaves the sending list as well, so that the next run does not try it
        // again.
        QCOMPARE(w->sendingModel()->count(), 0);
        const QString said = boxes->texts().join(QLatin1Char('|'));
        QVERIFY2(said.contains(QStringLiteral("1 number was refused and moved to")), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("Taken out of the run")), qPrintable(said));
        // A line in Failed.txt starts with the number, then a tab, then the error.
        QVERIFY(
            readExisting(data("Failed.txt")).startsWith((bad + QStringLiteral("\tERROR 24500 : ")).toUtf8()));
    }

    // Counts that could be read but never written are refused before anything is sent.
    void dailyCountsThatAreALinkSendNothing()
    {
        ModemSimProcess sim({"--count", "2"}, data("rec.jsonl"));
        if (sim.paths().size() != 2)
            QSKIP("modem simulator not available");
        writePool(sim.paths());
        QVERIFY(writeFile(data("elsewhere.txt"), "date=2020-01-01\n"));
        // The target is an ordinary file that can be read, so it is the link itself that is
        // refused. It has to be in place before the run.
        QVERIFY(QFile::link(data("elsewhere.txt"), data("DailyCounts.txt")));
        seedPlan();
        QVERIFY(open());
        combo("comboDevice")->setCurrentIndex(0);
        addNumbers(numbers(3));
        send();
        // Both sides are checked: no number left the list, and none reached a modem.
        QCOMPARE(w->sendingModel()->count(), 3);
        QVERIFY(readRecords(data("rec.jsonl")).isEmpty());
        const QString said = boxes->texts().join(QLatin1Char('|'));
        QVERIFY2(said.contains(QStringLiteral("it is a symbolic link")), qPrintable(said));
    }

    void pinButtonUnlocksEveryModemFromThePoolFile()
    {
        ModemSimProcess sim({"--count", "2", "--pin", "4321"}, data("rec.jsonl"));
        if (sim.paths().size() != 2)
            QSKIP("modem simulator not available");
        // The file holds the same PIN that the simulated modems ask for.
        writePool(sim.paths(), QStringLiteral("4321"));
        seedPlan();
        QVERIFY(open());
        combo("comboDevice")->setCurrentIndex(0);
        QTest::mouseClick(button("buttonPincode"), Qt::LeftButton);
        // One result for each modem, under its section name and in the order of the file.
        QCOMPARE(label("textResult")->text(), QStringLiteral("modem-1: SUCCESS; modem-2: SUCCESS"));
        QVERIFY(!w->pinDialog()); // nothing to ask: the file has the PINs
        // Sending afterwards proves that the modems were really unlocked, not just reported so.
        addNumbers(numbers(4));
        send();
        QCOMPARE(entries(w->sentModel()).size(), 4);
    }

    void numbersLeftInFlightAreAskedAboutOnceWithTheList()
    {
        // A pool run that stopped with two numbers held by modems, no answer recorded.
        {
            // The ledger is written directly, without a window, to leave the folder as an
            // interrupted run would. The inner scope destroys ledger and list before the window
            // opens on the same folder.
            NumberListModel list;
            list.append(QStringList {"03001110001", "03001110002", "03001110003"});
            auto ledger = ledger::SendLedger::forDataDir(list, dir->path(), data("Sent.txt"));
            QString error;
            QVERIFY2(ledger->start(&error), qPrintable(error));
            // Slots 1 and 2 take list rows 0 and 1, so 03001110001 is held by modem-1 and
            // 03001110002 by modem-2. Row 2 is given to no modem.
            QVERIFY(ledger->reserveSlot(1, 0, "modem-1", &error));
            QVERIFY(ledger->reserveSlot(2, 1, "modem-2", &error));
            // Both slots are marked as attempted and the scope ends with no result recorded, so it
            // is open whether these messages went out.
            QVERIFY(ledger->recordAttempts({1, 2}, &error));
        }
        // Queued before open(), because the question is asked while the window opens.
        boxes->answers = {true};
        seedPlan();
        QVERIFY(open());
        // One box for both numbers, not one for each.
        QCOMPARE(boxes->shown.size(), size_t(1));
        const QString asked = boxes->shown[0].text;
        QVERIFY2(asked.contains("\"03001110001\" (modem-1)") && asked.contains("\"03001110002\" (modem-2)"),
                 qPrintable(asked));
        // Yes: both count as sent and leave the list.
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001110003"}));
        QVERIFY(readExisting(data("Sent.txt")).contains("03001110001\r\n03001110002\r\n"));
    }

    void gatewayEntrySendsThroughKannel()
    {
        if (!testsupport::KannelFixture::missingPrograms().isEmpty())
            QSKIP("Kannel is not installed (deps.sh installs it)");
        testsupport::KannelFixture kannel;
        QString error;
        // Kannel has to run before the gateway file is written, since the file takes the address
        // from it.
        QVERIFY2(kannel.start(&error), qPrintable(error));
        QVERIFY(writeGatewayFile(kannel, QStringLiteral("parallel=4\n")));
        seedPlan();
        QVERIFY(open());
        // The entry is named after the host in the file's url.
        QCOMPARE(combo("comboDevice")->itemText(0), QStringLiteral("Gateway (127.0.0.1)"));
        combo("comboDevice")->setCurrentIndex(0);
        const QStringList list = numbers(30);
        addNumbers(list);
        send();
        QCOMPARE(entries(w->sentModel()).size(), list.size());
        // That the gateway took a message does not mean it has reached the SMS centre yet, so the
        // test waits up to 30 seconds before it compares.
        QVERIFY(kannel.waitForReceived(int(list.size()), 30000));
        QStringList arrived;
        for (const testsupport::SmscMessage &m : kannel.received())
            arrived << m.to;
        // With parallel=4 the order of arrival is not fixed.
        arrived.sort();
        QCOMPARE(arrived, list);
        QCOMPARE(label("textResult")->text(), QStringLiteral("SUCCESS"));
        QCOMPARE(boxes->texts(), QStringList({QStringLiteral("Gateway: sent 30 of 30; skipped 0, left 0.")}));

        // A password others may read is refused, and nothing is sent.
        QFile::setPermissions(data("gateway.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ReadOther);
        // The file was changed under an open window with the gateway still selected, so its
        // permissions must be checked again at sending and not only when the window opens.
        addNumbers({"03009990001"});
        send();
        // The 30 numbers before have left the list, so the 1 is the new number, kept for a later
        // try.
        QCOMPARE(w->sendingModel()->count(), 1);
        QVERIFY(boxes->texts().join(QLatin1Char('|')).contains(QStringLiteral("chmod 600")));
    }

    // Asked for, the gateway's delivery reports come back to an endpoint of the window's own, during the
    // run and after it, and close the rows the run wrote "pending".
    void gatewayRunRecordsItsDeliveryReports()
    {
        if (!testsupport::KannelFixture::missingPrograms().isEmpty())
            QSKIP("Kannel is not installed (deps.sh installs it)");
        testsupport::KannelFixture kannel;
        QString error;
        QVERIFY2(kannel.start(&error), qPrintable(error));
        QVERIFY(writeGatewayFile(kannel));
        seedPlan();
        QVERIFY(open());
        combo("comboDevice")->setCurrentIndex(0);
        QTest::mouseClick(button("buttonSendOptions"), Qt::LeftButton);
        // Set in the dialog that the click before opened, and taken over with OK, as a user would
        // do it.
        w->sendConfig()->checkReport->setChecked(true);
        QTest::mouseClick(w->sendConfig()->OKButton, Qt::LeftButton);
        const QStringList list = numbers(5);
        addNumbers(list);
        send();
        QCOMPARE(entries(w->sentModel()).size(), list.size());
        // Kannel's fake SMS centre reports each message delivered.
        QTRY_VERIFY_WITH_TIMEOUT(readExisting(data("DeliveryReports.csv")).count(",delivered,") == list.size(),
                                 30000);
        // Read again after the wait, because the reports change the file while they come in. A row
        // has the number followed by the route, as in "03007650000,gateway,".
        const QByteArray record = readExisting(data("DeliveryReports.csv"));
        for (const QString &n : list)
            QVERIFY2(record.contains((n + QStringLiteral(",gateway,")).toUtf8()), record.constData());
        // Its endpoint kept after the run, the run still ends with its counts.
        QVERIFY2(boxes->texts().contains(QStringLiteral("Gateway: sent 5 of 5; skipped 0, left 0.")),
                 qPrintable(boxes->texts().join(QLatin1Char('|'))));
    }

    // A pool file may name gateways beside its modems: the gateway file gives their user and password,
    // each number goes out once through one of them, and the gateways' reports are recorded.
    void poolFileSpreadsARunOverGatewaysAndAModem()
    {
        if (!testsupport::KannelFixture::missingPrograms().isEmpty())
            QSKIP("Kannel is not installed (deps.sh installs it)");
        testsupport::KannelFixture kannel;
        QString error;
        QVERIFY2(kannel.start(&error), qPrintable(error));
        // The second smsbox has an address of its own, which gives the pool two gateways to spread
        // over.
        QVERIFY2(kannel.startSecondSmsbox(&error), qPrintable(error));
        ModemSimProcess sim({"--send-ms", "20"}, data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        QVERIFY(writeGatewayFile(kannel));
        // One serial port and two addresses marked "kannel:". The window counts all three sections
        // as modems, hence "(3 modems)". User and password are not here but in the gateway file
        // written above.
        QVERIFY(writeFile(data("modems.ini"), QStringLiteral("[modem-1]\nport=%1\n[smsbox-1]\nport=kannel:%2\n"
                                                             "[smsbox-2]\nport=kannel:%3\n")
                                                  .arg(sim.path(), kannel.base().toString(),
                                                       kannel.secondBase().toString())
                                                  .toUtf8()));
        QFile::setPermissions(data("modems.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        seedPlan();
        QVERIFY(open());
        // Looked up by its text, because the gateway file is present too and the pool need not be
        // the first entry.
        const int pool = combo("comboDevice")->findText(QStringLiteral("Modem pool (3 modems)"));
        QVERIFY(pool >= 0);
        combo("comboDevice")->setCurrentIndex(pool);
        QTest::mouseClick(button("buttonSendOptions"), Qt::LeftButton);
        w->sendConfig()->checkReport->setChecked(true);
        QTest::mouseClick(w->sendConfig()->OKButton, Qt::LeftButton);
        const QStringList list = numbers(40);
        addNumbers(list);
        send();
        QCOMPARE(entries(w->sentModel()).size(), list.size());

        // Read once send() has returned, so the modem's share of the numbers is complete.
        const QByteArray atModem = readExisting(data("rec.jsonl"));
        // The quotes belong to the search, so only a whole value in the record matches and not
        // digits inside a longer one.
        int byModem = 0;
        for (const QString &n : list)
            byModem += atModem.contains(("\"" + n + "\"").toUtf8()) ? 1 : 0;
        // How the numbers are shared out is not fixed, so the gateways' share is worked out: with
        // 6 of 40 at the modem, 34 must arrive through Kannel.
        QVERIFY(kannel.waitForReceived(int(list.size()) - byModem, 30000));
        QStringList arrived;
        for (const testsupport::SmscMessage &m : kannel.received())
            arrived << m.to;
        QCOMPARE(int(arrived.size()), int(list.size()) - byModem);
        // Arrivals at Kannel plus 0 or 1 for the modem must be 1 for each number. 0 would be a
        // lost number, 2 one sent by two routes or twice through a gateway.
        for (const QString &n : list)
            QCOMPARE(int(arrived.count(n)) + (atModem.contains(("\"" + n + "\"").toUtf8()) ? 1 : 0), 1);
        // Without this, a run that went through the modem alone would pass the checks above and
        // leave no gateway report to wait for.
        QVERIFY(arrived.size() > 0);
        // Kannel's fake SMS centre reports each of its messages delivered.
        QTRY_VERIFY_WITH_TIMEOUT(readExisting(data("DeliveryReports.csv")).count(",delivered,") >= arrived.size(),
                                 30000);
    }
};

WINDOW_TEST_SUITE(PoolTest);

#include "test_window_pool.moc"
