// The PIN dialog and the two option dialogs.
#pragma once

#include "app/windowsettings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace gui {

// Modal; its buttons only hide it, so the PIN typed last is kept (masked) for the next opening.
class DialogPincode : public QDialog
{
    Q_OBJECT
public:
    explicit DialogPincode(QWidget *parent = nullptr);

    bool EnterPin = false; // OK sets it, Cancel (also Esc and the close box) clears it

    QLineEdit *textPin = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;
    QGroupBox *Frame1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;

    static const char *const kWarning;

    void accept() override;
    void reject() override;
};

// The three send options as the operator ticked them; all off until the dialog is first opened.
struct SendChoices
{
    bool multipart = false;
    bool flash = false;
    bool report = false;
};

// Modeless, without owner. OK and Cancel only hide it; the close box destroys it. The sending window
// part is remembered in the data folder (none given: nothing is read or written): read when the
// dialog is made, written on OK; Cancel and Esc put back what was last read or confirmed.
class SendConfig : public QDialog
{
    Q_OBJECT
public:
    explicit SendConfig(QWidget *parent = nullptr, const QString &dataDir = QString());

    SendChoices options() const;
    // What the run keeps to: as last read or confirmed with OK, not what is typed meanwhile.
    WindowTimeSettings windowSettings() const { return m_window; }
    // Why the remembered settings could not be read (then they start empty); empty when they could.
    QString settingsProblem() const { return m_readProblem; }

    QGroupBox *Frame1 = nullptr;
    QCheckBox *checkMultipart = nullptr;
    QCheckBox *checkFlash = nullptr;
    QCheckBox *checkReport = nullptr;
    QGroupBox *Frame2 = nullptr; // "Sending Window"
    QLabel *labelWindowHours = nullptr;
    QLineEdit *textWindowHours = nullptr;
    QLabel *labelWindowDays = nullptr;
    QLineEdit *textWindowDays = nullptr;
    QCheckBox *checkWaitCaps = nullptr;
    QLabel *labelWindowNote = nullptr; // a settings file that could not be read or written
    QGroupBox *Frame3 = nullptr; // "Message Footer"
    QLabel *labelFooter = nullptr;
    QLineEdit *textFooter = nullptr; // appended to every message of a run
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;

    // Esc: hides, as Cancel does.
    void reject() override;

signals:
    void optionsChanged();
    // OK could not write the settings file; what was typed still counts until the program ends.
    void settingsNotSaved(const QString &error);

private:
    void buildWindowFrame();
    void buildFooterFrame();
    void showWindowSettings();
    void confirm();
    void cancel();
    void note(const QString &text);

    QString m_dataDir;
    WindowTimeSettings m_window;
    QString m_readProblem;
};

// Options for receiving; complete, but nothing in the program opens it.
class RecvConfig : public QDialog
{
    Q_OBJECT
public:
    explicit RecvConfig(QWidget *parent = nullptr);

    QGroupBox *Frame1 = nullptr;
    QCheckBox *checkDelete = nullptr;
    QLabel *Label1 = nullptr;
    QComboBox *comboStore = nullptr;
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;
};

} // namespace gui
