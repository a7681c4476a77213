// brenvik-sms send with a list with columns and a message with placeholders, run as the real program
// against the modem simulator: each number gets its own text, as planned, once.
#include "tests/support/cliprogram.h"
#include "tests/support/files.h"
#include "tests/support/modemsimprocess.h"

#include "recipients/personal/senttexts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

using testsupport::ModemSimProcess;
using testsupport::readAll;
using testsupport::writeFile;
using Result = testsupport::ProgramResult;

const QString kProgram = QStringLiteral(BRENVIK_SMS_BIN);
const QString kUrduName = QStringLiteral("\u0639\u0644\u06CC");

// Each destination's text as the simulator decoded it, its parts joined in order, and its parts' coding.
struct Arrived
{
    QString text;
    QString coding;
    int parts = 0;
    int times = 0; // messages (not parts) that came to it
};

QMap<QString, Arrived> arrivedAt(const ModemSimProcess &sim)
{
    QMap<QString, Arrived> out;
    QMap<QString, QMap<int, QString>> partsOf;
    for (const QJsonObject &r : sim.records()) {
        const QString to = r.value(QStringLiteral("destination")).toString();
        const int part = r.value(QStringLiteral("concatPart")).toInt();
        Arrived &a = out[to];
        a.coding = r.value(QStringLiteral("coding")).toVariant().toString();
        ++a.parts;
        if (part <= 1)
            ++a.times;
        partsOf[to].insert(qMax(part, 1), r.value(QStringLiteral("text")).toString());
    }
    for (auto it = partsOf.cbegin(); it != partsOf.cend(); ++it) {
        for (const QString &p : it.value())
            out[it.key()].text += p;
    }
    return out;
}

class CliPersonal : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    Result run(const QStringList &args) { return testsupport::runProgram(kProgram, args, m_dir.path()); }

    QStringList sendArgs(const QString &device, const QStringList &extra)
    {
        return QStringList {QStringLiteral("send"),
                            QStringLiteral("-d"),
                            device,
                            QStringLiteral("-l"),
                            path(QStringLiteral("list.csv")),
                            QStringLiteral("-f"),
                            path(QStringLiteral("message.txt")),
                            QStringLiteral("--sent"),
                            path(QStringLiteral("Sent.txt")),
                            QStringLiteral("--log"),
                            path(QStringLiteral("GsmLog.txt"))}
               + extra;
    }

    QTemporaryDir m_dir;
};

