// The main window driven through its controls, with the demo modem or the modem simulator.
#include "dialogs.h"
#include "elidinglabel.h"
#include "frmmain.h"
#include "messageedit.h"
#include "seams.h"

#include "numberlist.h"
#include "smsdevice.h"
#include "window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QAbstractItemView>
#include <QGroupBox>
#include <QProcess>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <deque>

using namespace gui;

namespace {

// One message box the window asked for. inform and notify both record question as false, so a test
// can tell a yes/no question from a plain message, but not those two calls from each other.
struct Shown {
    QString text;
    QString title;
    bool question;
};

// Takes the place of modal boxes: each call is appended to shown and returns at once, so a test
// does not hang waiting for a button. The fixture and the window share it through a shared_ptr, so
// the record can still be read after the window has been destroyed.
class RecordingBoxes : public MessageBoxes {
public:
    void inform(QWidget *, const QString &text, const QString &title) override
    {
        shown.push_back({text, title, false});
    }
    void notify(QWidget *, const QString &text, const QString &title) override
    {
        shown.push_back({text, title, false});
    }
    bool askYesNo(QWidget *, const QString &text, const QString &title) override
    {
        shown.push_back({text, title, true});
        // Answers are used up one per question, front first. With none left the reply is No, so a
        // question the test did not plan for still returns and still appears in shown. With
        // answers = {true}, a first question gets Yes and a second gets No.
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    // Gives the texts in the order they were shown, so one comparison with a QStringList checks
    // number, order and wording together.
    QStringList texts() const
    {
        QStringList out;
        for (const Shown &s : shown)
            out << s.text;
        return out;
    }
    std::vector<Shown> shown;
    std::deque<bool> answers;
};

// Answers the window's file dialogs from a queue that the test fills before it clicks. The filter
// and suffix the window passed are kept, so a test can check those as well as the outcome.
class ScriptedFiles : public FileDialogs {
public:
    QString openFile(QWidget *, const QString &filter) override
    {
        filters << filter;
        return next();
    }
    QString saveFile(QWidget *, const QString &filter, const QString &suffix) override
    {
        filters << filter;
        suffixes << suffix;
        return next();
    }
    // An empty string stands for a cancelled dialog. A test that queues one path and clicks twice
    // therefore gets a choice and then a cancel, as loadMessage does with Command8.
    QString next() { return paths.isEmpty() ? QString() : paths.takeFirst(); }
    QStringList paths;
    // filters grows with both kinds of dialog but suffixes with saves alone, so the same index in
    // the two lists need not mean the same dialog. The tests look at last() right after the click
    // concerned.
    QStringList filters, suffixes;
};

// A tray that lives in plain flags, so the tests can watch the icon come and go without a desktop.
// The window owns the object; the test reaches it through the fixture's tray pointer.
class TestTray : public TrayPort {
public:
    bool isAvailable() const override { return available; }
    void showIcon(const QIcon &, const QString &t) override
    {
        shown = true;
        tip = t;
    }
    void removeIcon() override { shown = false; }
    bool isShown() const override { return shown; }
    // Stands for the operator clicking the icon. It emits the port's signal and leaves shown
    // alone, so a test that finds the icon gone afterwards knows the window removed it.
    void click() { emit restoreRequested(); }
    // Read on each isAvailable() call, so a test may switch it off after the window has been
    // created, as noTrayMinimizes does.
    bool available = true;
    bool shown = false;
    QString tip;
};

// Writes the bytes as given: without the Text flag no line end is translated, which matters to
// tests that tell LF from CR LF. An existing file is replaced, and the QFile destructor closes the
// file on return, so the window can read it straight away.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // QVERIFY leaves just this helper when it fails. The failure is recorded, but the calling test
    // carries on with its next statement.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An absent file gives the marker "<missing>" instead of an empty array, so a comparison with
// QByteArray() passes for a file that exists and is empty and fails for one that was not created.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// Copies the model's rows in order, empty entries and surrounding blanks included, so a comparison
// shows exactly what the list holds.
QStringList entries(NumberListModel *m)
{
    QStringList out;
    for (int i = 0; i < m->count(); ++i)
        out << m->at(i);
    return out;
}

// A modem simulator on a pseudo-terminal, for outcomes the demo modem does not give.
class ModemSim {
public:
    // Starts the simulator and takes the terminal's path from its first line of output. It returns
    // false when the simulator was not built in, did not start or printed no path, and the tests
    // then skip. On success path is what chooseDevice() needs.
    bool start(const QStringList &args)
    {
#ifdef BRENVIK_MODEM_SIM
        proc.start(QStringLiteral(BRENVIK_MODEM_SIM), args);
        if (!proc.waitForStarted(5000))
            return false;
        // The line may arrive late or in pieces, so this waits until a whole line is buffered, for
        // at most 50 rounds of 100 ms, about 5 seconds.
        for (int i = 0; i < 50 && !proc.canReadLine(); ++i)
            proc.waitForReadyRead(100);
        const QString line = QString::fromLocal8Bit(proc.readLine()).trimmed();
        const int slash = line.indexOf(QLatin1Char('/'));
        if (slash < 0)
            return false;
        // Takes the text from the first slash up to the next space. A line such as "ready
        // /dev/pts/5 now" would give "/dev/pts/5".
        path = line.mid(slash).section(QLatin1Char(' '), 0, 0);
        return true;
#else
        Q_UNUSED(args);
        return false;
#endif
    }
    // Asks the process to end, then kills it if it has not gone within 3 seconds, and waits so
    // that no running process is left when proc is destroyed. As a local of a test, the simulator
    // ends before cleanup() destroys the window.
    ~ModemSim()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(3000))
                proc.kill();
            proc.waitForFinished(3000);
        }
    }
    QProcess proc;
    QString path;
};

