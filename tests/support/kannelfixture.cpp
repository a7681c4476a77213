#include "tests/support/kannelfixture.h"

#include "tests/support/files.h"
#include "tests/support/kannelsmppgroup.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <memory>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/types.h>
#endif

namespace testsupport {

namespace {

constexpr int kStartMs = 20000;

QString findProgram(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(
        name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/bin"),
               QStringLiteral("/usr/local/bin")});
    return found.isEmpty() ? QStandardPaths::findExecutable(name) : found;
}

QString fakesmscProgram()
{
    for (const char *path : {"/usr/lib/kannel/test/fakesmsc", "/usr/local/lib/kannel/test/fakesmsc"})
        if (QFile::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    return {};
}

// Ports free at this moment, all different: each is held until all are found.
QList<quint16> freePorts(int count)
{
    std::vector<std::unique_ptr<QTcpServer>> held;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, 0))
            return {};
        ports << server->serverPort();
        held.push_back(std::move(server));
    }
    return ports;
}

// One HTTP/1.0 GET on the loopback, the whole answer; empty when none came.
QByteArray httpGet(quint16 port, const QByteArray &target, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QElapsedTimer clock;
    clock.start();
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    answer += socket.readAll();
    return answer;
}

// Kannel's URL decoding: '+' is a space, %XX a byte.
QByteArray urlDecode(const QByteArray &text)
{
    QByteArray plus = text;
    plus.replace('+', ' ');
    return QByteArray::fromPercentEncoding(plus);
}

QString fromUcs2(const QByteArray &bytes)
{
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(char16_t((quint8(bytes[i]) << 8) | quint8(bytes[i + 1])));
    return text;
}

QString outputTail(const QString &path)
{
    const QByteArray all = readAll(path);
    return QString::fromLocal8Bit(all.right(600));
}

struct Flags
{
    int mclass = -1;
    int coding = -1;
};

// What bearerbox handed to the SMS centre, per recipient in order: the message class and coding
// that fakesmsc's lines do not show.
class LoggedFlags
{
public:
    explicit LoggedFlags(const QByteArray &accessLog)
    {
        static const QRegularExpression sentLine(
            QStringLiteral(R"(Sent SMS .*?\[to:([^\]]*)\] \[flags:(-?\d+):(-?\d+):)"));
        for (const QByteArray &line : accessLog.split('\n')) {
            const QRegularExpressionMatch m = sentLine.match(QString::fromUtf8(line));
            if (m.hasMatch())
                m_flags[m.captured(1)].append(Flags {m.captured(2).toInt(), m.captured(3).toInt()});
        }
    }

    // The next flags logged for the message's recipient; false while bearerbox has not logged them.
    bool take(SmscMessage &message)
    {
        const QList<Flags> &list = m_flags[message.to];
        int &n = m_used[message.to];
        if (n >= list.size())
            return false;
        message.mclass = list[n].mclass;
        message.coding = list[n].coding;
        ++n;
        return true;
    }

private:
    QHash<QString, QList<Flags>> m_flags;
    QHash<QString, int> m_used;
};

// "... DEBUG: Got message 7: <4455 923001000000 text Hello>": the sender and recipient into `message`,
// the type ("text", "ucs-2", "data", "udh") and what follows it.
bool readGotLine(const QByteArray &line, SmscMessage *message, QByteArray *type, QByteArray *rest)
{
    const qsizetype got = line.indexOf("Got message ");
    const qsizetype open = got < 0 ? -1 : line.indexOf(": <", got);
    if (open < 0 || !line.endsWith('>'))
        return false;
    const QByteArray content = line.mid(open + 3, line.size() - open - 4);
    const QList<QByteArray> head = content.split(' ');
    if (head.size() < 3)
        return false;
    message->from = QString::fromUtf8(head[0]);
    message->to = QString::fromUtf8(head[1]);
    *type = head[2];
    *rest = content.mid(head[0].size() + head[1].size() + type->size() + 3);
    return true;
}

