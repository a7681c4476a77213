// The SMS gateway as the run sees it: one device that holds many numbers at once. Its client
// works on a thread of its own, as a modem's driver does.
#pragma once

#include "messaging/gateway/dlrserver.h"
#include "messaging/gateway/kannelrequest.h"
#include "messaging/run/flightrun.h"
#include "messaging/run/sendsettings.h"
#include "recipients/reception/deliveryreport.h"

#include <QThread>

#include <functional>
#include <memory>

namespace sms {
class GatewayClient;
}

namespace sendrun {

class GatewayLane : public FlightDevice
{
    Q_OBJECT
public:
    GatewayLane(const sms::GatewaySettings &settings, const QString &logFile, QObject *parent = nullptr);
    ~GatewayLane() override;

    QString name() const override { return m_name; }
    // One name for every gateway, kept in the delivery record since before it kept a kind of
    // references: its rows read back as of own identifiers (reception::recordedReferenceKind).
    QString recordName() const override { return QStringLiteral("gateway"); }
    // Its messages carry referenceOf(ticket), not a TP-MR.
    static constexpr reception::ReferenceKind referenceKind()
    {
        return reception::ReferenceKind::OwnIdentifier;
    }
    int capacity() const override { return m_settings.parallel; }
    // At most `n` messages in any second; 0: as fast as the gateway takes them.
    void setPerSecond(int n) { m_perSecond = n; }
    pool::PaceLimits paceLimits() const override
    {
        pool::PaceLimits limits;
        limits.perSecond = m_perSecond;
        return limits;
    }
    // Its attempts are recorded by the run before the requests leave, several with one flush.
    bool recordsAtCommit() const override { return false; }
    void submit(quint64 ticket, const QString &number, const QString &text) override;
    // The program's own reference of a message, which its delivery report carries back.
    int referenceOf(quint64 ticket) const { return int((m_referenceBase + ticket) & 0x7fffffff); }
    // The gateways of one run share a base: their tickets differ, so their references do too.
    quint32 referenceBase() const { return m_referenceBase; }
    void setReferenceBase(quint32 base) { m_referenceBase = base; }

    // Serves the delivery reports of this run's messages at `where` (call before prepare); each
    // report comes as deliveryReport while the lane lives.
    bool serveReports(const sms::DlrServerSettings &where, QString *error);
    // Once per run, before any number: 0, or the code that refuses the text (or the settings)
    // before any request is made.
    int prepare(const SendSettings &settings);

signals:
    // Of the device recordName(), with its referenceKind(); the gateway gives no time of the SMS
    // centre's (Kannel's %T may be its own), so the arrival is the report's time.
    void deliveryReport(const reception::DeliveryReport &report);

private:
    int m_perSecond = 0;
    void onFinished(quint64 ticket, int code, const QString &detail);

    sms::GatewaySettings m_settings;
    QString m_logFile;
    QString m_name;
    std::unique_ptr<sms::DlrServer> m_reports;
    QThread m_thread;
    sms::GatewayClient *m_client = nullptr;
    quint32 m_referenceBase = 0; // differs from run to run, so that references rarely meet
};

// Kannel's report type in words, for the delivery record.
QString dlrWords(int type);
// Those words, and what the SMS centre said through Kannel when it says more than that it took it.
QString reportWords(int type, const QString &kannelSaid);

// The result line of a gateway's answer: the modem's forms, the gateway's own words after the
// description of an error.
QString gatewayResultLine(int code, const QString &detail);

class ReceptionKeeper;

// The gateway's reports, as they reach its endpoint, are recorded by `keeper`; `say` hears the keeper's
// lines on each, and why one could not be recorded. The window and the command line wire it alike.
void keepReportsOf(GatewayLane &gateway, ReceptionKeeper &keeper, std::function<void(const QStringList &)> say);

} // namespace sendrun
