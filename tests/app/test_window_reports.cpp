// The Reports tab: its model, the counts and rows it reads, the live run with delivery reports, and
// reading the modem's messages with the receive options.
#include "tests/app/windowfixture.h"

#include "app/reportsview.h"
#include "messaging/pdu/smsdeliver.h"

#include <QAbstractItemModelTester>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTableView>
#include <QTextDocument>

namespace {

// Rows of the model as "Kind|Number|Status|Text", top first.
QStringList rowsOf(const QAbstractItemModel *m)
{
    // The walk starts at KindColumn, so the time column, which lies before it, is left out and no
    // expected row depends on the local time zone. Callers split a row at the bars again, so a
    // text that holds a bar itself would be cut there.
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList cells;
        for (int c = ReportsModel::KindColumn; c < ReportsModel::ColumnCount; ++c)
            cells << m->index(r, c).data().toString();
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// The count a label such as "Delivered: 8" shows.
int countIn(const QLabel *label)
{
    // Takes what follows the last space, so "Delivered: 8" gives 8. A label that does not end in a
    // number reads as 0, so a test that expects 0 should compare the whole text instead.
    return label->text().section(QLatin1Char(' '), -1).toInt();
}

// The offset is fixed at five hours rather than local, so the instant is the same on any machine.
const QDateTime kStart(QDate(2026, 3, 1), QTime(12, 0), Qt::OffsetFromUTC, 5 * 3600);

// "S:5:name" a message sent at second 5 and awaiting its report, "R:5:name" a report at second 5.
QList<reception::DeliveryRow> reportRows(const QStringList &items)
{
    // "S:1:a" becomes number "a" sent at 12:00:01 with no report time, and "R:3:b" becomes number
    // "b" sent at 12:00:00 and reported at 12:00:03. An item needs all three fields, as the name
    // is taken from the third.
    QList<reception::DeliveryRow> rows;
    for (const QString &s : items) {
        const QStringList f = s.split(QLatin1Char(':'));
        reception::DeliveryRow r;
        r.number = f.at(2);
        r.device = QStringLiteral("modem");
        r.references = {1};
        // A report row keeps this common send time, so only its report time can put it in order.
        // An ordering by send time would see such rows as equal.
        r.sentAt = kStart;
        if (f.at(0) == QLatin1String("R")) {
            r.reportedAt = kStart.addSecs(f.at(1).toInt());
            r.status = reception::DeliveryStatus::Delivered;
        } else {
            r.sentAt = kStart.addSecs(f.at(1).toInt());
        }
        rows << r;
    }
    return rows;
}

// "5:name": a reply received at second 5.
QList<reception::InboxMessage> replyRows(const QStringList &items)
{
    // The second part runs from the first colon to the end of the item, so a name may hold colons
    // of its own.
    QList<reception::InboxMessage> rows;
    for (const QString &s : items)
        rows << reception::InboxMessage {kStart.addSecs(s.section(QLatin1Char(':'), 0, 0).toInt()),
                                         s.section(QLatin1Char(':'), 1), QStringLiteral("hi")};
    return rows;
}

// What a tool tip label reads as, rendered the way the label renders it.
QString renderedTip()
{
    // Qt shows a tool tip in a top-level label of its own with this object name, which belongs to
    // no window under test. A tip still visible from an earlier step would be found as well, so
    // callers hide the tip once they have read it.
    QLabel *tip = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible())
            tip = qobject_cast<QLabel *>(w);
    }
    if (!tip)
        return QStringLiteral("(no tool tip)");
    // In AutoText a QLabel decides by mightBeRichText whether to render tags, so the same question
    // is asked here. Unescaped "<b>hi</b>" would count as rich and read as "hi", and a search for
    // the tags in the result would then fail.
    const bool rich = tip->textFormat() == Qt::RichText
                      || (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(tip->text()));
    if (!rich)
        return tip->text();
    QTextDocument doc;
    doc.setHtml(tip->text());
    return doc.toPlainText();
}

bool hasDirectionControl(const QString &text)
{
    // Looks for the embeddings and overrides U+202A to U+202E, the isolates U+2066 to U+2069, the
    // two direction marks and the Arabic letter mark. They all fit in one UTF-16 unit, so looking
    // at single QChars misses none of them.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F
            || u == 0x061C)
            return true;
    }
    return false;
}

