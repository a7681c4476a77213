#include "app/frmmainform.h"

#include "app/elidinglabel.h"
#include "app/messageedit.h"
#include "app/twips.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QValidator>

namespace gui {

namespace {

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
class ScrollingPopupStyle : public QProxyStyle
{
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
class LengthLimit : public QValidator
{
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

} // namespace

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

void frmMainForm::setupUi(QWidget *w)
{
    w->setFixedSize(px(10560), px(9555));
    useLayoutFont(w);

    SSTab1 = named(new QTabWidget(w), "SSTab1");
    place(SSTab1, 120, 120, 10335, 9375);
    SSTab1->tabBar()->setExpanding(true);
    // Four wide tabs sharing the strip, each caption centred.
    SSTab1->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: %1px; }").arg(px(10335) / 4));
    SSTab1->setUsesScrollButtons(false);
    auto *messaging = new QWidget;
    messaging->setObjectName(QStringLiteral("tabMessaging"));
    auto *reports = new QWidget;
    reports->setObjectName(QStringLiteral("tabReports"));
    auto *modems = new QWidget;
    modems->setObjectName(QStringLiteral("tabModems"));
    auto *about = new QWidget;
    about->setObjectName(QStringLiteral("tabAbout"));
    SSTab1->addTab(messaging, QStringLiteral("Messaging"));
    SSTab1->addTab(reports, QStringLiteral("Reports"));
    SSTab1->addTab(modems, QStringLiteral("Modems"));
    SSTab1->addTab(about, QStringLiteral("About"));

    setupConnectionFrame(messaging);
    setupMessageFrame(messaging);
    setupRecipientsFrame(messaging);
    setupResultsFrame(messaging);
    for (QLabel *l : {Label13, Label12, Label11, Label15, Label6, Label14})
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setupReportsTab(reports);
    setupModemsTab(modems);
    setupAboutTab(about);
    setupTabOrder();

