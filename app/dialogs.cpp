#include "app/dialogs.h"
#include "app/twips.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>

namespace gui {

namespace {

// Shows each character of the PIN as "*" whatever the platform's own mask is.
class StarMaskStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

const Qt::WindowFlags kFixedDialog = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                     | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

} // namespace

const char *const DialogPincode::kWarning =
    "Be carefull: SIM can be blocked after a number                           of false codes in a row.";

DialogPincode::DialogPincode(QWidget *parent) : QDialog(parent, kFixedDialog)
{
    setObjectName(QStringLiteral("DialogPincode"));
    useLayoutFont(this);
    setWindowTitle(QStringLiteral("Enter your PIN"));
    setModal(true);
    setFixedSize(px(3750), px(2145));

    Frame1 = named(new QGroupBox(QStringLiteral("Pincode"), this), "Frame1");
    place(Frame1, 0, 0, 3735, 1575);
    Label1 = named(new QLabel(QStringLiteral("Code:"), Frame1), "Label1");
    place(Label1, 240, 480, 615, 185);
    Label1->setMinimumHeight(0);
    // The run of blanks in the warning is there to start its second line; a line break does that
    // whatever the font, where blanks would wrap at a different word.
    QString warning = QString::fromLatin1(kWarning);
    warning.replace(QRegularExpression(QStringLiteral(" {2,}")), QStringLiteral("\n"));
    Label2 = named(new QLabel(warning, Frame1), "Label2");
    place(Label2, 240, 1080, 3375, 375);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    textPin = named(new QLineEdit(this), "textPin");
    place(textPin, 960, 423, 2325, 345);
    auto *mask = new StarMaskStyle;
    mask->setParent(textPin);
    textPin->setStyle(mask);
    textPin->setEchoMode(QLineEdit::Password);

    cmdOK = named(new QPushButton(QStringLiteral("OK"), this), "cmdOK");
    place(cmdOK, 1320, 1680, 1140, 390);
    cmdOK->setDefault(true);
    cmdCancel = named(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel");
    place(cmdCancel, 2520, 1680, 1140, 390);

    Label1->setBuddy(textPin);
    setTabOrder(textPin, cmdOK);
    setTabOrder(cmdOK, cmdCancel);
    connect(cmdOK, &QPushButton::clicked, this, &DialogPincode::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &DialogPincode::reject);
    textPin->setFocus();
    fitCaptions(this);
    const int twoLines = 2 * Label2->fontMetrics().lineSpacing() + 2;
    if (Label2->height() < twoLines)
        Label2->resize(Label2->width(), twoLines);
}

void DialogPincode::accept()
{
    EnterPin = true;
    QDialog::accept();
}

// Esc and the title bar's close box end here too, and so count as Cancel.
void DialogPincode::reject()
{
    EnterPin = false;
    QDialog::reject();
}

SendConfig::SendConfig(QWidget *parent, const QString &dataDir)
    : QDialog(parent, kFixedDialog), m_dataDir(dataDir)
{
    setObjectName(QStringLiteral("SendConfig"));
    useLayoutFont(this);
    setWindowTitle(QStringLiteral("Options"));
    setModal(false);
    setFixedSize(px(3555), px(4830));
    // Closing by the title bar's close box discards the dialog and its states.
    setAttribute(Qt::WA_DeleteOnClose);

    Frame1 = named(new QGroupBox(QStringLiteral("Advanced Send Options"), this), "Frame1");
    place(Frame1, 0, 0, 3495, 1575);
    checkMultipart = named(new QCheckBox(QStringLiteral("Allow &multipart messages"), Frame1),
                           "checkMultipart");
    place(checkMultipart, 360, 360, 2415, 255);
    checkFlash = named(new QCheckBox(QStringLiteral("&Immediate Display"), Frame1), "checkFlash");
    place(checkFlash, 360, 720, 2295, 195);
    checkReport = named(new QCheckBox(QStringLiteral("Request &delivery report"), Frame1), "checkReport");
    place(checkReport, 360, 1080, 2055, 255);

    // The places were drawn for narrower type: each box gets the group's width and the height its
    // caption needs, so that no caption is clipped or shrunk on its own.
    const int inner = Frame1->width() - px(120);
    for (QCheckBox *box : {checkMultipart, checkFlash, checkReport})
        box->setGeometry(box->x(), box->y(), qMax(box->width(), inner - box->x()),
                         qMax(box->height(), box->sizeHint().height()));

    buildWindowFrame();
    buildFooterFrame();

    OKButton = named(new QPushButton(QStringLiteral("OK"), this), "OKButton");
    place(OKButton, 960, 4380, 1215, 375);
    CancelButton = named(new QPushButton(QStringLiteral("Cancel"), this), "CancelButton");
    place(CancelButton, 2280, 4380, 1215, 375);
    // Neither is the default or the cancel button.
    OKButton->setAutoDefault(false);
    CancelButton->setAutoDefault(false);

    setTabOrder(OKButton, CancelButton);
    setTabOrder(CancelButton, checkMultipart);
    setTabOrder(checkMultipart, checkFlash);
    setTabOrder(checkFlash, checkReport);
    setTabOrder(checkReport, textWindowHours);
    setTabOrder(textWindowHours, textWindowDays);
    setTabOrder(textWindowDays, checkWaitCaps);
    setTabOrder(checkWaitCaps, textFooter);
    OKButton->setFocus();
    fitCaptions(this);
    // Where a wide desktop font still forces one caption smaller, the three boxes shrink together.
    QFont smallest = checkMultipart->font();
    for (QCheckBox *box : {checkFlash, checkReport})
        if (box->font().pointSizeF() < smallest.pointSizeF())
            smallest = box->font();
    for (QCheckBox *box : {checkMultipart, checkFlash, checkReport})
        box->setFont(smallest);

    // Both buttons only hide: what was ticked stays ticked.
    connect(OKButton, &QPushButton::clicked, this, &SendConfig::confirm);
    connect(CancelButton, &QPushButton::clicked, this, &SendConfig::cancel);
    for (QCheckBox *box : {checkMultipart, checkFlash, checkReport})
        connect(box, &QCheckBox::toggled, this, &SendConfig::optionsChanged);

    if (!m_dataDir.isEmpty() && !readWindowSettings(m_dataDir, &m_window, &m_readProblem))
        note(m_readProblem + QStringLiteral("; the sending window starts empty."));
    showWindowSettings();
}

void SendConfig::buildWindowFrame()
{
    Frame2 = named(new QGroupBox(QStringLiteral("Sending Window"), this), "Frame2");
    place(Frame2, 0, 1635, 3495, 1815);
    labelWindowHours = named(new QLabel(QStringLiteral("&Hours:"), Frame2), "labelWindowHours");
    place(labelWindowHours, 360, 375, 615, 255);
    textWindowHours = named(new QLineEdit(Frame2), "textWindowHours");
    place(textWindowHours, 1080, 330, 2295, 315);
    textWindowHours->setPlaceholderText(QStringLiteral("08:00-21:00"));
    textWindowHours->setToolTip(
        QStringLiteral("Ranges of hours such as 08:00-21:00,22:00-02:00; empty: all day"));
    labelWindowDays = named(new QLabel(QStringLiteral("D&ays:"), Frame2), "labelWindowDays");
    place(labelWindowDays, 360, 735, 615, 255);
    textWindowDays = named(new QLineEdit(Frame2), "textWindowDays");
    place(textWindowDays, 1080, 690, 2295, 315);
    textWindowDays->setPlaceholderText(QStringLiteral("Mon-Fri"));
    textWindowDays->setToolTip(QStringLiteral("Days or spans of days such as Mon-Fri,Sun; empty: every day"));
    labelWindowHours->setBuddy(textWindowHours);
    labelWindowDays->setBuddy(textWindowDays);
    checkWaitCaps = named(new QCheckBox(QStringLiteral("&Wait at daily caps"), Frame2), "checkWaitCaps");
    place(checkWaitCaps, 360, 1095, 2295, 255);
    checkWaitCaps->setToolTip(QStringLiteral("When every modem has reached its daily cap, pause until the "
                                             "first may send again instead of ending the run"));
    checkWaitCaps->setGeometry(checkWaitCaps->x(), checkWaitCaps->y(),
                               qMax(checkWaitCaps->width(), Frame2->width() - px(120) - checkWaitCaps->x()),
                               qMax(checkWaitCaps->height(), checkWaitCaps->sizeHint().height()));
    labelWindowNote = named(new QLabel(Frame2), "labelWindowNote");
    place(labelWindowNote, 360, 1395, 3015, 375);
    labelWindowNote->setWordWrap(true);
    labelWindowNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labelWindowNote->hide();
}

void SendConfig::buildFooterFrame()
{
    Frame3 = named(new QGroupBox(QStringLiteral("Message Footer"), this), "Frame3");
    place(Frame3, 0, 3510, 3495, 795);
    labelFooter = named(new QLabel(QStringLiteral("Foo&ter:"), Frame3), "labelFooter");
    place(labelFooter, 360, 375, 615, 255);
    textFooter = named(new QLineEdit(Frame3), "textFooter");
    place(textFooter, 1080, 330, 2295, 315);
    textFooter->setPlaceholderText(QStringLiteral("Reply STOP to opt out"));
    textFooter->setToolTip(QStringLiteral("Appended to every message of a run, after a space; counted in its "
                                          "characters and parts"));
    labelFooter->setBuddy(textFooter);
}

SendChoices SendConfig::options() const
{
    return {checkMultipart->isChecked(), checkFlash->isChecked(), checkReport->isChecked()};
}

void SendConfig::showWindowSettings()
{
    textWindowHours->setText(m_window.hours);
    textWindowDays->setText(m_window.days);
    checkWaitCaps->setChecked(m_window.waitAtCaps);
    textFooter->setText(m_window.footer);
}

void SendConfig::note(const QString &text)
{
    labelWindowNote->setText(text);
    labelWindowNote->setToolTip(text);
    labelWindowNote->setVisible(!text.isEmpty());
}

// Checked when a run starts, not here: a value the run refuses is named then, with its reason.
void SendConfig::confirm()
{
    m_window = {textWindowHours->text().trimmed(), textWindowDays->text().trimmed(),
                checkWaitCaps->isChecked(), textFooter->text().trimmed()};
    showWindowSettings();
    // The counts of the message box include the footer.
    emit optionsChanged();
    QString error;
    if (!m_dataDir.isEmpty() && !writeWindowSettings(m_dataDir, m_window, &error)) {
        note(error);
        hide();
        emit settingsNotSaved(error);
        return;
    }
    note(QString());
    hide();
}

void SendConfig::cancel()
{
    showWindowSettings();
    hide();
}

// QDialog's own reject closes the dialog, and closing deletes it with the operator's ticks. Only
// the close box should do that; it still does, since its close event hides through here and is
// then accepted.
void SendConfig::reject()
{
    cancel();
}

RecvConfig::RecvConfig(QWidget *parent) : QDialog(parent, kFixedDialog)
{
    setObjectName(QStringLiteral("RecvConfig"));
    useLayoutFont(this);
    setWindowTitle(QStringLiteral("Options"));
    setFixedSize(px(3585), px(2490));

    Frame1 = named(new QGroupBox(QStringLiteral("Advanced Receive Options"), this), "Frame1");
    place(Frame1, 0, 0, 3495, 1935);
    checkDelete = named(new QCheckBox(QStringLiteral("&Delete messages after receive"), Frame1),
                        "checkDelete");
    place(checkDelete, 360, 480, 3000, 375);
    Label1 = named(new QLabel(QStringLiteral("Message Storage:"), Frame1), "Label1");
    place(Label1, 360, 960, 2175, 255);
    comboStore = named(new QComboBox(Frame1), "comboStore");
    comboStore->setEditable(true);
    place(comboStore, 360, 1200, 2655, 315);
    comboStore->addItems({QStringLiteral("SM - SIM Memory"), QStringLiteral("ME - Device Memory"),
                          QStringLiteral("MT - SIM & Device Memory")});
    comboStore->setCurrentIndex(0);

    OKButton = named(new QPushButton(QStringLiteral("OK"), this), "OKButton");
    place(OKButton, 960, 2040, 1215, 375);
    CancelButton = named(new QPushButton(QStringLiteral("Cancel"), this), "CancelButton");
    place(CancelButton, 2280, 2040, 1215, 375);
    connect(OKButton, &QPushButton::clicked, this, &QWidget::hide);
    connect(CancelButton, &QPushButton::clicked, this, &QWidget::hide);
    fitCaptions(this);
}

} // namespace gui
