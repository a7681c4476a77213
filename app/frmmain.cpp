#include "frmmain.h"

#include "dialogs.h"
#include "elidinglabel.h"
#include "messageedit.h"
#include "seams.h"
#include "twips.h"

#include "numberlist.h"
#include "numberplan.h"
#include "ranges.h"
#include "sendledger.h"
#include "workingfiles.h"

#include "pdu/smspdu.h"
#include "resultline.h"
#include "sendloop.h"
#include "smsdevice.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QValidator>

// The demo samples live in the library; a static library must register them itself.
static void initDemoResources() { Q_INIT_RESOURCE(demo); }

namespace gui {

const char *const frmMain::kCaption = "Brenvik SMS Center v.3.5";
const char *const frmMain::kTrayTip = "Brenvik SMS Center";

namespace {

const char kTextFilter[] = "Text Files (*.txt)|*.txt";
const char kWebAddress[] = "https://www.brenvik.example/";

QLabel *label(QWidget *parent, const char *name, const QString &text, int l, int t, int w, int h)
{
    auto *lbl = named(new QLabel(text, parent), name);
    place(lbl, l, t, w, h);
    lbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return lbl;
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, int l, int t, int w, int h)
{
    auto *b = named(new QPushButton(text, parent), name);
    place(b, l, t, w, h);
    b->setAutoDefault(false);
    return b;
}

// Styles that open a list without a text field as a menu over its current entry show every
// entry and ignore the visible-items limit: a thousand series would cover the screen.
class ScrollingPopupStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_ComboBox_Popup)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QComboBox *combo(QWidget *parent, const char *name, bool editable, int l, int t, int w, int h)
{
    auto *c = named(new QComboBox(parent), name);
    c->setEditable(editable);
    if (editable)
        c->setInsertPolicy(QComboBox::NoInsert);
    auto *style = new ScrollingPopupStyle;
    style->setParent(c);
    c->setStyle(style);
    c->setMaxVisibleItems(16);
    place(c, l, t, w, h);
    return c;
}

QListView *listView(QWidget *parent, const char *name, int l, int t, int w, int h)
{
    auto *v = named(new QListView(parent), name);
    // A million entries stay cheap only when the view does not measure each row.
    v->setUniformItemSizes(true);
    // Lay out a long list a slice at a time between events instead of all at once.
    v->setLayoutMode(QListView::Batched);
    v->setBatchSize(20000);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    place(v, l, t, w, h);
    return v;
}

// Typing and pasting stop at the limit, as a maximum length would: a paste keeps as much of its
// head as fits. The send run may show a longer entry there (showInBox), which a maximum length
// would cut; such text can still be shortened by hand, but not lengthened.
class LengthLimit : public QValidator {
public:
    LengthLimit(QLineEdit *edit, int limit) : QValidator(edit), m_limit(limit)
    {
        // The box already holds the edited text while it asks; remember the text before.
        connect(edit, &QLineEdit::textChanged, this, [this](const QString &t) { m_before = t; });
    }
    State validate(QString &input, int &pos) const override
    {
        const qsizetype allowed = qMax<qsizetype>(m_limit, m_before.size());
        const qsizetype over = input.size() - allowed;
        if (m_lifted || over <= 0)
            return Acceptable;
        // What was typed or pasted ends at the cursor: drop its tail.
        const qsizetype cut = qMin<qsizetype>(over, pos);
        input.remove(pos - cut, cut);
        pos -= int(cut);
        // Nothing of the insertion left: refuse the key rather than set the same text again.
        return input.size() > allowed || input == m_before ? Invalid : Acceptable;
    }
    bool m_lifted = false;

private:
    int m_limit;
    QString m_before;
};

// A caption wider than the room before the box it names would run into it: it starts further
// left instead, into the free space after leftLimit, and keeps a gap before the box.
void clearOfBuddy(QLabel *label, QWidget *box, int leftLimit)
{
    const int gap = px(90);
    QString caption = label->text();
    caption.remove(QLatin1Char('&'));
    const int need = label->fontMetrics().horizontalAdvance(caption) + 1;
    const int right = box->x() - gap;
    const int left = qMax(leftLimit + gap, qMin(label->x(), right - need));
    label->setGeometry(left, label->y(), right - left, label->height());
}

// The program's own text for a range box, whole even when longer than the operator may type.
void showInBox(QLineEdit *box, const QString &text)
{
    auto *limit = dynamic_cast<LengthLimit *>(const_cast<QValidator *>(box->validator()));
    if (limit)
        limit->m_lifted = true;
    box->setText(text);
    if (limit)
        limit->m_lifted = false;
}

} // namespace

// The run's view of the window: its yield, its stop question and its display.
class WindowSendHost : public sendrun::SendHost {
public:
    explicit WindowSendHost(frmMain &w) : m_w(w) {}