    clearOfBuddy(Label12, comboSpeed, comboDevice->geometry().right() + 1);
    Label11->move(Label12->x(), Label11->y());
}

void frmMainForm::setupConnectionFrame(QWidget *page)
{
    // GSM Modem/Phone Connection Properties.
    Frame1 = named(new QGroupBox(QStringLiteral("GSM Modem/Phone Connection Properties"), page), "Frame1");
    placeOnTab(Frame1, 240, 960, 9855, 1248);
    Label13 = label(Frame1, "Label13", QStringLiteral("&Device:"), 315, 360, 855, 255);
    comboDevice = combo(Frame1, "comboDevice", true, 1440, 360, 4800, 315);
    Label12 = label(Frame1, "Label12", QStringLiteral("Device &Speed:"), 6600, 360, 1215, 255);
    comboSpeed = combo(Frame1, "comboSpeed", true, 7800, 360, 1455, 315);
    Label11 = label(Frame1, "Label11", QStringLiteral("(Optional)"), 6600, 840, 975, 255);
    buttonPincode = button(Frame1, "buttonPincode", QStringLiteral("Enter &Pincode..."), 7800, 800, 1440,
                           315);
    Label13->setBuddy(comboDevice);
    Label12->setBuddy(comboSpeed);
}

void frmMainForm::setupMessageFrame(QWidget *page)
{
    // Message Details.
    Frame4 = named(new QGroupBox(QStringLiteral("Message Details"), page), "Frame4");
    placeOnTab(Frame4, 240, 2520, 4695, 4815);
    Command8 = button(Frame4, "Command8", QStringLiteral("Load &Message"), 120, 360, 2175, 375);
    buttonSendOptions = button(Frame4, "buttonSendOptions", QStringLiteral("&Options..."), 2280, 360, 2160,
                               375);
    textMessage = named(new MessageEdit(Frame4), "textMessage");
    place(textMessage, 120, 720, 4335, 2040);
    comboFields = combo(Frame4, "comboFields", false, 120, 2805, 2175, 330);
    comboFields->setToolTip(
        QStringLiteral("Inserts a field of the list's columns into the message as {field}"));
    comboFields->hide();
    buttonPreview = button(Frame4, "buttonPreview", QStringLiteral("Previe&w..."), 2280, 2805, 2175, 330);
    buttonPreview->setToolTip(
        QStringLiteral("The texts the rows of the list are sent, the refused rows first"));
    buttonPreview->hide();
    MsgEncoding = label(Frame4, "MsgEncoding", QString(), 120, 3195, 4335, 255);
    MsgSize = label(Frame4, "MsgSize", QStringLiteral("Total Characters in this Message: "), 120, 3480, 4215,
                    255);
    buttonSend = button(Frame4, "buttonSend", QStringLiteral("Se&nd"), 120, 3840, 2160, 855);
    cmdExit = button(Frame4, "cmdExit", QStringLiteral("E&xit"), 2280, 3840, 2175, 855);
}

void frmMainForm::setupRecipientsFrame(QWidget *page)
{
    // Send Message To.
    Frame5 = named(new QGroupBox(QStringLiteral("Send Message To"), page), "Frame5");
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
    listSent = listView(Frame5, "listSent", 2520, 2280, 2295, 2400);
    Command5 = button(Frame5, "Command5", QStringLiteral("&Load"), 120, 3960, 1095, 375);
    Command7 = button(Frame5, "Command7", QStringLiteral("Remo&ve"), 1320, 3960, 1095, 375);
    Command6 = button(Frame5, "Command6", QStringLiteral("S&ave"), 120, 4320, 1095, 375);
    Command4 = button(Frame5, "Command4", QStringLiteral("&Remove All"), 1320, 4320, 1095, 375);
}

void frmMainForm::setupResultsFrame(QWidget *page)
{
    // Results and Logging.
    Frame2 = named(new QGroupBox(QStringLiteral("Results and Logging"), page), "Frame2");
    placeOnTab(Frame2, 240, 7440, 9855, 1680);
    Label15 = label(Frame2, "Label15", QStringLiteral("Res&ult:"), 120, 480, 735, 255);
    // A result line can be longer than its place; the operator must still be able to read all of it.
    textResult = named(new ElidingLabel(Frame2), "textResult");
    place(textResult, 960, 360, 7455, 330);
    textResult->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Boxed all round as the log file's field is (a plain panel shows only its top edge in some styles).
    textResult->setFrameShape(QFrame::StyledPanel);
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
}

void frmMainForm::setupTabOrder()
{
    // Tab order; the Enter key walks it too.
    QWidget *order[] = {
        SSTab1->tabBar(), comboDevice,       comboSpeed,   Command8,          textMessage,       comboFields,
        buttonPreview,    buttonSendOptions, cmbService,   mobCode,           numSeries,         Range1,
        Range2,           cmdAddList,        listNotSent,  Command5,          Command6,          Command7,
        Command4,         buttonSend,        cmdExit,      Command1,          buttonPincode,     listSent,
        textLogfile,      buttonView,        tableReports, buttonRecvOptions, buttonReadMessages};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
    // The Modems tab after the Reports tab.
    QWidget::setTabOrder(buttonReadMessages, tableModems);
    QWidget::setTabOrder(tableModems, buttonReadHealth);
    QWidget::setTabOrder(buttonReadHealth, buttonBalance);
}

void frmMainForm::setupReportsTab(QWidget *page)
{
    // What became of the messages of the sent record.
    Frame6 = named(new QGroupBox(QStringLiteral("Sent Record"), page), "Frame6");
    // This tab has no connection group above: its own groups start at the top.
    placeOnTab(Frame6, 240, 480, 9855, 1215);
    const struct
    {
        QLabel **label;
        const char *name;
        const char *caption;
    } counts[] = {{&labelSentCount, "labelSentCount", "Sent:"},
                  {&labelDeliveredCount, "labelDeliveredCount", "Delivered:"},
                  {&labelFailedCount, "labelFailedCount", "Failed:"},
                  {&labelPendingCount, "labelPendingCount", "Pending:"},
                  {&labelOptOutCount, "labelOptOutCount", "Opted out:"}};
    for (int i = 0; i < int(std::size(counts)); ++i)
        *counts[i].label = label(Frame6, counts[i].name,
                                 QString::fromLatin1(counts[i].caption) + QStringLiteral(" 0"),
                                 240 + 1920 * i, 360, 1800, 255);
    // Where the record is: the operator may open it in a spreadsheet.
    labelRecordPath = named(new ElidingLabel(Frame6), "labelRecordPath");
    place(labelRecordPath, 240, 720, 9375, 255);
    labelRecordPath->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    Frame7 = named(new QGroupBox(QStringLiteral("Latest Reports and Replies"), page), "Frame7");
    placeOnTab(Frame7, 240, 1800, 9855, 6240);
    tableReports = named(new QTableView(Frame7), "tableReports");
    place(tableReports, 120, 360, 9615, 5760);
    // Rows of one height and columns of fixed widths: nothing is measured row by row, so a long
    // table costs no more to show than a short one.
    tableReports->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tableReports->verticalHeader()->setDefaultSectionSize(tableReports->fontMetrics().height() + 6);
    tableReports->verticalHeader()->hide();
    tableReports->horizontalHeader()->setStretchLastSection(true);
    tableReports->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableReports->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableReports->setSelectionMode(QAbstractItemView::SingleSelection);
    tableReports->setWordWrap(false);
    tableReports->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    buttonRecvOptions = button(page, "buttonRecvOptions", QStringLiteral("Receive options..."), 240, 8160,
                               2160, 375);
    placeOnTab(buttonRecvOptions, 240, 8160, 2160, 375);
    buttonReadMessages = button(page, "buttonReadMessages", QStringLiteral("Read messages now"), 2520, 8160,
                                2160, 375);
    placeOnTab(buttonReadMessages, 2520, 8160, 2160, 375);
    labelReportsStatus = named(new ElidingLabel(page), "labelReportsStatus");
    placeOnTab(labelReportsStatus, 4800, 8160, 5295, 375);
    labelReportsStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void frmMainForm::setupModemsTab(QWidget *page)
{
    Frame8 = named(new QGroupBox(QStringLiteral("Modems"), page), "Frame8");
    placeOnTab(Frame8, 240, 480, 9855, 7560);
    tableModems = named(new QTableView(Frame8), "tableModems");
    place(tableModems, 120, 360, 9615, 7080);
    tableModems->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tableModems->verticalHeader()->setDefaultSectionSize(tableModems->fontMetrics().height() + 6);
    tableModems->verticalHeader()->hide();
    tableModems->horizontalHeader()->setStretchLastSection(true);
    tableModems->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableModems->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableModems->setSelectionMode(QAbstractItemView::SingleSelection);
    tableModems->setWordWrap(false);

    buttonReadHealth = button(page, "buttonReadHealth", QStringLiteral("Read modems now"), 240, 8160, 2160,
                              375);
    placeOnTab(buttonReadHealth, 240, 8160, 2160, 375);
    buttonBalance = button(page, "buttonBalance", QStringLiteral("&Balance"), 2520, 8160, 2160, 375);
    placeOnTab(buttonBalance, 2520, 8160, 2160, 375);
    labelModemsStatus = named(new ElidingLabel(page), "labelModemsStatus");
    placeOnTab(labelModemsStatus, 4800, 8160, 5295, 375);
    labelModemsStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void frmMainForm::setupAboutTab(QWidget *page)
{
    Frame3 = named(new QGroupBox(page), "Frame3");
    placeOnTab(Frame3, 120, 720, 10095, 7935);

    Picture1 = named(new QLabel(Frame3), "Picture1");
    place(Picture1, 600, 600, 540, 540);
    Picture1->setAlignment(Qt::AlignCenter);

    auto *product = label(Frame3, "LabelProduct", QStringLiteral("Brenvik SMS Center v.3.5"), 1560, 660, 7800,
                          420);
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

    auto *notice2 = label(
        Frame3, "LabelNotice2",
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
    LabelDataDir = label(Frame3, "LabelDataDir", QString(), 600, 7560, 9000, 255);
    LabelDataDir->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void frmMainForm::placeOnTab(QWidget *w, int left, int top, int width, int height)
{
    // Places on the tabs are measured from the tab control's corner, strip included.
    m_tabPlaced.push_back({w, QRect(left, top, width, height)});
    place(w, left, top, width, height);
}

void frmMainForm::alignTabPages()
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
                if (child->y() < top
                    && child->geometry().bottom() + (top - child->y()) <= group->contentsRect().bottom())
                    child->move(child->x(), top);
        }
    }
}

} // namespace gui
