// Where Kannel reports what became of a message: a small HTTP endpoint that Kannel's smsbox calls at the
// dlr-url given with each message (GET /dlr?id=...&type=%d&status=%A&to=%p&ts=%T).
//
// It takes only reports of ids it issued itself (callbackUrl), each carrying a key only this run can
// make, and answers a report it does not take as it answers one it takes, so that ids cannot be probed.
// It listens on the loopback unless told otherwise, bounds the size and the time of a request and the
// connections it keeps (per client too), and never puts anything of a request into its answers. Create,
// use and destroy it in one thread with an event loop.
#pragma once

#include "recipients/reception/deliveryreport.h"

#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QUrl>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;

namespace sms {

// Kannel's delivery report types: the value of %d, one per report, and the bits of dlr-mask.
enum DlrType : int {
    DlrDelivered = 1, // to the phone
    DlrFailed = 2, // not delivered to the phone
    DlrBuffered = 4, // the SMS centre keeps it and tries again
    DlrSmscAccepted = 8, // the SMS centre took it
    DlrSmscRejected = 16, // the SMS centre refused it
};

// The dlr-mask of a run that asks for reports: every type, so that the operator sees a message waiting
// at the SMS centre too. The final report (delivered or failed) wins over those (laterStatus).
constexpr int kAllDlrTypes = DlrDelivered | DlrFailed | DlrBuffered | DlrSmscAccepted | DlrSmscRejected;

// The status a report type means: delivered; failed for failed and rejected; pending for buffered and
// accepted. False for a value that is none of the five types.
bool statusForDlrType(int dlrType, reception::DeliveryStatus *status);

// A message's status after a report of it: a final status (delivered, failed) is not undone by a pending
// one that comes after it, since Kannel's reports of one message may arrive in any order.
reception::DeliveryStatus laterStatus(reception::DeliveryStatus current, reception::DeliveryStatus report);

// "HOST:PORT" with a numeric host, "[IPv6]:PORT" for an IPv6 one ("[::]:8080", "[::1]:0").
bool parseListenAddress(const QString &text, QHostAddress *address, quint16 *port);

// Why `url` cannot be where the gateway sends reports (DlrServerSettings::callbackBase); empty when it can.
QString callbackBaseProblem(const QUrl &url);

// The address other machines reach this one at, for an endpoint listening on `any` (QHostAddress::Any,
// AnyIPv4 or AnyIPv6): the first of an interface that is up and not the loopback, of that family (IPv4
// first for Any). Null when there is none.
QHostAddress reachableAddress(const QHostAddress &any);

struct DlrServerSettings
{
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0; // 0: any free port
    // Where the gateway reaches the endpoint, http(s)://HOST[:PORT], when not at the address listened on
    // (a forwarded port, a name); wins over callbackHost.
    QUrl callbackBase;
    // The host put into callback URLs; empty: the address listened on (for "any", reachableAddress).
    QString callbackHost;
    // Ids remembered for their reports; beyond this the oldest are forgotten and their reports refused.
    // About 100 bytes each.
    int maxIssuedIds = 1000000;
    int maxRequestBytes = 16 * 1024; // request line, headers and body of one request
    int maxConnections = 512;
    // From one address, so that one client cannot take them all; Kannel opens a connection for each
    // report it has under way, and a burst of them must still fit.
    int maxConnectionsPerClient = 128;
    int idleCloseMs = 30000; // a connection that starts no request this long after its last answer is closed
    int requestDeadlineMs = 5000; // a request not whole this long after its first byte is closed
};

class GuardedTcpServer;

class DlrServer : public QObject
{
    Q_OBJECT
public:
    explicit DlrServer(QObject *parent = nullptr);
    ~DlrServer() override;

    // Starts listening; false with *error saying why (the address in use, a setting out of range).
    // Once only.
    bool listen(const DlrServerSettings &settings, QString *error);
    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QHostAddress address() const { return m_settings.address; }

    // The dlr-url for one message, as a Kannel template: our id percent-encoded (and its '%' doubled, as
    // Kannel reads "%%" as one '%'), its key, Kannel's escapes for the rest. Remembers the id, so that
    // reports for it are taken. Empty when not listening, or for an empty id or one over 256 characters.
    // The key is an HMAC-SHA256 of the id under a random key of this endpoint's own: nobody who has not
    // seen the URL can make a report for an id, and two endpoints never take each other's.
    QString callbackUrl(const QString &id);
    // Ids remembered now.
    int issuedCount() const { return int(m_issued.size()); }

    // The path Kannel calls.
    static QString path() { return QStringLiteral("/dlr"); }

signals:
    // A report of an id we issued. `at`: when the SMS centre or Kannel gave it (Kannel's %T), or when it
    // came if Kannel left that out. `statusText` and `to` are as Kannel sent them, control characters
    // replaced with spaces.
    void report(const QString &id, int dlrType, const QString &statusText, const QString &to,
                const QDateTime &at);

private:
    void onReport(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void onOther(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void remember(const QString &id);
    QByteArray keyFor(const QString &id) const;
    bool takes(const QString &id, const QByteArray &key) const;

    DlrServerSettings m_settings;
    QHttpServer *m_http = nullptr;
    GuardedTcpServer *m_tcp = nullptr;
    quint16 m_port = 0;
    QString m_base; // http://host:port
    QByteArray m_secret; // of this endpoint alone, for the ids' keys
    QSet<QString> m_issued;
    QQueue<QString> m_issuedOrder; // oldest first
};

} // namespace sms
