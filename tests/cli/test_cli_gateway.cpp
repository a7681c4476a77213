// brenvik-sms send through a real Kannel (bearerbox, smsbox, fakesmsc on loopback), as the real program.
#include "tests/support/cliprogram.h"
#include "tests/support/files.h"
#include "tests/support/kannelfixture.h"
#include "tests/support/modemsimprocess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

using testsupport::crlfLines;
using testsupport::crlfSplit;
using testsupport::KannelFixture;
using testsupport::numbersFrom;
using testsupport::ProgramResult;
using testsupport::readAll;
using testsupport::writeFile;

// The executable under test, its path given by the build.
const QString kProgram = QStringLiteral(BRENVIK_SMS_BIN);

// Each test starts a gateway of its own, so the messages counted at the SMS centre and the
// requests taken belong to that test alone. Within one test they add up over its runs, which is
// why runs use separate number ranges or compare against an earlier count.
class CliGateway : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString missing = KannelFixture::missingPrograms();
        // A skip in SetUp also skips the test body, so no test meets the null m_kannel that this
        // path leaves behind.
        if (!missing.isEmpty())
            GTEST_SKIP() << "Kannel is not installed (" << missing.toStdString() << "); deps.sh installs it";
        m_kannel = std::make_unique<KannelFixture>();
        QString error;
        // Fatal, because every test body uses the gateway without looking again whether it runs.
        ASSERT_TRUE(m_kannel->start(&error)) << error.toStdString();
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // The password travels in the environment and not among the arguments. By default it is the
    // one the gateway accepts; a test passes another to be refused.
    QProcessEnvironment env(const QString &password = QString::fromLatin1(KannelFixture::kPassword)) const
    {
        QProcessEnvironment e = testsupport::cleanEnvironment();
        e.insert(QStringLiteral("BRENVIK_SMS_GATEWAY_PASSWORD"), password);
        return e;
    }

    // Also writes list.txt, so the arguments are good only until the next call replaces the list.
    // The device option and its address stand at positions 1 and 2, right after "send"; the test
    // that mixes a gateway and a modem cuts them out by position, so keep them there.
    QStringList sendArgs(const QStringList &numbers, const QString &text, const QStringList &extra = {})
    {
        EXPECT_TRUE(writeFile(path(QStringLiteral("list.txt")), crlfLines(numbers)));
        return QStringList {QStringLiteral("send"),
                            QStringLiteral("-d"),
                            QStringLiteral("kannel:") + m_kannel->base().toString(),
                            QStringLiteral("--gateway-user"),
                            QString::fromLatin1(KannelFixture::kUser),
                            QStringLiteral("-m"),
                            text,
                            QStringLiteral("-l"),
                            path(QStringLiteral("list.txt")),
                            QStringLiteral("--sent"),
                            path(QStringLiteral("Sent.txt")),
                            QStringLiteral("--log"),
                            path(QStringLiteral("GsmLog.txt")),
                            QStringLiteral("--timeout"),
                            QStringLiteral("5")}
               + extra;
    }

    // Blocks until the program ends. Tests that must act in the middle of a run start a QProcess
    // themselves.
    ProgramResult run(const QStringList &args, const QProcessEnvironment &e)
    {
        return testsupport::runProgram(kProgram, args, m_dir.path(), e, 120000);
    }

    // Reads the file afresh at each call, so tests can poll it to follow a run that is still
    // going.
    QStringList sentLines() const { return crlfSplit(readAll(path(QStringLiteral("Sent.txt")))); }

    // Once the gateway delivered what it holds: each number at the SMS centre once, those named in
    // flight at most once.
    void expectEachArrivedOnce(const QStringList &numbers, const QSet<QString> &named)
    {
        // The numbers in flight may never arrive, so the wait is for the others: with 3000 numbers
        // and 2 named, 2998. Its result is not checked here, since the loop below names each
        // number that did not come.
        m_kannel->waitForReceived(int(numbers.size() - named.size()), 60000);
        // The wait ends as soon as the count is reached. The extra second lets a duplicate or a
        // late message come in, which would otherwise go uncounted.
        QThread::msleep(1000);
        QMap<QString, int> times;
        for (const testsupport::SmscMessage &m : m_kannel->received())
            ++times[m.to];
        for (const QString &n : numbers) {
            if (named.contains(n)) {
                // For a number in flight the run cannot tell whether the gateway took it, so none
                // or one are both right and only two is wrong.
                EXPECT_LE(times.value(n), 1) << n.toStdString() << " was in flight and arrived twice";
            } else {
                EXPECT_EQ(times.value(n), 1) << n.toStdString();
            }
        }
    }

    // Outlives the gateway and the program's files in it, as members are destroyed in reverse
    // order.
    QTemporaryDir m_dir;
    std::unique_ptr<KannelFixture> m_kannel;
};

