#include "diagnostics/frmShowError.h"

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>
#include <stdexcept>

class tst_frmShowError : public QObject
{
    Q_OBJECT

private slots:
    void startsWithItsCaptionSizeAndReportBox();
    void reportBoxUsesTheFixedPitchFont();
    void firstReportShowsTheWindowModelessFilled();
    void reportKeepsItsLineBreaks();
    void reportWhileVisibleReplacesTextWithoutShowingAgain();
    void failedModelessShowFallsBackToModal_data();
    void failedModelessShowFallsBackToModal();
    void reportBehindAModalWindowIsShownModal();
    void focusFailureIsIgnored();
    void reportBoxFillsTheWindowOnResize_data();
    void reportBoxFillsTheWindowOnResize();
};

void tst_frmShowError::startsWithItsCaptionSizeAndReportBox()
{
    frmShowError form;
    QCOMPARE(form.objectName(), QStringLiteral("frmShowError"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Error Report"));
    // 12,420 x 5,595 twips at 15 twips per pixel.
    QCOMPARE(form.size(), QSize(828, 373));
    QCOMPARE(form.txtError()->objectName(), QStringLiteral("txtError"));
    QCOMPARE(form.txtError()->geometry(), QRect(0, 0, 828, 373));
    QCOMPARE(form.txtError()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form.txtError()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form.txtError()->lineWrapMode(), QPlainTextEdit::NoWrap);
    QVERIFY(form.txtError()->toPlainText().isEmpty());
    QVERIFY(!form.isVisible());
}

void tst_frmShowError::reportBoxUsesTheFixedPitchFont()
{
    frmShowError form;
    const QFont font = form.txtError()->font();
    QCOMPARE(font.pointSizeF(), 8.25);
    QCOMPARE(font.weight(), QFont::Normal);
    QVERIFY(!font.italic());
    const QString expected = QFontDatabase::hasFamily(QStringLiteral("Courier New"))
                                 ? QStringLiteral("Courier New")
                                 : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    QCOMPARE(font.family(), expected);
}

void tst_frmShowError::firstReportShowsTheWindowModelessFilled()
{
    frmShowError form;
    form.setErrorReport(QStringLiteral("first report"));
    // Returning here with the window open is what modeless means.
    QVERIFY(form.isVisible());
    QVERIFY(!form.isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(form.txtError()->toPlainText(), QStringLiteral("first report"));
    QCOMPARE(form.txtError()->geometry(), form.rect());
    QCOMPARE(form.size(), QSize(828, 373));
}

void tst_frmShowError::reportKeepsItsLineBreaks()
{
    frmShowError form;
    form.setShowAttempt([](frmShowError &) { return true; }); // stays hidden; only the text matters
    form.setErrorReport(
        QStringLiteral("Description: x\r\nSource Line: <a>\r\n.            ^\r\n Line=1 Pos=1"));
    QCOMPARE(form.txtError()->document()->blockCount(), 4);
    QCOMPARE(form.txtError()->document()->findBlockByNumber(2).text(), QStringLiteral(".            ^"));
}

void tst_frmShowError::reportWhileVisibleReplacesTextWithoutShowingAgain()
{
    frmShowError form;
    int showAttempts = 0;
    int focusSteps = 0;
    form.setShowAttempt([&showAttempts](frmShowError &w) {
        ++showAttempts;
        return frmShowError::showModeless(w);
    });
    form.setFocusAttempt([&focusSteps](frmShowError &w) {
        ++focusSteps;
        frmShowError::takeFocus(w);
    });

    form.setErrorReport(QStringLiteral("one"));
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));

    form.setErrorReport(QStringLiteral("two"));
    QCOMPARE(showAttempts, 1);
    QCOMPARE(focusSteps, 2);
    QCOMPARE(form.txtError()->toPlainText(), QStringLiteral("two"));
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.txtError());
}

void tst_frmShowError::failedModelessShowFallsBackToModal_data()
{
    QTest::addColumn<bool>("throws");
    QTest::newRow("attempt reports failure") << false;
    QTest::newRow("attempt throws") << true;
}

void tst_frmShowError::failedModelessShowFallsBackToModal()
{
    QFETCH(bool, throws);
    frmShowError form;
    form.setShowAttempt([throws](frmShowError &w) -> bool {
        w.show(); // half-shown before failing: the modal show must still take over
        if (throws)
            throw std::runtime_error("cannot show");
        return false;
    });

    bool sawModal = false;
    QString textWhileModal;
    QTimer::singleShot(0, &form, [&] {
        sawModal = QApplication::activeModalWidget() == &form && form.isVisible();
        textWhileModal = form.txtError()->toPlainText();
        form.close(); // the user closes the window
    });
    form.setErrorReport(QStringLiteral("modal report"));

    // The call waited for the user.
    QVERIFY(sawModal);
    QCOMPARE(textWhileModal, QStringLiteral("modal report"));
    QVERIFY(!form.isVisible());

    // Once showing works again the window comes up modeless.
    form.setShowAttempt(nullptr);
    form.setErrorReport(QStringLiteral("later"));
    QVERIFY(form.isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void tst_frmShowError::reportBehindAModalWindowIsShownModal()
{
    QDialog blocker;
    frmShowError form;
    bool formWasModalOnTop = false;
    bool formClosedBeforeReturn = false;

    QTimer::singleShot(0, &blocker, [&] {
        QTimer::singleShot(0, &form, [&] {
            formWasModalOnTop = QApplication::activeModalWidget() == &form;
            form.close();
        });
        form.setErrorReport(QStringLiteral("behind a modal window"));
        formClosedBeforeReturn = !form.isVisible();
        blocker.close();
    });
    blocker.exec();

    QVERIFY(formWasModalOnTop);
    QVERIFY(formClosedBeforeReturn);
    QCOMPARE(form.txtError()->toPlainText(), QStringLiteral("behind a modal window"));
}

void tst_frmShowError::focusFailureIsIgnored()
{
    frmShowError form;
    form.setFocusAttempt([](frmShowError &) { throw std::runtime_error("no focus"); });
    form.setErrorReport(QStringLiteral("still shown"));
    QVERIFY(form.isVisible());
    QCOMPARE(form.txtError()->toPlainText(), QStringLiteral("still shown"));
}

void tst_frmShowError::reportBoxFillsTheWindowOnResize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("wider") << QSize(1200, 373);
    QTest::newRow("narrower") << QSize(400, 373);
    QTest::newRow("taller and narrower") << QSize(300, 700);
    QTest::newRow("tiny") << QSize(40, 30);
}

void tst_frmShowError::reportBoxFillsTheWindowOnResize()
{
    QFETCH(QSize, size);
    frmShowError form;
    form.setErrorReport(QStringLiteral("resize me"));
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    form.resize(size);
    QTRY_COMPARE(form.size(), size);
    QCOMPARE(form.txtError()->geometry(), QRect(QPoint(0, 0), size));

    form.resize(828, 373);
    QTRY_COMPARE(form.size(), QSize(828, 373));
    QCOMPARE(form.txtError()->geometry(), QRect(0, 0, 828, 373));
}

QTEST_MAIN(tst_frmShowError)
#include "test_frmshowerror.moc"