    void yieldEvents() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }

    bool stopConfirmed() override
    {
        if (m_w.m_quitRequested || m_w.m_recordFailure)
            return true;
        if (m_w.STP != 1)
            return false;
        m_w.STP = 0;
        return m_w.m_boxes->askYesNo(&m_w, QStringLiteral("Are you sure you want to stop?"),
                                     QStringLiteral("Stop Send"));
    }

    void showStatus(const QString &text) override
    {
        m_w.textResult->setText(text);
        m_w.textResult->repaint();
    }

    void showSending(const QString &entry) override
    {
        showInBox(m_w.Range1, entry);
        m_w.repaint();
    }

    void showResult(const QString &line) override { m_w.textResult->setText(line); }
    void setProgressRange(int n) override
    {
        // A later run starts from the left again.
        m_w.ProgressBar1->setRange(0, qMax(n, 1));
        m_w.ProgressBar1->setValue(0);
    }
    void setProgress(int k) override { m_w.ProgressBar1->setValue(k); }
    void setSending(bool on) override { m_w.bSending = on; }
    void emptyList() override { m_w.inform(QString::fromLatin1(sendrun::kEmptyListMessage)); }

    void recordFailed(const QString &reason) override
    {
        m_w.m_recordFailure = true;
        m_w.inform(reason);
    }

    void performSend(GsmOut &out) override
    {
        m_w.waitForDevice([&out] { out.BeginSend(); });
    }

private:
    frmMain &m_w;
};

// The sending list as the run sees it: always its first entry, every step on the disk.
class WindowSendQueue : public sendrun::SendQueue {
public:
    explicit WindowSendQueue(frmMain &w) : m_w(w) {}
    int count() const override { return m_w.m_notSent->count(); }
    QString first() const override { return m_w.m_notSent->count() ? m_w.m_notSent->at(m_w.ItemToRemove) : QString(); }
    bool beginAttempt(const QString &, QString *error) override
    {
        QString entry;
        return m_w.m_ledger->beginAttempt(&entry, error);
    }
    bool confirmFirst(QString *error) override { return m_w.m_ledger->confirmFirst(error); }
    void failFirst() override
    {
        QString error;
        if (!m_w.m_ledger->failFirst(&error))
            m_w.inform(error);
    }
    void leaveInFlight() override { m_unconfirmed = m_w.m_ledger->inFlight(); }
    // The entry the modem took without confirming it, once the run is over.
    QString unconfirmed() const { return m_unconfirmed; }

private:
    frmMain &m_w;
    QString m_unconfirmed;
};

std::unique_ptr<frmMain> frmMain::create(const WindowOptions &options, QString *errorText)
{
    std::unique_ptr<frmMain> w(new frmMain(options));
    if (!w->startUp(errorText))
        return nullptr;
    return w;
}

frmMain::frmMain(const WindowOptions &options) : QWidget(nullptr), m_options(options)
{
    setObjectName(QStringLiteral("frmMain"));
    initDemoResources();
    m_boxes = options.messageBoxes ? options.messageBoxes : std::make_shared<MessageBoxes>();
    m_files = options.fileDialogs ? options.fileDialogs : std::make_shared<FileDialogs>();
    m_tray = options.trayFactory ? options.trayFactory() : std::make_unique<SystemTray>();
    connect(m_tray.get(), &TrayPort::restoreRequested, this, &frmMain::onTrayRestore);
    m_icon = programIcon();

    setWindowTitle(QString::fromLatin1(kCaption) + (options.demo ? QStringLiteral(" (demo modem)") : QString()));
    setWindowIcon(m_icon);
    // Fixed border with the close box only: Minimize is the button in the window.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(px(10560), px(9555));
    useLayoutFont(this);

    m_notSent = new NumberListModel(this);
    m_sent = new NumberListModel(this);
    buildLayout();
    clearOfBuddy(Label12, comboSpeed, comboDevice->geometry().right() + 1);
    Label11->move(Label12->x(), Label11->y());
    fitCaptions(this);
    qApp->installEventFilter(this);
}

frmMain::~frmMain()
{
    qApp->removeEventFilter(this);
    if (m_sendConfig)
        delete m_sendConfig.data();
    if (m_tray)
        m_tray->removeIcon();
}

void frmMain::placeOnTab(QWidget *w, int left, int top, int width, int height)
{
    // Places on the tabs are measured from the tab control's corner, strip included.
    m_tabPlaced.push_back({w, QRect(left, top, width, height)});
    place(w, left, top, width, height);
}

void frmMain::alignTabPages()
{
    for (int i = 0; i < SSTab1->count(); ++i) {
        QWidget *page = SSTab1->widget(i);
        page->ensurePolished();
    }
    const QPoint origin = SSTab1->widget(0)->mapTo(SSTab1, QPoint(0, 0));
    for (const TabPlacement &p : m_tabPlaced) {
        QRect r = twipsRect(p.twips.x(), p.twips.y(), p.twips.width(), p.twips.height());
        r.translate(-origin);
        p.widget->setGeometry(r);
        // Styles that draw the caption above the border start the frame lower than the places
        // assume; a control placed high (Minimize) would lie across the border.
        if (auto *group = qobject_cast<QGroupBox *>(p.widget)) {
            const int top = group->contentsRect().top();
            for (QWidget *child : group->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                if (child->y() < top && child->geometry().bottom() + (top - child->y()) <= group->contentsRect().bottom())
                    child->move(child->x(), top);
        }
    }
}

void frmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_pagesAligned) {
        m_pagesAligned = true;
        alignTabPages();
    }
}

