// modem-sim: serves simulated GSM modems, each on a pseudo-terminal of its own, until killed.
// The first lines of standard output are the terminals' paths, one per modem, for clients to open.
// Messages from the network come from --inbox at the start and from files dropped into --inbox-dir.
#include "messaging/sim/simmodem.h"
#include "tools/modem-sim/options.h"
#include "tools/modem-sim/pty.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Keeps the slave open ourselves so that a client closing it does not leave the master hung up; the
// descriptor kept, -1 when none.
int keepSlaveOpen(const QString &slavePath)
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
    return keepSlave;
#else
    Q_UNUSED(slavePath);
    return -1;
#endif
}

// Points `link` at `target`, replacing what was there; a link of ours, never another file.
void placeLink(const QString &link, const QString &target)
{
    if (link.isEmpty())
        return;
    if (QFileInfo(link).isSymLink())
        QFile::remove(link);
    if (!QFile::link(target, link))
        std::fprintf(stderr, "modem-sim: cannot make the link %s\n", qPrintable(link));
}

// One modem and its terminal; the event loop serves them all.
class ServedModem
{
public:
    // `link`: the stable name kept for its terminal (empty: none); `moves`: a restart moves it to a new one.
    ServedModem(const Pty &pty, int slaveKept, const sms::SimModemOptions &options, const QString &link,
                bool moves)
        : m_split(options.split), m_modem(options), m_link(link), m_moves(moves)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { pump(); });
        serveOn(pty, slaveKept);
    }
    ~ServedModem()
    {
        if (!m_link.isEmpty() && QFileInfo(m_link).isSymLink())
            QFile::remove(m_link);
#ifdef Q_OS_UNIX
        for (const auto &[master, slave] : m_deadTerminals) {
            ::close(master);
            if (slave >= 0)
                ::close(slave);
        }
#endif
    }
    ServedModem(const ServedModem &) = delete;
    ServedModem &operator=(const ServedModem &) = delete;

    // Messages arriving from the network; their announcements go out at once.
    bool receive(const QList<sms::SimIncoming> &messages, QString *error)
    {
        bool ok = true;
        for (const sms::SimIncoming &m : messages)
            ok = m_modem.receive(m, error) && ok;
        pump();
        return ok;
    }

private:
    void serveOn(const Pty &pty, int slaveKept)
    {
        // The terminal left behind goes dead but stays open until the simulator ends, so that its
        // number is not handed to another program while a client may still hold its name.
        if (m_master >= 0)
            m_deadTerminals.push_back({m_master, m_slaveKept});
        m_master = pty.master;
        m_slaveKept = slaveKept;
        m_unwritten.clear();
        m_reader = std::make_unique<QSocketNotifier>(pty.master, QSocketNotifier::Read);
        QObject::connect(m_reader.get(), &QSocketNotifier::activated, [this] { read(); });
        placeLink(m_link, pty.slavePath);
    }

    // A restart of the modem takes its port away: the old terminal closes, a new one serves it.
    void movePortIfRestarted()
    {
        if (!m_moves || m_modem.restarts() == m_restartsSeen)
            return;
        m_restartsSeen = m_modem.restarts();
        // The answer to the reset reaches the host before its port goes.
        QTimer::singleShot(50, [this] {
            const Pty pty = openPty();
            if (pty.master < 0) {
                std::fprintf(stderr, "modem-sim: cannot open a pseudo-terminal: %s\n", qPrintable(pty.error));
                return;
            }
            serveOn(pty, keepSlaveOpen(pty.slavePath));
            std::fprintf(stderr, "modem-sim: modem %d now on %s\n", m_modem.index(),
                         qPrintable(pty.slavePath));
        });
    }

    void pump()
    {
#ifdef Q_OS_UNIX
        for (;;) {
            if (m_unwritten.isEmpty()) {
                if (!m_modem.hasDueOutput())
                    break;
                m_unwritten = m_modem.takeDueChunk();
                if (m_split) { // one piece per write, the next when its time comes
                    const ssize_t n = ::write(m_master, m_unwritten.constData(), size_t(m_unwritten.size()));
                    if (n > 0)
                        m_unwritten.remove(0, int(n));
                    if (!m_unwritten.isEmpty())
                        break;
                    continue;
                }
                m_unwritten += m_modem.takeDueOutput();
                if (m_unwritten.isEmpty())
                    continue; // input that waited gave no output
            }
            const ssize_t n = ::write(m_master, m_unwritten.constData(), size_t(m_unwritten.size()));
            if (n <= 0)
                break; // the terminal buffer is full; retried soon
            m_unwritten.remove(0, int(n));
        }
        const qint64 next = m_unwritten.isEmpty() ? m_modem.msUntilNextOutput() : 1;
        if (next >= 0)
            m_timer.start(int(next));
        movePortIfRestarted();
#endif
    }

    void read()
    {
#ifdef Q_OS_UNIX
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_modem.feed(QByteArray(buffer, int(n)));
        }
        pump();
