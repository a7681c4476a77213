// The main window: its start-up and the commands behind its controls. The controls themselves
// are frmMainForm's (found by their object names from outside), the send run's view of the
// window is windowsend.h's, and the logic lives in the recipient core and the messaging library.
#pragma once

#include "app/window.h"

#include "messaging/device/devicefactory.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class GsmOut;
class GsmIn;
class SmsConstants;
class NumberListModel;

namespace ledger {
class SendLedger;
class RunLocks;
} // namespace ledger
namespace workfiles {
class WorkingFiles;
}

namespace hooks {
class HookRunner;
}
namespace sendrun {
struct SendSettings;
class ReceptionKeeper;
class GatewayLane;
struct FlightOutcome;
struct LaneLeftOut;
} // namespace sendrun
namespace session {
struct SessionChoices;
struct SessionProblem;
class SendSession;
} // namespace session
namespace sms {
struct Incoming;
}
namespace pool {
struct PoolModem;
class DailyCounts;
} // namespace pool
namespace personal {
class ColumnList;
class MessagePlan;
class SentTexts;
struct PlanRules;
} // namespace personal

namespace gui {

class frmMainForm;
class DialogPincode;
class SendConfig;
class RecvConfig;
class ReportsModel;
class OptOutDialog;
class ModemsModel;
class MessageBoxes;
class FileDialogs;
class TrayPort;

class frmMain : public QWidget
{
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

    QString dataDir() const { return m_dataDir; }
    QString sentRecordPath() const { return m_sentPath; }
    bool isSending() const { return bSending; }
    int stopRequest() const { return STP; }
    SendConfig *sendConfig(); // creates it, hidden, on first use
    RecvConfig *recvConfig(); // the same; only ever hidden after that
    ReportsModel *reportsModel() const { return m_reports; }
    ModemsModel *modemsModel() const { return m_modemsModel; }
    DialogPincode *pinDialog() const { return m_pin; }
    TrayPort *tray() const { return m_tray.get(); }
    NumberListModel *sendingModel() const { return m_notSent; }
    NumberListModel *sentModel() const { return m_sent; }
    GsmOut *gsmOut() const { return objGsmOut; }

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
    void connectControls();
    bool startUp(QString *errorText);
    bool createDeviceObjects(QString *errorText);
    void fillConnectionControls();
    void centreOnScreen();
    void loadPlan();
    void restoreWorkingFiles();
    void SetDefaultLogFile();
    void prepareDemoFolder();

    void OpenWebPage();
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
    void onRecvOptions();
    void onReadMessages();

    // The Modems tab (windowmodems.cpp): the pool's modems (or the device chosen), their health and
    // balance asked between runs; during a run the run's readings fill it.
    void setupModemsView();
    void refreshModemList();
    void askModems(bool balance);

    // The Reports tab (frmmainhandlers.cpp). refreshReports reads its files again: false when they
    // could not be read, the tab's status line then saying why. reportsChanged marks it out of date
    // and reads it at once when it is shown (during a run, see kRowsPerLiveRefresh).
    bool refreshReports();
    void reportsChanged();
    bool reportsShown() const;
    // The reception record of this window's data folder and sent file, opened on first use, with the
    // hooks (a refused hooks.ini is a settings fault).
    bool openKeeper(QString *error, bool *settingsFault = nullptr);
    // The data folder's hooks.ini, read on first use; false with the refusal naming the file.
    bool openHooks(QString *error);
    // What a run with delivery reports hands over: recorded, then shown.
    void keepSent(const QString &entry, const QString &device, const QList<int> &references);
    void keepIncoming(const QString &device, const QList<sms::Incoming> &items);
    // The keeper's lines on what came in, the last of them on the Reports tab.
    void showReceived(const QStringList &said);
    // After a run: the modems keep the reports still to come (with a report asked for), and the
    // operator hears of what would not and of the numbers that opted out meanwhile.
    void closeReceiving(const QList<GsmOut *> &modems, int sent);
    void readReportsAnnounced(const QString &listed, bool deleteAfter,
                              const std::function<bool(const sms::Incoming &)> &record,
                              QList<sms::Incoming> *items);
    void receptionProblem(const QString &error);
    // The opt-out dialog, opened from the Reports tab's count (windowreception.cpp).
    void showOptOuts();

    // Lists with columns and each number's text (windowtexts.cpp). A list file read with columns: its
    // numbers join the sending list and its fields the composer; false (said) when it cannot be.
    bool loadColumnList(const QString &path);
    // The fields of the list loaded last, kept in the data folder so that a restart has them.
    void restoreColumnList();
    void dropColumnList();
    void showFields();
    void onInsertField(int index);
    void onPreview();
    personal::PlanRules planRules(bool forRows) const;
    QString footer() const;
    // The texts of the run planned before its first number; false (said) when it may not start. Rows
    // that cannot be sent leave the sending list only when the operator agrees.
    bool planTexts();
    // The longest and shortest planned text for the encoding line, or empty when there is no plan.
    QString plannedLengths() const;
    personal::SentTexts &sentTexts();

