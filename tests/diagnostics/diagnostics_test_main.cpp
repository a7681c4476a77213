#include <QApplication>
#include <gtest/gtest.h>

// The end-of-life message box needs a widget application; the other classes do not mind one.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