void frmMain::buildLayout()
{
    SSTab1 = named(new QTabWidget(this), "SSTab1");
    place(SSTab1, 120, 120, 10335, 9375);
    SSTab1->tabBar()->setExpanding(true);
    // Two wide tabs, each caption centred.
    SSTab1->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: %1px; }").arg(px(10335) / 3));
    SSTab1->setUsesScrollButtons(false);
    auto *messaging = new QWidget;
    messaging->setObjectName(QStringLiteral("tabMessaging"));
    auto *about = new QWidget;
    about->setObjectName(QStringLiteral("tabAbout"));
    SSTab1->addTab(messaging, QStringLiteral("Messaging"));
    SSTab1->addTab(about, QStringLiteral("About"));

    // GSM Modem/Phone Connection Properties.
    Frame1 = named(new QGroupBox(QStringLiteral("GSM Modem/Phone Connection Properties"), messaging), "Frame1");
    placeOnTab(Frame1, 240, 960, 9855, 1248);
    Label13 = label(Frame1, "Label13", QStringLiteral("&Device:"), 315, 360, 855, 255);
    comboDevice = combo(Frame1, "comboDevice", true, 1440, 360, 4800, 315);
    Label12 = label(Frame1, "Label12", QStringLiteral("Device &Speed:"), 6600, 360, 1215, 255);
    comboSpeed = combo(Frame1, "comboSpeed", true, 7800, 360, 1455, 315);
    Label11 = label(Frame1, "Label11", QStringLiteral("(Optional)"), 6600, 840, 975, 255);
    buttonPincode = button(Frame1, "buttonPincode", QStringLiteral("Enter &Pincode..."), 7800, 800, 1440, 315);
    Label13->setBuddy(comboDevice);
    Label12->setBuddy(comboSpeed);

    // Message Details.
    Frame4 = named(new QGroupBox(QStringLiteral("Message Details"), messaging), "Frame4");
    placeOnTab(Frame4, 240, 2520, 4695, 4815);
    Command8 = button(Frame4, "Command8", QStringLiteral("Load &Message"), 120, 360, 2175, 375);
    buttonSendOptions = button(Frame4, "buttonSendOptions", QStringLiteral("&Options..."), 2280, 360, 2160, 375);
    textMessage = named(new MessageEdit(Frame4), "textMessage");
    place(textMessage, 120, 720, 4335, 2415);
    MsgEncoding = label(Frame4, "MsgEncoding", QString(), 120, 3195, 4335, 255);
    MsgSize = label(Frame4, "MsgSize", QStringLiteral("Total Characters in this Message: "), 120, 3480, 4215, 255);
    buttonSend = button(Frame4, "buttonSend", QStringLiteral("Se&nd"), 120, 3840, 2160, 855);
    cmdExit = button(Frame4, "cmdExit", QStringLiteral("E&xit"), 2280, 3840, 2175, 855);

    // Send Message To.
    Frame5 = named(new QGroupBox(QStringLiteral("Send Message To"), messaging), "Frame5");
    placeOnTab(Frame5, 5160, 2520, 4935, 4815);
    Label20 = label(Frame5, "Label20", QStringLiteral("Mobile Service:"), 120, 360, 1215, 255);
    cmbService = combo(Frame5, "cmbService", false, 1440, 360, 3375, 315);
    Label29 = label(Frame5, "Label29", QStringLiteral("Mobile Code:"), 120, 720, 1215, 255);
    mobCode = combo(Frame5, "mobCode", false, 1440, 720, 3375, 315);
    Label19 = label(Frame5, "Label19", QStringLiteral("Series:"), 120, 1080, 1215, 255);
    numSeries = combo(Frame5, "numSeries", false, 1440, 1080, 3375, 315);
    Label22 = label(Frame5, "Label22", QStringLiteral("Mobile Range:"), 120, 1560, 1335, 255);
    Range1 = named(new QLineEdit(Frame5), "Range1");
    place(Range1, 1440, 1440, 1695, 375);
    Range1->setValidator(new LengthLimit(Range1, 11));
    Range2 = named(new QLineEdit(Frame5), "Range2");
    place(Range2, 3120, 1440, 1695, 375);
    Range2->setValidator(new LengthLimit(Range2, 11));
    Label27 = label(Frame5, "Label27", QStringLiteral("Sending List:"), 120, 2040, 1335, 255);
    Label28 = label(Frame5, "Label28", QStringLiteral("Sent:"), 2520, 2040, 1335, 255);
    cmdAddList = button(Frame5, "cmdAddList", QStringLiteral("Add to Sending List"), 3240, 1850, 1575, 375);
    listNotSent = listView(Frame5, "listNotSent", 120, 2280, 2295, 1620);
    listNotSent->setModel(m_notSent);
    listSent = listView(Frame5, "listSent", 2520, 2280, 2295, 2400);
    listSent->setModel(m_sent);
    Command5 = button(Frame5, "Command5", QStringLiteral("&Load"), 120, 3960, 1095, 375);
    Command7 = button(Frame5, "Command7", QStringLiteral("Remo&ve"), 1320, 3960, 1095, 375);
    Command6 = button(Frame5, "Command6", QStringLiteral("S&ave"), 120, 4320, 1095, 375);
    Command4 = button(Frame5, "Command4", QStringLiteral("&Remove All"), 1320, 4320, 1095, 375);

    // Results and Logging.
    Frame2 = named(new QGroupBox(QStringLiteral("Results and Logging"), messaging), "Frame2");
    placeOnTab(Frame2, 240, 7440, 9855, 1680);
    Label15 = label(Frame2, "Label15", QStringLiteral("Res&ult:"), 120, 480, 735, 255);
    // A result line can be longer than its place; the operator must still be able to read all of it.
    textResult = named(new ElidingLabel(Frame2), "textResult");
    place(textResult, 960, 360, 7455, 330);
    textResult->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    textResult->setFrameShape(QFrame::Panel);
    textResult->setFrameShadow(QFrame::Sunken);
    Label6 = label(Frame2, "Label6", QStringLiteral("Progress:"), 120, 840, 855, 255);
    ProgressBar1 = named(new QProgressBar(Frame2), "ProgressBar1");
    place(ProgressBar1, 960, 720, 7455, 330);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Command1 = button(Frame2, "Command1", QStringLiteral("Minimize"), 8520, 240, 1215, 855);
    Label14 = label(Frame2, "Label14", QStringLiteral("&Logfile:"), 240, 1200, 975, 255);
    textLogfile = named(new QLineEdit(Frame2), "textLogfile");
    place(textLogfile, 1440, 1200, 6255, 315);
    buttonView = button(Frame2, "buttonView", QStringLiteral("&View"), 7800, 1200, 1200, 315);
    Label15->setBuddy(Command1);
    Label14->setBuddy(textLogfile);
    for (QLabel *l : {Label13, Label12, Label11, Label15, Label6, Label14})
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    buildAboutTab(about);

    // Tab order; the Enter key walks it too.
    QWidget *order[] = {SSTab1->tabBar(), comboDevice, comboSpeed, Command8, textMessage, buttonSendOptions,
                        cmbService, mobCode, numSeries, Range1, Range2, cmdAddList, listNotSent,
                        Command5, Command6, Command7, Command4, buttonSend, cmdExit, Command1,
                        buttonPincode, listSent, textLogfile, buttonView};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    connect(buttonSend, &QPushButton::clicked, this, &frmMain::onSend);
    connect(cmdExit, &QPushButton::clicked, this, &frmMain::onExit);
    connect(buttonPincode, &QPushButton::clicked, this, &frmMain::onPincode);
    connect(buttonSendOptions, &QPushButton::clicked, this, &frmMain::onSendOptions);
    connect(Command8, &QPushButton::clicked, this, &frmMain::onLoadMessage);
    connect(cmbService, qOverload<int>(&QComboBox::activated), this, &frmMain::onServiceChosen);
    connect(mobCode, qOverload<int>(&QComboBox::activated), this, &frmMain::onCodeChosen);
    connect(numSeries, qOverload<int>(&QComboBox::activated), this, &frmMain::onSeriesChosen);
    connect(cmdAddList, &QPushButton::clicked, this, &frmMain::onAddRange);
    connect(Command7, &QPushButton::clicked, this, &frmMain::onRemove);
    connect(Command4, &QPushButton::clicked, this, &frmMain::onRemoveAll);
    connect(Command5, &QPushButton::clicked, this, &frmMain::onLoadList);
    connect(Command6, &QPushButton::clicked, this, &frmMain::onSaveList);
    connect(Command1, &QPushButton::clicked, this, &frmMain::minimize_to_tray);
    connect(buttonView, &QPushButton::clicked, this, &frmMain::onView);
    connect(textMessage, &MessageEdit::messageChanged, this, [this] {
        updateCounter();
        updateEncoding();
    });
    updateEncoding();
}

