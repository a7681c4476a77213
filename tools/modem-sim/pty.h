// A pseudo-terminal for the simulator: the master side stays here, clients open the slave path.
#pragma once

#include <QString>

struct Pty
{
    int master = -1;
    QString slavePath;
    QString error;
};

// Opens a pseudo-terminal in raw mode; master < 0 and `error` set on failure.
Pty openPty();
