// The PIN dialog and the two option dialogs.
#pragma once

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

// Modeless, without owner. OK and Cancel only hide it; the close box destroys it.
class SendConfig : public QDialog
{
    Q_OBJECT
public:
    explicit SendConfig(QWidget *parent = nullptr);

    SendChoices options() const;

    QGroupBox *Frame1 = nullptr;
    QCheckBox *checkMultipart = nullptr;
    QCheckBox *checkFlash = nullptr;
    QCheckBox *checkReport = nullptr;
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;

    // Esc: hides, as Cancel does.
    void reject() override;

signals:
    void optionsChanged();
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