// Has a format tag, an image from a local path and a link. Rendered as rich text it would lose its
// tags, so finding this exact string in what a widget shows proves that it was taken as plain
// text.
const QString kMarkup = QStringLiteral(
    "<b>bold</b> <img src=\"file:///etc/hosts\"> <a href=\"http://x\">link</a>");

} // namespace

// Tests the Reports tab at three depths: the merge of reports and replies into rows, the table
// model alone, and the whole window against a simulated modem. The window tests call seedPlan()
// before open(), and those that use the simulator skip when it offers no port. They act through
// the buttons and then read labels, table rows, files and the simulator's own records, so a result
// is often checked from both the window's side and the modem's.
class ReportsTest : public WindowFixture
{
    Q_OBJECT

    QTableView *table() const { return control<QTableView>("tableReports"); }
    QTabWidget *tabs() const { return control<QTabWidget>("SSTab1"); }
    void showReportsTab() { tabs()->setCurrentWidget(tabs()->findChild<QWidget *>("tabReports")); }

    QStringList numbers(int count)
    {
        // Pads the index to four digits, so a count of 10 gives 03007650000 to 03007650009. The
        // list is in ascending order, which lets tests compare it with sorted results.
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << QStringLiteral("0300765%1").arg(i, 4, 10, QLatin1Char('0'));
        return out;
    }

    // The replies of the table as "number|text", sorted.
    QStringList repliesShown() const
    {
        // Sorting frees the tests from the order of rows whose times may be equal. That order is
        // checked apart, in latestRowsAreNewestFirst.
        QStringList out;
        for (const QString &row : rowsOf(table()->model())) {
            const QStringList cells = row.split(QLatin1Char('|'));
            if (cells.at(0) == QLatin1String("Reply"))
                out << cells.at(1) + QLatin1Char('|') + cells.at(3);
        }
        out.sort();
        return out;
    }

    // Neither text is a STOP, so reading these adds replies without an opt-out. The senders are in
    // ascending order, as the sorted lists they are compared with.
    QList<QJsonObject> twoReplies()
    {
        return {QJsonObject {{"from", "+923001112222"}, {"text", "Thanks, got it"}},
                QJsonObject {{"from", "+923003334444"}, {"text", "Call me"}}};
    }

private slots:
    void latestRowsAreNewestFirst_data()
    {
        // The names stand in for phone numbers, so the expected order can be read straight from
        // the "shown" column. In the first row the times are d at 4, b at 3, c at 2 and a at 1,
        // which gives d, b, c, a.
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("interleaved") << QStringList {"S:1:a", "R:3:b"} << QStringList {"2:c", "4:d"} << 10
                                     << QStringList {"d", "b", "c", "a"};
        // Reports carry the discharge time: a later row of the file may be older.
        QTest::newRow("by time, not by file")
            << QStringList {"R:9:a", "R:2:b"} << QStringList {"5:c"} << 10 << QStringList {"a", "c", "b"};
        // All four share second 5. Of the reports b stands later than a and so comes first, the
        // replies follow with d before c, and the result is b, a, d, c.
        QTest::newRow("same time: later in the file, then reports first")
            << QStringList {"R:5:a", "R:5:b"} << QStringList {"5:c", "5:d"} << 10
            << QStringList {"b", "a", "d", "c"};
        // The limit counts reports and replies together and applies after the merge. Of the
        // seconds 1, 3, 6 and 8 a limit of 2 keeps 8 and 6, which are d and b.
        QTest::newRow("limit keeps the newest")
            << QStringList {"R:1:a", "R:6:b"} << QStringList {"3:c", "8:d"} << 2 << QStringList {"d", "b"};
        // A limit of 0 means no rows at all, not an unlimited table.
        QTest::newRow("no limit, no rows")
            << QStringList {"R:1:a"} << QStringList {"2:b"} << 0 << QStringList();
        QTest::newRow("nothing kept yet") << QStringList() << QStringList() << 5 << QStringList();
    }
    void latestRowsAreNewestFirst()
    {
        QFETCH(QStringList, reports);
        QFETCH(QStringList, replies);
        QFETCH(int, limit);
        QFETCH(QStringList, shown);
        QStringList got;
        for (const ReportsRow &r : latestRows(reportRows(reports), replyRows(replies), limit))
            got << r.number;
        QCOMPARE(got, shown);
    }