// Three runs of 1000 go through one gateway, each with its own numbers: from 7100001, 7101001 and
// 7102001.
TEST_F(CliGateway, AThousandNumbersArriveOnceWithTheIntendedText)
{
    const struct
    {
        const char *name;
        QString text;
        QStringList extra;
        // 0 is the 7-bit alphabet and 2 is UCS2, which the Urdu text needs.
        int coding;
        // The message class: 0 makes a flash message, -1 means that none is set.
        int mclass;
    } cases[] = {
        {"gsm", QStringLiteral("Meeting at 10 [room 4] ~ 50% off"), {}, 0, -1},
        {"urdu", QStringLiteral("کل صبح دس بجے اجلاس ہے"), {}, 2, -1},
        {"flash", QStringLiteral("Flash: doors close at 9"), {QStringLiteral("--flash")}, 0, 0},
    };
    int first = 7100001;
    int arrived = 0;
    for (const auto &c : cases) {
        const QStringList numbers = numbersFrom(first, 1000);
        first += 1000;
        // Leaves only this case's numbers in the record, for the comparison of sets further down.
        QFile::remove(path(QStringLiteral("Sent.txt")));
        const ProgramResult r = run(sendArgs(numbers, c.text, c.extra), env());
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err.toStdString();
        // The SMS centre's list is never emptied, so the wait is for 1000, then 2000, then 3000
        // messages.
        arrived += int(numbers.size());
        ASSERT_TRUE(m_kannel->waitForReceived(arrived, 60000)) << c.name;
        QMap<QString, int> times;
        for (const testsupport::SmscMessage &m : m_kannel->received()) {
            // Messages of the earlier cases are still in the list and have another text.
            if (!numbers.contains(m.to))
                continue;
            ++times[m.to];
            EXPECT_EQ(m.text, c.text) << c.name;
            // A negative coding on either side means there is no value to compare.
            if (c.coding >= 0 && m.coding >= 0) {
                EXPECT_EQ(m.coding, c.coding) << c.name;
            }
            EXPECT_EQ(m.mclass, c.mclass) << c.name;
        }
        for (const QString &n : numbers)
            EXPECT_EQ(times.value(n), 1) << c.name << " " << n.toStdString();
        QStringList sent = sentLines();
        // Compared as sets, because the answers need not come in the order of the list.
        EXPECT_EQ(QSet<QString>(sent.begin(), sent.end()), QSet<QString>(numbers.begin(), numbers.end())) << c.name;
        EXPECT_TRUE(r.outLines().first().endsWith(QStringLiteral("\tSUCCESS"))) << c.name;
    }
}