// An X display of its own with a system tray on it: Xvfb on a display number it picks as free,
// and trayer. Only these two processes are ever stopped.
class TrayDisplay {
public:
    // Empty when running; otherwise why no display with a tray could be started.
    QString start()
    {
        // Both programs are looked up before either is started, so a machine without them gets a
        // reason to skip and no half-started display. After that the order is fixed: trayer needs
        // the display number, which is known only once the server has printed it.
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (xvfb.isEmpty() || trayer.isEmpty())
            return QStringLiteral("Xvfb and trayer are needed for the real tray icon (deps.sh installs them)");
        // -displayfd: the server takes the first free display and writes its number to us.
        m_server.setProgram(xvfb);
        // File descriptor 1 is the server's standard output, so the number can be read below with
        // readLine().
        m_server.setArguments({"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        m_server.start();
        if (!m_server.waitForStarted(10000))
            return QStringLiteral("Xvfb did not start: ") + m_server.errorString();
        // Waits in up to three rounds of 10 seconds for a whole line, and stops early when the
        // server has exited, since no number can come then.
        for (int i = 0; i < 3 && !m_server.canReadLine() && m_server.state() == QProcess::Running; ++i)
            m_server.waitForReadyRead(10000);
        bool ok = false;
        // A line "99" gives the display ":99". An empty or non-numeric line leaves ok false, and
        // the server's error output is then returned as the reason.
        const int number = QString::fromLatin1(m_server.readLine()).trimmed().toInt(&ok);
        if (!ok)
            return QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(m_server.readAllStandardError());
        display = QStringLiteral(":%1").arg(number);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        m_tray.setProcessEnvironment(env);
        m_tray.setProgram(trayer);
        // A started trayer need not own the tray yet. The probe program waits for the tray itself,
        // so this function does not.
        m_tray.start();
        if (!m_tray.waitForStarted(10000))
            return QStringLiteral("trayer did not start: ") + m_tray.errorString();
        return QString();
    }
    ~TrayDisplay()
    {
        // The tray goes first because it is a client of the server; stopping the server first
        // would pull the display from under it. Each gets 5 seconds to end by itself before it is
        // killed.
        for (QProcess *p : {&m_tray, &m_server}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    QString display;

private:
    QProcess m_server, m_tray;
};

// Reads the simulator's record, one JSON object a line. The empty piece that split() leaves after
// the last line feed is skipped. A line that does not parse still counts, as an empty object, so
// check fields as well as the size.
QList<QJsonObject> records(const QString &path)
{
    QList<QJsonObject> out;
    for (const QByteArray &line : readFile(path).split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

} // namespace

// Stands in for the desktop's viewer of local files.
class FileViewer : public QObject {
    Q_OBJECT
public slots:
    // QDesktopServices calls this by the name given to setUrlHandler, so it has to stay a slot
    // named "open" that takes one QUrl.
    void open(const QUrl &url) { opened << url; }

public:
    QList<QUrl> opened;
};

// Each private slot is a test, apart from init, cleanup, cleanupTestCase and the _data functions.
// A test prepares files in dir, calls open(), works the controls and then compares the models, the
// boxes and the files on disk. init() and cleanup() run around each test and each data row, so
// apart from the tray display nothing carries over.
class WindowTest : public QObject {
    Q_OBJECT

private:
    // Owned here: made in init() and deleted in cleanup(). It is the window's data folder, so it
    // has to outlive w.
    QTemporaryDir *dir = nullptr;
    std::shared_ptr<RecordingBoxes> boxes;
    std::shared_ptr<ScriptedFiles> files;
    // Not owned: it points into the window's tray object, is set by the factory during open(), and
    // is no longer valid once w has been reset.
    TestTray *tray = nullptr;
    std::unique_ptr<frmMain> w;
    // Copied into the window's options by open(), so a test that wants another value has to set it
    // before that call.
    int deviceWaitMs = 0;
    // One display with a tray for all the tray rows; stopped when the tests end.
    std::unique_ptr<TrayDisplay> trayDisplay;
    // The reason start() gave, or empty when the display runs. Keeping it lets later rows skip at
    // once instead of trying to start the display again.
    QString trayDisplayProblem;

    QString data(const QString &name) const { return dir->filePath(name); }

    // The plan files that tests count on: code row 1 is 0345, row 2 is 0399, which is outside the
    // network table, and series row 0 is 123. With these files in place the window opens without
    // the three "Cannot Read" boxes.
    void seedPlan()
    {
        writeFile(data("mobilecode.txt"), "0300\r\n0345\r\n0399\r\n");
        writeFile(data("series.txt"), "123\r\n456\r\n");
        writeFile(data("settings.txt"), "x\r\n");
    }

    // Creates the window on the test's folder without showing it, and returns null after logging
    // the reason when creation fails, so callers wrap it in QVERIFY. The default lister reports no
    // devices, which leaves just the built-in COM entries.
    frmMain *open(std::function<QStringList()> lister = [] { return QStringList(); }, bool demo = false)
    {
        WindowOptions o;
        o.dataDir = dir->path();
        o.sentRecordPath = data("Sent.txt");
        o.demo = demo;
        o.deviceLister = std::move(lister);
        o.deviceWaitMs = deviceWaitMs;
        o.messageBoxes = boxes;
        o.fileDialogs = files;
        // Keeps a plain pointer for the test before ownership moves to the window. The explicit
        // unique_ptr<TrayPort> makes the lambda return the port type and not the test's own class.
        o.trayFactory = [this] {
            auto t = std::make_unique<TestTray>();
            tray = t.get();
            return std::unique_ptr<TrayPort>(std::move(t));
        };
        QString error;
        // The new window is built before the assignment destroys an old one. Tests that imitate a
        // restart therefore call w.reset() first, so that the old window has finished with the
        // files before the new one reads them.
        w = frmMain::create(o, &error);
        if (!w)
            qWarning() << error;
        return w.get();
    }

    void showActive()
    {
        w->show();
        // Focus checks and key events need an active window, and a test platform may have no
        // window manager to activate it. Without this, hasFocus() could stay false.
        QApplication::setActiveWindow(w.get());
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    void chooseDevice(const QString &device) { w->comboDevice->setEditText(device); }

    // Goes straight to the model, past the range checks of the controls, so tests can add entries
    // such as "1" or a number with blanks around it.
    void addNumbers(const QStringList &numbers)
    {
        for (const QString &n : numbers)
            w->sendingModel()->append(n);
    }

    // Clicks Send and returns when the run has ended. Refused runs come through here too, so
    // sendFinished has to be emitted for them as well; otherwise the wait below runs its full
    // minute and fails.
    void send()
    {
        // The spy has to exist before the click, because a run may end within it. Waiting without
        // looking at the spy first would then wait for a signal that has already passed.
        QSignalSpy done(w.get(), &frmMain::sendFinished);
        QTest::mouseClick(w->buttonSend, Qt::LeftButton);
        if (done.isEmpty())
            QVERIFY(done.wait(60000));
        // Holds for each outcome the tests try: complete, failed, refused, stopped by the operator
        // or ended by closing the window.
        QVERIFY(w->buttonSend->isEnabled());
    }

private slots:
    void init()
    {
        dir = new QTemporaryDir;
        boxes = std::make_shared<RecordingBoxes>();
        files = std::make_shared<ScriptedFiles>();
        tray = nullptr;
        deviceWaitMs = 0;
    }
    void cleanup()
    {
        // The window is destroyed while its data folder still exists; deleting the folder first
        // would take the files away from a live window.
        w.reset();
        delete dir;
    }
    // The display is shared by the tray rows, so it is stopped here once after the last test and
    // not in cleanup().
    void cleanupTestCase() { trayDisplay.reset(); }

    // ------------------------------------------------------------ start-up

    void componentThatCannotBeCreatedEndsBeforeAnyWindow()
    {
        WindowOptions o;
        o.dataDir = dir->path();
        o.messageBoxes = boxes;
        o.trayFactory = [] { return std::unique_ptr<TrayPort>(std::make_unique<TestTray>()); };
        QStringList asked;
        // Lets the first component through to the real factory and fails the second. Failure is
        // reported as a null return with number and description filled in, and asked records how
        // far the start-up got.
        o.objectFactory = [&asked](const QString &progId, int *number, QString *description) -> QObject * {
            asked << progId;
            if (progId == QLatin1String("SmsDevice.GsmIn")) {
                *number = 429;
                *description = QStringLiteral("The SMS device component is not installed");
                return nullptr;
            }
            return CreateSmsObject(progId, number, description);
        };
        std::unique_ptr<frmMain> window = startWindow(o);
        QVERIFY(!window);
        // The exact list shows two things: GsmOut is requested before GsmIn, and nothing more is
        // requested after the failure.
        QCOMPARE(asked, QStringList({"SmsDevice.GsmOut", "SmsDevice.GsmIn"}));
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY(boxes->shown[0].text.contains(QStringLiteral("429")));
        QVERIFY(boxes->shown[0].text.contains(QStringLiteral("not installed")));
        QCOMPARE(boxes->shown[0].title, QStringLiteral("BrenvikSMS"));
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY2(!top->isVisible() || !qobject_cast<frmMain *>(top), "a window was shown");
    }

    void startupInEmptyFolder()
    {
        QVERIFY(open());
        QCOMPARE(w->windowTitle(), QStringLiteral("Brenvik SMS Center v.3.5"));
        // One box for each plan file that cannot be read, in this order. Message.txt and
        // SendingList.txt are absent too, but they are created without a word.
        QCOMPARE(boxes->texts(), QStringList({"Cannot Read Mobile Code File", "Cannot Read Series File",
                                              "Cannot Read Settings File"}));
        for (const Shown &s : boxes->shown)
            QCOMPARE(s.title, QStringLiteral("BrenvikSMS"));
        QCOMPARE(w->comboDevice->count(), 8);
        QCOMPARE(w->comboDevice->currentText(), QStringLiteral("COM1"));
        QCOMPARE(w->comboDevice->itemText(7), QStringLiteral("COM8"));
        QVERIFY(QFile::exists(data("Message.txt")));
        // An absent file would read as "<missing>", so this also proves that the file was created,
        // and created empty.
        QCOMPARE(readFile(data("Message.txt")), QByteArray());
        QVERIFY(QFile::exists(data("SendingList.txt")));
        QCOMPARE(w->textMessage->message(), QString());
        QCOMPARE(w->sendingModel()->count(), 0);
        // With an empty message file the counter has no figures yet. Once the text is set to empty
        // through setMessage(), the label reads "0 / 160" instead, as composerCounterAndLimit
        // checks.
        QCOMPARE(w->MsgSize->text(), QStringLiteral("Total Characters in this Message: "));
        QCOMPARE(w->SSTab1->currentIndex(), 0);
        QCOMPARE(w->SSTab1->tabText(0), QStringLiteral("Messaging"));
        QCOMPARE(w->SSTab1->tabText(1), QStringLiteral("About"));
        QVERIFY(w->textLogfile->text().endsWith(QStringLiteral("GsmLog.txt")));
        QCOMPARE(w->size(), QSize(704, 637));
    }

    void startupWithDevicesAndFiles()
    {
        seedPlan();
        writeFile(data("Message.txt"), "A\r\nB");
        writeFile(data("SendingList.txt"), "03001111111\r\n\r\n03002222222\r\n");
        QVERIFY(open([] { return QStringList({"A", "B"}); }));
        QVERIFY(boxes->shown.empty());
        // The two reported devices come before the eight COM entries, 2 + 8 = 10, and the first
        // reported device becomes the current one.
        QCOMPARE(w->comboDevice->count(), 10);
        QCOMPARE(w->comboDevice->itemText(0), QStringLiteral("A"));
        QCOMPARE(w->comboDevice->itemText(1), QStringLiteral("B"));
        QCOMPARE(w->comboDevice->itemText(2), QStringLiteral("COM1"));
        QCOMPARE(w->comboDevice->currentText(), QStringLiteral("A"));
        QStringList speeds;
        for (int i = 0; i < w->comboSpeed->count(); ++i)
            speeds << w->comboSpeed->itemText(i);
        QCOMPARE(speeds, QStringList({"Default", "1200", "2400", "9600", "19200", "38400", "57600", "115200"}));
        QCOMPARE(w->comboSpeed->currentText(), QStringLiteral("Default"));
        QStringList services;
        for (int i = 0; i < w->cmbService->count(); ++i)
            services << w->cmbService->itemText(i);
        QCOMPARE(services, QStringList({"Mobilink", "Warid", "Telenor", "Ufone", "Paktel", "Instaphone"}));
        // Nothing is preselected: -1 means that the operator has yet to choose a service. The
        // network code below starts the same way.
        QCOMPARE(w->cmbService->currentIndex(), -1);
        QCOMPARE(w->mobCode->count(), 3);
        QCOMPARE(w->mobCode->currentIndex(), -1);
        QCOMPARE(w->numSeries->count(), 2);
        // The loader ends each line with CR LF, including a last line that had none. "A\r\nB"
        // becomes "A\r\nB\r\n", which is 1 + 2 + 1 + 2 = 6 characters, the figure in the counter
        // below.
        QCOMPARE(w->textMessage->message(), QStringLiteral("A\r\nB\r\n"));
        QCOMPARE(w->MsgSize->text(), QStringLiteral("Total Characters in this Message:  6 / 160"));
        // The blank line in the file stays in the list as an empty entry; it is not dropped.
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001111111", "", "03002222222"}));
    }

    // ------------------------------------------------------------ plan and ranges

    void planThroughControls()
    {
        seedPlan();
        writeFile(data("SendingList.txt"), "03009999999\r\n");
        QVERIFY(open());
        showActive();
        QCOMPARE(w->sendingModel()->count(), 1);

        // A series without a network code adds nothing.
        w->numSeries->setCurrentIndex(0);
        // Setting the index from code does not emit activated, which Qt keeps for a choice made by
        // the user, so the test emits it to stand for that choice.
        emit w->numSeries->activated(0);
        QCOMPARE(w->sendingModel()->count(), 1);

        // "0345" selects Telenor and empties the list.
        w->mobCode->setCurrentIndex(1);
        emit w->mobCode->activated(1);
        QCOMPARE(w->cmbService->currentText(), QStringLiteral("Telenor"));
        QCOMPARE(w->sendingModel()->count(), 0);

        w->numSeries->setCurrentIndex(0);
        emit w->numSeries->activated(0);
        // A series fills in the last four digits from 0001 to 9999, so 0345 and 123 give
        // 03451230001 to 03451239999, which is 9999 numbers. 0000 is left out here, whereas a
        // typed range may include it.
        QCOMPARE(w->sendingModel()->count(), 9999);
        QCOMPARE(w->sendingModel()->at(0), QStringLiteral("03451230001"));
        QCOMPARE(w->sendingModel()->at(9998), QStringLiteral("03451239999"));

        // A code outside the table changes nothing.
        w->mobCode->setCurrentIndex(2);
        // Row 2 is 0399. The service, the list and its 9999 numbers from the step before must all
        // stay as they were.
        emit w->mobCode->activated(2);
        QCOMPARE(w->cmbService->currentText(), QStringLiteral("Telenor"));
        QCOMPARE(w->sendingModel()->count(), 9999);

        // Choosing a service empties the list.
        w->cmbService->setCurrentIndex(0);
        emit w->cmbService->activated(0);
        QCOMPARE(w->sendingModel()->count(), 0);
    }

    void enterInRange1CopiesAndMovesTwice()
    {
        QVERIFY(open());
        showActive();
        w->Range1->setFocus();
        QTRY_VERIFY(w->Range1->hasFocus());
        QTest::keyClicks(w->Range1, QStringLiteral("03001234567"));
        boxes->shown.clear();
        // One Enter does three things: it copies Range1 into Range2, moves the focus on to Range2,
        // and from there moves it to the Add button.
        QTest::keyClick(w->Range1, Qt::Key_Return);
        QTRY_VERIFY(w->cmdAddList->hasFocus());
        QCOMPARE(w->Range2->text(), QStringLiteral("03001234567"));
        QTest::mouseClick(w->cmdAddList, Qt::LeftButton);
        // Equal bounds are a valid range of one number.
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001234567"}));
        QVERIFY(boxes->shown.empty());
        // Eleven characters at most.
        QTest::keyClicks(w->Range1, QStringLiteral("999"));
        // Range1 already holds eleven characters, so the three typed nines are refused.
        QCOMPARE(w->Range1->text().size(), 11);
    }

    void keyPreviewSeesEveryKey()
    {
        // Keys typed one after the other into the same control, as a person types them: each
        // Enter and each Esc counts, not only the first key the window saw there.
        QVERIFY(open());
        showActive();
        w->Range1->setFocus();
        QTRY_VERIFY(w->Range1->hasFocus());
        // Sends each character as a key event of its own to the same control, so the Enter that
        // follows is far from the first key the window has seen there.
        for (const char c : QByteArray("03001234567"))
            QTest::keyClick(w->Range1, c);
        QTest::keyClick(w->Range1, Qt::Key_Return);
        QTRY_VERIFY(w->cmdAddList->hasFocus());
        QCOMPARE(w->Range2->text(), QStringLiteral("03001234567"));

        // The casts give both entries one type, which the braced list needs. A button and a line
        // edit are tried because they treat keys differently themselves.
        for (QWidget *target : {static_cast<QWidget *>(w->Command1), static_cast<QWidget *>(w->Range1)}) {
            target->setFocus();
            QTRY_VERIFY(target->hasFocus());
            for (int round = 0; round < 2; ++round) {
                // Clearing the box before each Esc makes the second round count: the "1" has to be
                // written again. The stop request stays 1; it is a flag and does not add up.
                w->Range2->clear();
                QTest::keyClick(target, Qt::Key_Escape);
                QCOMPARE(w->stopRequest(), 1);
                QCOMPARE(w->Range2->text(), QStringLiteral("1"));
            }
        }
        // Enter in the message box: a line break, then the focus moves on, every time.
        w->textMessage->setFocus();
        QTRY_VERIFY(w->textMessage->hasFocus());
        for (int round = 0; round < 2; ++round) {
            w->textMessage->setFocus();
            QTRY_VERIFY(w->textMessage->hasFocus());
            QTest::keyClick(w->textMessage, Qt::Key_Return);
            QTRY_VERIFY(w->buttonSendOptions->hasFocus());
        }
        // Two rounds, one CR LF each. A lost Enter would leave one line break, and one handled
        // twice would leave three or more.
        QCOMPARE(w->textMessage->message(), QStringLiteral("\r\n\r\n"));
    }

    void unusableListFilesAreLeftAlone()
    {
        // A journal that cannot be read: the list files stay as they are, sending is refused
        // with the reason, and Exit does not write the (empty) list over them.
        writeFile(data("SendingList.txt"), "03001230001\r\n03001230002\r\n");
        // A folder in place of the journal file makes reading it fail for any user, which removing
        // read permission would not do for an administrator.
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("SendingList.journal")));
        QVERIFY(open());
        QCOMPARE(boxes->shown.size(), size_t(4));   // three plan files missing, then the list
        QVERIFY2(boxes->shown.back().text.contains(QStringLiteral("Sending is off")),
                 qPrintable(boxes->shown.back().text));
        addNumbers({"03001230003"});
        boxes->shown.clear();
        send();
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY(boxes->shown[0].text.contains(QStringLiteral("Sending is off")));
        // The list holds just the number added above: the two in the file were not loaded, and the
        // refused run took nothing away.
        QCOMPARE(w->sendingModel()->count(), 1);
        QTest::mouseClick(w->cmdExit, Qt::LeftButton);
        w.reset();
        // Read after the window is gone, so a save during Exit or in the destructor would show
        // here too.
        QCOMPARE(readFile(data("SendingList.txt")), QByteArray("03001230001\r\n03001230002\r\n"));
    }

    // A number is read as four digits of network code, three of series and four of its own. The
    // rows also fix the order of the checks: "short1" is a digit short and has different codes,
    // and the length is what gets reported.
    void rangeMessages_data()
    {
        QTest::addColumn<QString>("r1");
        QTest::addColumn<QString>("r2");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("added");
        QTest::newRow("short1") << "0300123456" << "03451234567" << "Please Enter 11 digit number in Range1" << 0;
        QTest::newRow("short2") << "03001234567" << "0300123" << "Please Enter 11 digit number in Range2" << 0;
        QTest::newRow("code") << "03001234567" << "03451234567" << "Please Enter Same Network Code in both Range Boxes" << 0;
        QTest::newRow("series") << "03001234567" << "03001244567" << "Please Enter Same Series in both Range Boxes" << 0;
        QTest::newRow("lower") << "03001235000" << "03001234999" << "Please Enter Lower Number in First Range Box" << 0;
        // Both ends count: 0000 to 9999 in series 123 is 10000 numbers.
        QTest::newRow("whole") << "03001230000" << "03001239999" << "" << 10000;
    }

    void rangeMessages()
    {
        QFETCH(QString, r1);
        QFETCH(QString, r2);
        QFETCH(QString, message);
        QFETCH(int, added);
        QVERIFY(open());
        boxes->shown.clear();
        w->Range1->setText(r1);
        w->Range2->setText(r2);
        QTest::mouseClick(w->cmdAddList, Qt::LeftButton);
        if (message.isEmpty()) {
            QVERIFY(boxes->shown.empty());
        } else {
            QCOMPARE(boxes->texts(), QStringList({message}));
            QCOMPARE(boxes->shown.front().title, QStringLiteral("BrenvikSMS"));
        }
        QCOMPARE(w->sendingModel()->count(), added);
        // The boxes keep their text after a refusal, so the operator can correct it, and after a
        // successful add.
        QCOMPARE(w->Range1->text(), r1);
    }

    // A paste into a box limited to eleven characters keeps what fits and drops the tail. For
    // "after a prefix", 0300 leaves room for seven, so 12345678901 gives 1234567 and the box reads
    // 03001234567.
    void rangePasteKeepsFirstElevenCharacters_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("selectFrom"); // -1: cursor at the end, nothing selected
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("after");
        QTest::newRow("empty, 15 pasted") << "Range1" << "" << -1 << "030012345678901" << "03001234567";
        QTest::newRow("Range2 too") << "Range2" << "" << -1 << "034512345678901" << "03451234567";
        QTest::newRow("after a prefix") << "Range1" << "0300" << -1 << "12345678901" << "03001234567";
        // The selection from position 4 is replaced, so 0300 stays and seven places are free: of
        // 1239999999 the first seven, 1239999, go in.
        QTest::newRow("over a selection") << "Range1" << "03001234567" << 4 << "1239999999" << "03001239999";
        QTest::newRow("exactly eleven") << "Range1" << "" << -1 << "03001234567" << "03001234567";
        QTest::newRow("box already full") << "Range1" << "03001234567" << -1 << "89" << "03001234567";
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
        QLineEdit *edit = box == QLatin1String("Range1") ? w->Range1 : w->Range2;
        edit->setText(before);
        // setText() leaves the cursor at the end, which is what -1 asks for. Otherwise the text
        // from selectFrom to the end is selected, and the paste replaces it.
        if (selectFrom >= 0)
            edit->setSelection(selectFrom, int(before.size()) - selectFrom);
        QApplication::clipboard()->setText(pasted);
        edit->paste();
        QCOMPARE(edit->text(), after);
        // Typing on at the limit still adds nothing.
        edit->end(false);
        QTest::keyClicks(edit, QStringLiteral("9"));
        // The rows above all end at eleven characters, so the typed 9 is refused in each. The
        // other branch serves a row that would end shorter.
        QCOMPARE(edit->text(), after.size() == 11 ? after : after + QLatin1Char('9'));
    }

    void sendRunShowsWholeEntryInRange1()
    {
        // The run's own display is not held to the typing limit: a longer entry shows whole.
        QVERIFY(open([] { return QStringList(); }, true));
        // The demo starts with numbers of its own, so they are removed first. The entry is 2 + 11
        // + 2 = 15 characters, over the limit of eleven that applies to typing and pasting.
        w->sendingModel()->clear();
        addNumbers({"  03001234567  "});
        send();
        QCOMPARE(w->Range1->text(), QStringLiteral("  03001234567  "));
    }

    // ------------------------------------------------------------ the send run

    void fiveNumbersThirdFails()
    {
        ModemSim sim;
        // The simulator is told to fail this one number and to keep a record. The run is expected
        // to stop there and not go on to the fourth.
        if (!sim.start({"--fail", "03001230003:21", "--record", data("rec.jsonl")}))
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path);
        addNumbers({"03001230001", "03001230002", "03001230003", "03001230004", "03001230005"});
        send();
        QCOMPARE(entries(w->sentModel()), QStringList({"03001230001", "03001230002"}));
        // The failed number stays at the head of the list with those after it, so the next run
        // would begin with it again.
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001230003", "03001230004", "03001230005"}));
        QCOMPARE(readFile(data("Sent.txt")), QByteArray("03001230001\r\n03001230002\r\n"));
        // Progress counts the numbers that were sent; the failed attempt does not move it.
        QCOMPARE(w->ProgressBar1->value(), 2);
        QVERIFY2(w->textResult->text().startsWith(QStringLiteral("ERROR ")), qPrintable(w->textResult->text()));
        QVERIFY(w->textResult->text().contains(QStringLiteral(" : ")));
        // Range1 shows the number being tried, so after a failure it names the one that failed.
        QCOMPARE(w->Range1->text(), QStringLiteral("03001230003"));
        QVERIFY(w->buttonSend->isEnabled());
        QVERIFY(!w->isSending());
    }

    void blanksAroundANumber()
    {
        ModemSim sim;
        if (!sim.start({"--record", data("rec.jsonl")}))
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path);
        addNumbers({"  03001234567  "});
        send();
        // The blanks are stripped for the modem only: both lists and the display keep the entry as
        // it was added, while the record below holds the bare eleven digits.
        QCOMPARE(entries(w->sentModel()), QStringList({"  03001234567  "}));
        QCOMPARE(w->Range1->text(), QStringLiteral("  03001234567  "));
        const auto recs = records(data("rec.jsonl"));
        QCOMPARE(recs.size(), 1);
        QCOMPARE(recs[0].value("destination").toString(), QStringLiteral("03001234567"));
        QVERIFY(w->textResult->text().startsWith(QStringLiteral("SUCCESS, MessageReference = ")));
    }

    void emptyListMessage()
    {
        QVERIFY(open([] { return QStringList(); }, true));
        // The demo fills the list at start, so it has to be emptied to reach the refusal.
        w->sendingModel()->clear();
        boxes->shown.clear();
        send();
        QCOMPARE(boxes->texts(), QStringList({"Please add at least one number to Sending List"}));
        QVERIFY(w->buttonSend->isEnabled());
        // It works again afterwards.
        boxes->shown.clear();
        send();
        QCOMPARE(boxes->shown.size(), size_t(1));
    }

    void escBeforeSendAsksFirst()
    {
        QVERIFY(open([] { return QStringList(); }, true));
        showActive();
        w->Range1->setFocus();
        QTest::keyClick(w->Range1, Qt::Key_Escape);
        // Esc with no run in progress is remembered. The next run finds the request before its
        // first number and asks, which is why a Yes leaves the list as long as it was and the sent
        // list empty.
        QCOMPARE(w->stopRequest(), 1);
        QCOMPARE(w->Range2->text(), QStringLiteral("1"));
        const int before = w->sendingModel()->count();
        QVERIFY(before > 0);
        boxes->shown.clear();
        boxes->answers = {true};
        send();
        QCOMPARE(boxes->shown.size(), size_t(1));
        QCOMPARE(boxes->shown[0].text, QStringLiteral("Are you sure you want to stop?"));
        QCOMPARE(boxes->shown[0].title, QStringLiteral("Stop Send"));
        QVERIFY(boxes->shown[0].question);
        QCOMPARE(w->sendingModel()->count(), before);
        QCOMPARE(w->sentModel()->count(), 0);
    }

    void escAnsweredNoGoesOn()
    {
        QVERIFY(open([] { return QStringList(); }, true));
        showActive();
        // Keys reach the window through the focused control.
        w->Range1->setFocus();
        QTRY_VERIFY(w->Range1->hasFocus());
        QTest::keyClick(w->Range1, Qt::Key_Escape);
        const int before = w->sendingModel()->count();
        QVERIFY(before > 0);
        boxes->shown.clear();
        boxes->answers = {false};
        send();
        // One question for the whole run: answering No withdraws the request. If it stayed set,
        // the question would come again before the next number.
        QCOMPARE(boxes->shown.size(), size_t(1));
        QCOMPARE(w->sentModel()->count(), before);
        QCOMPARE(w->sendingModel()->count(), 0);
        QCOMPARE(w->ProgressBar1->value(), before);
        QVERIFY(w->textResult->text().startsWith(QStringLiteral("SUCCESS, MessageReference = ")));
    }

    void optionsMapping()
    {
        ModemSim sim;
        if (!sim.start({"--record", data("rec.jsonl")}))
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path);
        // Options never opened: plain text, no report.
        addNumbers({"03001230001"});
        w->textMessage->setMessage(QStringLiteral("Hello"));
        send();
        // Multipart and report ticked, Cancel pressed: both still count.
        QTest::mouseClick(w->buttonSendOptions, Qt::LeftButton);
        // The dialog belongs to the window and is kept between uses, so the ticks set here are
        // still read by later runs after it has been hidden.
        SendConfig *options = w->sendConfig();
        QVERIFY(options->isVisible());
        options->checkMultipart->setChecked(true);
        options->checkReport->setChecked(true);
        QTest::mouseClick(options->CancelButton, Qt::LeftButton);
        QVERIFY(!options->isVisible());
        // One SMS holds 70 Unicode characters, or 67 in each part of a longer message, so 100
        // characters take two parts.
        const QString longText = QString(100, QChar(0x0416)); // Unicode, two parts
        w->textMessage->setMessage(longText);
        QCOMPARE(w->MsgEncoding->text(), QStringLiteral("Unicode, 2 SMS parts"));
        addNumbers({"03001230002"});
        send();
        // Flash wins over multipart.
        options->checkFlash->setChecked(true);
        w->textMessage->setMessage(QStringLiteral("Flash"));
        addNumbers({"03001230003"});
        send();
        // Closing by the close box forgets the ticks.
        options->show();
        options->close();
        // After close() the old dialog is deleted from the event loop, so options must not be used
        // from here on. QTRY_VERIFY lets the loop run and asks the window for its dialog on each
        // try.
        QTRY_VERIFY(!w->sendConfig()->checkFlash->isChecked());
        addNumbers({"03001230004"});
        send();

        const auto recs = records(data("rec.jsonl"));
        // The record has a line for each SMS part, not for each number: 1 for "Hello", 2 for the
        // long text, 1 for the flash message and 1 for the last, 5 in all. Index 3 is therefore
        // the flash message, while the sent list holds 4 numbers.
        QVERIFY(recs.size() >= 5);
        QCOMPARE(recs[0].value("statusReport").toBool(), false);
        QCOMPARE(recs[0].value("concatenated").toBool(), false);
        QCOMPARE(recs[0].value("class").toInt(), -1);
        QCOMPARE(recs[1].value("concatenated").toBool(), true);
        QCOMPARE(recs[1].value("statusReport").toBool(), true);
        // Class 0 asks the phone to display the message at once. The multipart tick was still set,
        // so this shows which option takes precedence; -1 in the other records means that no class
        // was given.
        QCOMPARE(recs[3].value("class").toInt(), 0);
        QCOMPARE(recs.last().value("class").toInt(), -1);
        QCOMPARE(recs.last().value("statusReport").toBool(), false);
        QCOMPARE(w->sentModel()->count(), 4);
    }