    void modelServesALongTable()
    {
        ReportsModel model;
        // The tester is attached while the model is still empty, so it also watches the two calls
        // of setRows() below and fails the test if the model breaks the rules views rely on.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), int(ReportsModel::ColumnCount));
        std::vector<ReportsRow> rows;
        const int many = 100000;
        rows.reserve(many);
        // Even rows are reports and odd ones replies, and each is a second older than the one
        // before, so the newest is on top as in the real table. Row 99999 is therefore a reply
        // with an empty status, which shows as two bars side by side in the last row checked.
        for (int i = 0; i < many; ++i)
            rows.push_back({i % 2 ? ReportsRow::Kind::Reply : ReportsRow::Kind::Report, kStart.addSecs(-i),
                            QStringLiteral("0300%1").arg(i, 7, 10, QLatin1Char('0')),
                            i % 2 ? QString() : QStringLiteral("delivered"),
                            QStringLiteral("line one\r\nline two")});
        model.setRows(std::move(rows));
        QCOMPARE(model.rowCount(), many);
        QCOMPARE(model.rowCount(model.index(0, 0)), 0); // a table: no row has children
        // The line break inside the text becomes a single space in the cell, as a row has one
        // line. The tool tip of the same column, checked further down, keeps the break.
        const QStringList all = rowsOf(&model);
        QCOMPARE(all.first(), QStringLiteral("Report|03000000000|delivered|line one line two"));
        QCOMPARE(all.last(), QStringLiteral("Reply|03000099999||line one line two"));
        // The model shows local time, so the expected text is converted in the same way instead of
        // being written out for one time zone.
        QCOMPARE(model.index(0, ReportsModel::TimeColumn).data().toString(),
                 kStart.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QCOMPARE(model.index(5, ReportsModel::TextColumn).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("line one\r\nline two"));
        QCOMPARE(model.headerData(ReportsModel::StatusColumn, Qt::Horizontal).toString(),
                 QStringLiteral("Status"));
        model.setRows({});
        QCOMPARE(model.rowCount(), 0);
    }

    void reportsTabSitsBetweenMessagingAndAbout()
    {
        seedPlan();
        QVERIFY(open());
        // The count is checked first because the captions below are read at fixed positions.
        QCOMPARE(tabs()->count(), 4);
        const QStringList captions {tabs()->tabText(0), tabs()->tabText(1), tabs()->tabText(2),
                                    tabs()->tabText(3)};
        QCOMPARE(captions, QStringList({"Messaging", "Reports", "Modems", "About"}));
        // A caption alone does not prove what is on the page, so a control known to belong to it
        // is looked up in each of these three.
        QVERIFY(tabs()->widget(0)->isAncestorOf(button("buttonSend")));
        QVERIFY(tabs()->widget(1)->isAncestorOf(table()));
        QVERIFY(tabs()->widget(3)->isAncestorOf(label("LabelDataDir")));
        // The window must be shown and the page must be current before any rectangle is compared,
        // since Qt lays out a hidden page only when it is needed.
        showActive();
        showReportsTab();
        // Every tab's caption whole on the strip, every control of the new page inside it.
        QTabBar *bar = tabs()->tabBar();
        for (int i = 0; i < bar->count(); ++i)
            QVERIFY2(bar->rect().contains(bar->tabRect(i)), qPrintable(bar->tabText(i)));
        QWidget *page = tabs()->widget(1);
        for (const char *name :
             {"Frame6", "Frame7", "buttonRecvOptions", "buttonReadMessages", "labelReportsStatus"}) {
            QWidget *c = page->findChild<QWidget *>(QLatin1String(name));
            QVERIFY(c);
            // geometry() is relative to the control's parent. The comparison holds as long as
            // these controls are direct children of the page; one moved into a frame would be
            // measured against the wrong origin.
            QVERIFY2(page->rect().contains(c->geometry()), name);
        }
        QCOMPARE(label("labelSentCount")->text(), QStringLiteral("Sent: 0"));
        QCOMPARE(label("labelOptOutCount")->text(), QStringLiteral("Opted out: 0"));
        // Only the end of the path is compared, as the directory before it depends on where the
        // test runs.
        QVERIFY(label("labelRecordPath")->text().endsWith(QStringLiteral("DeliveryReports.csv")));
    }

    void countsFollowTheRunAndEndWithTheReports()
    {
        const QStringList list = numbers(10);
        // Two of the ten numbers are set to report a failure, hence 8 delivered and 2 failed at
        // the end. With a delay of 0 the reports can come while the run is still sending, which
        // the checks on the moving count need.
        ModemSimProcess sim({"--report", list.at(3) + ":failed", "--report", list.at(7) + ":failed",
                             "--report-delay-ms", "0"},
                            data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        seedPlan();
        QVERIFY(open());
        chooseDevice(sim.path());
        showReportsTab();
        QAbstractItemModelTester tester(table()->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The option is set by way of the dialog and its OK button, so the path from the dialog to
        // the run is tested too.
        QTest::mouseClick(button("buttonSendOptions"), Qt::LeftButton);
        w->sendConfig()->checkReport->setChecked(true);
        QTest::mouseClick(w->sendConfig()->OKButton, Qt::LeftButton);

        // The tab as each reading during the run left it.
        struct Seen
        {
            int sent, delivered, failed, pending;
            bool readable;
        };
        std::vector<Seen> during;
        // A model reset marks a new reading of the records, and isSending() leaves out those
        // before and after the run. The labels are read at that very moment, so the counts have to
        // be written before the rows are replaced; otherwise the first entry would not show its
        // one pending message.
        connect(table()->model(), &QAbstractItemModel::modelReset, this, [&] {
            if (w->isSending())
                during.push_back({countIn(label("labelSentCount")), countIn(label("labelDeliveredCount")),
                                  countIn(label("labelFailedCount")), countIn(label("labelPendingCount")),
                                  button("buttonReadMessages")->isEnabled()});
        });
        addNumbers(list);
        // The next line expects the whole list to be sent already, so send() must not come back
        // before the run has ended.
        send();
        QCOMPARE(entries(w->sentModel()), list);

        // Read after each message sent and each batch of reports.
        QVERIFY2(during.size() >= size_t(list.size()), qPrintable(QString::number(during.size())));
        QSet<int> deliveredSeen;
        for (const Seen &s : during) {
            deliveredSeen.insert(s.delivered);
            QVERIFY(!s.readable); // the modem is the run's
            // A sent message may stand in at most one of the three counts. One counted as both
            // pending and delivered would push the sum above the number sent.
            QVERIFY(s.delivered + s.failed + s.pending <= s.sent);
        }
        // Two different values, such as 0 and 3, are enough to show progress. The exact steps
        // depend on timing and are not compared.
        QVERIFY2(deliveredSeen.size() >= 2, "the delivered count never moved during the run");
        // The first reading follows the first message and precedes its report, so the message must
        // already be recorded as pending by then.
        QCOMPARE(during.front().delivered, 0);
        QCOMPARE(during.front().pending, 1);

        // What the modem still holds for us comes with the next reading.
        QVERIFY(button("buttonReadMessages")->isEnabled());
        // Some reports may still be in the modem when the run ends. The totals are exact only
        // after this reading: 8 delivered, 2 failed and 0 pending make up the 10 sent.
        QTest::mouseClick(button("buttonReadMessages"), Qt::LeftButton);
        QCOMPARE(label("labelSentCount")->text(), QStringLiteral("Sent: 10"));
        QCOMPARE(label("labelDeliveredCount")->text(), QStringLiteral("Delivered: 8"));
        QCOMPARE(label("labelFailedCount")->text(), QStringLiteral("Failed: 2"));
        QCOMPARE(label("labelPendingCount")->text(), QStringLiteral("Pending: 0"));
        QStringList failedRows;
        for (const QString &row : rowsOf(table()->model()))
            if (row.startsWith(QStringLiteral("Report|"))
                && row.split(QLatin1Char('|')).at(2) == QLatin1String("failed"))
                failedRows << row.split(QLatin1Char('|')).at(1);
        failedRows.sort();
        QCOMPARE(failedRows, QStringList({list.at(3), list.at(7)}));
        QCOMPARE(rowsOf(table()->model()).size(), 20); // each message: sent, then reported
        QVERIFY2(boxes->shown.empty(), qPrintable(boxes->texts().join(QLatin1Char('|'))));
    }

    void reportsAfterTheRunComeWithTheNextReading()
    {
        // With a report delay of one second a run of three messages can end before all its reports
        // are there, which is the case this test is about.
        ModemSimProcess sim({"--report-delay-ms", "1000"}, data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        seedPlan();
        QVERIFY(open());
        chooseDevice(sim.path());
        showReportsTab();
        w->sendConfig()->checkReport->setChecked(true);
        const QStringList list = numbers(3);
        addNumbers(list);
        send();
        QCOMPARE(countIn(label("labelSentCount")), 3);
        // How many reports arrive in time is not known, but each message is either delivered or
        // pending, so 1 and 2 pass as well as 0 and 3.
        QCOMPARE(countIn(label("labelDeliveredCount")) + countIn(label("labelPendingCount")), 3);
        // The modem hands the reports over once they come, whatever memory is read.
        w->recvConfig()->comboStore->setCurrentIndex(1);
        const QDeadlineTimer guard(30000); // against reports that never come, not a measurement
        // Each turn reads once and then waits 50 ms with the event loop running. If the deadline
        // passes, the loop just ends and the comparison below fails with the count that was
        // reached.
        while (countIn(label("labelDeliveredCount")) < 3 && !guard.hasExpired()) {
            QTest::mouseClick(button("buttonReadMessages"), Qt::LeftButton);
            QTest::qWait(50);
        }
        QCOMPARE(label("labelDeliveredCount")->text(), QStringLiteral("Delivered: 3"));
        QCOMPARE(label("labelPendingCount")->text(), QStringLiteral("Pending: 0"));
        QVERIFY2(boxes->shown.empty(), qPrintable(boxes->texts().join(QLatin1Char('|'))));
    }

    void aModemThatKeepsNoReportsIsNamedAtTheEnd()
    {
        // A delay of a minute keeps reports from coming while the test runs, so the box can only
        // be about the modem's refusal to store them.
        ModemSimProcess sim({"--no-stored-reports", "--report-delay-ms", "60000"}, data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        seedPlan();
        QVERIFY(open());
        chooseDevice(sim.path());
        w->sendConfig()->checkReport->setChecked(true);
        addNumbers(numbers(2));
        send();
        QCOMPARE(entries(w->sentModel()).size(), 2);
        // Two messages were sent but one box is expected: the refusal is told once for the run.
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY2(boxes->shown.front().text.contains(
                     QStringLiteral("would not keep delivery reports in its memory")),
                 qPrintable(boxes->shown.front().text));
        // The port is part of the text, so the user can tell which modem is meant.
        QVERIFY(boxes->shown.front().text.contains(sim.path()));
    }

    void aStopDuringTheRunLeavesItsNumberUnsent()
    {
        const QStringList list = numbers(10);
        // The number is listed as 03007650007, but its reply comes from +923007650007, with the
        // leading 0 replaced by +92. The run must see that both are the same number, and must read
        // the reply before the eighth number's turn comes.
        const QString stopping = list.at(7);
        // No delivery report asked for: replies are read during every run.
        ModemSimProcess sim({"--reply-after", "2:+92" + stopping.mid(1) + ":STOP"}, data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        seedPlan();
        QVERIFY(open());
        chooseDevice(sim.path());
        addNumbers(list);
        send();
        QStringList others = list;
        others.removeAll(stopping);
        QCOMPARE(entries(w->sentModel()), others);
        // The number that opted out must not stay behind in the list to send, where a later run
        // would pick it up.
        QCOMPARE(entries(w->sendingModel()), QStringList());
        // The simulator's record shows what really went out, whatever the window's own lists say.
        QCOMPARE(sim.destinations(), others);
        QVERIFY(readExisting(data("OptOut.txt")).contains("+92" + stopping.mid(1).toLatin1()));
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY2(boxes->shown.front().text.contains(QStringLiteral("opted out during the run")),
                 qPrintable(boxes->shown.front().text));
        QVERIFY(boxes->shown.front().text.contains(stopping));
    }

    void replyInTheModemShowsAfterReading()
    {
        ModemSimProcess sim(QStringList(), data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        seedPlan();
        QVERIFY(open());
        chooseDevice(sim.path());
        showReportsTab();
        // The messages are put into the modem while the window is open. The empty list checked
        // next shows that nothing is read before the button is clicked.
        QVERIFY(sim.deliver({QJsonObject {{"from", "+923001112222"}, {"text", "Thanks, got it"}},
                             QJsonObject {{"from", "+923003334444"}, {"text", "STOP"}}}));
        QVERIFY(repliesShown().isEmpty());
        QTest::mouseClick(button("buttonReadMessages"), Qt::LeftButton);
        // The STOP is kept as a reply like any other and also counts as an opt-out, so it appears
        // both in this list and in the count below.
        QCOMPARE(repliesShown(), QStringList({"+923001112222|Thanks, got it", "+923003334444|STOP"}));
        QVERIFY2(
            label("labelReportsStatus")
                ->text()
                .startsWith(QStringLiteral("Read 2 messages from SM: 0 reports, 2 new replies, 1 opt-out")),
            qPrintable(label("labelReportsStatus")->text()));
        QCOMPARE(label("labelOptOutCount")->text(), QStringLiteral("Opted out: 1"));
        QVERIFY(readExisting(data("OptOut.txt")).contains("+923003334444"));
        QCOMPARE(label("textResult")->text(), QStringLiteral("SUCCESS"));

        // Read again, the same messages are recorded once.
        QTest::mouseClick(button("buttonReadMessages"), Qt::LeftButton);
        // The messages were not deleted, so the modem hands over both again. They count as read
        // but not as new, and the table stays at two replies.
        QVERIFY2(label("labelReportsStatus")
                     ->text()
                     .startsWith(QStringLiteral("Read 2 messages from SM: 0 reports, 0 new replies")),
                 qPrintable(label("labelReportsStatus")->text()));
        QCOMPARE(repliesShown().size(), 2);
        QVERIFY2(boxes->shown.empty(), qPrintable(boxes->texts().join(QLatin1Char('|'))));
    }

    void receiveOptionsChooseTheStorageAndDeletion_data()
    {
        // "storageIndex" is the position in the dialog's list, "storage" the name the status line
        // and the simulator must then use, and "read" the number of messages that storage gives.
        QTest::addColumn<int>("storageIndex");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QString>("storage");
        QTest::addColumn<int>("read");
        // The simulator keeps new messages on the SIM; "MT" is the SIM and the device together.
        QTest::newRow("SIM, kept") << 0 << false << QString("SM") << 2;
        QTest::newRow("SIM, deleted") << 0 << true << QString("SM") << 2;
        // Deletion is on here but nothing is read, so nothing may be deleted: the two messages on
        // the SIM have to stay untouched.
        QTest::newRow("device memory") << 1 << true << QString("ME") << 0;
        QTest::newRow("both, deleted") << 2 << true << QString("MT") << 2;
    }
    void receiveOptionsChooseTheStorageAndDeletion()
    {
        QFETCH(int, storageIndex);
        QFETCH(bool, remove);
        QFETCH(QString, storage);
        QFETCH(int, read);
        ModemSimProcess sim(QStringList(), data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        seedPlan();
        QVERIFY(open());
        chooseDevice(sim.path());
        showReportsTab();

        QTest::mouseClick(button("buttonRecvOptions"), Qt::LeftButton);
        // A QPointer turns null if the dialog is destroyed, so the checks further down can tell a
        // hidden dialog from one that was deleted on closing.
        QPointer<RecvConfig> options = w->recvConfig();
        QVERIFY(options->isVisible());
        options->comboStore->setCurrentIndex(storageIndex);
        options->checkDelete->setChecked(remove);
        QTest::mouseClick(options->OKButton, Qt::LeftButton);
        QVERIFY(!options->isVisible());
        // Opened again, it is the same dialog with the same choice.
        QTest::mouseClick(button("buttonRecvOptions"), Qt::LeftButton);
        QCOMPARE(w->recvConfig(), options.data());
        QVERIFY(options->isVisible());
        QCOMPARE(options->checkDelete->isChecked(), remove);
        // The key goes to the combo box, as it would for a user who has just changed it, and must
        // still close the dialog. The choice made before has to survive, as the reading below is
        // checked against it.
        QTest::keyClick(options->comboStore, Qt::Key_Escape);
        QTRY_VERIFY(!options->isVisible());
        QVERIFY(options);

        QVERIFY(sim.deliver(twoReplies()));
        QTest::mouseClick(button("buttonReadMessages"), Qt::LeftButton);
        const QString status = label("labelReportsStatus")->text();
        QVERIFY2(status.startsWith(QStringLiteral("Read %1 messages from %2: ").arg(read).arg(storage)),
                 qPrintable(status));
        QStringList expected;
        if (read > 0)
            expected = QStringList {"+923001112222|Thanks, got it", "+923003334444|Call me"};
        QCOMPARE(repliesShown(), expected);

        // Deleted: exactly the messages read, in the storage chosen, and nothing else.
        QStringList deleted;
        // Each deletion recorded by the simulator carries the raw message. Decoding it gives
        // sender and text in the same form as repliesShown(), so what was deleted can be compared
        // directly with what was shown.
        for (const QJsonObject &d : sim.deletions()) {
            QCOMPARE(d.value("storage").toString(), storage);
            pdu::DeliverMessage m;
            QString error;
            QVERIFY2(pdu::decodeDeliver(d.value("pdu").toString().toLatin1(), &m, &error), qPrintable(error));
            deleted << m.sender + QLatin1Char('|') + m.text;
        }
        deleted.sort();
        // For the device memory the expected list is empty too, so this one comparison covers both
        // "nothing read" and "nothing to delete".
        QCOMPARE(deleted, remove ? expected : QStringList());
        // The count is also named when it is zero: the device memory case ends with ", 0 deleted".
        if (remove)
            QVERIFY2(status.endsWith(QStringLiteral(", %1 deleted").arg(read)), qPrintable(status));

        // What was kept is there for the next reading; what was deleted is gone.
        QTest::mouseClick(button("buttonReadMessages"), Qt::LeftButton);
        const int left = remove ? 0 : read;
        QVERIFY2(label("labelReportsStatus")
                     ->text()
                     .startsWith(QStringLiteral("Read %1 messages from %2").arg(left).arg(storage)),
                 qPrintable(label("labelReportsStatus")->text()));
    }

    void outsideTextShowsPlainAndNeverBackwards()
    {
        ModemSimProcess sim(QStringList(), data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        seedPlan();
        QVERIFY(open());
        chooseDevice(sim.path());
        showActive();
        showReportsTab();
        // A right-to-left override would make the rest of the cell read backwards.
        const QString reply = QStringLiteral("\u202Eevil txet ") + kMarkup;
        QVERIFY(sim.deliver({QJsonObject {{"from", "+923001112222"}, {"text", reply}}}));
        QTest::mouseClick(button("buttonReadMessages"), Qt::LeftButton);
        QAbstractItemModel *model = table()->model();
        QCOMPARE(model->rowCount(), 1);
        const QModelIndex cell = model->index(0, ReportsModel::TextColumn);
        const QString shown = cell.data().toString();
        QVERIFY2(!hasDirectionControl(shown), qPrintable(shown));
        // The override is replaced by a visible six-character escape, a backslash followed by
        // u202e, so the reader can see that something was there. The markup stays as it is in the
        // cell's text.
        QCOMPARE(shown, QStringLiteral("\\u202eevil txet ") + kMarkup);

        // The tool tip shows the markup as the characters it is, loading and linking nothing.
        table()->scrollTo(cell);
        const QRect rect = table()->visualRect(cell);
        // An empty rectangle would mean that the cell is out of view, and the event below would
        // then be aimed at no cell.
        QVERIFY(!rect.isEmpty());
        // The event is sent by hand instead of hovering and waiting for the tip's delay. It goes
        // to the viewport, whose coordinates visualRect() uses.
        QHelpEvent help(QEvent::ToolTip, rect.center(), table()->viewport()->mapToGlobal(rect.center()));
        QApplication::sendEvent(table()->viewport(), &help);
        const QString tip = renderedTip();
        QToolTip::hideText();
        QVERIFY2(tip.contains(kMarkup), qPrintable(tip));
        QVERIFY2(!hasDirectionControl(tip), qPrintable(tip));

        // A sender name with an override reads forwards too.
        const std::vector<ReportsRow> rows {{ReportsRow::Kind::Reply, kStart,
                                             QStringLiteral("Bank\u202Eknab"), QString(),
                                             QStringLiteral("<b>hi</b>")}};
        // A model without a window is enough here, and the rows can hold a sender name directly
        // without passing through the modem.
        ReportsModel alone;
        alone.setRows(rows);
        QCOMPARE(alone.index(0, ReportsModel::NumberColumn).data().toString(),
                 QStringLiteral("Bank\\u202eknab"));
        QTextDocument doc;
        // The tool tip text is read as HTML, as a rich text label would do. Getting the tags back
        // as characters shows that the model escapes them.
        doc.setHtml(alone.index(0, ReportsModel::TextColumn).data(Qt::ToolTipRole).toString());
        QCOMPARE(doc.toPlainText(), QStringLiteral("<b>hi</b>"));
    }

    void statusLineAndBoxesArePlainText()
    {
        // The status line's tool tip of a cut reply shows its markup as text.
        ElidingLabel status;
        // The 200 extra characters cannot fit in the 80 pixels set below, so the label has to cut
        // its text and offer the full text as a tool tip.
        status.setText(QStringLiteral("Reply from +923001112222: ") + kMarkup
                       + QString(200, QLatin1Char('x')));
        status.resize(80, 20);
        status.show();
        QVERIFY(QTest::qWaitForWindowExposed(&status));
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), status.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&status, &help);
        const QString tip = renderedTip();
        QToolTip::hideText();
        QVERIFY2(tip.contains(kMarkup), qPrintable(tip));

        // A box may quote a file or a reply: never rich text.
        QWidget parent;
        // This local object hides the fixture's member of the same name, which only records what
        // it is asked to show. Here a real QMessageBox is needed, so that its text format can be
        // read.
        MessageBoxes boxes;
        boxes.notify(&parent, kMarkup, QStringLiteral("title"));
        // The box is looked up as a child of the parent right after the call, so notify() must
        // return while the box is still open.
        auto *box = parent.findChild<QMessageBox *>();
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        box->close();
    }

    void readingNeedsOneModemAndAKnownStorage()
    {
        // One modem in the file is enough to make the device list offer a pool, which the test
        // then selects as its first entry.
        QVERIFY(writeFile(data("modems.ini"), "[modem-1]\nport=/dev/null\n"));
        QFile::setPermissions(data("modems.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        seedPlan();
        QVERIFY(open());
        showReportsTab();
        combo("comboDevice")->setCurrentIndex(0);
        QCOMPARE(combo("comboDevice")->currentText(), QStringLiteral("Modem pool (1 modem)"));
        QTest::mouseClick(button("buttonReadMessages"), Qt::LeftButton);
        QVERIFY2(label("labelReportsStatus")->text().contains(QStringLiteral("from a modem only")),
                 qPrintable(label("labelReportsStatus")->text()));
        // The refusal goes to the status line without a box, and the missing Inbox.csv shows that
        // no reading was recorded.
        QVERIFY(boxes->shown.empty());
        QVERIFY(!QFile::exists(data("Inbox.csv")));

        // A storage typed by hand reaches the modem only when it is one of the three.
        ModemSimProcess sim(QStringList(), data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        chooseDevice(sim.path());
        // The typed text ends a quoted string and goes on with a delete command. Pasted into a
        // modem command as it stands it could run, so the test asks both for the box that names
        // the three storages and for no deletion in the simulator.
        w->recvConfig()->comboStore->setEditText(QStringLiteral("SR\"; AT+CMGD=1,4"));
        QTest::mouseClick(button("buttonReadMessages"), Qt::LeftButton);
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY2(boxes->shown[0].text.contains(QStringLiteral("none of SM, ME and MT")),
                 qPrintable(boxes->shown[0].text));
        QVERIFY(sim.deletions().isEmpty());
        // Lower case is accepted and turned into the proper name: "me" is read as ME, and the
        // status line says so.
        w->recvConfig()->comboStore->setEditText(QStringLiteral("me"));
        QTest::mouseClick(button("buttonReadMessages"), Qt::LeftButton);
        QVERIFY2(label("labelReportsStatus")->text().startsWith(QStringLiteral("Read 0 messages from ME")),
                 qPrintable(label("labelReportsStatus")->text()));
    }
};

// The class has Q_OBJECT inside a .cpp file, so the code moc writes for it must be included here,
// after the full class definition. Without that include the test slots would not be known to Qt
// and the program would not link.
WINDOW_TEST_SUITE(ReportsTest);

#include "test_window_reports.moc"