// The rows are 12 Urdu names, 7 long ones and 41 short ones. Rows 0 and 35 divide by both 5 and 7
// and become Urdu, as that case is tried first.
TEST_F(CliGateway, EachRowOfAListWithColumnsArrivesWithItsOwnText)
{
    // Every row its own text; an Urdu name turns its row's text UCS2, a long one makes it two parts.
    const QStringList numbers = numbersFrom(7600001, 60);
    QByteArray csv = "Phone;Name\r\n";
    QMap<QString, QString> expected;
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        const QString name = i % 5 == 0   ? QStringLiteral("\u0639\u0644\u06CC %1").arg(i)
                             : i % 7 == 0 ? QString(150, QLatin1Char('L')) + QString::number(i)
                                          : QStringLiteral("Name %1").arg(i);
        csv += numbers[i].toUtf8() + ';' + name.toUtf8() + "\r\n";
        // The text as the phone should show it: the name filled in, then the footer after one
        // space. A long name in row 7 gives 5 + 151 + 15 + 22 = 193 characters, more than the 160
        // of one message but within two parts.
        expected.insert(numbers[i], QStringLiteral("Dear %1, see you at 10 Reply STOP to opt out").arg(name));
    }
    ASSERT_TRUE(writeFile(path(QStringLiteral("list.csv")), csv));
    // The placeholder is in lower case while the column is called Name, so the match must not
    // depend on case.
    ASSERT_TRUE(writeFile(path(QStringLiteral("message.txt")), "Dear {name}, see you at 10"));
    // Built by hand, since sendArgs() gives the text with -m and a plain list of numbers, while
    // this run takes both from files.
    const QStringList args {QStringLiteral("send"), QStringLiteral("-d"), QStringLiteral("kannel:") + m_kannel->base().toString(),
                            QStringLiteral("--gateway-user"), QString::fromLatin1(KannelFixture::kUser),
                            QStringLiteral("-f"), path(QStringLiteral("message.txt")), QStringLiteral("-l"),
                            path(QStringLiteral("list.csv")), QStringLiteral("--sent"), path(QStringLiteral("Sent.txt")),
                            QStringLiteral("--log"), path(QStringLiteral("GsmLog.txt")), QStringLiteral("--multipart"),
                            QStringLiteral("--footer"), QStringLiteral("Reply STOP to opt out")};
    const ProgramResult r = run(args, env());
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    ASSERT_TRUE(m_kannel->waitForReceived(int(numbers.size()), 60000));
    QMap<QString, int> times;
    for (const testsupport::SmscMessage &m : m_kannel->received()) {
        ++times[m.to];
        EXPECT_EQ(m.text, expected.value(m.to)) << m.to.toStdString();
        // The first letter of the Urdu name, found in no other row, so the text itself tells which
        // coding to expect.
        const bool urdu = m.text.contains(QChar(0x0639));
        if (m.coding >= 0) {
            EXPECT_EQ(m.coding, urdu ? 2 : 0) << m.to.toStdString();
        }
        if (!urdu && m.text.size() > 160) {
            EXPECT_EQ(m.parts, 2) << m.to.toStdString();
        }
    }
    for (const QString &n : numbers)
        EXPECT_EQ(times.value(n), 1) << n.toStdString();
}

TEST_F(CliGateway, AWrongPasswordSendsNothing)
{
    // The program has a password and so starts the run; it is the gateway that refuses. That gives
    // exit code 1, where the run without a password below ends with 2.
    const ProgramResult r =
        run(sendArgs(numbersFrom(7200001, 20), QStringLiteral("Hello")), env(QStringLiteral("not-the-password")));
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("ERROR 23201"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("sent 0,"))) << r.err.toStdString();
    EXPECT_TRUE(sentLines().isEmpty());
    // Gives a message that got through in spite of the refusal time to arrive before the list is
    // checked.
    QThread::msleep(500);
    EXPECT_TRUE(m_kannel->received().isEmpty());

    // None at all: refused before any request, with both ways to give one.
    const ProgramResult none = run(sendArgs(numbersFrom(7200101, 2), QStringLiteral("Hello")), env(QString()));
    EXPECT_EQ(none.status, 2) << none.err.toStdString();
    EXPECT_TRUE(none.err.contains(QStringLiteral("BRENVIK_SMS_GATEWAY_PASSWORD"))
                && none.err.contains(QStringLiteral("--ask-gateway-password")))
        << none.err.toStdString();
    EXPECT_TRUE(sentLines().isEmpty());
}