// "<header> data <part>" after "udh": a concatenated part (TS 23.040 9.2.3.24.1 and .8).
bool readConcatenatedPart(const QByteArray &rest, int *reference, int *total, int *number, QByteArray *part)
{
    const qsizetype data = rest.indexOf(" data ");
    if (data < 0)
        return false;
    const QByteArray udh = urlDecode(rest.left(data));
    *part = urlDecode(rest.mid(data + 6));
    if (udh.size() >= 6 && udh[1] == 0x00 && udh[2] == 0x03) {
        *reference = quint8(udh[3]);
        *total = quint8(udh[4]);
        *number = quint8(udh[5]);
    } else if (udh.size() >= 7 && udh[1] == 0x08 && udh[2] == 0x04) {
        *reference = (quint8(udh[3]) << 8) | quint8(udh[4]);
        *total = quint8(udh[5]);
        *number = quint8(udh[6]);
    } else {
        return false;
    }
    return true;
}

} // namespace

KannelFixture::KannelFixture(SmscLink link, const QString &smppPassword)
    : m_link(link), m_smppPassword(smppPassword)
{
    m_adminPassword = QString::number(QRandomGenerator::global()->generate64(), 16);
}

KannelFixture::~KannelFixture()
{
    resumeBearerbox();
    stopProcess(m_smsbox, false);
    stopProcess(m_secondSmsbox, false);
    stopProcess(m_smsc, false);
    stopProcess(m_bearerbox, false);
}

QString KannelFixture::missingPrograms()
{
    QStringList missing;
    if (findProgram(QStringLiteral("bearerbox")).isEmpty())
        missing << QStringLiteral("bearerbox");
    if (findProgram(QStringLiteral("smsbox")).isEmpty())
        missing << QStringLiteral("smsbox");
    if (fakesmscProgram().isEmpty())
        missing << QStringLiteral("fakesmsc (/usr/lib/kannel/test/fakesmsc)");
    if (missing.isEmpty())
        return {};
    return QStringLiteral("Kannel is not installed (missing: %1; Debian: apt-get install kannel)")
        .arg(missing.join(QStringLiteral(", ")));
}

QUrl KannelFixture::base() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_sendPort));
}