void frmMain::buildAboutTab(QWidget *page)
{
    Frame3 = named(new QGroupBox(page), "Frame3");
    placeOnTab(Frame3, 120, 720, 10095, 7935);

    Picture1 = named(new QLabel(Frame3), "Picture1");
    place(Picture1, 600, 600, 540, 540);
    Picture1->setPixmap(m_icon.pixmap(px(540), px(540)));
    Picture1->setAlignment(Qt::AlignCenter);

    auto *product = label(Frame3, "LabelProduct", QStringLiteral("Brenvik SMS Center v.3.5"), 1560, 660, 7800, 420);
    QFont bold = product->font();
    bold.setBold(true);
    bold.setPointSize(12);
    product->setFont(bold);

    auto *notice1 = label(Frame3, "LabelNotice1",
                          QStringLiteral("Sends one short text message to many mobile numbers through a GSM "
                                         "modem or a mobile phone attached to this computer."),
                          1560, 1200, 7800, 600);
    notice1->setWordWrap(true);

    auto *rule1 = named(new QFrame(Frame3), "LineTop");
    rule1->setFrameShape(QFrame::HLine);
    rule1->setFrameShadow(QFrame::Sunken);
    place(rule1, 600, 2040, 9000, 30);

    auto *notice2 = label(Frame3, "LabelNotice2",
                          QStringLiteral("This program is provided as is, without warranty of any kind.\n\n"
                                         "You are responsible for the messages you send with it: send only to "
                                         "people who agreed to receive them, and follow the rules of your mobile "
                                         "operator and the law of your country on bulk and unsolicited messages.\n\n"
                                         "Keep the SIM card's PIN to yourself. A SIM card is blocked after a "
                                         "number of false codes in a row."),
                          600, 2280, 9000, 3000);
    notice2->setWordWrap(true);

    auto *rule2 = named(new QFrame(Frame3), "LineBottom");
    rule2->setFrameShape(QFrame::HLine);
    rule2->setFrameShadow(QFrame::Sunken);
    place(rule2, 600, 5520, 9000, 30);

    const char *contacts[] = {"Brenvik Software, Brenvik", "Support: support@brenvik.example",
                              "Sales: sales@brenvik.example", "Web: www.brenvik.example",
                              "Post: P.O. Box 35, Brenvik"};
    for (int i = 0; i < 5; ++i) {
        const QByteArray name = "LabelContact" + QByteArray::number(i + 1);
        label(Frame3, name.constData(), QString::fromLatin1(contacts[i]), 1560, 6000 + 300 * i, 7800, 255);
    }
    // Where the plan and working files are: an installed program keeps them out of sight.
    auto *dataDir = label(Frame3, "LabelDataDir", QString(), 600, 7560, 9000, 255);
    dataDir->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

// ---------------------------------------------------------------- start-up

bool frmMain::startUp(QString *errorText)
{
    bSending = false;
    m_dataDir = m_options.dataDir.isEmpty() ? workfiles::readyDataDir({}, errorText) : m_options.dataDir;
    if (m_dataDir.isEmpty())
        return false;
    m_sentPath = m_options.sentRecordPath.isEmpty() ? QStringLiteral("Sent.txt") : m_options.sentRecordPath;
    if (m_options.demo)
        prepareDemoFolder();
    if (auto *where = findChild<QLabel *>(QStringLiteral("LabelDataDir")))
        where->setText(QStringLiteral("Data folder: %1").arg(QDir::toNativeSeparators(m_dataDir)));

    // The device component's three objects, by name.
    struct Made {
        const char *progId;
        std::unique_ptr<QObject> *holder;
    } made[] = {{"SmsDevice.GsmOut", &m_outHolder},
                {"SmsDevice.GsmIn", &m_inHolder},
                {"SmsDevice.SmsConstants", &m_constHolder}};
    for (const Made &m : made) {
        int number = 0;
        QString description;
        const QString progId = QString::fromLatin1(m.progId);
        m.holder->reset(m_options.objectFactory ? m_options.objectFactory(progId, &number, &description)
                                                : CreateSmsObject(progId, &number, &description));
        if (!*m.holder) {
            *errorText = QStringLiteral("Error %1: %2").arg(number).arg(description);
            return false;
        }
    }
    objGsmOut = qobject_cast<GsmOut *>(m_outHolder.get());
    objGsmIn = qobject_cast<GsmIn *>(m_inHolder.get());
    objConstants = qobject_cast<SmsConstants *>(m_constHolder.get());
    if (!objGsmOut || !objGsmIn || !objConstants) {
        *errorText = QStringLiteral("The SMS device component gave objects of the wrong kind.");
        return false;
    }
    if (m_options.deviceLister)
        objGsmOut->setDeviceLister(m_options.deviceLister);
    objGsmOut->setDemoOffered(m_options.demo);
    // The log is the operator's record of what the modem said: one that stops is said once.
    connect(objGsmOut, &GsmOut::logFileOff, this, [this](const QString &path, const QString &reason) {
        m_boxes->notify(this,
                        QStringLiteral("The modem log is off: %1: %2").arg(QDir::toNativeSeparators(path), reason),
                        QString::fromLatin1(kAppTitle));
    });
    if (m_options.deviceWaitMs > 0)
        objGsmOut->setTimeouts(m_options.deviceWaitMs, m_options.deviceWaitMs, m_options.deviceWaitMs);

    // Device list: the component's devices, then the serial ports.
    const int n = objGsmOut->GetDeviceCount();
    for (int i = 0; i < n; ++i)
        comboDevice->addItem(objGsmOut->GetDevice(i));
    for (int i = 1; i <= 8; ++i)
        comboDevice->addItem(QStringLiteral("COM%1").arg(i));
    comboDevice->setCurrentIndex(0);

    comboSpeed->addItems({QStringLiteral("Default"), QStringLiteral("1200"), QStringLiteral("2400"),
                          QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                          QStringLiteral("57600"), QStringLiteral("115200")});
    comboSpeed->setCurrentIndex(0);

    SetDefaultLogFile();

    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->geometry();
        const QSize outer = frameGeometry().size();
        move(avail.x() + (avail.width() - outer.width()) / 2, avail.y() + (avail.height() - outer.height()) / 2);
    }

    ItemToRemove = 0;

    cmbService->addItems(plan::serviceNames());
    cmbService->setCurrentIndex(-1);

    // The plan files: each failure is reported on its own and start-up goes on.
    QStringList codes, series;
    QString failure = plan::loadMobileCodes(m_dataDir, &codes);
    mobCode->addItems(codes);
    if (!failure.isEmpty())
        inform(failure);
    failure = plan::loadSeries(m_dataDir, &series);
    numSeries->addItems(series);
    if (!failure.isEmpty())
        inform(failure);
    failure = plan::loadSettings(m_dataDir);
    if (!failure.isEmpty())
        inform(failure);
    mobCode->setCurrentIndex(-1);
    numSeries->setCurrentIndex(-1);

    textMessage->setMessage(QString());

    // The message and the sending list as they were left.
    m_files_ = std::make_unique<workfiles::WorkingFiles>(m_dataDir);
    QString message;
    m_files_->LoadMessageFile(QStringLiteral("\\Message.txt"), &message);
    textMessage->setMessage(message);

    m_ledger = ledger::SendLedger::forDataDir(*m_notSent, m_dataDir, m_sentPath, m_sent);
    ledger::ListJournal::Restored restored;
    QString error;
    m_ledgerReady = m_ledger->restore(&restored, &error);
    if (!m_ledgerReady) {
        // Without its journal the list cannot be kept safe: sending stays off, and the files are
        // left as they are rather than overwritten with what could not be read.
        m_ledgerProblem = QStringLiteral("The sending list and its send record in %1 cannot be used: %2\n\n"
                                         "Sending is off and the list files are left as they are.")
                              .arg(QDir::toNativeSeparators(m_dataDir), error);
        inform(m_ledgerProblem);
    } else if (restored.hasInFlight) {
        askAboutInFlight(QStringLiteral("The number %1 was being sent when the program stopped last time, and "
                                        "its result is not known.")
                             .arg(workfiles::quoteEntry(restored.inFlight)));
    }

    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_notSent, signal, this, &frmMain::checkJournal, Qt::QueuedConnection);
    connect(m_notSent, &QAbstractItemModel::modelReset, this, &frmMain::checkJournal, Qt::QueuedConnection);

    SSTab1->setCurrentIndex(0);
    return true;
}