// The first run is broken off by the gateway, the second goes through the same list with
// --skip-sent. Sent.txt is kept between them, because it tells the second run what is done.
TEST_F(CliGateway, SmsboxKilledMidRunThenResumedSendsNoNumberTwice)
{
    const QStringList numbers = numbersFrom(7300001, 3000);
    QProcess p;
    p.setProcessEnvironment(env());
    p.setWorkingDirectory(m_dir.path());
    // Started directly, as run() would return only after the end, too late to stop the smsbox.
    p.start(kProgram, sendArgs(numbers, QStringLiteral("Resume test")));
    ASSERT_TRUE(p.waitForStarted(5000));
    // Once a few hundred are through, the gateway's HTTP side dies under the run.
    for (int i = 0; i < 200 && sentLines().size() < 300; ++i)
        QThread::msleep(20);
    // The poll above ends at 300 recorded numbers or after 200 rounds of 20 ms, about 4 seconds,
    // whichever comes first.
    m_kannel->killSmsbox();
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    // The group catches just the digits of the number, so they compare directly with the entries
    // of the list.
    const QRegularExpression inFlight(QStringLiteral("in flight: (\\d+)"));
    QSet<QString> named;
    for (auto it = inFlight.globalMatch(err); it.hasNext();)
        named.insert(it.next().captured(1));

    QString error;
    // The bearerbox was left running, so only the HTTP side has to return before the second run.
    ASSERT_TRUE(m_kannel->startSmsbox(&error)) << error.toStdString();
    const ProgramResult again = run(sendArgs(numbers, QStringLiteral("Resume test"), {QStringLiteral("--skip-sent")}), env());
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    // Numbers in flight are gathered from both runs, since either one can leave a number whose
    // fate is open.
    for (auto it = inFlight.globalMatch(again.err); it.hasNext();)
        named.insert(it.next().captured(1));

    // Let the gateway deliver what it holds, then count at the SMS centre.
    expectEachArrivedOnce(numbers, named);
}

// The numbers each device named in flight on standard error.
QSet<QString> namedInFlight(const QString &err)
{
    // Static, so the pattern is compiled once. The set drops a number that is named more than
    // once.
    static const QRegularExpression inFlight(QStringLiteral("in flight: (\\d+)"));
    QSet<QString> named;
    for (auto it = inFlight.globalMatch(err); it.hasNext();)
        named.insert(it.next().captured(1));
    return named;
}

// Operators scale a gateway past one machine with several smsboxes on one bearerbox: one run spreads over
// them, and when one stops the other sends the rest; no number twice at the SMS centre, none lost.
TEST_F(CliGateway, TwoSmsboxesShareARunAndTheOtherGoesOnWhenOneStops)
{
    QString error;
    // Both boxes must be up before the program starts, as their addresses go on its command line.
    ASSERT_TRUE(m_kannel->startSecondSmsbox(&error)) << error.toStdString();
    const QStringList numbers = numbersFrom(7400001, 2000);
    QProcess p;
    p.setProcessEnvironment(env());
    p.setWorkingDirectory(m_dir.path());
    // The second -d adds to the one sendArgs() already gives, so the run has two gateways.
    p.start(kProgram, sendArgs(numbers, QStringLiteral("Two boxes"),
                               {QStringLiteral("-d"), QStringLiteral("kannel:") + m_kannel->secondBase().toString()}));
    ASSERT_TRUE(p.waitForStarted(5000));
    for (int i = 0; i < 300 && sentLines().size() < 300; ++i)
        QThread::msleep(20);
    // Comes after 300 recorded numbers, or after 300 rounds of 20 ms at the latest, with most of
    // the 2000 usually still to go.
    m_kannel->stopSecondSmsbox();
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    const QSet<QString> named = namedInFlight(err);
    // Whether the stop catches a request without its answer is a matter of timing, so both ends
    // are right: 0 if nothing is in flight, 1 if something is.
    EXPECT_EQ(p.exitCode(), named.isEmpty() ? 0 : 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("out of the run: gateway"))) << err.toStdString();

    // Both boxes took requests, and every number is recorded once or named in flight.
    EXPECT_GT(readAll(m_kannel->dirPath(QStringLiteral("smsbox2-access.log"))).count("send-SMS request added"), 0);
    EXPECT_GT(m_kannel->requestsTaken(), 0);
    const QStringList sent = sentLines();
    // The set is as large as the list only if no number was recorded twice.
    EXPECT_EQ(QSet<QString>(sent.begin(), sent.end()).size(), sent.size());
    QSet<QString> accounted(sent.begin(), sent.end());
    accounted.unite(named);
    // Recorded and in flight together must make up all 2000; a smaller total would mean a number
    // the run lost without a word.
    EXPECT_EQ(accounted.size(), numbers.size()) << err.toStdString();

    expectEachArrivedOnce(numbers, named);
}

