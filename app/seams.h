// Seams between the window and what a test cannot drive on its own: message boxes,
// file dialogs and the notification area. The defaults use the real toolkit.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QWidget;
class QSystemTrayIcon;

namespace gui {

extern const char *const kAppTitle; // "BrenvikSMS"

class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    // OK button only, no icon.
    virtual void inform(QWidget *parent, const QString &text, const QString &title);
    // Yes and No buttons with a question icon; true for Yes.
    virtual bool askYesNo(QWidget *parent, const QString &text, const QString &title);
    // OK button only, no icon, and it does not wait: a run going on is not held up.
    virtual void notify(QWidget *parent, const QString &text, const QString &title);
};

class FileDialogs
{
public:
    virtual ~FileDialogs() = default;
    // The chosen full path, or an empty string when the operator cancelled.
    virtual QString openFile(QWidget *parent, const QString &filter);
    virtual QString saveFile(QWidget *parent, const QString &filter, const QString &defaultSuffix);

private:
    QString m_lastFolder; // the one shared dialog remembers where it was
};

// The notification-area icon. The window asks for it on Minimize and removes it
// when the operator clicks it or the window closes.
class TrayPort : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isAvailable() const = 0;
    virtual void showIcon(const QIcon &icon, const QString &tip) = 0;
    virtual void removeIcon() = 0;
    virtual bool isShown() const = 0;

signals:
    // A left press or a right release on the icon.
    void restoreRequested();
};

class SystemTray : public TrayPort
{
    Q_OBJECT
public:
    explicit SystemTray(QObject *parent = nullptr);
    ~SystemTray() override;
    bool isAvailable() const override;
    void showIcon(const QIcon &icon, const QString &tip) override;
    void removeIcon() override;
    bool isShown() const override;

private:
    QSystemTrayIcon *m_icon = nullptr;
};

QIcon programIcon();
// The program's icon at one size; the installed icon theme's pictures are made from it too.
QPixmap drawIcon(int size);

} // namespace gui