    void optionsEscKeepsTicksCloseBoxClears()
    {
        QVERIFY(open());
        showActive();
        QTest::mouseClick(w->buttonSendOptions, Qt::LeftButton);
        // A QPointer turns null when the dialog is deleted, which lets the test tell a hidden
        // dialog from a destroyed one.
        QPointer<SendConfig> options = w->sendConfig();
        QVERIFY(options->isVisible());
        for (QCheckBox *box : {options->checkMultipart, options->checkFlash, options->checkReport})
            box->setChecked(true);
        // Esc from a check box, as the operator leaves the dialog: it hides as Cancel does.
        options->checkReport->setFocus();
        QTest::keyClick(options->checkReport, Qt::Key_Escape);
        // Carries out any pending deleteLater() now. Without this step, a dialog already marked
        // for deletion would still look alive in the checks below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(options);
        QVERIFY(!options->isVisible());
        QCOMPARE(w->sendConfig(), options.data());
        for (QCheckBox *box : {options->checkMultipart, options->checkFlash, options->checkReport})
            QVERIFY2(box->isChecked(), qPrintable(box->objectName()));
        // The close box alone forgets them.
        QTest::mouseClick(w->buttonSendOptions, Qt::LeftButton);
        QVERIFY(options->isVisible());
        options->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The opposite of the Esc case: the close box destroys the dialog, and the next
        // sendConfig() builds a new one with its boxes unticked.
        QVERIFY(!options);
        SendConfig *fresh = w->sendConfig();
        for (QCheckBox *box : {fresh->checkMultipart, fresh->checkFlash, fresh->checkReport})
            QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
    }