// A gateway and a modem in one run: the list is spread over both, each number goes out once.
// Named with -d beside each other, or in one pool file: one run, each number sent once by one of them.
TEST_F(CliGateway, AGatewayAndAModemSendOneListTogether)
{
    // The modem's record file is what tells later which numbers it took; the gateway's share is
    // read at the SMS centre.
    testsupport::ModemSimProcess sim({QStringLiteral("--send-ms"), QStringLiteral("20")}, path(QStringLiteral("rec.jsonl")));
    ASSERT_FALSE(sim.path().isEmpty());
    const QString pool = path(QStringLiteral("modems.ini"));
    ASSERT_TRUE(writeFile(pool, QStringLiteral("[modem-1]\nport=%1\n[smsbox]\nport=kannel:%2\n")
                                    .arg(sim.path(), m_kannel->base().toString())
                                    .toUtf8()));
    const struct
    {
        const char *name;
        // The two ways use separate ranges, because the modem's record and the SMS centre's list
        // both carry on from the first way to the second.
        int first;
        QStringList args; // beside the gateway's options, the message and the list
    } ways[] = {
        {"-d twice", 7500001, {QStringLiteral("-d"), QStringLiteral("kannel:") + m_kannel->base().toString(),
                               QStringLiteral("-d"), sim.path()}},
        {"a pool file", 7600001, {QStringLiteral("--pool"), pool}},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        QFile::remove(path(QStringLiteral("Sent.txt")));
        const QStringList numbers = numbersFrom(way.first, 200);
        QStringList args = sendArgs(numbers, QStringLiteral("Side by side"), way.args + QStringList {QStringLiteral("--data-dir"), m_dir.path()});
        // Takes out "-d" and its address, which sendArgs() puts right after "send". Left in, they
        // would name the gateway a second time beside the one in way.args.
        args.remove(1, 2); // the gateway comes with the way
        const int before = int(m_kannel->received().size());
        const ProgramResult r = run(args, env());
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("sent 200, skipped 0, left 0."))) << r.err.toStdString();
        // How the list is divided is not known beforehand, so this waits for one new message only;
        // the second that follows lets the rest arrive.
        ASSERT_TRUE(m_kannel->waitForReceived(before + 1, 30000));
        QThread::msleep(1000);
        QMap<QString, int> times;
        for (const testsupport::SmscMessage &m : m_kannel->received())
            ++times[m.to];
        const QByteArray modemRecord = readAll(path(QStringLiteral("rec.jsonl")));
        int byModem = 0;
        for (const QString &n : numbers) {
            // The quotes make the match cover the whole value, so a number cannot be found inside
            // a longer one.
            const int atModem = int(modemRecord.count(("\"" + n + "\"").toUtf8()));
            byModem += atModem;
            // One sum covers both faults: 0 is a number that was lost, 2 one that was sent by both
            // or twice by one.
            EXPECT_EQ(times.value(n) + atModem, 1) << n.toStdString();
        }
        EXPECT_GT(byModem, 0);
        // Together with the check above, this shows that neither device did the whole list alone.
        EXPECT_LT(byModem, numbers.size());
    }
}