TEST_F(CliPersonal, EachRowGetsItsPlannedTextThroughTheSimulator)
{
    const QString longName = QStringLiteral("Alexandra Konstantinopoulou-Vanderbilt of the Northern Hills");
    // Semicolons, a byte-order mark, an odd header, a quoted name with the separator in it.
    const QByteArray csv = "\xEF\xBB\xBF First Name ; MOBILE ;Order\r\n"
                           "Ali;03001110001;A-1\r\n"
                           + kUrduName.toUtf8() + ";03001110002;B-2\r\n" + longName.toUtf8()
                           + ";03001110003;\r\n"
                             "\"Sara; Jr\";03001110004;D-4\r\n";
    ASSERT_TRUE(writeFile(path(QStringLiteral("list.csv")), csv));
    const QString message = QStringLiteral(
        "Dear {first name}, your order {order|(none)} is ready at the counter "
        "of our main shop, open 9-5 every day but Sunday. {{Ref}}");
    ASSERT_TRUE(writeFile(path(QStringLiteral("message.txt")), message.toUtf8() + "\r\n"));
    const QStringList extra {QStringLiteral("--multipart"), QStringLiteral("--max-parts"),
                             QStringLiteral("2"), QStringLiteral("--footer"),
                             QStringLiteral("Reply STOP to opt out")};
    const QString tail = QStringLiteral(
        " is ready at the counter of our main shop, open 9-5 every day but Sunday. "
        "{Ref} Reply STOP to opt out");
    const QMap<QString, QString> expected {
        {QStringLiteral("03001110001"), QStringLiteral("Dear Ali, your order A-1") + tail},
        {QStringLiteral("03001110002"),
         QStringLiteral("Dear ") + kUrduName + QStringLiteral(", your order B-2") + tail},
        {QStringLiteral("03001110003"),
         QStringLiteral("Dear ") + longName + QStringLiteral(", your order (none)") + tail},
        {QStringLiteral("03001110004"), QStringLiteral("Dear Sara; Jr, your order D-4") + tail},
    };

    // The preview needs no device and sends nothing; its texts are the ones sent.
    const Result preview = run(QStringList {QStringLiteral("send"), QStringLiteral("-l"),
                                            path(QStringLiteral("list.csv")), QStringLiteral("-f"),
                                            path(QStringLiteral("message.txt")), QStringLiteral("--preview"),
                                            QStringLiteral("10")}
                               + extra);
    ASSERT_EQ(preview.status, 0) << preview.err.toStdString();
    const QStringList lines = preview.outLines();
    ASSERT_EQ(lines.size(), 4) << preview.out.toStdString();
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char('\t'));
        ASSERT_EQ(f.size(), 4) << line.toStdString();
        EXPECT_EQ(f[3], expected.value(f[1])) << line.toStdString();
    }
    EXPECT_TRUE(lines[1].contains(QStringLiteral("UCS2, "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral("GSM 7-bit, 187 characters, 2 parts")))
        << lines[2].toStdString();
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Sent.txt"))));

    ModemSimProcess sim({}, path(QStringLiteral("record.txt")));
    ASSERT_FALSE(sim.path().isEmpty());
    const Result r = run(sendArgs(sim.path(), extra));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QMap<QString, Arrived> arrived = arrivedAt(sim);
    ASSERT_EQ(arrived.size(), expected.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        EXPECT_EQ(arrived.value(it.key()).text, it.value()) << it.key().toStdString();
        EXPECT_EQ(arrived.value(it.key()).times, 1) << it.key().toStdString();
    }
    EXPECT_NE(arrived.value(QStringLiteral("03001110002")).coding,
              arrived.value(QStringLiteral("03001110001")).coding);
    EXPECT_EQ(arrived.value(QStringLiteral("03001110003")).parts, 2);
    EXPECT_EQ(arrived.value(QStringLiteral("03001110001")).parts, 1);

    // What each number was sent is kept beside the sent record, with its device and references.
    QList<personal::SentText> kept;
    QString error;
    ASSERT_TRUE(personal::SentTexts::read(path(QStringLiteral("SentTexts.csv")), &kept, &error))
        << error.toStdString();
    ASSERT_EQ(kept.size(), 4);
    for (const personal::SentText &t : kept) {
        EXPECT_EQ(t.text, expected.value(t.number)) << t.number.toStdString();
        EXPECT_FALSE(t.references.isEmpty());
        EXPECT_TRUE(t.sentAt.isValid());
    }
}

TEST_F(CliPersonal, APoolOfModemsSendsEachRowItsOwnText)
{
    ModemSimProcess sim({QStringLiteral("--count"), QStringLiteral("3")}, path(QStringLiteral("record.txt")));
    ASSERT_EQ(sim.paths().size(), 3);
    QByteArray csv = "msisdn\tname\r\n";
    QMap<QString, QString> expected;
    const QStringList numbers = testsupport::numbersFrom(9400001, 40);
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        csv += numbers[i].toUtf8() + "\tPerson " + QByteArray::number(i) + "\r\n";
        expected.insert(numbers[i], QStringLiteral("Good morning Person %1").arg(i));
    }
    ASSERT_TRUE(writeFile(path(QStringLiteral("list.csv")), csv));
    ASSERT_TRUE(writeFile(path(QStringLiteral("message.txt")), "Good morning {name}"));
    QStringList args {QStringLiteral("send"),
                      QStringLiteral("-l"),
                      path(QStringLiteral("list.csv")),
                      QStringLiteral("-f"),
                      path(QStringLiteral("message.txt")),
                      QStringLiteral("--sent"),
                      path(QStringLiteral("Sent.txt")),
                      QStringLiteral("--log"),
                      path(QStringLiteral("GsmLog.txt")),
                      QStringLiteral("--data-dir"),
                      m_dir.path()};
    for (const QString &d : sim.paths())
        args << QStringLiteral("-d") << d;
    const Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QSet<int> modems;
    for (const QJsonObject &rec : sim.records())
        modems.insert(rec.value(QStringLiteral("modem")).toInt());
    EXPECT_GT(modems.size(), 1) << "the pool shared the list";
    const QMap<QString, Arrived> arrived = arrivedAt(sim);
    ASSERT_EQ(arrived.size(), expected.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        EXPECT_EQ(arrived.value(it.key()).text, it.value()) << it.key().toStdString();
        EXPECT_EQ(arrived.value(it.key()).times, 1) << it.key().toStdString();
    }
}