    bool speedFromText(const QString &text, int *speed);
    void endProgram();
    bool saveSendingList(QString *error);
    void checkJournal();
    void askAboutInFlight(const QString &why);

    // Takes the numbers of the opt-out list out of the sending list; how many, -1 when the list
    // cannot be read (then nothing may be sent).
    int leaveOutOptedOut();
    // The records and the device of a run, taken before anything is written; false (said) when
    // another run holds one.
    bool lockForRun(ledger::RunLocks *locks);
    bool lockForReading(ledger::RunLocks *locks);
    // The Receive options and the line speed for a reading; false (said to the operator) when there is none.
    bool readingChoices(QString *storage, bool *deleteAfter, int *speed);
    // Everything checked and opened before a run's first number; false (said) when it may not start.
    bool readyToSend(bool report, ledger::RunLocks *locks);
    void sendRefused();
    // The modem pool (windowpool.cpp).
    QString poolEntryText() const;
    bool poolChosen() const;
    // A run through what the device list chose: the one modem (which ends at its first error), the
    // pool file's modems and gateways, or the gateway file's gateway.
    void runSend(const sendrun::SendSettings &settings, ledger::RunLocks &locks);
    // False (said) when the sending window is refused or the gateway file cannot be read.
    bool sessionChoices(const sendrun::SendSettings &settings, session::SessionChoices *choices);
    void sessionRefused(const session::SessionProblem &problem, const QList<sendrun::LaneLeftOut> &leftOut);
    void showRunEnd(const session::SendSession &session, const sendrun::FlightOutcome &outcome);
    void showSeveralDevicesEnd(const session::SendSession &session, const sendrun::FlightOutcome &outcome);
    void submitPoolPins();
    QString m_poolEntry; // "Modem pool (N modems)" when the data folder has a pool file
    QString gatewayEntryText() const;
    bool gatewayChosen() const;
    QString m_gatewayEntry; // "Gateway (HOST)" when the data folder has a gateway file

    friend class WindowSendHost;

    std::unique_ptr<frmMainForm> ui;
    WindowOptions m_options;
    QString m_dataDir;
    QString m_sentPath;
    std::unique_ptr<QTemporaryDir> m_demoDir;
    std::shared_ptr<MessageBoxes> m_boxes;
    std::shared_ptr<FileDialogs> m_files;
    std::unique_ptr<TrayPort> m_tray;
    QIcon m_icon;

    // The device component's objects, created by name at start-up.
    sms::DeviceObjects m_device;
    GsmOut *objGsmOut = nullptr;
    GsmIn *objGsmIn = nullptr;
    SmsConstants *objConstants = nullptr;

    NumberListModel *m_notSent = nullptr;
    NumberListModel *m_sent = nullptr;
    std::unique_ptr<ledger::SendLedger> m_ledger;
    std::unique_ptr<workfiles::WorkingFiles> m_files_;

    DialogPincode *m_pin = nullptr;
    QPointer<SendConfig> m_sendConfig;
    QPointer<RecvConfig> m_recvConfig;

    ReportsModel *m_reports = nullptr;
    // Declared before the keeper, which tells it of what comes in, so that it outlives the keeper; its
    // end waits for the last hooks.
    std::unique_ptr<hooks::HookRunner> m_hooks;
    QPointer<OptOutDialog> m_optOutDialog;
    ModemsModel *m_modemsModel = nullptr;
    std::unique_ptr<sendrun::ReceptionKeeper> m_keeper;
    // The last gateway run's, kept until the next run or the window's end: its report endpoint still
    // takes the reports that come after the run.
    std::vector<std::unique_ptr<sendrun::GatewayLane>> m_gatewayAfterRun;
    bool m_reportRun = false; // the run in progress asked for delivery reports
    bool m_receptionFailureShown = false; // once a run: the record could not be written
    QStringList m_optedOutDuringRun; // entries that left the sending list unsent: their numbers opted out
    int m_skippedBeforeRun = 0; // left out of the run's list: on the opt-out list
    bool m_reportsStale = true;
    int m_changesSinceRefresh = 0;
    int m_reportsRowsRead = 0;

    int ItemToRemove = 0;
    int STP = 0;
    bool bSending = false;
    // The sending list came back from its files and its journal is kept: only then may the
    // program send, or write the list files at its end.
    bool m_ledgerReady = false;
    QString m_ledgerProblem;
    bool m_journalFailureShown = false;
    bool m_windowSettingsProblemShown = false; // WindowSettings.ini could not be read
    bool m_quitRequested = false;
    bool m_recordFailure = false;
    bool m_ended = false;
    bool m_pagesAligned = false;

    // The fields of the list with columns loaded last; null: none.
    std::shared_ptr<personal::ColumnList> m_columns;
    // The run's texts, planned at its start.
    std::unique_ptr<personal::MessagePlan> m_textPlan;
    std::unique_ptr<personal::SentTexts> m_sentTexts;
    mutable QString m_savedFooter; // the Options dialog's footer, also before the dialog is made
};

} // namespace gui