void frmMain::askAboutInFlight(const QString &why)
{
    // Never re-sent silently: the operator, who can ask the modem or the recipient, decides.
    const bool wasSent = m_boxes->askYesNo(
        this,
        why + QStringLiteral("\n\nCount it as sent? (Yes: it leaves the sending list and is recorded as sent. "
                             "No: it stays first in the sending list and is sent again by the next run.)"),
        QString::fromLatin1(kAppTitle));
    QString error;
    if (!m_ledger->resolveInFlight(wasSent, &error))
        inform(error);
}

void frmMain::checkJournal()
{
    // Once an edit could not be journaled, the list on disk no longer follows the window: say so once.
    if (!m_ledgerReady || m_journalFailureShown || !m_ledger->journal().failed())
        return;
    m_journalFailureShown = true;
    inform(QStringLiteral("Changes to the sending list can no longer be recorded: %1\n\nSending is refused "
                          "until the list can be saved again (Exit saves it).")
               .arg(m_ledger->journal().errorString()));
}

void frmMain::SetDefaultLogFile()
{
    const QString temp = QDir::tempPath();
    if (temp.isEmpty())
        textLogfile->setText(QStringLiteral("C:\\SmppLog.txt"));
    else
        textLogfile->setText(QDir::toNativeSeparators(QDir(temp).filePath(QStringLiteral("GsmLog.txt"))));
}