TEST_F(CliPersonal, RefusedRowsAreListedAndTheRestGoOutOnlyWhenTheOperatorAgrees)
{
    const QByteArray csv = "number,name\r\n"
                           "03001110001,Ali\r\n"
                           "03001110002,"
                           + QByteArray(160, 'n')
                           + "\r\n"
                             "03001110003,Sara\r\n"
                             "03001110001,Ali twice\r\n";
    ASSERT_TRUE(writeFile(path(QStringLiteral("list.csv")), csv));
    ASSERT_TRUE(writeFile(path(QStringLiteral("message.txt")), "Hello {name}"));
    ModemSimProcess sim({}, path(QStringLiteral("record.txt")));
    ASSERT_FALSE(sim.path().isEmpty());

    const Result refused = run(sendArgs(sim.path(), {}));
    EXPECT_EQ(refused.status, 2) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("refused: line 3: 03001110002: the text needs 2 parts")))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("refused: line 5: 03001110001: the number is on line 2")))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--skip-refused"))) << refused.err.toStdString();
    EXPECT_TRUE(sim.records().isEmpty());
    const QString listed = QString::fromUtf8(readAll(path(QStringLiteral("list-refused.csv"))));
    EXPECT_TRUE(listed.contains(
        QStringLiteral("\r\n3,03001110002,\"the text needs 2 parts (GSM 7-bit, 166 characters)")))
        << listed.toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("\r\n5,03001110001,"))) << listed.toStdString();

    const Result r = run(sendArgs(sim.path(), {QStringLiteral("--skip-refused")}));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QMap<QString, Arrived> arrived = arrivedAt(sim);
    EXPECT_EQ(arrived.keys(), (QStringList {QStringLiteral("03001110001"), QStringLiteral("03001110003")}));
    EXPECT_EQ(arrived.value(QStringLiteral("03001110001")).text, QStringLiteral("Hello Ali"));
    EXPECT_EQ(arrived.value(QStringLiteral("03001110001")).times, 1);

    // The list put right, a run refuses nothing: the earlier refusals no longer stand beside it.
    ASSERT_TRUE(writeFile(path(QStringLiteral("list.csv")), "number,name\r\n03001110002,Nadia\r\n"));
    const Result fixed = run(sendArgs(sim.path(), {}));
    ASSERT_EQ(fixed.status, 0) << fixed.err.toStdString();
    EXPECT_EQ(readAll(path(QStringLiteral("list-refused.csv"))),
              QByteArray("\xEF\xBB\xBFline,number,reason,text\r\n"));
}

TEST_F(CliPersonal, AFooterMakesA150CharacterTextTwoPartsPlannedCountedAndSent)
{
    const QString text = QString(150, QLatin1Char('a'));
    const QString footer = QStringLiteral("Reply STOP to opt out");
    ASSERT_TRUE(writeFile(path(QStringLiteral("numbers.txt")), "03001110001\r\n03001110002\r\n"));
    const QStringList base {QStringLiteral("send"),
                            QStringLiteral("-m"),
                            text,
                            QStringLiteral("-l"),
                            path(QStringLiteral("numbers.txt")),
                            QStringLiteral("--footer"),
                            footer,
                            QStringLiteral("--sent"),
                            path(QStringLiteral("Sent.txt")),
                            QStringLiteral("--log"),
                            path(QStringLiteral("GsmLog.txt"))};

    const Result preview = run(QStringList(base) << QStringLiteral("--multipart")
                                                 << QStringLiteral("--preview") << QStringLiteral("1"));
    ASSERT_EQ(preview.status, 0) << preview.err.toStdString();
    EXPECT_EQ(preview.outLines(),
              (QStringList {QStringLiteral("03001110001\tGSM 7-bit, 172 characters, 2 parts\t") + text
                            + QLatin1Char(' ') + footer}));

    ModemSimProcess sim({}, path(QStringLiteral("record.txt")));
    ASSERT_FALSE(sim.path().isEmpty());
    const Result oneOnly = run(QStringList(base) << QStringLiteral("-d") << sim.path());
    EXPECT_EQ(oneOnly.status, 2);
    EXPECT_TRUE(oneOnly.err.contains(QStringLiteral("the message needs 172 characters")))
        << oneOnly.err.toStdString();
    EXPECT_TRUE(sim.records().isEmpty());

    const Result r = run(QStringList(base)
                         << QStringLiteral("-d") << sim.path() << QStringLiteral("--multipart"));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QMap<QString, Arrived> arrived = arrivedAt(sim);
    ASSERT_EQ(arrived.size(), 2);
    for (const Arrived &a : arrived) {
        EXPECT_EQ(a.text, text + QLatin1Char(' ') + footer);
        EXPECT_EQ(a.parts, 2);
    }
}

TEST_F(CliPersonal, APlaceholderNamingNoColumnIsRefusedBeforeAnything)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("list.csv")), "phone,name\r\n03001110001,Ali\r\n"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("message.txt")), "Dear {first}"));
    const Result r = run(sendArgs(QStringLiteral("demo"), {}));
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("{first}, which names no column of the list; its columns are {phone}, "
                                      "{name}")))
        << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Sent.txt"))));
}

