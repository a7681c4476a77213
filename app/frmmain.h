// The main window: every control the operator works with, the start-up, the send run's
// display and the commands behind the buttons. The logic lives in the recipient core and
// the messaging library; this class wires controls to them.
#pragma once

#include "window.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <vector>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QTabWidget;

class GsmOut;
class GsmIn;
class SmsConstants;
class NumberListModel;

namespace ledger {
class SendLedger;
}
namespace workfiles {
class WorkingFiles;
}

namespace gui {

class MessageEdit;
class DialogPincode;
class SendConfig;
class MessageBoxes;
class FileDialogs;
class TrayPort;

class frmMain : public QWidget {
    Q_OBJECT
public:
    // Builds the window and runs the start-up steps. When the device component cannot be
    // created the result is null and *errorText holds its number and description.
    static std::unique_ptr<frmMain> create(const WindowOptions &options, QString *errorText);
    ~frmMain() override;

    // The result line for the last device operation (bSend: outgoing object).
    int GetResult(bool bSend);
    bool FileExists(const QString &sFileName) const;
    void minimize_to_tray();
    void OpenWebPage();

    QString dataDir() const { return m_dataDir; }
    QString sentRecordPath() const { return m_sentPath; }
    bool isSending() const { return bSending; }
    int stopRequest() const { return STP; }
    SendConfig *sendConfig(); // creates it, hidden, on first use
    DialogPincode *pinDialog() const { return m_pin; }
    TrayPort *tray() const { return m_tray.get(); }
    NumberListModel *sendingModel() const { return m_notSent; }
    NumberListModel *sentModel() const { return m_sent; }
    GsmOut *gsmOut() const { return objGsmOut; }

    // Controls, named as the operator's manual names them.
    QTabWidget *SSTab1 = nullptr;
    QGroupBox *Frame1 = nullptr, *Frame2 = nullptr, *Frame3 = nullptr, *Frame4 = nullptr, *Frame5 = nullptr;
    QLabel *Label13 = nullptr, *Label12 = nullptr, *Label11 = nullptr;
    QComboBox *comboDevice = nullptr, *comboSpeed = nullptr;
    QPushButton *buttonPincode = nullptr;
    QPushButton *Command8 = nullptr, *buttonSendOptions = nullptr;
    MessageEdit *textMessage = nullptr;
    QLabel *MsgSize = nullptr, *MsgEncoding = nullptr;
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

    static const char *const kCaption; // "Brenvik SMS Center v.3.5"
    static const char *const kTrayTip; // "Brenvik SMS Center"

signals:
    // A send run has ended and Send is enabled again.
    void sendFinished();
    // Exit or the close box: the lists are saved and the program should end.
    void programEnded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    explicit frmMain(const WindowOptions &options);
    bool startUp(QString *errorText);
    void buildLayout();
    void buildAboutTab(QWidget *page);
    void placeOnTab(QWidget *w, int left, int top, int width, int height);
    void alignTabPages();
    void SetDefaultLogFile();
    void prepareDemoFolder();

    void inform(const QString &text, const QString &title = QString());
    void queueTab();

    // Handlers.
    void onSend();
    void onPincode();
    void onSendOptions();
    void onLoadMessage();
    void onServiceChosen();
    void onCodeChosen();
    void onSeriesChosen();
    void onAddRange();
    void onRemove();
    void onRemoveAll();
    void onLoadList();
    void onSaveList();
    void onView();
    void onExit();
    void onTrayRestore();
    void updateCounter();
    void updateEncoding();

    bool speedFromText(const QString &text, int *speed);
    bool waitForDevice(const std::function<void()> &begin);
    void endProgram();
    bool saveSendingList(QString *error);
    void checkJournal();
    void askAboutInFlight(const QString &why);

    friend class WindowSendHost;
    friend class WindowSendQueue;

    WindowOptions m_options;
    QString m_dataDir;
    QString m_sentPath;
    std::unique_ptr<QTemporaryDir> m_demoDir;
    std::shared_ptr<MessageBoxes> m_boxes;
    std::shared_ptr<FileDialogs> m_files;
    std::unique_ptr<TrayPort> m_tray;
    QIcon m_icon;

    // The device component's objects, created by name at start-up.
    std::unique_ptr<QObject> m_outHolder, m_inHolder, m_constHolder;
    GsmOut *objGsmOut = nullptr;
    GsmIn *objGsmIn = nullptr;
    SmsConstants *objConstants = nullptr;

    NumberListModel *m_notSent = nullptr;
    NumberListModel *m_sent = nullptr;
    std::unique_ptr<ledger::SendLedger> m_ledger;
    std::unique_ptr<workfiles::WorkingFiles> m_files_;

    DialogPincode *m_pin = nullptr;
    QPointer<SendConfig> m_sendConfig;

    int ItemToRemove = 0;
    int STP = 0;
    bool bSending = false;
    // The sending list came back from its files and its journal is kept: only then may the
    // program send, or write the list files at its end.
    bool m_ledgerReady = false;
    QString m_ledgerProblem;
    bool m_journalFailureShown = false;
    bool m_quitRequested = false;
    bool m_recordFailure = false;
    bool m_ended = false;
    bool m_pagesAligned = false;
    struct TabPlacement {
        QWidget *widget;
        QRect twips;
    };
    std::vector<TabPlacement> m_tabPlaced;
};

} // namespace gui
