// The window's message boxes and tray for benchmarks: nothing shown, every question answered yes.
#pragma once

#include "app/seams.h"

class QuietBoxes : public gui::MessageBoxes
{
public:
    void inform(QWidget *, const QString &, const QString &) override {}
    bool askYesNo(QWidget *, const QString &, const QString &) override { return true; }
};

class NoTray : public gui::TrayPort
{
public:
    bool isAvailable() const override { return false; }
    void showIcon(const QIcon &, const QString &) override {}
    void removeIcon() override {}
    bool isShown() const override { return false; }
};
