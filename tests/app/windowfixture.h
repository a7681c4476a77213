// What the window tests share: stand-ins for the message boxes, file dialogs and tray, the modem
// simulator and a display with a tray, and a fixture that opens the window in a fresh data folder.
#pragma once

#include "app/dialogs.h"
#include "app/elidinglabel.h"
#include "app/frmmain.h"
#include "app/messageedit.h"
#include "app/seams.h"

#include "app/window.h"
#include "messaging/device/smsdevice.h"
#include "recipients/numberlist.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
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
#include <memory>
#include <vector>

using namespace gui;

// One message box that would have appeared, kept in call order so a test can check its wording and
// title. Only askYesNo() sets question to true; inform() and notify() both leave it false, so a
// record doesn't tell those two apart.
struct Shown
{
    QString text;
    QString title;
    bool question;
};

// Answers the window's boxes without blocking. A test queues its replies in answers before the
// action that asks, then reads shown or texts() afterwards.
class RecordingBoxes : public MessageBoxes
{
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
        // Recorded before the queue is looked at, so a question that had no answer ready can still
        // be found in shown.
        shown.push_back({text, title, true});
        // An exhausted queue means No. With answers holding a single true, the first question gets
        // true and a second one gets false.
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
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

// Hands out prepared paths in place of a file dialog. Opening and saving draw from the same queue,
// so paths must be filled in the order in which the dialogs will come up.
class ScriptedFiles : public FileDialogs
{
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
    // A null string once the paths run out, which is also what Qt's own file dialogs return when
    // the user cancels.
    QString next() { return paths.isEmpty() ? QString() : paths.takeFirst(); }
    QStringList paths;
    // What each dialog was asked for, in call order. Only saveFile() adds a suffix, so the two
    // lists can differ in length and their indexes need not match.
    QStringList filters, suffixes;
};

// A tray without a desktop: it keeps the icon's state in plain fields, and click() plays the
// user's click by emitting the restore signal.
class TestTray : public TrayPort
{
public:
    bool isAvailable() const override { return available; }
    void showIcon(const QIcon &, const QString &t) override
    {
        shown = true;
        tip = t;
    }
    // The tip is left as it was, so a test can still read the last one after the icon has gone.
    void removeIcon() override { shown = false; }
    bool isShown() const override { return shown; }
    void click() { emit restoreRequested(); }
    bool available = true;
    bool shown = false;
    QString tip;
};

using testsupport::ModemSimProcess;
using testsupport::readExisting;
using testsupport::readRecords;
using testsupport::writeFile;

inline QStringList entries(NumberListModel *m)
{
    QStringList out;
    for (int i = 0; i < m->count(); ++i)
        out << m->at(i);
    return out;
}

// An X display of its own with a system tray on it: Xvfb on a display number it picks as free,
// and trayer. Only these two processes are ever stopped.
class TrayDisplay
{
public:
    // Empty when running; otherwise why no display with a tray could be started.
    QString start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (xvfb.isEmpty() || trayer.isEmpty())
            return QStringLiteral(
                "Xvfb and trayer are needed for the real tray icon (deps.sh installs them)");
        // -displayfd: the server takes the first free display and writes its number to us.
        m_server.setProgram(xvfb);
        // The 1 after -displayfd is the server's standard output, which QProcess pipes back to
        // this program.
        m_server.setArguments({"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        m_server.start();
        if (!m_server.waitForStarted(10000))
            return QStringLiteral("Xvfb did not start: ") + m_server.errorString();
        // Up to three waits of ten seconds for one whole line, because a read may bring only part
        // of the number. The state check ends the wait early if the server exits.
        for (int i = 0; i < 3 && !m_server.canReadLine() && m_server.state() == QProcess::Running; ++i)
            m_server.waitForReadyRead(10000);
        bool ok = false;
        // An empty or non-numeric line leaves ok false, so a silent server becomes an error text
        // here and not display 0.
        const int number = QString::fromLatin1(m_server.readLine()).trimmed().toInt(&ok);
        if (!ok)
            return QStringLiteral("Xvfb gave no display: ")
                   + QString::fromLocal8Bit(m_server.readAllStandardError());
        display = QStringLiteral(":%1").arg(number);

        // Only trayer gets the new DISPLAY. The test program's own environment is unchanged, so
        // whoever wants this display must take it from the display member.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        m_tray.setProcessEnvironment(env);
        m_tray.setProgram(trayer);
        m_tray.start();
        if (!m_tray.waitForStarted(10000))
            return QStringLiteral("trayer did not start: ") + m_tray.errorString();
        return QString();
    }
    ~TrayDisplay()
    {
        // The tray goes first because it is a client of the server. A process that never started
        // is skipped, so this also works after start() failed halfway.
        for (QProcess *p : {&m_tray, &m_server}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            // Five seconds to end politely, then a forced kill and a second wait, so that the
            // QProcess members are not destroyed while their processes run.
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

// Opens the window on a fresh folder with recording stand-ins; each theme's test class derives from it.
class WindowFixture : public QObject
{
    Q_OBJECT

protected:
    QTemporaryDir *dir = nullptr;
    std::shared_ptr<RecordingBoxes> boxes;
    std::shared_ptr<ScriptedFiles> files;
    // Borrowed: options() sets it when the window asks for its tray, and the object is owned
    // through the pointer handed over there. It is null until then.
    TestTray *tray = nullptr;
    std::unique_ptr<frmMain> w;
    // Copied into the options when they are built, so a test must change it before open(). init()
    // puts it back to 0 for each test.
    int deviceWaitMs = 0;
    // One display with a tray for all the tray rows; stopped when the tests end.
    std::unique_ptr<TrayDisplay> trayDisplay;
    QString trayDisplayProblem;

    QString data(const QString &name) const { return dir->filePath(name); }

    // The window keeps its controls to itself; a test reaches them by their object names.
    template<typename T>
    T *control(const char *name) const
    {
        // findChild() searches the whole tree for both name and type, so a right name with the
        // wrong type fails too. Before open() there is no window and the lookup fails as well.
        T *found = w ? w->findChild<T *>(QLatin1String(name)) : nullptr;
        // qFatal() ends the whole test program, which is why callers use the result without a null
        // check.
        if (!found)
            qFatal("the window has no control %s of that kind", name);
        return found;
    }
    QPushButton *button(const char *name) const { return control<QPushButton>(name); }
    QComboBox *combo(const char *name) const { return control<QComboBox>(name); }
    QLineEdit *edit(const char *name) const { return control<QLineEdit>(name); }
    QLabel *label(const char *name) const { return control<QLabel>(name); }
    MessageEdit *messageEdit() const { return control<MessageEdit>("textMessage"); }

    void seedPlan()
    {
        writeFile(data("mobilecode.txt"), "0300\r\n0345\r\n0399\r\n");
        writeFile(data("series.txt"), "123\r\n456\r\n");
        writeFile(data("settings.txt"), "x\r\n");
    }

    // The window's options with this fixture's folder, stand-ins and tray.
    WindowOptions options()
    {
        WindowOptions o;
        o.dataDir = dir->path();
        o.sentRecordPath = data("Sent.txt");
        o.deviceWaitMs = deviceWaitMs;
        o.messageBoxes = boxes;
        o.fileDialogs = files;
        // The lambda keeps this fixture's address, so the fixture must outlive any use of the
        // factory. Each call replaces tray with the newest one made.
        o.trayFactory = [this] {
            auto t = std::make_unique<TestTray>();
            tray = t.get();
            return std::unique_ptr<TrayPort>(std::move(t));
        };
        return o;
    }

    frmMain *open(
        std::function<QStringList()> lister = [] { return QStringList(); }, bool demo = false)
    {
        WindowOptions o = options();
        o.demo = demo;
        o.deviceLister = std::move(lister);
        QString error;
        // The new window is created before the assignment destroys the previous one, so on a
        // second open() both exist for a moment on the same folder. On failure w becomes null and
        // null is returned.
        w = frmMain::create(o, &error);
        if (!w)
            qWarning() << error;
        return w.get();
    }

    void showActive()
    {
        w->show();
        QApplication::setActiveWindow(w.get());
        // A failed QVERIFY returns from this helper only; the calling test carries on with the
        // failure recorded.
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    void chooseDevice(const QString &device) { combo("comboDevice")->setEditText(device); }

    void addNumbers(const QStringList &numbers)
    {
        // Goes straight to the model, past whatever input controls the window offers for adding
        // numbers.
        for (const QString &n : numbers)
            w->sendingModel()->append(n);
    }

    void send()
    {
        // The spy has to exist before the click, or a send that finishes during the click would go
        // unnoticed.
        QSignalSpy done(w.get(), &frmMain::sendFinished);
        QTest::mouseClick(button("buttonSend"), Qt::LeftButton);
        // wait() looks for a further signal, so calling it after the signal had already come would
        // run out the full minute and fail.
        if (done.isEmpty())
            QVERIFY(done.wait(60000));
        QVERIFY(button("buttonSend")->isEnabled());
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
        // The window goes before its folder, so nothing of it is left using files that deleting
        // dir removes.
        w.reset();
        delete dir;
    }
    void cleanupTestCase() { trayDisplay.reset(); }
};

// The test classes of all themes run in one program; each registers itself with this.
using WindowSuiteFactory = std::unique_ptr<QObject> (*)();
// Called by the macro below during static initialisation, so it must work before main() starts.
// The returned int only gives the macro something to initialise.
int registerWindowSuite(WindowSuiteFactory factory);

// Use it once per class in a source file, at namespace scope. The lambda captures nothing and so
// converts to the plain function pointer; the object itself is built only when the factory is
// called.
#define WINDOW_TEST_SUITE(Class)                                                                             \
    static const int registered##Class = registerWindowSuite(                                                \
        []() -> std::unique_ptr<QObject> { return std::make_unique<Class>(); })
