/*
 * Allocates a pseudo-terminal through POSIX calls and returns the open master with the slave's
 * path, or just an error text on failure or unsupported platforms.
 */
#include "tools/modem-sim/pty.h"

#if defined(Q_OS_UNIX) || defined(__unix__) || defined(__APPLE__)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

Pty openPty()
{
    Pty pty;
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
        // errno is read before close(), which may overwrite it.
        pty.error = QString::fromLocal8Bit(strerror(errno));
        if (fd >= 0)
            close(fd);
        return pty;
    }
    const char *name = ptsname(fd);
    if (!name) {
        pty.error = QStringLiteral("ptsname failed");
        close(fd);
        return pty;
    }
    // Raw on both ends: no echo, no line editing, no CR/LF translation by the terminal driver.
    termios t {};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    const int flags = fcntl(fd, F_GETFL);
    // Keeps reads and writes on the master from blocking the caller.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // Set only after the early returns, so failures keep -1; the caller must close it.
    pty.master = fd;
    pty.slavePath = QString::fromLocal8Bit(name);
    return pty;
}
#else
Pty openPty()
{
    Pty pty;
    pty.error = QStringLiteral("pseudo-terminals are not available on this system");
    return pty;
}
#endif