#endif
    }

    int m_master = -1;
    int m_slaveKept = -1;
    bool m_split;
    sms::SimModem m_modem;
    QString m_link;
    bool m_moves;
    int m_restartsSeen = 0;
    std::vector<std::pair<int, int>> m_deadTerminals; // master, slave kept
    QTimer m_timer;
    std::unique_ptr<QSocketNotifier> m_reader;
    QByteArray m_unwritten;
};

// The folder of --inbox-dir: each *.json file in it is read once, its messages handed to the modems,
// and the file renamed so that whoever dropped it sees it was taken (.done) or refused (.bad, the reason
// on standard error).
class InboxFolder
{
public:
    using Deliver = std::function<bool(const QList<sms::SimIncoming> &, QString *)>;

    InboxFolder(const QString &path, Deliver deliver) : m_path(path), m_deliver(std::move(deliver))
    {
        QObject::connect(&m_watcher, &QFileSystemWatcher::directoryChanged, [this] { scan(); });
        m_watcher.addPath(path);
        scan(); // files that were there before the start
    }

private:
    void scan()
    {
        const QFileInfoList files = QDir(m_path).entryInfoList({QStringLiteral("*.json")},
                                                               QDir::Files | QDir::System, QDir::Name);
        for (const QFileInfo &file : files) {
            const QString name = file.fileName();
            if (m_seen.contains(name))
                continue;
            m_seen.insert(name);
            QList<sms::SimIncoming> messages;
            QString error;
            // A link could lead anywhere; only files put there themselves are read.
            bool ok = !file.isSymLink();
            if (!ok)
                error = QStringLiteral("inbox %1: a symbolic link").arg(file.filePath());
            ok = ok && readModemSimInbox(file.filePath(), &messages, &error) && m_deliver(messages, &error);
            if (!ok)
                std::fprintf(stderr, "modem-sim: %s\n", qPrintable(error));
            const QString target = file.filePath() + (ok ? QStringLiteral(".done") : QStringLiteral(".bad"));
            QFile::remove(target);
            QFile::rename(file.filePath(), target);
        }
    }

    QString m_path;
    Deliver m_deliver;
    QFileSystemWatcher m_watcher;
    QSet<QString> m_seen; // read once, even when the file cannot be renamed
};

int serve(QCoreApplication &app, const ModemSimCommandLine &line)
{
    std::vector<Pty> ptys;
    std::vector<int> kept;
    for (int i = 0; i < line.count; ++i) {
        const Pty pty = openPty();
        if (pty.master < 0) {
            std::fprintf(stderr, "modem-sim: cannot open a pseudo-terminal: %s\n", qPrintable(pty.error));
            return 1;
        }
        kept.push_back(keepSlaveOpen(pty.slavePath));
        ptys.push_back(pty);
    }
    std::vector<std::unique_ptr<ServedModem>> modems;
    for (int i = 0; i < line.count; ++i)
        modems.push_back(std::make_unique<ServedModem>(
            ptys[size_t(i)], kept[size_t(i)], modemSimOptionsFor(line, i),
            line.byIdDir.isEmpty() ? QString() : QDir(line.byIdDir).filePath(modemSimLinkName(line, i)),
            line.newPortOnRestart));
    // The paths only once every terminal and its link is there: a client reads exactly count lines.
    for (const Pty &pty : ptys)
        std::printf("%s\n", qPrintable(pty.slavePath));
    std::fflush(stdout);
    std::unique_ptr<InboxFolder> inbox;
    if (!line.inboxDir.isEmpty()) {
        inbox = std::make_unique<InboxFolder>(
            line.inboxDir, [&modems](const QList<sms::SimIncoming> &messages, QString *error) {
                bool ok = true;
                for (const auto &modem : modems)
                    ok = modem->receive(messages, error) && ok;
                return ok;
            });
    }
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
    return serve(app, line);
}