bool KannelFixture::writeConfig(QString *error)
{
    const QList<quint16> ports = freePorts(5);
    if (ports.size() != 5 || !m_dir.isValid()) {
        *error = QStringLiteral("no free loopback ports or no temporary folder");
        return false;
    }
    m_adminPort = ports[0];
    m_boxPort = ports[1];
    m_smscPort = ports[2];
    m_sendPort = ports[3];
    m_secondSendPort = ports[4];
    const auto path = [this](const char *name) { return m_dir.filePath(QString::fromLatin1(name)); };
    // The example the README points operators to, on ports and in a folder of this run's: what the tests
    // run is what operators copy.
    QString config = QString::fromUtf8(readAll(QStringLiteral(BRENVIK_KANNEL_EXAMPLE)));
    struct Fill
    {
        QString from;
        QString to;
    };
    QList<Fill> fills = {
        {QStringLiteral("admin-port = 13000\n"), QStringLiteral("admin-port = %1\n").arg(m_adminPort)},
        {QStringLiteral("admin-password = \"change-me\"\n"), QStringLiteral("admin-password = \"%1\"\n").arg(m_adminPassword)},
        {QStringLiteral("smsbox-port = 13001\n"), QStringLiteral("smsbox-port = %1\n").arg(m_boxPort)},
        {QStringLiteral("bearerbox-port = 13001\n"), QStringLiteral("bearerbox-port = %1\n").arg(m_boxPort)},
        {QStringLiteral("sendsms-port = 13013\n"), QStringLiteral("sendsms-port = %1\n").arg(m_sendPort)},
        {QStringLiteral("global-sender = \"4455\"\n"), QStringLiteral("global-sender = \"%1\"\n").arg(QString::fromLatin1(kSender))},
        {QStringLiteral("username = \"brenvik\"\n"), QStringLiteral("username = \"%1\"\n").arg(QString::fromLatin1(kUser))},
        {QStringLiteral("password = \"change-me-too\"\n"), QStringLiteral("password = \"%1\"\n").arg(QString::fromLatin1(kPassword))},
        {QStringLiteral("\"/var/log/kannel/"), QLatin1Char('"') + m_dir.path() + QLatin1Char('/')},
    };
    if (m_link == SmscLink::Fake)
        fills.append({QStringLiteral("\nport = 10000\n"), QStringLiteral("\nport = %1\n").arg(m_smscPort)});
    for (const auto &fill : qAsConst(fills)) {
        if (!config.contains(fill.from)) {
            *error = QStringLiteral("%1 no longer holds %2").arg(QStringLiteral(BRENVIK_KANNEL_EXAMPLE), fill.from.trimmed());
            return false;
        }
        config.replace(fill.from, fill.to);
    }
    if (m_link == SmscLink::Smpp) {
        const SmppLogin login {QStringLiteral("127.0.0.1"), m_smpp->port(),
                               QString::fromLatin1(kSmppSystemId), m_smppPassword};
        QString why;
        if (!useSmppGroup(&config, login, &why)) {
            *error = QStringLiteral("%1 %2").arg(QStringLiteral(BRENVIK_KANNEL_EXAMPLE), why);
            return false;
        }
    }
    // A second smsbox on the same bearerbox reads the same file but for its own send port and logs.
    QString second = config;
    second.replace(QStringLiteral("sendsms-port = %1\n").arg(m_sendPort),
                   QStringLiteral("sendsms-port = %1\n").arg(m_secondSendPort));
    second.replace(path("smsbox.log"), path("smsbox2.log"));
    second.replace(path("smsbox-access.log"), path("smsbox2-access.log"));
    if (!writeFile(path("kannel.conf"), config.toUtf8()) || !writeFile(path("kannel2.conf"), second.toUtf8())) {
        *error = QStringLiteral("cannot write %1").arg(path("kannel.conf"));
        return false;
    }
    return true;
}

bool KannelFixture::start(QString *error)
{
    const QString missing = missingPrograms();
    if (!missing.isEmpty()) {
        *error = missing;
        return false;
    }
    if (m_link == SmscLink::Smpp)
        return startSmppLink(error);
    return writeConfig(error) && startBearerbox(error) && startSmsc(error) && startSmsbox(error);
}

bool KannelFixture::startSmppLink(QString *error)
{
    m_smpp = std::make_unique<SmppCentre>(QByteArray(kSmppSystemId), QByteArray(kSmppPassword));
    if (!m_smpp->start(error) || !writeConfig(error) || !startBearerbox(error))
        return false;
    // Until the link is up bearerbox would queue what smsbox hands it. A refused login ends the wait:
    // bearerbox gives the link up then.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kStartMs && m_bearerbox.state() == QProcess::Running) {
        if (smscStatus().contains(QStringLiteral("(online")))
            return startSmsbox(error);
        const QList<SmppBind> binds = m_smpp->binds();
        if (!binds.isEmpty() && binds.last().status != 0) {
            *error = QStringLiteral("the SMPP centre refused bearerbox's login (status 0x%1)")
                         .arg(binds.last().status, 2, 16, QLatin1Char('0'));
            return false;
        }
        QThread::msleep(50);
    }
    *error = QStringLiteral("bearerbox's SMPP link did not come online: %1; its output ends: %2")
                 .arg(smscStatus(), outputTail(m_dir.filePath(QStringLiteral("bearerbox.out"))));
    return false;
}