    void longResultLineCanBeReadWhole()
    {
        QVERIFY(open());
        showActive();
        // textResult has to be an ElidingLabel: text() returns the full line, and shownText() and
        // isCut() tell what is visible of it.
        auto *line = qobject_cast<ElidingLabel *>(w->textResult);
        QVERIFY(line);
        const QRect place = line->geometry();
        const QString full = QStringLiteral("ERROR 23124 : The device took the message but did not confirm it; it "
                                            "may have been sent, or it may not. Ask the recipient before sending again.");
        w->textResult->setText(full);
        // The line keeps its place and its whole text; what shows ends in an ellipsis.
        QCOMPARE(line->geometry(), place);
        QCOMPARE(w->textResult->text(), full);
        QVERIFY(line->isCut());
        QVERIFY2(line->shownText().endsWith(QChar(0x2026)), qPrintable(line->shownText()));
        // Measured with the label's own font: the shortened text, ellipsis included, has to fit
        // inside the frame.
        QVERIFY(line->fontMetrics().horizontalAdvance(line->shownText()) <= line->contentsRect().width());
        // The whole line as the tip, and selectable so it can be copied.
        QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), line->mapToGlobal(QPoint(5, 5)));
        // The help event is sent directly, so the test does not depend on the pointer resting over
        // the label for the tool tip delay.
        QApplication::sendEvent(line, &tip);
        QCOMPARE(QToolTip::text(), full);
        QVERIFY(line->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Selection works on the full text and not on the shortened one, so a copy gives the
        // operator the part that is hidden as well.
        line->setSelection(0, int(full.size()));
        QCOMPARE(line->selectedText(), full);
        // A line that fits shows as it is.
        QToolTip::hideText();
        w->textResult->setText(QStringLiteral("SUCCESS"));
        QVERIFY(!line->isCut());
        QCOMPARE(line->shownText(), QStringLiteral("SUCCESS"));
    }

    void code23140CountsAsSuccess()
    {
        ModemSim sim;
        if (!sim.start({"--no-reference"}))
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path);
        addNumbers({"03001230001", "03001230002"});
        // Two numbers are used so that a result treated as a failure would show: the run would
        // stop at the first and leave the sent list empty.
        send();
        QCOMPARE(w->sentModel()->count(), 2);
        QVERIFY2(w->textResult->text().startsWith(QStringLiteral("SUCCESS, MessageReference = ")),
                 qPrintable(w->textResult->text()));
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
        ModemSim sim;
        if (!sim.start({"--silent-after", "1"}))
            QSKIP("modem simulator not available");
        // Set before open(), which copies it. The short wait keeps the silent modem from holding
        // up the test.
        deviceWaitMs = 400;
        QVERIFY(open());
        chooseDevice(sim.path);
        addNumbers({"03001230001", "03001230002", "03001230003"});
        boxes->shown.clear();
        boxes->answers = {countAsSent};
        send();
        // One question, although three numbers were listed: the run ends after the doubtful one
        // whatever the answer, and the third number is not tried.
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY(boxes->shown[0].question);
        QVERIFY2(boxes->shown[0].text.contains(QStringLiteral("03001230002")), qPrintable(boxes->shown[0].text));
        QVERIFY(w->textResult->text().startsWith(QStringLiteral("ERROR 23124 : ")));
        // Yes moves the doubtful number to the sent list and to the record on disk. No leaves it
        // at the head of the sending list, so the next run would send it again. The error text
        // shows in both cases.
        if (countAsSent) {
            QCOMPARE(entries(w->sentModel()), QStringList({"03001230001", "03001230002"}));
            QCOMPARE(entries(w->sendingModel()), QStringList({"03001230003"}));
            QCOMPARE(readFile(data("Sent.txt")), QByteArray("03001230001\r\n03001230002\r\n"));
        } else {
            QCOMPARE(entries(w->sentModel()), QStringList({"03001230001"}));
            QCOMPARE(entries(w->sendingModel()), QStringList({"03001230002", "03001230003"}));
        }
    }

    void numbersAddedDuringRunWait()
    {
        ModemSim sim;
        if (!sim.start({"--delay-ms", "150"}))
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path);
        addNumbers({"03001230001", "03001230002", "03001230003"});
        // Fires while send() waits in the event loop. With 150 ms for each message and three
        // messages, 100 ms falls inside the run.
        QTimer::singleShot(100, this, [this] {
            w->Range1->setText(QStringLiteral("03001239998"));
            w->Range2->setText(QStringLiteral("03001239999"));
            QTest::mouseClick(w->cmdAddList, Qt::LeftButton);
        });
        send();
        QCOMPARE(w->sentModel()->count(), 3);
        // The run is fixed to the three numbers present when it began; the two added meanwhile
        // remain for the next one.
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001239998", "03001239999"}));
        // The next run sends them, its progress starting from 0 again.
        send();
        QCOMPARE(w->sentModel()->count(), 5);
        QCOMPARE(w->ProgressBar1->maximum(), 2);
        QCOMPARE(w->ProgressBar1->value(), 2);
        // The record is appended to from run to run: 3 + 2 = 5 lines.
        QCOMPARE(readFile(data("Sent.txt")).count('\n'), 5);
    }

    void speedNotANumber()
    {
        QVERIFY(open([] { return QStringList(); }, true));
        w->comboSpeed->setEditText(QStringLiteral("fast"));
        const int before = w->sendingModel()->count();
        boxes->shown.clear();
        send();
        // A speed that is no number is refused with a box that quotes it, before the list is
        // touched.
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY(boxes->shown[0].text.contains(QStringLiteral("fast")));
        QCOMPARE(w->sendingModel()->count(), before);
        QVERIFY(w->buttonSend->isEnabled());
    }

    void closingDuringRun()
    {
        ModemSim sim;
        if (!sim.start({"--delay-ms", "200"}))
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path);
        addNumbers({"03001230001", "03001230002", "03001230003", "03001230004"});
        // Closes the window at 100 ms, while the first message is still within its 200 ms delay.
        // send() still gets its signal, because the run finishes that number and then ends.
        QTimer::singleShot(100, this, [this] { w->close(); });
        send();
        // The number with the modem finished and was recorded; the rest are saved for the next start.
        const int sent = w->sentModel()->count();
        // At least the number in progress is finished, and at least one is left over. The exact
        // count depends on timing, so the later checks work from the value found here.
        QVERIFY(sent >= 1 && sent < 4);
        QVERIFY(!w->isVisible());
        const QByteArray sentFile = readFile(data("Sent.txt"));
        QCOMPARE(sentFile.count('\n'), sent);
        // Taken before the reset because the model goes with the window. Opening the same folder
        // again has to bring back exactly this list.
        QStringList left = entries(w->sendingModel());
        w.reset();
        QVERIFY(open());
        QCOMPARE(entries(w->sendingModel()), left);
    }

    // ------------------------------------------------------------ PIN

    void pinEmptyOkAndCancelKeepsText()
    {
        ModemSim sim;
        if (!sim.start({"--pin", "1234"}))
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path);
        // OK with an empty PIN: passed on, the component's outcome shown.
        QTimer::singleShot(0, this, [this] {
            // Runs inside the PIN dialog's own event loop. The timer has to be set before the
            // click, because the click does not return until the dialog is closed.
            auto *d = w->pinDialog();
            QVERIFY(d && d->isVisible());
            QCOMPARE(d->windowTitle(), QStringLiteral("Enter your PIN"));
            QCOMPARE(d->textPin->echoMode(), QLineEdit::Password);
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        });
        QTest::mouseClick(w->buttonPincode, Qt::LeftButton);
        QVERIFY2(w->textResult->text().startsWith(QStringLiteral("ERROR ")), qPrintable(w->textResult->text()));
        QVERIFY(w->buttonPincode->isEnabled());
        // No override cursor is left over once the PIN attempt has ended, even though it ended in
        // an error.
        QVERIFY(!QApplication::overrideCursor());

        // Cancel after typing: nothing submitted, the text kept.
        w->textResult->setText(QStringLiteral("unchanged"));
        QTimer::singleShot(0, this, [this] {
            auto *d = w->pinDialog();
            d->textPin->setText(QStringLiteral("9876"));
            QTest::mouseClick(d->cmdCancel, Qt::LeftButton);
        });
        QTest::mouseClick(w->buttonPincode, Qt::LeftButton);
        // The marker text set above has survived, so nothing was submitted to the modem; an
        // attempt would have replaced it with its outcome.
        QCOMPARE(w->textResult->text(), QStringLiteral("unchanged"));
        QCOMPARE(w->pinDialog()->textPin->text(), QStringLiteral("9876"));
        // EnterPin tells the window whether OK was pressed. It has to be false after Cancel,
        // although the typed PIN is still in the box.
        QVERIFY(!w->pinDialog()->EnterPin);

        // The close box counts as Cancel.
        QTimer::singleShot(0, this, [this] { w->pinDialog()->close(); });
        QTest::mouseClick(w->buttonPincode, Qt::LeftButton);
        QCOMPARE(w->textResult->text(), QStringLiteral("unchanged"));
    }

    void pinWrongThenRight()
    {
        ModemSim sim;
        if (!sim.start({"--pin", "1234"}))
            QSKIP("modem simulator not available");
        QVERIFY(open());
        chooseDevice(sim.path);
        w->comboSpeed->setCurrentIndex(3); // 9600
        // Both attempts go through the same window and the same modem, so this also shows that a
        // rejected PIN does not block the next try.
        for (const char *pin : {"1111", "1234"}) {
            QTimer::singleShot(0, this, [this, pin] {
                w->pinDialog()->textPin->setText(QString::fromLatin1(pin));
                QTest::mouseClick(w->pinDialog()->cmdOK, Qt::LeftButton);
            });
            QTest::mouseClick(w->buttonPincode, Qt::LeftButton);
            if (qstrcmp(pin, "1111") == 0)
                QVERIFY2(w->textResult->text().startsWith(QStringLiteral("ERROR ")), qPrintable(w->textResult->text()));
            else
                QCOMPARE(w->textResult->text(), QStringLiteral("SUCCESS"));
        }
    }

    // ------------------------------------------------------------ composer

    void composerCounterAndLimit()
    {
        QVERIFY(open());
        showActive();
        w->textMessage->setFocus();
        QTest::keyClicks(w->textMessage, QStringLiteral("Hello"));
        QCOMPARE(w->MsgSize->text(), QStringLiteral("Total Characters in this Message:  5 / 160"));
        QCOMPARE(w->MsgEncoding->text(), QStringLiteral("GSM 7-bit, 1 SMS"));
        w->textMessage->setMessage(QString());
        QCOMPARE(w->MsgSize->text(), QStringLiteral("Total Characters in this Message:  0 / 160"));

        w->textMessage->setMessage(QString(200, QLatin1Char('x')));
        // Text set from code is cut at 160 characters as well, not just what is typed.
        QCOMPARE(w->textMessage->messageLength(), 160);
        QCOMPARE(w->MsgSize->text(), QStringLiteral("Total Characters in this Message:  160 / 160"));
        QTest::keyClick(w->textMessage, Qt::Key_Y);
        QCOMPARE(w->textMessage->messageLength(), 160);
        QVERIFY(!w->textMessage->message().contains(QLatin1Char('y')));

        // A paste inserts only what fits; a line break counts two.
        w->textMessage->setMessage(QString(157, QLatin1Char('x')));
        // The cursor is put at the end so that the paste adds to the 157 characters instead of
        // going in before them.
        QTextCursor c = w->textMessage->textCursor();
        c.movePosition(QTextCursor::End);
        w->textMessage->setTextCursor(c);
        QApplication::clipboard()->setText(QStringLiteral("a\nbcdef"));
        w->textMessage->paste();
        // Three places are free. The "a" takes one and the line break, stored as CR LF, takes two,
        // so 157 + 1 + 2 = 160 and "bcdef" is dropped.
        QCOMPARE(w->textMessage->message(), QString(157, QLatin1Char('x')) + QStringLiteral("a\r\n"));
        QCOMPARE(w->textMessage->messageLength(), 160);

        // Unicode text does not fit one SMS at 160 characters.
        w->textMessage->setMessage(QString(160, QChar(0x0628)));
        // At 67 characters a part, 160 Unicode characters need three parts: 2 x 67 = 134 is too
        // few and 3 x 67 = 201 is enough. The hint stays until multipart is allowed.
        QCOMPARE(w->MsgEncoding->text(), QStringLiteral("Unicode, 3 SMS parts: allow multipart messages"));
        w->sendConfig()->checkMultipart->setChecked(true);
        // Ticking the box updates the label at once, with no change to the text.
        QCOMPARE(w->MsgEncoding->text(), QStringLiteral("Unicode, 3 SMS parts"));
    }

    void enterInMessageBreaksLineAndMovesOn()
    {
        QVERIFY(open());
        showActive();
        w->textMessage->setFocus();
        QTRY_VERIFY(w->textMessage->hasFocus());
        QTest::keyClicks(w->textMessage, QStringLiteral("ab"));
        QTest::keyClick(w->textMessage, Qt::Key_Return);
        QCOMPARE(w->textMessage->message(), QStringLiteral("ab\r\n"));
        QCOMPARE(w->textMessage->messageLength(), 4);
        QTRY_VERIFY(w->buttonSendOptions->hasFocus());
    }

    void loadMessage()
    {
        QVERIFY(open());
        writeFile(data("three.txt"), "A\r\nB\r\nC\r\n");
        w->textMessage->setMessage(QStringLiteral("old text"));
        // A single path is queued, so the first click loads the file and the second is answered
        // with a cancel.
        files->paths = {data("three.txt")};
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QCOMPARE(w->textMessage->message(), QStringLiteral("A\r\nB\r\nC\r\n"));
        // Three lines of one character and a CR LF each: 3 x 3 = 9.
        QCOMPARE(w->MsgSize->text(), QStringLiteral("Total Characters in this Message:  9 / 160"));
        QCOMPARE(files->filters.last(), QStringLiteral("Text Files (*.txt)|*.txt"));
        // Cancelled: the message stays.
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QCOMPARE(w->textMessage->message(), QStringLiteral("A\r\nB\r\nC\r\n"));
        // Too long: cut to 160.
        writeFile(data("long.txt"), QByteArray(200, 'z'));
        files->paths = {data("long.txt")};
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QCOMPARE(w->textMessage->messageLength(), 160);
        QVERIFY(!QFile::exists(dir->filePath("long.txt.created")));
    }

    void loadedMessageKeepsItsLineEnds_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        // A lone LF stays inside its line and counts one; the loader ends each line with CR LF.
        QTest::newRow("LF lines") << QByteArray("Line one\nLine two\nLine 3\n")
                                  << QStringLiteral("Line one\nLine two\nLine 3\n\r\n");
        QTest::newRow("CR LF lines") << QByteArray("A\r\nB\r\nC\r\n") << QStringLiteral("A\r\nB\r\nC\r\n");
        // Only CR LF divides lines here: "A\nB" is one line and "C" the next, and both get CR LF
        // at the end.
        QTest::newRow("mixed") << QByteArray("A\nB\r\nC") << QStringLiteral("A\nB\r\nC\r\n");
    }

    void loadedMessageKeepsItsLineEnds()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        QVERIFY(open());
        writeFile(data("m.txt"), file);
        files->paths = {data("m.txt")};
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QCOMPARE(w->textMessage->message(), message);
        // The length is the number of characters in the stored text. The row "LF lines" has 8 + 1
        // + 8 + 1 + 6 + 1 characters and the added CR LF, 27 in all.
        QCOMPARE(w->textMessage->messageLength(), int(message.size()));
        QCOMPARE(w->MsgSize->text(), QStringLiteral("Total Characters in this Message:  %1 / 160").arg(message.size()));
        // Edits keep them too: a typed line break is CR LF, the loaded ones stay.
        QTextCursor c = w->textMessage->textCursor();
        c.movePosition(QTextCursor::Start);
        w->textMessage->setTextCursor(c);
        showActive();
        w->textMessage->setFocus();
        QTest::keyClick(w->textMessage, Qt::Key_X);
        // An edit at the start must not rewrite the line ends behind it; a text box that turned
        // them all into one kind would fail here.
        QCOMPARE(w->textMessage->message(), QLatin1Char('x') + message);
    }

    void lineEndsCountAtTheLimit()
    {
        QVERIFY(open());
        // 159 characters and a lone LF make 160: the rest is cut.
        w->textMessage->setMessage(QString(159, QLatin1Char('a')) + QStringLiteral("\nbc"));
        QCOMPARE(w->textMessage->message(), QString(159, QLatin1Char('a')) + QLatin1Char('\n'));
        // A CR LF no longer fits in the last place.
        w->textMessage->setMessage(QString(159, QLatin1Char('a')) + QStringLiteral("\r\nb"));
        // 159 + 2 would be 161. The CR LF is left out whole, not split, and the "b" after it is
        // not moved up into the free place.
        QCOMPARE(w->textMessage->message(), QString(159, QLatin1Char('a')));
    }

    // ------------------------------------------------------------ list buttons

    void listButtons()
    {
        QVERIFY(open());
        addNumbers({"1", "2", "3"});
        boxes->shown.clear();
        // Nothing is selected yet, so Remove explains itself and leaves the list as it was.
        QTest::mouseClick(w->Command7, Qt::LeftButton);
        QCOMPARE(boxes->texts(), QStringList({"Please select Number to Remove"}));
        QCOMPARE(w->sendingModel()->count(), 3);

        w->listNotSent->setCurrentIndex(w->sendingModel()->index(2));
        QTest::mouseClick(w->Command7, Qt::LeftButton);
        QCOMPARE(entries(w->sendingModel()), QStringList({"1", "2"}));

        writeFile(data("two.txt"), "03001110001\r\n03001110002\r\n");
        files->paths = {data("two.txt")};
        QTest::mouseClick(w->Command5, Qt::LeftButton);
        // Loading adds to the end of the list; it does not replace what is there.
        QCOMPARE(entries(w->sendingModel()), QStringList({"1", "2", "03001110001", "03001110002"}));
        QTest::mouseClick(w->Command5, Qt::LeftButton); // cancelled
        QCOMPARE(w->sendingModel()->count(), 4);

        files->paths = {data("saved.txt")};
        QTest::mouseClick(w->Command6, Qt::LeftButton);
        QCOMPARE(files->suffixes.last(), QStringLiteral("txt"));
        QCOMPARE(readFile(data("saved.txt")), QByteArray("1\r\n2\r\n03001110001\r\n03001110002\r\n"));

        // Placed in the sent list so that the clear button can be shown to empty the sending list
        // alone. Pressing it again on an empty list shows no message.
        w->sentModel()->append(QStringLiteral("kept"));
        QTest::mouseClick(w->Command4, Qt::LeftButton);
        QCOMPARE(w->sendingModel()->count(), 0);
        QCOMPARE(w->sentModel()->count(), 1);
        boxes->shown.clear();
        QTest::mouseClick(w->Command4, Qt::LeftButton);
        QVERIFY(boxes->shown.empty());
    }

    void saveFailureNamesFile()
    {
        QVERIFY(open());
        addNumbers({"1"});
        boxes->shown.clear();
        // The folder does not exist, so the save cannot create its file.
        const QString bad = data("no/such/folder/list.txt");
        files->paths = {bad};
        QTest::mouseClick(w->Command6, Qt::LeftButton);
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY2(boxes->shown[0].text.contains(QStringLiteral("list.txt")), qPrintable(boxes->shown[0].text));
    }

    void unreadableChosenFilesAreNamed()
    {
        QVERIFY(open());
        addNumbers({"1"});
        w->textMessage->setMessage(QStringLiteral("kept"));
        boxes->shown.clear();
        const QString missing = data("gone.txt");
        // Queued twice because two buttons are tried, and each dialog takes one path: first the
        // list loader, then the message loader.
        files->paths = {missing, missing};
        QTest::mouseClick(w->Command5, Qt::LeftButton);
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QCOMPARE(boxes->shown.size(), size_t(2));
        for (const Shown &s : boxes->shown)
            QVERIFY2(s.text.contains(QStringLiteral("gone.txt")), qPrintable(s.text));
        QCOMPARE(entries(w->sendingModel()), QStringList({"1"}));
        QCOMPARE(w->textMessage->message(), QStringLiteral("kept"));
        // A failed load leaves no file behind; opening for reading must not create one.
        QVERIFY(!QFile::exists(missing));
    }

    void specialAndOversizedChosenFilesAreRefused()
    {
        QVERIFY(open());
        addNumbers({"1"});
        w->textMessage->setMessage(QStringLiteral("kept"));
        // One byte more than 256 KiB, 262145 in all, so the limit itself is what is tested.
        writeFile(data("big.txt"), QByteArray(256 * 1024 + 1, 'a'));
        boxes->shown.clear();
        files->paths = {data("big.txt")};
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY2(boxes->shown[0].text.contains(QStringLiteral("256 KiB")), qPrintable(boxes->shown[0].text));
#ifdef Q_OS_UNIX
        // A pipe would block the open for ever, a device would fill the memory.
        const QString fifo = data("fifo.txt");
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {fifo}), 0);
        // A pipe and a device are both refused by the kind of file, before any reading. Each path
        // is tried with both loaders, hence two boxes a round.
        for (const QString &path : {fifo, QStringLiteral("/dev/zero")}) {
            boxes->shown.clear();
            files->paths = {path, path};
            QTest::mouseClick(w->Command5, Qt::LeftButton);
            QTest::mouseClick(w->Command8, Qt::LeftButton);
            QCOMPARE(boxes->shown.size(), size_t(2));
            for (const Shown &shown : boxes->shown)
                QVERIFY2(shown.text.contains(QStringLiteral("not a regular file")), qPrintable(shown.text));
        }
