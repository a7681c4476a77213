// Option reading, message and number checks, and the progress line of the command line.
#include "app/cli/commands.h"
#include "app/cli/runhost.h"
#include "app/cli/sendoptions.h"
#include "app/cli/terminalhost.h"

#include <cstdio>

#include <gtest/gtest.h>

using cli::SendParse;

namespace {

// Builds the argument list the parser takes: the options alone, with no program name or subcommand
// in front. The literals are decoded as UTF-8, so an argument outside ASCII would also arrive
// intact.
QStringList words(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *w : list)
        out << QString::fromUtf8(w);
    return out;
}

TEST(SendOptions, ReadsEveryOption)
{
    const SendParse r = cli::parseSendArguments(
        words({"-d", "/dev/ttyUSB0", "-s", "57600", "-f", "m.txt", "-l", "l.txt", "--multipart", "--flash",
               "--report", "--log", "g.log", "--sent", "s.txt", "--skip-sent", "03001234567"}));
    // The fields below mean something only for Kind::Run, so a failed parse ends the test here,
    // and the parser's own text is printed as the reason.
    ASSERT_EQ(r.kind, SendParse::Kind::Run) << r.text.toStdString();
    const cli::SendOptions &o = r.options;
    EXPECT_EQ(o.device, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(o.speed, 57600);
    EXPECT_EQ(o.messageFile, QStringLiteral("m.txt"));
    EXPECT_EQ(o.listFile, QStringLiteral("l.txt"));
    // sentFileGiven records that --sent was typed. The file name can't tell this, since a default
    // name is filled in when the option is left out.
    EXPECT_TRUE(o.multipart && o.flash && o.report && o.skipSent && o.sentFileGiven);
    EXPECT_EQ(o.logFile, QStringLiteral("g.log"));
    EXPECT_EQ(o.sentFile, QStringLiteral("s.txt"));
    // The number stands right after --skip-sent, so finding it here also shows that the flag takes
    // no value. If it did, the number would be swallowed and the list would be empty.
    EXPECT_EQ(o.numbers, QStringList {QStringLiteral("03001234567")});
}

TEST(SendOptions, SeveralDevicesMakeAPoolWithTheRunsLimits)
{
    const SendParse r = cli::parseSendArguments(words({"-d", "/dev/ttyUSB0", "-d", "/dev/ttyUSB1", "--rate",
                                                       "6/min", "--daily-cap", "300", "-m", "hi", "0300"}));
    ASSERT_EQ(r.kind, SendParse::Kind::Run) << r.text.toStdString();
    EXPECT_EQ(r.options.devices,
              (QStringList {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1")}));
    EXPECT_EQ(r.options.pace.perMinute, 6);
    EXPECT_EQ(r.options.dailyCap, 300);
    EXPECT_TRUE(cli::goesOnPastErrors(r.options));

    const SendParse single = cli::parseSendArguments(
        words({"-d", "COM3", "--keep-going", "-m", "hi", "0300"}));
    ASSERT_EQ(single.kind, SendParse::Kind::Run);
    EXPECT_TRUE(cli::goesOnPastErrors(single.options)); // one modem, the pool's way with errors

    const SendParse file = cli::parseSendArguments(words({"--pool", "modems.ini", "-m", "hi", "0300"}));
    ASSERT_EQ(file.kind, SendParse::Kind::Run) << file.text.toStdString();
    EXPECT_EQ(file.options.poolFile, QStringLiteral("modems.ini"));
    EXPECT_TRUE(cli::goesOnPastErrors(file.options));
}

TEST(SendOptions, NumberTriesGoWithRunsThatGoOnPastErrors)
{
    // The first row gives no --number-tries and so pins the default of 2 for several devices.
    // Using 0 to mark a refusal can't clash with an accepted row, because 0 is itself a refused
    // value, as the row with "--number-tries", "0" shows.
    const struct
    {
        // The arrays behind these lists live as long as the table itself. Copying an
        // initializer_list doesn't copy its elements, so don't let one outlive the table.
        std::initializer_list<const char *> args;
        int tries; // 0: refused
    } cases[] = {
        {{"-d", "COM1", "-d", "COM2", "-m", "a", "0300"}, 2},
        {{"-d", "COM1", "-d", "COM2", "--number-tries", "3", "-m", "a", "0300"}, 3},
        {{"-d", "COM1", "--keep-going", "--number-tries", "1", "-m", "a", "0300"}, 1},
        {{"--pool", "modems.ini", "--number-tries", "4", "-m", "a", "0300"}, 4},
        {{"-d", "COM1", "--number-tries", "3", "-m", "a", "0300"}, 0}, // one modem stops at the first error
        {{"-d", "COM1", "-d", "COM2", "--number-tries", "0", "-m", "a", "0300"}, 0},
        {{"-d", "COM1", "-d", "COM2", "--number-tries", "two", "-m", "a", "0300"}, 0},
    };
    for (const auto &c : cases) {
        QStringList args;
        for (const char *w : c.args)
            args << QString::fromUtf8(w);
        const SendParse r = cli::parseSendArguments(args);
        if (c.tries == 0) {
            EXPECT_EQ(r.kind, SendParse::Kind::Error) << args.join(' ').toStdString();
            // The text must name the option, or a row refused for some other reason would pass as
            // well.
            EXPECT_TRUE(r.text.contains(QStringLiteral("--number-tries"))) << r.text.toStdString();
            continue;
        }
        // A refusal here ends the whole test, so the rows after it aren't tried. The checks for
        // refused rows above let the loop go on.
        ASSERT_EQ(r.kind, SendParse::Kind::Run) << args.join(' ').toStdString() << r.text.toStdString();
        EXPECT_EQ(r.options.numberTries, c.tries) << args.join(' ').toStdString();
    }
}

TEST(SendOptions, DefaultsFollowTheWindow)
{
    const SendParse r = cli::parseSendArguments(words({"--demo", "-m", "hi", "03001234567"}));
    ASSERT_EQ(r.kind, SendParse::Kind::Run) << r.text.toStdString();
    // --demo is stored as the device name "demo", the same name the rows of the refusal test pass
    // with -d.
    EXPECT_EQ(r.options.device, QStringLiteral("demo"));
    // 0 is what stays when no -s was given.
    EXPECT_EQ(r.options.speed, 0);
    EXPECT_EQ(r.options.sentFile, QStringLiteral("Sent.txt"));
    EXPECT_FALSE(r.options.sentFileGiven);
    // Only the end is compared, so a folder may stand in front of the name.
    EXPECT_TRUE(r.options.logFile.endsWith(QStringLiteral("GsmLog.txt")));
    EXPECT_FALSE(r.options.multipart || r.options.flash || r.options.report);
}

TEST(SendOptions, RefusesWhatCannotBeMeant)
{
    const struct
    {
        std::initializer_list<const char *> args;
        const char *says;
    } cases[] = {
        {{"-m", "hi", "0300"}, "no device"},
        {{"-d", "demo", "0300"}, "no message"},
        {{"-d", "demo", "-m", "a", "-f", "b", "0300"}, "two messages"},
        {{"-d", "demo", "-m", "a"}, "no numbers"},
        {{"-d", "demo", "-s", "-5", "-m", "a", "0300"}, "speed"},
        {{"-d", "demo", "-s", "9600x", "-m", "a", "0300"}, "speed"},
        {{"-d", "COM3", "--demo", "-m", "a", "0300"}, "--demo"},
        {{"-d", "COM1", "-d", "COM1", "-m", "a", "0300"}, "more than once"},
        {{"-d", "COM1", "--pool", "modems.ini", "-m", "a", "0300"}, "--pool"},
        {{"--pool", "modems.ini", "--rate", "5/min", "-m", "a", "0300"}, "pool file"},
        {{"-d", "COM1", "-d", "COM2", "--rate", "fast", "-m", "a", "0300"}, "rate"},
        {{"-d", "COM1", "-d", "COM2", "--daily-cap", "0", "-m", "a", "0300"}, "daily cap"},
        {{"-d", "COM1", "-d", "COM2", "--demo", "-m", "a", "0300"}, "--demo"},
        {{"-d", "demo", "-m", "a", "--pin", "1234", "0300"}, "pin"},
        {{"-d", "COM1", "--report", "--report-address", "127.0.0.1:9000", "-m", "a", "0300"},
         "gateway device"},
        {{"-d", "COM1", "--report", "--report-url", "http://me:9000", "-m", "a", "0300"}, "gateway device"},
        {{"-d", "kannel:http://gw:13013", "--gateway-user", "u", "--report-address", "127.0.0.1:9000", "-m",
          "a", "0300"},
         "needs --report"},
    };
    for (const auto &c : cases) {
        QStringList args;
        for (const char *w : c.args)
            args << QString::fromUtf8(w);
        const SendParse r = cli::parseSendArguments(args);
        EXPECT_EQ(r.kind, SendParse::Kind::Error) << args.join(' ').toStdString();
        EXPECT_TRUE(r.text.contains(QString::fromUtf8(c.says), Qt::CaseInsensitive))
            << args.join(' ').toStdString() << " -> " << r.text.toStdString();
    }
}

TEST(SendOptions, GatewayTrustAndReportAddressesAreRead)
{
    // The report options pass here because both conditions hold: a gateway device and --report.
    // The refusal rows above each lack one of them. The brackets in "[::]:9000" keep the colons of
    // the IPv6 address apart from the port, and the value is stored as typed.
    const SendParse r = cli::parseSendArguments(words(
        {"-d", "kannel:https://gw:13013", "--gateway-user", "u", "--gateway-ca", "ca.pem", "--report",
         "--report-address", "[::]:9000", "--report-url", "http://me.example:9000", "-m", "a", "0300"}));
    ASSERT_EQ(r.kind, SendParse::Kind::Run) << r.text.toStdString();
    EXPECT_EQ(r.options.gatewayCaFile, QStringLiteral("ca.pem"));
    EXPECT_EQ(r.options.reportAddress, QStringLiteral("[::]:9000"));
    EXPECT_EQ(r.options.reportUrl, QStringLiteral("http://me.example:9000"));
    const SendParse modem = cli::parseSendArguments(
        words({"-d", "COM1", "--gateway-ca", "ca.pem", "-m", "a", "0300"}));
    EXPECT_EQ(modem.kind, SendParse::Kind::Error);
    EXPECT_TRUE(modem.text.contains(QStringLiteral("gateway device"))) << modem.text.toStdString();
    // A pool file may name the gateway: its options come with --pool.
    const SendParse pooled = cli::parseSendArguments(
        words({"--pool", "modems.ini", "--gateway-user", "u", "--gateway-parallel", "4", "-m", "a", "0300"}));
    ASSERT_EQ(pooled.kind, SendParse::Kind::Run) << pooled.text.toStdString();
    EXPECT_EQ(pooled.options.gatewayUser, QStringLiteral("u"));
    EXPECT_EQ(pooled.options.gatewayParallel, 4);
    // The list stays empty because no gateway was named with -d; the parser takes no URL from the
    // pool file.
    EXPECT_TRUE(pooled.options.gatewayUrls.isEmpty());
    const QString help = cli::sendHelpText();
    EXPECT_TRUE(help.contains(QStringLiteral("--gateway-ca"))
                && help.contains(QStringLiteral("--report-url")));
}

TEST(SendOptions, HelpIsNotAnError)
{
    // Help is accepted without device, message or number. Its text travels in the same field as an
    // error's, so a caller must look at kind to tell them apart.
    const SendParse r = cli::parseSendArguments(words({"--help"}));
    EXPECT_EQ(r.kind, SendParse::Kind::Help);
    EXPECT_TRUE(r.text.contains(QStringLiteral("BRENVIK_SMS_PIN")));
}

TEST(Message, FitsTheWindowsLimit)
{
    QString exact(160, QLatin1Char('a'));
    QString error;
    // The message is passed by pointer because it may be shortened in place. At exactly 160
    // characters it must stay whole.
    EXPECT_TRUE(cli::fitMessage(&exact, &error));
    EXPECT_EQ(exact.size(), 160);

    // A file load adds CR LF after the last line; past the limit the window cuts it too.
    QString loaded = QString(159, QLatin1Char('a')) + QStringLiteral("\r\n");
    EXPECT_TRUE(cli::fitMessage(&loaded, &error));
    EXPECT_EQ(loaded, QString(159, QLatin1Char('a')) + QStringLiteral("\r"));

    // This is also 161 characters, but the one over the limit is a letter. It is refused instead
    // of cut, the error gives the length, and the text stays as it was.
    QString tooLong = QString(161, QLatin1Char('a'));
    EXPECT_FALSE(cli::fitMessage(&tooLong, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("161")));
    EXPECT_EQ(tooLong.size(), 161);
}

TEST(Numbers, BlankLinesDroppedBlanksTrimmedNonNumbersRefused)
{
    QStringList numbers;
    QString error;
    // Three entries give two numbers: the outer blanks go, the empty entry is dropped without an
    // error, and the leading plus is kept.
    EXPECT_TRUE(
        cli::collectNumbers({QStringLiteral(" 03001234567 "), QString(), QStringLiteral("+923001234567")},
                            QStringLiteral("l.txt"), &numbers, &error));
    EXPECT_EQ(numbers, (QStringList {QStringLiteral("03001234567"), QStringLiteral("+923001234567")}));

    EXPECT_FALSE(cli::collectNumbers({QStringLiteral("03001234567"), QStringLiteral("0300-123")},
                                     QStringLiteral("l.txt"), &numbers, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("l.txt, line 2"))) << error.toStdString();
}

TEST(Numbers, ARefusedEntryIsQuotedShortWithControlsEscaped)
{
    // A list line that would retitle and clear the terminal, followed by ten megabytes.
    const QString hostile = QStringLiteral("\x1b]0;owned\x07\x1b[2J")
                            + QString(10 * 1024 * 1024, QLatin1Char('9'));
    QStringList numbers;
    QString error;
    EXPECT_FALSE(cli::collectNumbers(QStringList {QStringLiteral("03001234567"), hostile},
                                     QStringLiteral("l.txt"), &numbers, &error));
    // The entry has over ten million characters, so this bound holds only if the quote is cut.
    EXPECT_LT(error.size(), 200) << error.size();
    // The quote keeps the start of the entry: both escape sequences, then the first of the nines.
    // Each control character appears as printable text, such as a backslash followed by x1b.
    EXPECT_TRUE(error.contains(QStringLiteral("l.txt, line 2: \"\\x1b]0;owned\\x07\\x1b[2J999")))
        << error.toStdString();
    // A raw escape or bell character left in the error would act on the terminal when printed.
    EXPECT_FALSE(error.contains(QChar(0x1b)));
    EXPECT_FALSE(error.contains(QChar(0x07)));

    // This overload takes the cells by pointer and has no separate output list. The second cell
    // shows that control characters inside an entry aren't trimmed away, and that CR and tab are
    // written as \r and \t, not in hex.
    EntryBlock cells;
    cells.emplace_back(QStringLiteral("03001234567"));
    cells.emplace_back(QStringLiteral("0300\r\t123"));
    EXPECT_FALSE(cli::collectNumbers(&cells, QStringLiteral("l.txt"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("line 2: \"0300\\r\\t123\" is not a phone number")))
        << error.toStdString();
    numbers.clear();
    // With an empty source name the error has no file and line in front and starts at the quote,
    // hence the exact comparison.
    EXPECT_FALSE(cli::collectNumbers(QStringList {QStringLiteral("\x1b[31m")}, QString(), &numbers, &error));
    EXPECT_EQ(error, QStringLiteral("\"\\x1b[31m\" is not a phone number"));
}

TEST(Progress, ShowsCountRateAndTimeLeft)
{
    // The arguments are the count done, the total, the seconds passed and the bar's width. With
    // nothing done and no time passed there is no rate to divide by, so rate and time left are
    // omitted.
    EXPECT_EQ(cli::formatProgress(0, 100, 0.0, 10), QStringLiteral("[..........] 0/100"));
    // 50 in 10 seconds is 5.0 a second, and the other 50 need 10 seconds more. Half of the 10
    // places are filled.
    EXPECT_EQ(cli::formatProgress(50, 100, 10.0, 10),
              QStringLiteral("[#####.....] 50/100  5.0/s  0:10 left"));
    // One hundredth of 10 places is 0.1, which rounds down to an empty bar. The remaining 9900 at
    // 100 a second take 99 seconds, shown as 1:39.
    EXPECT_EQ(cli::formatProgress(100, 10000, 1.0, 10),
              QStringLiteral("[..........] 100/10000  100.0/s  1:39 left"));
}

TEST(Progress, NamesTheModemsOutAndComingBack)
{
    using sendrun::DeviceState;
    QMap<QString, DeviceState> states {{QStringLiteral("modem-1"), DeviceState::Sending},
                                       {QStringLiteral("modem-3"), DeviceState::Out},
                                       {QStringLiteral("modem-2"), DeviceState::Out},
                                       {QStringLiteral("modem-4"), DeviceState::ComingBack},
                                       {QStringLiteral("modem-5"), DeviceState::Resting}};
    EXPECT_EQ(cli::devicesNote(states), QStringLiteral("out: modem-2, modem-3; coming back: modem-4"));
    states.insert(QStringLiteral("modem-2"), DeviceState::Sending);
    states.insert(QStringLiteral("modem-3"), DeviceState::Sending);
    states.insert(QStringLiteral("modem-4"), DeviceState::Paused);
    EXPECT_TRUE(cli::devicesNote(states).isEmpty());

    // On the terminal: the bar with the note, redrawn as it changes.
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    ASSERT_TRUE(out && err);
    {
        cli::CommandHost host(out, err, true, nullptr);
        host.setProgressRange(4);
        host.deviceOut(QStringLiteral("modem-2"),
                       QStringLiteral("ERROR 23102 : The device did not answer in time"));
        host.deviceState(QStringLiteral("modem-2"), DeviceState::ComingBack, QString());
        host.deviceState(QStringLiteral("modem-2"), DeviceState::Sending, QString());
        host.finish();
    }
    std::rewind(err);
    QByteArray shown;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, err)) > 0;)
        shown.append(buffer, qsizetype(n));
    std::fclose(out);
    std::fclose(err);
    EXPECT_TRUE(shown.contains("0/4  out: modem-2")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("0/4  coming back: modem-2")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("\r")) << "the bar is cleared at the end";
    EXPECT_FALSE(shown.mid(shown.lastIndexOf("coming back")).contains("out:"))
        << "the note follows the state";
}

} // namespace
