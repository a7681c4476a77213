// modem-sim: serves the simulated GSM modem on a pseudo-terminal until killed.
// The first line of standard output is the terminal's path, for the client to open.
#include "pty.h"
#include "simmodem.h"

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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("modem-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated GSM modem on a pseudo-terminal."));
    parser.addHelpOption();
    const QCommandLineOption record(QStringLiteral("record"), QStringLiteral("Append one JSON line per message received to FILE."), QStringLiteral("FILE"));
    const QCommandLineOption pin(QStringLiteral("pin"), QStringLiteral("The SIM asks for this PIN."), QStringLiteral("PIN"));
    const QCommandLineOption puk(QStringLiteral("puk"), QStringLiteral("PUK that unblocks the SIM (default 12345678)."), QStringLiteral("PUK"));
    const QCommandLineOption fail(QStringLiteral("fail"), QStringLiteral("Refuse messages to NUMBER with +CMS ERROR: CMS (repeatable)."), QStringLiteral("NUMBER:CMS"));
    const QCommandLineOption noReference(QStringLiteral("no-reference"), QStringLiteral("Accept messages with OK but no +CMGS reference."));
    const QCommandLineOption delay(QStringLiteral("delay-ms"), QStringLiteral("Delay before answering each message."), QStringLiteral("N"));
    const QCommandLineOption silentAfter(QStringLiteral("silent-after"), QStringLiteral("Stop answering after N messages."), QStringLiteral("N"));
    const QCommandLineOption urc(QStringLiteral("urc"), QStringLiteral("Unsolicited result codes before every answer."));
    const QCommandLineOption split(QStringLiteral("split"), QStringLiteral("Answer in pieces of a few bytes."));
    const QCommandLineOption barePrompt(QStringLiteral("bare-prompt"), QStringLiteral("Prompt with '>' only."));
    parser.addOptions({record, pin, puk, fail, noReference, delay, silentAfter, urc, split, barePrompt});
    parser.process(app);

    sms::SimModemOptions options;
    options.keepRecords = false;
    options.recordPath = parser.value(record);
    options.pin = parser.value(pin);
    if (parser.isSet(puk)) options.puk = parser.value(puk);
    for (const QString &f : parser.values(fail)) {
        const int colon = f.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int cms = colon > 0 ? f.mid(colon + 1).toInt(&ok) : 0;
        if (!ok) {
            std::fprintf(stderr, "modem-sim: --fail wants NUMBER:CMS, got %s\n", qPrintable(f));
            return 2;
        }
        options.failures.insert(f.left(colon), cms);
    }
    options.noReference = parser.isSet(noReference);
    options.delayMs = parser.value(delay).toInt();
    options.silentAfter = parser.isSet(silentAfter) ? parser.value(silentAfter).toInt() : -1;
    options.urc = parser.isSet(urc);
    options.split = parser.isSet(split);
    options.splitGapMs = options.split ? 2 : 0;
    options.barePrompt = parser.isSet(barePrompt);

    const Pty pty = openPty();
    if (pty.master < 0) {
        std::fprintf(stderr, "modem-sim: cannot open a pseudo-terminal: %s\n", qPrintable(pty.error));
        return 1;
    }
#ifdef Q_OS_UNIX
    // Keep the slave open ourselves so that a client closing it does not leave the master hung up.
    const int keepSlave = ::open(pty.slavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (keepSlave >= 0) {
        termios t {};
        if (tcgetattr(keepSlave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(keepSlave, TCSANOW, &t);
        }
    }
#endif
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
                if (!modem.hasDueOutput()) break;
                unwritten = modem.takeDueChunk();
                if (options.split) { // one piece per write, the next when its time comes
                    const ssize_t n = ::write(pty.master, unwritten.constData(), size_t(unwritten.size()));
                    if (n > 0) unwritten.remove(0, int(n));
                    if (!unwritten.isEmpty()) break;
                    continue;
                }
                unwritten += modem.takeDueOutput();
            }
            const ssize_t n = ::write(pty.master, unwritten.constData(), size_t(unwritten.size()));
            if (n <= 0) break; // the terminal buffer is full; retried soon
            unwritten.remove(0, int(n));
        }
        qint64 next = unwritten.isEmpty() ? modem.msUntilNextOutput() : 1;
        if (next >= 0) timer.start(int(next));
#endif
    };
    QObject::connect(&timer, &QTimer::timeout, pump);

    QSocketNotifier reader(pty.master, QSocketNotifier::Read);
    QObject::connect(&reader, &QSocketNotifier::activated, [&]() {
#ifdef Q_OS_UNIX
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pty.master, buffer, sizeof buffer);
            if (n <= 0) break;
            modem.feed(QByteArray(buffer, int(n)));
        }
        pump();
#endif
    });
    return app.exec();
}