#endif
        QCOMPARE(entries(w->sendingModel()), QStringList({"1"}));
        QCOMPARE(w->textMessage->message(), QStringLiteral("kept"));
    }

    void listWithLfLineEndsLoadsOneEntryALine()
    {
        QVERIFY(open());
        // The literal is split after \xBF because a hex escape takes in all hex digits that
        // follow, and the 0 of the number would become part of it. The three bytes are a UTF-8
        // byte order mark, which must not end up in the entry.
        writeFile(data("lf.txt"), "03001110001\n03001110002\n\xEF\xBB\xBF" "03001110003\n");
        files->paths = {data("lf.txt")};
        QTest::mouseClick(w->Command5, Qt::LeftButton);
        // Lists treat a lone LF as a line end, unlike the message loader, which keeps it inside
        // the line.
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001110001", "03001110002", "03001110003"}));
    }

    void exitSavesSendingList()
    {
        QVERIFY(open());
        addNumbers({"03001230001", "03001230002"});
        // Exit both closes the window and saves the list. The file is read after the reset, and a
        // second open() shows that it loads back as the same entries.
        QTest::mouseClick(w->cmdExit, Qt::LeftButton);
        QVERIFY(!w->isVisible());
        w.reset();
        QCOMPARE(readFile(data("SendingList.txt")), QByteArray("03001230001\r\n03001230002\r\n"));
        QVERIFY(open());
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001230001", "03001230002"}));
    }

    // ------------------------------------------------------------ tray

    void trayStates()
    {
        QVERIFY(open());
        showActive();
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QVERIFY(!w->isVisible());
        QVERIFY(tray->isShown());
        QCOMPARE(tray->tip, QStringLiteral("Brenvik SMS Center"));
        // Bringing the window back also has to remove the icon, so that window and icon are not
        // shown together.
        tray->click();
        QVERIFY(w->isVisible());
        QVERIFY(!tray->isShown());
        // Closing removes the icon.
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QVERIFY(tray->isShown());
        w->close();
        QVERIFY(!tray->isShown());
    }

    void realTrayIconBringsWindowBack_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("when");
        QTest::newRow("right, idle") << "right" << "idle";
        QTest::newRow("right, during a send") << "right" << "sending";
        QTest::newRow("left, during a send") << "left" << "sending";
    }

    void realTrayIconBringsWindowBack()
    {
        // The toolkit's own tray icon, on a display with a tray: the click arrives inside the
        // icon's own event handling, which must survive the icon being taken away.
#ifndef BRENVIK_TRAY_PROBE
        QSKIP("the tray probe was not built");
#else
        QFETCH(QString, button);
        QFETCH(QString, when);
        // Started for the first row that needs it and then reused. The result is stored too, so a
        // failed start is not repeated for the other rows.
        if (!trayDisplay) {
            trayDisplay = std::make_unique<TrayDisplay>();
            trayDisplayProblem = trayDisplay->start();
        }
        if (!trayDisplayProblem.isEmpty())
            QSKIP(qPrintable(trayDisplayProblem));
        // The probe opens this folder as its data folder, so the plan files are there for it too.
        seedPlan();
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), trayDisplay->display);
        // The test program itself may run on another Qt platform. The probe has to use X, or it
        // would not reach the display that has the tray.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The tray on this display is the X one; a desktop bus elsewhere would take the icon away.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        probe.setProcessEnvironment(env);
        // Puts standard error into the same stream, so the single readAll() below picks up the
        // reason the probe prints when it fails.
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(BRENVIK_TRAY_PROBE), {dir->path(), button, when});
        QVERIFY(probe.waitForStarted(10000));
        // Longer than the waits inside the probe, such as 20 seconds for the tray and 60 for the
        // send run, so that it can report its own failure first.
        QVERIFY(probe.waitForFinished(120000));
        const QByteArray said = probe.readAll();
        // Code 2 means that the display had no tray, which says nothing about the window, so the
        // row is skipped. The exit status is checked first because an exit code means nothing
        // after a crash.
        if (probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 2)
            QSKIP(qPrintable(QStringLiteral("trayer gave no tray: ") + QString::fromLocal8Bit(said)));
        QVERIFY2(probe.exitStatus() == QProcess::NormalExit, "the program crashed on the tray click");
        QVERIFY2(probe.exitCode() == 0, said.constData());
