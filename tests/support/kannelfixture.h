// A real Kannel for tests and benchmarks: bearerbox, smsbox and Kannel's fakesmsc as the SMS centre (or
// the example's SMPP link to an SMPP centre in the test process), on free loopback ports, configured in
// a temporary folder. It starts and stops only the processes it started itself. No test framework here:
// a test skips when missingPrograms() is not empty.
#pragma once

#include "tests/support/smppcentre.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace testsupport {

// One message as fakesmsc received it, its parts joined.
struct SmscMessage
{
    QString from;
    QString to;
    QString text;
    int parts = 1;
    int coding = -1; // as bearerbox's access log tells: 0 GSM 7-bit, 2 UCS-2; -1 not known
    int mclass = -1; // the same; -1 none
};

// The SMS centre bearerbox links to: fakesmsc through the example's fake group, or an SmppCentre
// through the example's commented-out SMPP group.
enum class SmscLink { Fake, Smpp };

class KannelFixture
{
public:
    static constexpr const char *kUser = "brenvik";
    // Characters that must be percent-encoded in a query, so that a request carrying it unencoded
    // fails authorisation.
    static constexpr const char *kPassword = "pw+&=%x9Q";
    static constexpr const char *kSender = "4455";

    // The login the SMPP centre takes; a password is at most 8 characters there.
    static constexpr const char *kSmppSystemId = "brenvik-smpp";
    static constexpr const char *kSmppPassword = "S&m+p=9";

    // `smppPassword`: what the configuration logs in to the SMPP centre with.
    explicit KannelFixture(SmscLink link = SmscLink::Fake,
                           const QString &smppPassword = QString::fromLatin1(kSmppPassword));
    ~KannelFixture();
    KannelFixture(const KannelFixture &) = delete;
    KannelFixture &operator=(const KannelFixture &) = delete;

    // Which of bearerbox, smsbox and fakesmsc cannot be found; empty when all can.
    static QString missingPrograms();

    // Writes the configuration and starts the SMS centre link, bearerbox and smsbox; returns when the
    // send interface answers. false, and why, when that did not happen. With the SMPP link the centre
    // starts first, so that bearerbox's first connection (it retries only after some 10 s) finds it, and
    // bearerbox must report the link online before smsbox starts.
    bool start(QString *error);
    // The SMPP centre; null with the fake link or before start().
    const SmppCentre *smppCentre() const { return m_smpp.get(); }
    // Bearerbox's status line of the SMS centre link ("FAKE[...] (online ...)"); empty when none.
    QString smscStatus() const;
    // Waits until smscStatus() holds `needle`; false when it did not within `timeoutMs`.
    bool waitForSmscStatus(const QString &needle, int timeoutMs) const;

    // The send interface: http://127.0.0.1:<sendsms-port>.
    QUrl base() const;
    QString dirPath(const QString &name) const { return m_dir.filePath(name); }

    // smsbox: stopped (SIGTERM, waited for), killed (SIGKILL) or started again.
    // A second smsbox on the same bearerbox, with a send interface of its own (secondBase), as operators
    // scale a gateway past one machine.
    bool startSecondSmsbox(QString *error);
    void stopSecondSmsbox();
    QUrl secondBase() const;
    void stopSmsbox();
    void killSmsbox();
    bool startSmsbox(QString *error);
    // bearerbox: stopped (SIGTERM), or paused and resumed (SIGSTOP / SIGCONT): paused, it takes no
    // message from smsbox and answers none, while smsbox keeps taking requests.
    void stopBearerbox();
    bool startBearerbox(QString *error);
    void pauseBearerbox();
    void resumeBearerbox();
    // The SMS centre link (fakesmsc): without it, bearerbox keeps messages queued.
    void stopSmsc();
    bool startSmsc(QString *error);

    // Whether something answers HTTP on the send port now.
    bool sendPortAnswers() const;

    // Every message fakesmsc received so far, in order; a split message once all its parts came.
    QList<SmscMessage> received() const;
    // Waits until at least `count` messages came; false when they did not within `timeoutMs`.
    bool waitForReceived(int count, int timeoutMs) const;
    // How many send requests smsbox took and passed to bearerbox (its access log).
    int requestsTaken() const;

private:
    bool writeConfig(QString *error);
    bool startSmppLink(QString *error);
    // An smsbox reading `config`, up once its send port answers.
    bool startBox(QProcess &box, const QString &config, const QString &output, quint16 sendPort, QString *error);
    bool startProcess(QProcess &process, const QString &program, const QStringList &arguments,
                      const QString &output, QString *error);
    static void stopProcess(QProcess &process, bool hard);
    bool waitForStatus(const QString &needle, const QProcess &watched, int timeoutMs, QString *error) const;
    QByteArray status() const;

    QTemporaryDir m_dir;
    quint16 m_adminPort = 0;
    quint16 m_boxPort = 0;
    quint16 m_smscPort = 0;
    quint16 m_sendPort = 0;
    quint16 m_secondSendPort = 0;
    QString m_adminPassword;
    QProcess m_bearerbox;
    QProcess m_smsbox;
    QProcess m_secondSmsbox;
    QProcess m_smsc;
    bool m_paused = false;
    SmscLink m_link;
    QString m_smppPassword;
    std::unique_ptr<SmppCentre> m_smpp;
};

} // namespace testsupport