void frmMain::prepareDemoFolder()
{
    // Demo sends work on copies: the operator's own files are never touched.
    m_demoDir = std::make_unique<QTemporaryDir>();
    const QString dir = m_demoDir->path();
    for (const char *planFile : {"mobilecode.txt", "series.txt", "settings.txt"}) {
        const QString name = QString::fromLatin1(planFile);
        const QString shipped = QDir(m_dataDir).filePath(name);
        if (!QFile::copy(shipped, QDir(dir).filePath(name)))
            QFile::copy(QStringLiteral(":/demo/") + name, QDir(dir).filePath(name));
    }
    for (const char *sample : {"Message.txt", "SendingList.txt"})
        QFile::copy(QStringLiteral(":/demo/") + QLatin1String(sample), QDir(dir).filePath(QLatin1String(sample)));
    for (const QFileInfo &fi : QDir(dir).entryInfoList(QDir::Files))
        QFile::setPermissions(fi.filePath(), QFile::ReadOwner | QFile::WriteOwner);
    m_dataDir = dir;
    m_sentPath = QDir(dir).filePath(QStringLiteral("Sent.txt"));
}

// ---------------------------------------------------------------- helpers

void frmMain::inform(const QString &text, const QString &title)
{
    m_boxes->inform(this, text, title.isEmpty() ? QString::fromLatin1(kAppTitle) : title);
}

void frmMain::queueTab()
{
    // Like a Tab keystroke sent to the window: it is handled after the current key.
    QMetaObject::invokeMethod(
        this, [this] { focusNextPrevChild(true); }, Qt::QueuedConnection);
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *widget = qobject_cast<QWidget *>(watched);
        // A key goes first to the focused control and travels on to its parents only when ignored:
        // seeing it at its first stop, before the control handles it, is the window's key preview.
        QWidget *focus = QApplication::focusWidget();
        const bool firstStop = widget && (widget == focus || (!focus && widget == this));
        if (firstStop && widget->window() == this) {
            auto *key = static_cast<QKeyEvent *>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (enter) {
                queueTab();
                // The range boxes turn Enter into Tab once more on their own.
                if (widget == Range1 || widget == Range2)
                    queueTab();
            } else if (key->key() == Qt::Key_Escape) {
                STP = 1;
                Range2->setText(QString::number(STP));
            }
        }
    } else if (event->type() == QEvent::FocusOut && watched == Range1) {
        if (!Range1->text().isEmpty())
            showInBox(Range2, Range1->text());
    }
    return QWidget::eventFilter(watched, event);
}

