#pragma once

#include <QString>
#include <functional>

// A test object that announces its own end of life in a message box titled "Diagnostics Demo".
class CTestClass
{
public:
    // Shows text under title: an OK button only, no icon.
    using Announcer = std::function<void(const QString &text, const QString &title)>;

    // The real message box (showMessageBox), unless another announcer is given.
    explicit CTestClass(Announcer announcer = Announcer());
    ~CTestClass();

    // One object, one announcement.
    CTestClass(const CTestClass &) = delete;
    CTestClass &operator=(const CTestClass &) = delete;

    QString ObjectName;

    // A modal message box; without a widget application (no place to show one) the text goes to the log.
    static void showMessageBox(const QString &text, const QString &title);

private:
    Announcer m_announcer;
};