TEST_F(CliGateway, AQueueingGatewaySaysSoAndABrokenOneIsNamed)
{
    // The SMS centre link down: Kannel takes the message and queues it; the operator sees its words.
    m_kannel->stopSmsc();
    const ProgramResult queued = run(sendArgs(numbersFrom(7400001, 3), QStringLiteral("Queued")), env());
    // A message the gateway has queued counts as sent, so the run ends well and all three numbers
    // are recorded.
    EXPECT_EQ(queued.status, 0) << queued.err.toStdString();
    EXPECT_EQ(sentLines().size(), 3);
    // Three numbers get the same answer, but the operator should read it once.
    EXPECT_EQ(queued.err.count(QStringLiteral("\"3: Queued for later delivery\"")), 1) << queued.err.toStdString();

    // bearerbox gone: smsbox goes with it, and the run names the gateway it could not reach.
    m_kannel->stopBearerbox();
    // The queued run left three numbers here; the second run starts with an empty record.
    QFile::remove(path(QStringLiteral("Sent.txt")));
    const ProgramResult down = run(sendArgs(numbersFrom(7400101, 3), QStringLiteral("Down")), env());
    EXPECT_EQ(down.status, 1) << down.err.toStdString();
    EXPECT_TRUE(down.err.contains(QStringLiteral("127.0.0.1:%1").arg(m_kannel->base().port())))
        << down.err.toStdString();
    EXPECT_TRUE(down.err.contains(QStringLiteral("sent 0,"))) << down.err.toStdString();
}

TEST_F(CliGateway, EachUnconfirmedNumberIsShownOnce)
{
    // bearerbox paused: smsbox takes the requests and never answers them, so each ends unconfirmed.
    m_kannel->pauseBearerbox();
    // Three numbers are enough, and each one costs a wait for an answer that does not come.
    const QStringList numbers = numbersFrom(7700001, 3);
    const ProgramResult r = run(sendArgs(numbers, QStringLiteral("No answer")), env());
    // The program has ended by now, so a late answer can no longer change what it reported.
    m_kannel->resumeBearerbox();
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    QMap<QString, int> shown;
    // The part of the line before the first tab is the number, so this counts how many lines each
    // number got.
    for (const QString &line : r.outLines())
        ++shown[line.section(QLatin1Char('\t'), 0, 0)];
    for (const QString &n : numbers)
        EXPECT_EQ(shown.value(n), 1) << n.toStdString() << "\n" << r.out.toStdString();
    EXPECT_EQ(r.err.count(QStringLiteral("in flight: ")), 3) << r.err.toStdString();
}

TEST_F(CliGateway, ReportAddressesOfIPv6AndTheOperatorsUrlAreTaken)
{
    const QString report = QStringLiteral("--report");
    // The brackets keep the colons of the IPv6 address apart from the one before the port. Port 0
    // lets the system choose a free one.
    const ProgramResult six = run(
        sendArgs(numbersFrom(7800001, 2), QStringLiteral("Six"),
                 {report, QStringLiteral("--report-address"), QStringLiteral("[::1]:0")}),
        env());
    EXPECT_EQ(six.status, 0) << six.err.toStdString();

    QFile::remove(path(QStringLiteral("Sent.txt")));
    // The log is searched by count further down, so lines of the first run must not be in it.
    QFile::remove(path(QStringLiteral("GsmLog.txt")));
    // The address to listen on and the one told to the gateway differ here, as they do behind a
    // router or a proxy.
    const ProgramResult named = run(
        sendArgs(numbersFrom(7800101, 2), QStringLiteral("Named"),
                 {report, QStringLiteral("--report-address"), QStringLiteral("0.0.0.0:0"),
                  QStringLiteral("--report-url"), QStringLiteral("http://reports.example:8099")}),
        env());
    EXPECT_EQ(named.status, 0) << named.err.toStdString();
    // The gateway is told the operator's address, the message's id and its key.
    const QByteArray log = readAll(path(QStringLiteral("GsmLog.txt")));
    // The report address is itself a parameter of the request, so it is percent-encoded: %3A%2F%2F
    // is "://" and %3Fid%3D is "?id=". Two numbers make two requests, hence 2.
    EXPECT_EQ(log.count("dlr-url=http%3A%2F%2Freports.example%3A8099%2Fdlr%3Fid%3D"), 2) << log.toStdString();
    // This is "&key=" encoded. A bare & would end the parameter and cut the key off the report
    // address.
    EXPECT_EQ(log.count("%26key%3D"), 2);

    // A report address has to be one the gateway can call over HTTP, so another scheme is refused
    // with the options.
    const ProgramResult bad = run(
        sendArgs(numbersFrom(7800201, 1), QStringLiteral("Bad"),
                 {report, QStringLiteral("--report-url"), QStringLiteral("ftp://x")}),
        env());
    EXPECT_EQ(bad.status, 2) << bad.err.toStdString();
    EXPECT_TRUE(bad.err.contains(QStringLiteral("--report-url"))) << bad.err.toStdString();
}