bool frmMain::speedFromText(const QString &text, int *speed)
{
    if (text == QLatin1String("Default")) {
        *speed = 0;
        return true;
    }
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < 0) {
        inform(QStringLiteral("The device speed %1 is not a number. Choose a speed from the list or type "
                              "one in bits per second.")
                   .arg(workfiles::quoteEntry(text)));
        return false;
    }
    *speed = value;
    return true;
}

bool frmMain::waitForDevice(const std::function<void()> &begin)
{
    // The modem works while the window keeps painting; the operator's input waits.
    QEventLoop loop;
    bool finished = false;
    auto connection = connect(objGsmOut, &GsmOut::operationFinished, &loop, [&](int) {
        finished = true;
        loop.quit();
    });
    begin();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect(connection);
    return finished;
}

int frmMain::GetResult(bool bSend)
{
    int code = 0;
    textResult->setText(sendrun::GetResult(*objGsmOut, *objGsmIn, bSend, bSending, &code));
    return code;
}

bool frmMain::FileExists(const QString &sFileName) const
{
    if (sFileName.isEmpty())
        return false;
    const QFileInfo info(sFileName);
    return info.exists() && info.isFile() && !info.isHidden();
}

void frmMain::OpenWebPage()
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWebAddress)));
}

SendConfig *frmMain::sendConfig()
{
    if (!m_sendConfig) {
        m_sendConfig = new SendConfig(nullptr);
        connect(m_sendConfig.data(), &SendConfig::optionsChanged, this, &frmMain::updateEncoding);
        connect(m_sendConfig.data(), &QObject::destroyed, this, &frmMain::updateEncoding, Qt::QueuedConnection);
    }
    return m_sendConfig;
}

// ---------------------------------------------------------------- handlers

void frmMain::onSend()
{
    Command1->setFocus();
    buttonSend->setEnabled(false);

    int speed = 0;
    const bool defaultSpeed = comboSpeed->currentIndex() == 0 && comboSpeed->currentText() == comboSpeed->itemText(0);
    if (!defaultSpeed && !speedFromText(comboSpeed->currentText(), &speed)) {
        buttonSend->setEnabled(true);
        emit sendFinished();
        return;
    }

    if (!m_ledgerReady) {
        inform(m_ledgerProblem);
        buttonSend->setEnabled(true);
        emit sendFinished();
        return;
    }

    SendConfig *options = sendConfig();
    sendrun::SendSettings settings;
    settings.device = comboDevice->currentText();
    settings.logFile = textLogfile->text();
    settings.speed = speed;
    settings.multipart = options->checkMultipart->isChecked();
    settings.flash = options->checkFlash->isChecked();
    settings.report = options->checkReport->isChecked();
    settings.text = textMessage->message();

    m_recordFailure = false;
    WindowSendHost host(*this);
    WindowSendQueue queue(*this);
    sendrun::runSend(*objGsmOut, *objGsmIn, *objConstants, settings, queue, host);
    if (!queue.unconfirmed().isEmpty())
        askAboutInFlight(QStringLiteral("The device took the message for %1 but did not confirm it, so it may "
                                        "have been sent.")
                             .arg(workfiles::quoteEntry(queue.unconfirmed())));

    buttonSend->setEnabled(true);
    emit sendFinished();
    if (m_quitRequested)
        endProgram();
}

void frmMain::onPincode()
{
    if (!m_pin)
        m_pin = new DialogPincode(this);
    m_pin->exec();
    if (!m_pin->EnterPin)
        return;

    int speed = 0;
    if (!speedFromText(comboSpeed->currentText(), &speed))
        return;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    buttonPincode->setEnabled(false);
    objGsmOut->SetLogFile(textLogfile->text());
    objGsmOut->SetDevice(comboDevice->currentText());
    objGsmOut->SetDeviceSpeed(speed);
    const QString pin = m_pin->textPin->text();
    waitForDevice([this, &pin] { objGsmOut->BeginSubmitPin(pin); });
    GetResult(true);
    QApplication::restoreOverrideCursor();
    buttonPincode->setEnabled(true);
}

