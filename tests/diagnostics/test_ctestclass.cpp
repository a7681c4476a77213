#include "diagnostics/CTestClass.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace {

struct Shown
{
    QString text;
    QString title;
};

TEST(CTestClass, EndOfLifeAnnouncesItsNameOnce)
{
    std::vector<Shown> shown;
    {
        CTestClass test([&shown](const QString &text, const QString &title) {
            shown.push_back({text, title});
        });
        test.ObjectName = QStringLiteral("Sample 1");
        EXPECT_TRUE(shown.empty());
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("In CTestClass.Terminate: ObjectName=Sample 1"));
    EXPECT_EQ(shown[0].title, QStringLiteral("Diagnostics Demo"));
}

TEST(CTestClass, EmptyNameStillAnnounced)
{
    std::vector<Shown> shown;
    {
        CTestClass test([&shown](const QString &text, const QString &title) {
            shown.push_back({text, title});
        });
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("In CTestClass.Terminate: ObjectName="));
}

TEST(CTestClass, FailingAnnouncerDoesNotEscapeTheDestructor)
{
    auto test = std::make_unique<CTestClass>(
        [](const QString &, const QString &) { throw std::runtime_error("no"); });
    EXPECT_NO_THROW(test.reset());
}

// The real message box, answered by a timer instead of a person.
TEST(CTestClass, DefaultAnnouncerShowsAPlainOkMessageBox)
{
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons;
    bool answered = false;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = box->standardButtons();
        answered = true;
        box->button(QMessageBox::Ok)->click();
    });
    {
        CTestClass test;
        test.ObjectName = QStringLiteral("Demo");
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(text, QStringLiteral("In CTestClass.Terminate: ObjectName=Demo"));
    EXPECT_EQ(title, QStringLiteral("Diagnostics Demo"));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

} // namespace