// A row whose text comes out empty has nothing to send: it is refused, never sent the run's message,
// which is another row's text.
TEST_F(CliPersonal, ARowWhoseTextIsEmptyIsRefusedAndGetsNoOtherRowsText)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("list.csv")), "number,text\r\n"
                                                            "03001110001,Your balance is 1200\r\n"
                                                            "03001110002,\r\n"
                                                            "03001110003,\" \"\r\n"
                                                            "03001110004,Due on Monday\r\n"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("message.txt")), "{text}"));
    ModemSimProcess sim({}, path(QStringLiteral("record.txt")));
    ASSERT_FALSE(sim.path().isEmpty());

    const Result refused = run(sendArgs(sim.path(), {}));
    EXPECT_EQ(refused.status, 2) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("refused: line 3: 03001110002: the text is empty")))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("refused: line 4: 03001110003: the text is empty")))
        << refused.err.toStdString();
    EXPECT_TRUE(sim.records().isEmpty());

    const Result r = run(sendArgs(sim.path(), {QStringLiteral("--skip-refused")}));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QMap<QString, Arrived> arrived = arrivedAt(sim);
    EXPECT_EQ(arrived.keys(), (QStringList {QStringLiteral("03001110001"), QStringLiteral("03001110004")}));
    EXPECT_EQ(arrived.value(QStringLiteral("03001110001")).text, QStringLiteral("Your balance is 1200"));
    EXPECT_EQ(arrived.value(QStringLiteral("03001110004")).text, QStringLiteral("Due on Monday"));
}

// Rows left out must stay known: when the file beside the list cannot take them, all are said.
TEST_F(CliPersonal, RefusedRowsThatNoFileCanTakeAreAllNamedOnStandardError)
{
    QByteArray csv = "number,name\r\n03001110001,Ali\r\n";
    for (int i = 0; i < 25; ++i)
        csv += "03001110001,Ali " + QByteArray::number(i) + "\r\n";
    ASSERT_TRUE(writeFile(path(QStringLiteral("list.csv")), csv));
    ASSERT_TRUE(writeFile(path(QStringLiteral("message.txt")), "Hi {name}"));
    for (const bool writable : {true, false}) {
        QDir(m_dir.path()).remove(QStringLiteral("list-refused.csv"));
        if (!writable) {
            ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("list-refused.csv")));
        }
        const Result r = run(sendArgs(QStringLiteral("demo"), {QStringLiteral("--skip-refused")}));
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("refused: line 3: 03001110001: the number is on line 2")))
            << r.err.toStdString();
        EXPECT_EQ(r.err.contains(QStringLiteral("refused: line 27: 03001110001")), !writable)
            << r.err.toStdString();
        EXPECT_EQ(r.err.contains(QStringLiteral("and 5 more refused rows")), writable) << r.err.toStdString();
        EXPECT_EQ(r.err.contains(QStringLiteral("could not be listed in a file")), !writable)
            << r.err.toStdString();
    }
}

// A plain list's one text is measured as it goes out: "{{" is one brace, two characters of the GSM
// alphabet; 50 of them fit one message.
TEST_F(CliPersonal, DoubledBracesOfAPlainListsMessageCountAsTheOneBraceSent)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("numbers.txt")), "03001110001\r\n"));
    const QString braces = QString(100, QLatin1Char('{'));
    const Result r = run({QStringLiteral("send"), QStringLiteral("-m"), braces, QStringLiteral("-l"),
                          path(QStringLiteral("numbers.txt")), QStringLiteral("--preview"),
                          QStringLiteral("1")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.outLines(), (QStringList {QStringLiteral("03001110001\tGSM 7-bit, 100 characters, 1 part\t")
                                          + QString(50, QLatin1Char('{'))}));
}