QString KannelFixture::smscStatus() const
{
    // The one link is the first line under the heading.
    const QList<QByteArray> lines = status().split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith("SMSC connections:"))
            for (qsizetype j = i + 1; j < lines.size(); ++j)
                if (!lines[j].trimmed().isEmpty())
                    return QString::fromUtf8(lines[j].trimmed());
    return {};
}

bool KannelFixture::waitForSmscStatus(const QString &needle, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    while (!smscStatus().contains(needle)) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

bool KannelFixture::startProcess(QProcess &process, const QString &program, const QStringList &arguments,
                                 const QString &output, QString *error)
{
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(m_dir.filePath(output), QIODevice::Append);
    process.start();
    if (!process.waitForStarted(5000)) {
        *error = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
        return false;
    }
    return true;
}

void KannelFixture::stopProcess(QProcess &process, bool hard)
{
    if (process.state() == QProcess::NotRunning)
        return;
    if (hard)
        process.kill();
    else
        process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QByteArray KannelFixture::status() const
{
    return httpGet(m_adminPort, "/cgi-bin/status.txt?password=" + m_adminPassword.toLatin1(), 2000);
}

bool KannelFixture::waitForStatus(const QString &needle, const QProcess &watched, int timeoutMs,
                                  QString *error) const
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (watched.state() == QProcess::NotRunning)
            break;
        if (status().contains(needle.toLatin1()))
            return true;
        QThread::msleep(50);
    }
    *error = QStringLiteral("%1 is not ready (no \"%2\" in bearerbox's status); its output ends: %3")
                 .arg(watched.program(), needle,
                      outputTail(
                          m_dir.filePath(QFileInfo(watched.program()).fileName() + QStringLiteral(".out"))));
    return false;
}

bool KannelFixture::startBearerbox(QString *error)
{
    return startProcess(
               m_bearerbox, findProgram(QStringLiteral("bearerbox")),
               {QStringLiteral("-v"), QStringLiteral("2"), m_dir.filePath(QStringLiteral("kannel.conf"))},
               QStringLiteral("bearerbox.out"), error)
           && waitForStatus(QStringLiteral("Status: running"), m_bearerbox, kStartMs, error);
}

bool KannelFixture::startSmsc(QString *error)
{
    // fakesmsc gives up when bearerbox's SMSC port is not open yet: it is started until it connects.
    // "-m 0": it sends nothing itself; at its default log level it prints every message it gets.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kStartMs) {
        if (!startProcess(m_smsc, fakesmscProgram(),
                          {QStringLiteral("-H"), QStringLiteral("127.0.0.1"), QStringLiteral("-r"),
                           QString::number(m_smscPort), QStringLiteral("-m"), QStringLiteral("0"),
                           QStringLiteral("0 0 text unused")},
                          QStringLiteral("fakesmsc.out"), error))
            return false;
        if (waitForStatus(QStringLiteral("(online"), m_smsc, kStartMs - int(clock.elapsed()), error))
            return true;
        stopProcess(m_smsc, true);
        QThread::msleep(100);
    }
    return false;
}

bool KannelFixture::startSmsbox(QString *error)
{
    return startBox(m_smsbox, QStringLiteral("kannel.conf"), QStringLiteral("smsbox.out"), m_sendPort, error);
}

bool KannelFixture::startBox(QProcess &box, const QString &config, const QString &output, quint16 sendPort,
                             QString *error)
{
    if (!startProcess(box, findProgram(QStringLiteral("smsbox")),
                      {QStringLiteral("-v"), QStringLiteral("2"), m_dir.filePath(config)}, output, error)
        || !waitForStatus(QStringLiteral("(on-line"), box, kStartMs, error))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kStartMs && box.state() != QProcess::NotRunning) {
        if (httpGet(sendPort, "/cgi-bin/sendsms", 2000).startsWith("HTTP/1."))
            return true;
        QThread::msleep(50);
    }
    *error = QStringLiteral("smsbox's send port %1 does not answer").arg(sendPort);
    return false;
}

void KannelFixture::stopSmsbox()
{
    stopProcess(m_smsbox, false);
}

