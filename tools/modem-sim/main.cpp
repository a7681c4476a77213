// modem-sim: serves the simulated GSM modem on a pseudo-terminal until killed.
// The first line of standard output is the terminal's path, for the client to open.
#include "messaging/simmodem.h"
#include "tools/modem-sim/options.h"
#include "tools/modem-sim/pty.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Keeps the slave open ourselves so that a client closing it does not leave the master hung up.
void keepSlaveOpen(const QString &slavePath)
{
#ifdef Q_OS_UNIX
    const int keepSlave = ::open(slavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (keepSlave >= 0) {
        termios t {};
        if (tcgetattr(keepSlave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(keepSlave, TCSANOW, &t);
        }
    }
#else
    Q_UNUSED(slavePath);
#endif
}

int serve(QCoreApplication &app, const sms::SimModemOptions &options)
{
    const Pty pty = openPty();
    if (pty.master < 0) {
        std::fprintf(stderr, "modem-sim: cannot open a pseudo-terminal: %s\n", qPrintable(pty.error));
        return 1;
    }
    keepSlaveOpen(pty.slavePath);
    std::printf("%s\n", qPrintable(pty.slavePath));
    std::fflush(stdout);

    sms::SimModem modem(options);
    QTimer timer;
    timer.setSingleShot(true);
    QByteArray unwritten;

    auto pump = [&]() {
#ifdef Q_OS_UNIX
        for (;;) {
            if (unwritten.isEmpty()) {
                if (!modem.hasDueOutput())
                    break;
                unwritten = modem.takeDueChunk();
                if (options.split) { // one piece per write, the next when its time comes
                    const ssize_t n = ::write(pty.master, unwritten.constData(), size_t(unwritten.size()));
                    if (n > 0)
                        unwritten.remove(0, int(n));
                    if (!unwritten.isEmpty())
                        break;
                    continue;
                }
                unwritten += modem.takeDueOutput();
            }
            const ssize_t n = ::write(pty.master, unwritten.constData(), size_t(unwritten.size()));
            if (n <= 0)
                break; // the terminal buffer is full; retried soon
            unwritten.remove(0, int(n));
        }
        qint64 next = unwritten.isEmpty() ? modem.msUntilNextOutput() : 1;
        if (next >= 0)
            timer.start(int(next));
#endif
    };
    QObject::connect(&timer, &QTimer::timeout, pump);

    QSocketNotifier reader(pty.master, QSocketNotifier::Read);
    QObject::connect(&reader, &QSocketNotifier::activated, [&]() {
#ifdef Q_OS_UNIX
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pty.master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            modem.feed(QByteArray(buffer, int(n)));
        }
        pump();
#endif
    });
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("modem-sim"));
    QCommandLineParser parser;
    addModemSimOptions(parser);
    parser.process(app); // --help and unknown options end here, worded by Qt
    const ModemSimCommandLine line = modemSimOptions(parser);
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "modem-sim: %s\n", qPrintable(line.error));
        return 2;
    }
    return serve(app, line.modem);
}
