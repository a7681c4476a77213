/*
 * Shows report text in a dialog that appears modeless if it can and modal otherwise.
 * setErrorReport drives it: the text goes in first, then a hidden window is shown through the show
 * attempt or exec(), and the focus attempt runs last. Both attempts are replaceable functions that
 * start out as showModeless and takeFocus. The text box is in no layout, so resize and show events
 * refit it to the window.
 */
#include "diagnostics/frmShowError.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QShowEvent>

frmShowError::frmShowError(QWidget *parent)
    : QDialog(parent),
      m_txtError(new QPlainTextEdit(this)),
      m_showAttempt(&frmShowError::showModeless),
      m_focusAttempt(&frmShowError::takeFocus)
{
    setObjectName(QStringLiteral("frmShowError"));
    setWindowTitle(QStringLiteral("Error Report"));

    m_txtError->setObjectName(QStringLiteral("txtError"));
    m_txtError->setFont(reportFont());
    // Both scroll bars: long report lines scroll sideways instead of wrapping.
    m_txtError->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_txtError->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_txtError->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // 12420 / 15 by 5595 / 15 gives 828 by 373 pixels.
    resize(kClientWidthTwips / kTwipsPerPixel, kClientHeightTwips / kTwipsPerPixel);
    fitReportToWindow();
}

QFont frmShowError::reportFont()
{
    const QString preferred = QStringLiteral("Courier New");
    QFont font = QFontDatabase::hasFamily(preferred) ? QFont(preferred)
                                                     : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSizeF(8.25);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

void frmShowError::setShowAttempt(ShowAttempt attempt)
{
    // An empty function restores the default, so m_showAttempt can be called without a check.
    m_showAttempt = attempt ? std::move(attempt) : ShowAttempt(&frmShowError::showModeless);
}

void frmShowError::setFocusAttempt(FocusAttempt attempt)
{
    m_focusAttempt = attempt ? std::move(attempt) : FocusAttempt(&frmShowError::takeFocus);
}

bool frmShowError::showModeless(frmShowError &window)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != &window)
        return false;
    window.show();
    return window.isVisible();
}

void frmShowError::takeFocus(frmShowError &window)
{
    // After a modal run the dialog is already closed when this is called, so there is nothing to
    // raise.
    if (!window.isVisible())
        return;
    window.raise();
    window.activateWindow();
    window.m_txtError->setFocus(Qt::OtherFocusReason);
}

void frmShowError::setErrorReport(const QString &AReport)
{
    m_txtError->setPlainText(AReport);

    // A window already on screen only gets the new text and the focus, so repeated reports don't
    // start a second exec().
    if (!isVisible()) {
        bool shown = false;
        try {
            shown = m_showAttempt(*this);
        } catch (...) {
            // An exception counts as a failed attempt, so the report still reaches the user
            // through exec().
            shown = false;
        }
        if (!shown) {
            // Modality only takes effect on a fresh show.
            if (isVisible())
                hide();
            exec();
        }
    }

    try {
        m_focusAttempt(*this);
    } catch (...) {}
}

void frmShowError::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    fitReportToWindow();
}

void frmShowError::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fitReportToWindow();
}

void frmShowError::fitReportToWindow()
{
    m_txtError->setGeometry(0, 0, width(), height());
}
