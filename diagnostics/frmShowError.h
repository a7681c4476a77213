#pragma once

#include <QDialog>
#include <QFont>
#include <QString>
#include <functional>

class QPlainTextEdit;

// A window that shows a finished error report in a fixed-pitch font, the text box filling the
// whole inner area. It is driven only through setErrorReport, the write-only ErrorReport property.
class frmShowError : public QDialog
{
    Q_OBJECT

public:
    // Tries to show the window without blocking; false (or an exception) means it could not be.
    using ShowAttempt = std::function<bool(frmShowError &)>;
    // Gives the window the input focus; an exception is ignored.
    using FocusAttempt = std::function<void(frmShowError &)>;

    static constexpr int kTwipsPerPixel = 15;
    static constexpr int kClientWidthTwips = 12420;
    static constexpr int kClientHeightTwips = 5595;

    explicit frmShowError(QWidget *parent = nullptr);

    // ErrorReport: replaces the report text; shows the window if hidden (modeless, or modal when
    // that fails, in which case this returns only once the user has closed it); then focuses it.
    void setErrorReport(const QString &AReport);

    QPlainTextEdit *txtError() const { return m_txtError; }

    void setShowAttempt(ShowAttempt attempt);
    void setFocusAttempt(FocusAttempt attempt);

    // The default show attempt. It fails while another window is application-modal (the report
    // would sit blocked behind it) or when the window does not become visible.
    static bool showModeless(frmShowError &window);
    // The default focus step: activate the window and put the focus into the report.
    static void takeFocus(frmShowError &window);

    // "Courier New" 8.25 pt regular, or the platform's fixed-pitch font at that size where it is missing.
    static QFont reportFont();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fitReportToWindow();

    QPlainTextEdit *m_txtError;
    ShowAttempt m_showAttempt;
    FocusAttempt m_focusAttempt;
};