// One person written two ways is one number, by the data folder's numbering plan as the opt-outs go.
TEST_F(CliPersonal, ANumberWrittenTwoWaysIsRefusedOnItsLaterRow)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("list.csv")), "number,name\r\n"
                                                            "03001110001,Ali\r\n"
                                                            "+923001110001,Ali again\r\n"
                                                            "07700900123,Jo\r\n"
                                                            "+447700900123,Jo again\r\n"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("message.txt")), "Hi {name}"));
    const QStringList preview {QStringLiteral("--preview"), QStringLiteral("5"), QStringLiteral("--data-dir"),
                               m_dir.path()};
    const Result pakistan = run(sendArgs(QStringLiteral("demo"), preview));
    ASSERT_EQ(pakistan.status, 0) << pakistan.err.toStdString();
    EXPECT_TRUE(pakistan.out.contains(
        QStringLiteral("line 3\t+923001110001\tREFUSED: the number is on line 2 already")))
        << pakistan.out.toStdString();
    EXPECT_TRUE(pakistan.out.contains(QStringLiteral("line 5\t+447700900123\tGSM 7-bit")))
        << pakistan.out.toStdString();

    ASSERT_TRUE(writeFile(path(QStringLiteral("numbers.ini")), "country-code=44\n"));
    const Result britain = run(sendArgs(QStringLiteral("demo"), preview));
    ASSERT_EQ(britain.status, 0) << britain.err.toStdString();
    EXPECT_TRUE(
        britain.out.contains(QStringLiteral("line 5\t+447700900123\tREFUSED: the number is on line 4")))
        << britain.out.toStdString();
    EXPECT_TRUE(britain.out.contains(QStringLiteral("line 3\t+923001110001\tGSM 7-bit")))
        << britain.out.toStdString();
}

#ifndef _WIN32
TEST_F(CliPersonal, KilledAndResumedEachRowGetsItsOwnTextExactlyOnce)
{
    ModemSimProcess sim({QStringLiteral("--delay-ms"), QStringLiteral("4")},
                        path(QStringLiteral("record.txt")));
    ASSERT_FALSE(sim.path().isEmpty());
    // Every row's text is its own: its name, and its line through a field of its own.
    QByteArray csv = "name,number,line\r\n";
    QMap<QString, QString> expected;
    const QStringList numbers = testsupport::numbersFrom(9300001, 300);
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        const QString name = i % 7 == 0 ? kUrduName + QString::number(i) : QStringLiteral("Name%1").arg(i);
        csv += name.toUtf8() + ',' + numbers[i].toUtf8() + ',' + QByteArray::number(i + 2) + "\r\n";
        expected.insert(numbers[i], QStringLiteral("Hi %1, row %2").arg(name).arg(i + 2));
    }
    ASSERT_TRUE(writeFile(path(QStringLiteral("list.csv")), csv));
    ASSERT_TRUE(writeFile(path(QStringLiteral("message.txt")), "Hi {name}, row {line}"));
    const QStringList args = sendArgs(sim.path(), {});

    const QRegularExpression inFlight(QStringLiteral("in flight: (\\S+)"));
    QStringList namedInFlight;
    QRandomGenerator random(20270104);
    int kills = 0;
    bool done = false;
    for (int attempt = 0; attempt < 60 && !done; ++attempt) {
        QProcess p;
        p.setProcessEnvironment(testsupport::cleanEnvironment());
        p.setWorkingDirectory(m_dir.path());
        p.start(kProgram, attempt == 0 ? args : QStringList(args) << QStringLiteral("--skip-sent"));
        ASSERT_TRUE(p.waitForStarted(5000));
        if (kills < 12 && !p.waitForFinished(int(random.bounded(30, 150)))) {
            p.kill();
            ++kills;
        }
        if (p.state() != QProcess::NotRunning) {
            ASSERT_TRUE(p.waitForFinished(30000));
        }
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        auto it = inFlight.globalMatch(err);
        while (it.hasNext())
            namedInFlight << it.next().captured(1);
        // A kill while the port's lock was being taken over leaves it held until it counts as stale.
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 1
            && err.contains(QStringLiteral("23104"))) {
            QThread::msleep(1000);
            continue;
        }
        done = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && kills >= 12;
    }
    ASSERT_TRUE(done) << "kills: " << kills;
    std::fprintf(stderr, "in flight after %d kills: %d named\n", kills, int(namedInFlight.size()));

    const QMap<QString, Arrived> arrived = arrivedAt(sim);
    for (const QString &n : numbers) {
        const Arrived a = arrived.value(n);
        if (namedInFlight.contains(n) && a.times == 0)
            continue;
        EXPECT_EQ(a.times, 1) << n.toStdString();
        EXPECT_EQ(a.text, expected.value(n)) << n.toStdString();
    }
    for (const QString &d : arrived.keys())
        EXPECT_TRUE(expected.contains(d)) << d.toStdString();
    // Every text kept is the one its number got.
    QList<personal::SentText> kept;
    QString error;
    ASSERT_TRUE(personal::SentTexts::read(path(QStringLiteral("SentTexts.csv")), &kept, &error))
        << error.toStdString();
    for (const personal::SentText &t : kept)
        EXPECT_EQ(t.text, expected.value(t.number)) << t.number.toStdString();
}
#endif

} // namespace
