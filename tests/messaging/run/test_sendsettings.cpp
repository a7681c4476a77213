// The send settings both faces fill, and the result lines they show.
#include "messaging/modem/smserrors.h"
#include "messaging/run/gatewaylane.h"
#include "messaging/run/sendsettings.h"
#include "recipients/workingfiles.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

// The expected path is built with native separators, as the function returns it; on Windows a path
// with forward slashes would not compare equal.
TEST(SendSettings, DefaultLogIsGsmLogInAFolderOfTheUsersOwn)
{
#ifdef Q_OS_UNIX
    const QString folder = workfiles::userDataDir();
#else
    const QString folder = QDir::tempPath(); // the user's own there
#endif
    EXPECT_EQ(sendrun::defaultLogFilePath(), QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("GsmLog.txt"))));
    // The folder must be there already, or a log opened at the default path would fail.
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

// All four combinations of the two choices. They conflict in the last one, where both are set and
// the message goes as Flash.
TEST(SendSettings, FlashWinsOverMultipart)
{
    struct Case
    {
        bool multipart;
        bool flash;
        sendrun::MessageKind kind;
    };
    const Case cases[] = {
        {false, false, sendrun::MessageKind::Text},
        {true, false, sendrun::MessageKind::Multipart},
        {false, true, sendrun::MessageKind::Flash},
        {true, true, sendrun::MessageKind::Flash},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sendrun::messageKindFor(c.multipart, c.flash), c.kind) << c.multipart << c.flash;
}

// The device, log file and text are all strings, so each has its own value here; two arguments
// exchanged by mistake would show. The kind and the report request are varied together through the
// cases.
TEST(SendSettings, FilledFromTheChoices)
{
    struct Case
    {
        sendrun::MessageKind kind;
        sendrun::DeliveryReport report;
    };
    const Case cases[] = {
        {sendrun::MessageKind::Text, sendrun::DeliveryReport::NotRequested},
        {sendrun::MessageKind::Multipart, sendrun::DeliveryReport::Requested},
        {sendrun::MessageKind::Flash, sendrun::DeliveryReport::NotRequested},
    };
    for (const Case &c : cases) {
        const sendrun::SendSettings s = sendrun::makeSendSettings(QStringLiteral("demo"),
                                                                  QStringLiteral("log.txt"), 9600,
                                                                  {c.kind, c.report}, QStringLiteral("Hi"));
        EXPECT_EQ(s.device, QStringLiteral("demo"));
        EXPECT_EQ(s.logFile, QStringLiteral("log.txt"));
        EXPECT_EQ(s.speed, 9600);
        EXPECT_EQ(s.text, QStringLiteral("Hi"));
        EXPECT_EQ(s.options.kind, c.kind);
        EXPECT_EQ(s.options.report, c.report);
    }
}

// Kannel's own words must stay in the line. The advice to use --from is added when the sender is
// missing and must be absent otherwise, since it would not help with a failed login.
TEST(GatewayResultLine, KannelsWordsKeptAndASenderMissingSaysWhatToDo)
{
    const struct
    {
        const char *detail;
        const char *contains;
        bool hint;
    } cases[] = {
        {"Sender missing and no global set, rejected", "Sender missing and no global set", true},
        {"Authorization failed for sendsms", "Authorization failed for sendsms", false},
    };
    for (const auto &c : cases) {
        // Both cases use the same result code, so the hint can depend on the detail text alone.
        const QString line = sendrun::gatewayResultLine(sms::GatewayBadRequest, QString::fromLatin1(c.detail));
        EXPECT_TRUE(line.contains(QString::fromLatin1(c.contains))) << line.toStdString();
        EXPECT_EQ(line.contains(QStringLiteral("--from")), c.hint) << line.toStdString();
    }
}

// The centre's words follow in brackets when they add something. An empty text and a bare "ACK/"
// add nothing; " NACK/ " loses its spaces and its closing slash and becomes "(NACK)".
TEST(GatewayReportWords, OneWordingForEachStatusAndTheCentresOwnAfterIt)
{
    const struct
    {
        int type;
        const char *said;
        const char *words;
    } cases[] = {
        {sms::DlrDelivered, "", "Short message received by the SME"},
        {sms::DlrSmscAccepted, "ACK/", "Accepted by the SMS centre"},
        {sms::DlrSmscRejected, "NACK/0x0000000b/Invalid Destination Address",
         "Rejected by the SMS centre (NACK/0x0000000b/Invalid Destination Address)"},
        {sms::DlrFailed, " NACK/ ", "Delivery failed (NACK)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sendrun::reportWords(c.type, QString::fromLatin1(c.said)), QString::fromLatin1(c.words)) << c.said;
}