void frmMain::onSendOptions()
{
    SendConfig *dialog = sendConfig();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void frmMain::onLoadMessage()
{
    const QString path = m_files->openFile(this, QString::fromLatin1(kTextFilter));
    if (path.isEmpty())
        return; // cancelled: the message stays as it was
    QString message, error;
    // A file the operator picked and we cannot read is said so; the message stays as it was.
    if (!workfiles::WorkingFiles::readMessageAt(path, &message, &error)) {
        inform(error);
        return;
    }
    textMessage->setMessage(message);
}

void frmMain::updateCounter()
{
    // One blank stands where a sign would: two blanks follow the colon.
    MsgSize->setText(QStringLiteral("Total Characters in this Message: ") + QLatin1Char(' ')
                     + QString::number(textMessage->messageLength()) + QStringLiteral(" / 160"));
}

void frmMain::updateEncoding()
{
    const pdu::TextInfo info = pdu::analyseText(textMessage->message());
    QString text = info.coding == pdu::Coding::Gsm7 ? QStringLiteral("GSM 7-bit") : QStringLiteral("Unicode");
    if (info.parts <= 1) {
        text += QStringLiteral(", 1 SMS");
    } else {
        text += QStringLiteral(", %1 SMS parts").arg(info.parts);
        const bool multipart = m_sendConfig && m_sendConfig->checkMultipart->isChecked();
        const bool flash = m_sendConfig && m_sendConfig->checkFlash->isChecked();
        if (!multipart && !flash)
            text += QStringLiteral(": allow multipart messages");
    }
    MsgEncoding->setText(text);
}

void frmMain::onServiceChosen()
{
    m_notSent->clear();
}

void frmMain::onCodeChosen()
{
    const int service = plan::serviceIndexForCode(mobCode->currentText());
    if (service < 0)
        return;
    // A new service counts as choosing it, and so empties the sending list.
    if (service != cmbService->currentIndex()) {
        cmbService->setCurrentIndex(service);
        onServiceChosen();
    }
}

void frmMain::onSeriesChosen()
{
    // A block needs a network code: a series alone would give seven-digit entries.
    if (mobCode->currentIndex() < 0)
        return;
    plan::NumDatabase(*m_notSent, mobCode->currentText() + numSeries->currentText());
}

void frmMain::onAddRange()
{
    QString message;
    if (!ranges::addRange(*m_notSent, Range1->text(), Range2->text(), &message))
        inform(message);
}

void frmMain::onRemove()
{
    const QModelIndexList selected = listNotSent->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        inform(QStringLiteral("Please select Number to Remove"));
        return;
    }
    m_notSent->removeAt(selected.first().row());
}

void frmMain::onRemoveAll()
{
    if (m_notSent->count() > 0)
        m_notSent->clear();
}

void frmMain::onLoadList()
{
    const QString path = m_files->openFile(this, QString::fromLatin1(kTextFilter));
    if (path.isEmpty())
        return;
    QString error;
    if (!workfiles::WorkingFiles::readListInto(path, *m_notSent, &error))
        inform(error);
}

void frmMain::onSaveList()
{
    const QString path = m_files->saveFile(this, QString::fromLatin1(kTextFilter), QStringLiteral("txt"));
    if (path.isEmpty())
        return;
    QString error;
    if (!workfiles::WorkingFiles::SaveListAs(path, *m_notSent, &error))
        inform(error);
}

void frmMain::onView()
{
    const QString path = textLogfile->text();
    if (!FileExists(path))
        return;
    // Without a viewer set up for it the desktop refuses quietly; the operator would see nothing.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        inform(QStringLiteral("No program is set up on this computer to show the log file:\n%1\n\n"
                              "Open it with a text editor.")
                   .arg(QDir::toNativeSeparators(path)));
}

void frmMain::minimize_to_tray()
{
    if (!m_tray->isAvailable()) {
        showMinimized();
        return;
    }
    hide();
    m_tray->showIcon(m_icon, QString::fromLatin1(kTrayTip));
}

void frmMain::onTrayRestore()
{
    show();
    raise();
    activateWindow();
    m_tray->removeIcon();
}

bool frmMain::saveSendingList(QString *error)
{
    return m_ledger && m_ledgerReady ? m_ledger->checkpoint(error) : true;
}

void frmMain::onExit()
{
    if (bSending) {
        // The number with the modem finishes and is recorded; the run then ends and so does the program.
        m_quitRequested = true;
        return;
    }
    endProgram();
}

void frmMain::endProgram()
{
    if (m_ended)
        return;
    m_ended = true;
    QString error;
    if (!saveSendingList(&error))
        inform(error);
    m_tray->removeIcon();
    if (m_pin)
        m_pin->hide();
    if (m_sendConfig)
        m_sendConfig->hide();
    hide();
    emit programEnded();
}

void frmMain::closeEvent(QCloseEvent *event)
{
    if (bSending) {
        m_quitRequested = true;
        event->ignore();
        return;
    }
    endProgram();
    event->accept();
}

// ---------------------------------------------------------------- entry

std::unique_ptr<frmMain> startWindow(const WindowOptions &options)
{
    QString error;
    std::unique_ptr<frmMain> window = frmMain::create(options, &error);
    if (!window) {
        auto shown = options.messageBoxes ? options.messageBoxes : std::make_shared<MessageBoxes>();
        shown->inform(nullptr, error, QString::fromLatin1(kAppTitle));
        return nullptr;
    }
    window->show();
    return window;
}

int runWindow(int &argc, char **argv, const WindowOptions &options)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kAppTitle));
    QApplication::setWindowIcon(programIcon());
    std::unique_ptr<frmMain> window = startWindow(options);
    if (!window)
        return 1;
    QObject::connect(window.get(), &frmMain::programEnded, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    return app.exec();
}

} // namespace gui