QUrl KannelFixture::secondBase() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_secondSendPort));
}

bool KannelFixture::startSecondSmsbox(QString *error)
{
    return startBox(m_secondSmsbox, QStringLiteral("kannel2.conf"), QStringLiteral("smsbox2.out"),
                    m_secondSendPort, error);
}

void KannelFixture::stopSecondSmsbox()
{
    stopProcess(m_secondSmsbox, false);
}

void KannelFixture::killSmsbox()
{
    stopProcess(m_smsbox, true);
}

void KannelFixture::stopBearerbox()
{
    resumeBearerbox();
    stopProcess(m_bearerbox, false);
}

void KannelFixture::pauseBearerbox()
{
#ifdef Q_OS_UNIX
    if (m_bearerbox.state() == QProcess::Running && !m_paused) {
        ::kill(pid_t(m_bearerbox.processId()), SIGSTOP);
        m_paused = true;
    }
#endif
}

void KannelFixture::resumeBearerbox()
{
#ifdef Q_OS_UNIX
    if (m_paused && m_bearerbox.state() == QProcess::Running)
        ::kill(pid_t(m_bearerbox.processId()), SIGCONT);
#endif
    m_paused = false;
}

void KannelFixture::stopSmsc()
{
    stopProcess(m_smsc, false);
    // Until bearerbox has seen the link go, it would still take messages for it.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kStartMs && status().contains("(online"))
        QThread::msleep(20);
}

bool KannelFixture::sendPortAnswers() const
{
    return httpGet(m_sendPort, "/cgi-bin/sendsms", 2000).startsWith("HTTP/1.");
}

int KannelFixture::requestsTaken() const
{
    return int(readAll(m_dir.filePath(QStringLiteral("smsbox-access.log"))).count("send-SMS request added"));
}

QList<SmscMessage> KannelFixture::received() const
{
    LoggedFlags flags(readAll(m_dir.filePath(QStringLiteral("access.log"))));
    struct Split
    {
        int total = 0;
        QMap<int, QByteArray> parts;
    };
    QHash<QString, Split> splits;
    QList<SmscMessage> out;

    QByteArray output = readAll(m_dir.filePath(QStringLiteral("fakesmsc.out")));
    output.truncate(output.lastIndexOf('\n') + 1); // a line still being written waits
    for (const QByteArray &line : output.split('\n')) {
        SmscMessage message;
        QByteArray type;
        QByteArray rest;
        if (!readGotLine(line, &message, &type, &rest))
            continue;
        if (type == "text") {
            message.text = QString::fromUtf8(rest);
        } else if (type == "ucs-2") {
            message.text = fromUcs2(urlDecode(rest));
        } else if (type == "data") {
            message.text = QString::fromLatin1(urlDecode(rest));
        } else if (type == "udh") {
            int reference = -1, total = 0, number = 0;
            QByteArray part;
            if (!readConcatenatedPart(rest, &reference, &total, &number, &part))
                continue;
            const QString key = message.from + QLatin1Char(' ') + message.to + QLatin1Char(' ')
                                + QString::number(reference);
            Split &split = splits[key];
            split.total = total;
            split.parts.insert(number, part);
            if (split.parts.size() < total)
                continue;
            QByteArray joined;
            for (const QByteArray &p : qAsConst(split.parts))
                joined += p;
            message.parts = total;
            splits.remove(key);
            // The parts do not say their alphabet; bearerbox's log does.
            if (!flags.take(message))
                continue;
            message.text = message.coding == 2 ? fromUcs2(joined) : QString::fromUtf8(joined);
            out << message;
            continue;
        } else {
            continue;
        }
        // Reported once bearerbox logged it too, so that its class and coding are known.
        if (flags.take(message))
            out << message;
    }
    return out;
}

bool KannelFixture::waitForReceived(int count, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (received().size() >= count)
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(100);
    }
}

} // namespace testsupport
