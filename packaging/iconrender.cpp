// Saves the program's icon as <folder>/<size>/brenvik-sms.png for each size given, so that the
// installed icon theme shows the same picture as the window.
#include "app/seams.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() < 3) {
        std::fputs("usage: brenvik-icon-render FOLDER SIZE...\n", stderr);
        return 2;
    }
    for (const QString &sizeText : args.mid(2)) {
        bool ok = false;
        const int size = sizeText.toInt(&ok);
        const QString dir = QDir(args.at(1)).filePath(sizeText);
        if (!ok || size <= 0 || !QDir().mkpath(dir)
            || !gui::drawIcon(size).save(QDir(dir).filePath("brenvik-sms.png"))) {
            std::fprintf(stderr, "brenvik-icon-render: cannot write the %s pixel icon in %s\n",
                         qPrintable(sizeText), qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
