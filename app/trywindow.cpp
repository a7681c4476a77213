// Starts the window on its own, for trying it by hand: trywindow [--demo] [--data-dir DIR]
#include "window.h"

#include <cstring>

int main(int argc, char **argv)
{
    gui::WindowOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--demo") == 0)
            options.demo = true;
        else if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc)
            options.dataDir = QString::fromLocal8Bit(argv[++i]);
    }
    return gui::runWindow(argc, argv, options);
}