TEST_F(CliGateway, ACertificateFileThatHoldsNoneStopsTheRunBeforeAnything)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("junk.pem")), "not a certificate\n"));
    const struct
    {
        QString file;
        // The file that exists is refused for its content, the other must at least be named in the
        // message.
        QString said;
    } cases[] = {
        {path(QStringLiteral("junk.pem")), QStringLiteral("holds no PEM certificate")},
        {path(QStringLiteral("missing.pem")), QStringLiteral("missing.pem")},
    };
    for (const auto &c : cases) {
        const ProgramResult r = run(
            sendArgs(numbersFrom(7800301, 1), QStringLiteral("CA"), {QStringLiteral("--gateway-ca"), c.file}),
            env());
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.said)) << r.err.toStdString();
        EXPECT_TRUE(sentLines().isEmpty());
    }
    // Counted over both cases: the program gave up before it asked the gateway for anything.
    EXPECT_EQ(m_kannel->requestsTaken(), 0);
}

TEST_F(CliGateway, DeliveryReportsComeBackToTheRunsOwnEndpoint)
{
    const QStringList numbers = numbersFrom(7600001, 20);
    // The reports come after the sending, so the program has to stay on for a while to receive
    // them.
    const ProgramResult r = run(sendArgs(numbers, QStringLiteral("Report back"),
                                         {QStringLiteral("--report"), QStringLiteral("--wait-reports"), QStringLiteral("0.5")}),
                                env());
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Kannel's fake SMS centre link reports each message delivered; each row finds its number.
    const QStringList rows = crlfSplit(readAll(path(QStringLiteral("DeliveryReports.csv"))));
    QMap<QString, QString> latest;
    // Starts at 1 to pass over the heading row.
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList f = rows.at(i).split(QLatin1Char(','));
        // The columns read below are 0 for the number, 1 for the device and 4 for the state, so a
        // row needs at least five.
        ASSERT_GE(f.size(), 5) << rows.at(i).toStdString();
        EXPECT_EQ(f.at(1), QStringLiteral("gateway"));
        // A number can have several rows, and the last one wins, as its state is the newest.
        latest[f.at(0)] = f.at(4);
    }
    for (const QString &n : numbers)
        EXPECT_EQ(latest.value(n), QStringLiteral("delivered")) << n.toStdString() << "\n" << r.err.toStdString();
}

TEST_F(CliGateway, ThePasswordIsInNoLogAndNoArgument)
{
    const QString password = QString::fromLatin1(KannelFixture::kPassword);
    QProcess p;
    p.setProcessEnvironment(env());
    p.setWorkingDirectory(m_dir.path());
    // With 200 numbers the run should last long enough for the look at the process below.
    const QStringList args = sendArgs(numbersFrom(7500001, 200), QStringLiteral("Secret check"));
    p.start(kProgram, args);
    ASSERT_TRUE(p.waitForStarted(5000));
    for (const QString &a : args)
        EXPECT_FALSE(a.contains(password));
#ifdef Q_OS_LINUX
    // What the system shows of the running process.
    const QByteArray cmdline = readAll(QStringLiteral("/proc/%1/cmdline").arg(p.processId()));
    EXPECT_FALSE(cmdline.contains(password.toUtf8()));
#endif
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QByteArray log = readAll(path(QStringLiteral("GsmLog.txt")));
    // An empty log would pass the two checks that follow without showing anything.
    EXPECT_FALSE(log.isEmpty());
    EXPECT_FALSE(log.contains(password.toUtf8()));
    // In a request's URL the password would stand percent-encoded, a form the plain search can
    // pass over.
    EXPECT_FALSE(log.contains(QUrl::toPercentEncoding(password)));
    // The mask proves that the requests are logged with the password's place kept and its value
    // replaced.
    EXPECT_TRUE(log.contains("***"));
}

} // namespace
