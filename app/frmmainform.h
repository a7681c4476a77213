// The main window's controls, created and placed as the layout was drawn. Like a generated form
// class it connects nothing and knows nothing of the program: frmMain owns the behaviour.
#pragma once

#include <QRect>

#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QString;
class QTableView;
class QTabWidget;
class QWidget;

namespace gui {

class MessageEdit;

class frmMainForm
{
public:
    // Creates every control on w, with its name, caption, place, buddy and tab order.
    void setupUi(QWidget *w);
    // The pages' own origin is known only once the tab control is polished (first show).
    void alignTabPages();

    // Controls, named as the operator's manual names them.
    QTabWidget *SSTab1 = nullptr;
    QGroupBox *Frame1 = nullptr, *Frame2 = nullptr, *Frame3 = nullptr, *Frame4 = nullptr, *Frame5 = nullptr;
    QLabel *Label13 = nullptr, *Label12 = nullptr, *Label11 = nullptr;
    QComboBox *comboDevice = nullptr, *comboSpeed = nullptr;
    QPushButton *buttonPincode = nullptr;
    QPushButton *Command8 = nullptr, *buttonSendOptions = nullptr;
    MessageEdit *textMessage = nullptr;
    QLabel *MsgSize = nullptr, *MsgEncoding = nullptr;
    // A list with columns: its fields to insert into the message, and the preview of its texts.
    QComboBox *comboFields = nullptr;
    QPushButton *buttonPreview = nullptr;
    QPushButton *buttonSend = nullptr, *cmdExit = nullptr;
    QLabel *Label20 = nullptr, *Label29 = nullptr, *Label19 = nullptr, *Label22 = nullptr;
    QComboBox *cmbService = nullptr, *mobCode = nullptr, *numSeries = nullptr;
    QLineEdit *Range1 = nullptr, *Range2 = nullptr;
    QPushButton *cmdAddList = nullptr;
    QLabel *Label27 = nullptr, *Label28 = nullptr;
    QListView *listNotSent = nullptr, *listSent = nullptr;
    QPushButton *Command5 = nullptr, *Command7 = nullptr, *Command6 = nullptr, *Command4 = nullptr;
    QLabel *Label15 = nullptr, *textResult = nullptr, *Label6 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QPushButton *Command1 = nullptr;
    QLabel *Label14 = nullptr;
    QLineEdit *textLogfile = nullptr;
    QPushButton *buttonView = nullptr;
    QLabel *Picture1 = nullptr;
    QLabel *LabelDataDir = nullptr;
    // The Reports tab: the sent record's counts, the latest reports and replies, reading the modem.
    QGroupBox *Frame6 = nullptr, *Frame7 = nullptr;
    QLabel *labelSentCount = nullptr, *labelDeliveredCount = nullptr, *labelFailedCount = nullptr,
           *labelPendingCount = nullptr, *labelOptOutCount = nullptr;
    QLabel *labelRecordPath = nullptr;
    QTableView *tableReports = nullptr;
    QPushButton *buttonRecvOptions = nullptr, *buttonReadMessages = nullptr;
    QLabel *labelReportsStatus = nullptr;
    // The Modems tab: each modem's health and state, its balance on asking.
    QGroupBox *Frame8 = nullptr;
    QTableView *tableModems = nullptr;
    QPushButton *buttonReadHealth = nullptr, *buttonBalance = nullptr;
    QLabel *labelModemsStatus = nullptr;

private:
    void setupConnectionFrame(QWidget *page);
    void setupMessageFrame(QWidget *page);
    void setupRecipientsFrame(QWidget *page);
    void setupResultsFrame(QWidget *page);
    void setupReportsTab(QWidget *page);
    void setupModemsTab(QWidget *page);
    void setupAboutTab(QWidget *page);
    void setupTabOrder();
    void placeOnTab(QWidget *w, int left, int top, int width, int height);

    struct TabPlacement
    {
        QWidget *widget;
        QRect twips;
    };
    std::vector<TabPlacement> m_tabPlaced;
};

// The program's own text for a range box, whole even when longer than the operator may type.
void showInBox(QLineEdit *box, const QString &text);

} // namespace gui
