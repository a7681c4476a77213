#include "diagnostics/CTestClass.h"

#include <QApplication>
#include <QMessageBox>
#include <QtDebug>

CTestClass::CTestClass(Announcer announcer) : m_announcer(std::move(announcer))
{
    if (!m_announcer)
        m_announcer = &CTestClass::showMessageBox;
}

CTestClass::~CTestClass()
{
    // A destructor must not throw; a failing announcer is all there is to lose.
    try {
        m_announcer(QStringLiteral("In CTestClass.Terminate: ObjectName=") + ObjectName,
                    QStringLiteral("Diagnostics Demo"));
    } catch (...) {}
}

void CTestClass::showMessageBox(const QString &text, const QString &title)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qInfo().noquote() << title << ":" << text;
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
    box.exec();
}
