// The window fires the same hooks as the command line: a reply read and a run's end reach hooks.ini's
// programs, and a hooks.ini others may write to stops a reading and a run.
#include "tests/app/windowfixture.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX

class HooksTest : public WindowFixture
{
    Q_OBJECT

    QString script(const QString &name, const QByteArray &body)
    {
        const QString p = data(name);
        testsupport::writeScript(p, body);
        return p;
    }

    // A hooks.ini whose hooks each write their event's variables to events/<event>.<VAR>.
    void writeHooks(QFileDevice::Permissions others = {})
    {
        QDir(dir->path()).mkdir(QStringLiteral("events"));
        const QString hook = script(
            QStringLiteral("record.sh"),
            "for v in NUMBER TEXT SENT END; do\n"
            "  printenv \"BRENVIK_$v\" > \"$1/$BRENVIK_EVENT.$v\" || rm -f \"$1/$BRENVIK_EVENT.$v\"\n"
            "done\n");
        const QByteArray line = hook.toUtf8() + ' ' + data(QStringLiteral("events")).toUtf8() + '\n';
        writeFile(data("hooks.ini"), "on-receive = " + line + "on-run-end = " + line);
        QFile::setPermissions(data("hooks.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | others);
    }
    QByteArray field(const QString &event, const char *name) const
    {
        return readExisting(data(QStringLiteral("events/%1.%2").arg(event, QLatin1String(name))));
    }

private slots:
    void aReplyReadAndARunsEndReachTheHooks()
    {
        ModemSimProcess sim(QStringList(), data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        seedPlan();
        writeHooks();
        QVERIFY(open());
        chooseDevice(sim.path());
        const QString text = QStringLiteral("Yes; $(touch pwned) \"please\"\nsecond line");
        QVERIFY(sim.deliver({QJsonObject {{"from", "+923001112222"}, {"text", text}}}));
        QTest::mouseClick(button("buttonReadMessages"), Qt::LeftButton);
        addNumbers({QStringLiteral("03007650001"), QStringLiteral("03007650002")});
        send();
        QCOMPARE(sim.destinations().size(), 2);
        // The window's end waits for the hooks still running.
        w.reset();
        QCOMPARE(field(QStringLiteral("receive"), "NUMBER"), QByteArray("+923001112222\n"));
        QCOMPARE(field(QStringLiteral("receive"), "TEXT"), text.toUtf8() + '\n');
        QCOMPARE(field(QStringLiteral("run-end"), "SENT"), QByteArray("2\n"));
        QCOMPARE(field(QStringLiteral("run-end"), "END"), QByteArray("completed\n"));
        QVERIFY(!QFileInfo::exists(data("pwned")));
        QVERIFY2(boxes->shown.empty(), qPrintable(boxes->texts().join(QLatin1Char('|'))));
    }

    void aSharedHooksFileStopsReadingAndSending()
    {
        ModemSimProcess sim(QStringList(), data("rec.jsonl"));
        if (sim.path().isEmpty())
            QSKIP("modem simulator not available");
        seedPlan();
        writeHooks(QFileDevice::WriteOther);
        QVERIFY(open());
        chooseDevice(sim.path());
        QVERIFY(sim.deliver({QJsonObject {{"from", "+923001112222"}, {"text", "hello"}}}));
        QTest::mouseClick(button("buttonReadMessages"), Qt::LeftButton);
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY2(
            boxes->shown[0].text.startsWith(data("hooks.ini") + QStringLiteral(": refused, no hook runs")),
            qPrintable(boxes->shown[0].text));
        QVERIFY(!QFileInfo::exists(data("Inbox.csv")));

        addNumbers({QStringLiteral("03007650001")});
        send();
        QCOMPARE(boxes->shown.size(), size_t(2));
        QVERIFY2(boxes->shown[1].text.contains(data("hooks.ini")), qPrintable(boxes->shown[1].text));
        QVERIFY2(boxes->shown[1].text.endsWith(QStringLiteral("Nothing was sent.")),
                 qPrintable(boxes->shown[1].text));
        QVERIFY(sim.destinations().isEmpty());
        QCOMPARE(entries(w->sendingModel()), QStringList({QStringLiteral("03007650001")}));
        QVERIFY(QDir(data("events")).isEmpty());
    }
};

WINDOW_TEST_SUITE(HooksTest);

#include "test_window_hooks.moc"

#endif