#endif
    }

    void noTrayMinimizes()
    {
        QVERIFY(open());
        // The tray object exists only after open(), so the flag cannot be cleared earlier.
        // Minimize has to fall back to an ordinary minimized window and show no icon.
        tray->available = false;
        showActive();
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QVERIFY(!tray->isShown());
        QVERIFY(w->isMinimized() || w->windowState() & Qt::WindowMinimized);
    }

    void viewSaysSoWhenNothingCanShowTheLog()
    {
        QVERIFY(open());
        const QString log = data("GsmLog.txt");
        writeFile(log, "AT\r\nOK\r\n");
        w->textLogfile->setText(log);
        boxes->shown.clear();

        // A desktop with a viewer for it: the log opens, nothing else is shown.
        FileViewer viewer;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &viewer, "open");
        QTest::mouseClick(w->buttonView, Qt::LeftButton);
        // Removed before the second click, which needs a desktop without a viewer, and before
        // viewer goes out of scope.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(viewer.opened, QList<QUrl>({QUrl::fromLocalFile(log)}));
        QVERIFY(boxes->shown.empty());

        // None (this test's platform has no desktop services): the operator is told where the log is.
        QTest::mouseClick(w->buttonView, Qt::LeftButton);
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY2(boxes->shown[0].text.contains(QDir::toNativeSeparators(log)), qPrintable(boxes->shown[0].text));
        QCOMPARE(boxes->shown[0].title, QStringLiteral("BrenvikSMS"));

        // No log yet: nothing to show and nothing said.
        boxes->shown.clear();
        w->textLogfile->setText(data("none.txt"));
        QTest::mouseClick(w->buttonView, Qt::LeftButton);
        QVERIFY(boxes->shown.empty());
    }

    // ------------------------------------------------------------ demo

    void demoModeWorksOnCopies()
    {
        seedPlan();
        writeFile(data("SendingList.txt"), "03001230001\r\n");
        const QByteArray before = readFile(data("SendingList.txt"));
        QVERIFY(open([] { return QStringList({"A"}); }, true));
        QCOMPARE(w->windowTitle(), QStringLiteral("Brenvik SMS Center v.3.5 (demo modem)"));
        QCOMPARE(w->comboDevice->currentText(), QStringLiteral("demo"));
        // The demo works in a folder of its own and not in the one passed in the options. The
        // unchanged SendingList.txt and the absent Sent.txt below confirm that.
        QVERIFY(w->dataDir() != dir->path());
        QCOMPARE(w->mobCode->count(), 3); // the shipped plan files beside the program
        const int n = w->sendingModel()->count();
        QVERIFY(n > 0);
        QVERIFY(!w->textMessage->message().isEmpty());
        send();
        QCOMPARE(w->sentModel()->count(), n);
        QVERIFY(w->textResult->text().startsWith(QStringLiteral("SUCCESS, MessageReference = ")));
        QVERIFY(w->sentRecordPath().startsWith(w->dataDir()));
        QVERIFY(!QFile::exists(data("Sent.txt")));
        w.reset();
        // Compared after the window is gone, so a list saved on the way out is covered as well.
        QCOMPARE(readFile(data("SendingList.txt")), before);
    }

    void logThatCannotBeOpenedIsSaidOnce()
    {
        QVERIFY(open([] { return QStringList({"A"}); }, true));
        // A folder where the log should be: nothing can be appended to it.
        w->textLogfile->setText(dir->path());
        boxes->shown.clear();
        send();
        // The second run meets the same unusable log. One message for the two runs is expected,
        // and both runs still send.
        send();
        QVERIFY(w->sentModel()->count() > 0);
        int said = 0;
        for (const auto &b : boxes->shown) {
            if (b.text.startsWith(QStringLiteral("The modem log is off: ") + QDir::toNativeSeparators(dir->path())))
                ++said;
        }
        QCOMPARE(said, 1);
    }

    void sentRecordFailureStopsRun()
    {
        QVERIFY(open([] { return QStringList(); }, true));
        // The demo keeps its record in its own folder; point it somewhere unwritable instead.
        w.reset();
        WindowOptions o;
        o.dataDir = dir->path();
        // The parent folder does not exist, so the record cannot be opened for appending when the
        // first number has been sent.
        o.sentRecordPath = data("missing-folder/Sent.txt");
        o.messageBoxes = boxes;
        o.fileDialogs = files;
        o.deviceLister = [] { return QStringList({"demo"}); };
        o.trayFactory = [this] {
            auto t = std::make_unique<TestTray>();
            tray = t.get();
            return std::unique_ptr<TrayPort>(std::move(t));
        };
        QString error;
        w = frmMain::create(o, &error);
        QVERIFY(w);
        w->comboDevice->setEditText(QStringLiteral("COM1"));
        ModemSim sim;
        if (!sim.start({}))
            QSKIP("modem simulator not available");
        chooseDevice(sim.path);
        addNumbers({"03001230001", "03001230002"});
        boxes->shown.clear();
        send();
        QCOMPARE(boxes->shown.size(), size_t(1));
        QVERIFY2(boxes->shown[0].text.contains(QStringLiteral("Sent.txt")), qPrintable(boxes->shown[0].text));
        // The first message had gone out before its record failed, so it counts as sent and is not
        // offered again. The run then stops, and the second number is not tried.
        QCOMPARE(entries(w->sentModel()), QStringList({"03001230001"}));
        QCOMPARE(entries(w->sendingModel()), QStringList({"03001230002"}));
    }

    void layoutAtDefaultFont()
    {
        QVERIFY(open());
        showActive();
        // Inside its group's frame, title and border included.
        QVERIFY2(w->Frame2->contentsRect().contains(w->Command1->geometry()),
                 qPrintable(QStringLiteral("Minimize at %1,%2 %3x%4 in %5,%6 %7x%8")
                                .arg(w->Command1->x()).arg(w->Command1->y()).arg(w->Command1->width())
                                .arg(w->Command1->height()).arg(w->Frame2->contentsRect().x())
                                .arg(w->Frame2->contentsRect().y()).arg(w->Frame2->contentsRect().width())
                                .arg(w->Frame2->contentsRect().height())));
        // A caption whole, with a gap before the control it names.
        QLabel *speed = w->Label12;
        // Works from the width of the caption text itself, since a label narrower than its text
        // would cut it without any change in geometry. At least 4 pixels have to stay free before
        // the speed box.
        const int captionEnd = speed->x() + speed->fontMetrics().horizontalAdvance(QStringLiteral("Device Speed:"));
        QVERIFY2(captionEnd + 4 <= w->comboSpeed->x(),
                 qPrintable(QStringLiteral("caption ends at %1, box at %2").arg(captionEnd).arg(w->comboSpeed->x())));
        QVERIFY(speed->geometry().right() < w->comboSpeed->x());
        QVERIFY(speed->x() > w->comboDevice->geometry().right());

        // A long drop-down opens as a short list, not over the whole screen.
        QStringList series;
        // Makes three-digit series from "000" to "999", enough to fill a screen if the popup were
        // not limited.
        for (int i = 0; i < 1000; ++i)
            series << QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        w->numSeries->addItems(series);
        w->numSeries->showPopup();
        QWidget *popup = w->numSeries->view()->window();
        QVERIFY(popup->isVisible());
        // Rows visible at once: the height of the list area divided by the height of one row. It
        // must not exceed maxVisibleItems().
        const int rows = w->numSeries->view()->viewport()->height() / w->numSeries->view()->sizeHintForRow(0);
        QVERIFY2(rows <= w->numSeries->maxVisibleItems(), qPrintable(QString::number(rows)));
        w->numSeries->hidePopup();

        // The options: one font for the three boxes, each whole and as high as it needs.
        SendConfig *options = w->sendConfig();
        options->show();
        QVERIFY(QTest::qWaitForWindowExposed(options));
        // The first box sets the standard: the other two must have the same font, and its size
        // must match the dialog's own.
        const QFont font = options->checkMultipart->font();
        for (QCheckBox *box : {options->checkMultipart, options->checkFlash, options->checkReport}) {
            QCOMPARE(box->font(), font);
            QVERIFY2(box->height() >= box->sizeHint().height(), qPrintable(box->objectName()));
            QVERIFY2(box->width() >= box->sizeHint().width(), qPrintable(box->objectName()));
            QVERIFY(options->Frame1->contentsRect().contains(box->geometry()));
        }
        QCOMPARE(font.pointSizeF(), options->font().pointSizeF());
    }

    void dialogsAsLaidOut()
    {
        // The dialogs are built on the stack without a main window, so this checks their initial
        // state before any window code has touched them.
        SendConfig s;
        QCOMPARE(s.windowTitle(), QStringLiteral("Options"));
        QCOMPARE(s.checkMultipart->text(), QStringLiteral("Allow &multipart messages"));
        QCOMPARE(s.checkFlash->text(), QStringLiteral("&Immediate Display"));
        QCOMPARE(s.checkReport->text(), QStringLiteral("Request &delivery report"));
        QVERIFY(!s.isModal());
        RecvConfig r;
        QCOMPARE(r.comboStore->count(), 3);
        QCOMPARE(r.comboStore->currentText(), QStringLiteral("SM - SIM Memory"));
        DialogPincode d;
        QCOMPARE(d.Label2->text(), QStringLiteral("Be carefull: SIM can be blocked after a number\nof false codes in a row."));
        // Enter in the dialog counts as OK, while EnterPin starts out false, so a dialog that is
        // merely closed submits nothing.
        QVERIFY(d.cmdOK->isDefault());
        QVERIFY(!d.EnterPin);
    }
};

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
