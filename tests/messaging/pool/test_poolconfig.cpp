// The pool file: what it yields, every refusal with its message, and the rule for files holding PINs.
#include "messaging/pool/poolconfig.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pool;
using testsupport::writeFile;

namespace {

// Exercises loadPool and poolHasModems against real files in temporary folders. The loading tests
// write a small ini text, often through the PoolFile helper, and compare the parsed modems or the
// refusal text, which starts with the file's native path. Parameterized tables feed one body per
// rule: bad contents, file modes when a PIN is present, and the presence check. The mode matters
// even to tests that are not about it, so the helper defaults to owner-only and a body with a PIN
// is then judged on its contents alone.
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QFileDevice::Permissions kWorldReadable = kOwnerOnly | QFileDevice::ReadGroup
                                                | QFileDevice::ReadOther; // 0644

// Writes modems.ini with the given contents and mode into its own folder.
class PoolFile
{
public:
    // The mode is set only after writing, because a case may ask for a file its owner can't write.
    // A constructor can't use the ASSERT macros, which return from the function, so a failed setup
    // is reported and the test carries on.
    PoolFile(const QByteArray &contents, QFileDevice::Permissions mode = kOwnerOnly)
    {
        m_path = m_dir.filePath(QStringLiteral("modems.ini"));
        EXPECT_TRUE(writeFile(m_path, contents));
        EXPECT_TRUE(QFile::setPermissions(m_path, mode));
    }
    QString path() const { return m_path; }

private:
    // Removes the folder with the file when the object goes, so path() is of use only while the
    // PoolFile lives.
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace

TEST(PoolFile, ReadsEveryModemWithItsKeysAndDefaults)
{
    PoolFile file("; three modems on one hub\n"
                  "[modem-2]\n"
                  "port=/dev/ttyUSB1\n"
                  "rate=6/min\n" // as the command line's --rate takes it
                  "rate-15min=200\n"
                  "rate-hour = 500\n"
                  "gap-min = 1.5\n"
                  "gap-max = 4\n"
                  "\n"
                  "[modem-1]\n"
                  "port = /dev/ttyUSB0\n"
                  "speed = 115200\n"
                  "pin = \"0123\"\n"
                  "rate = 10\n"
                  "daily-cap = 500\n"
                  "ussd-balance = *123#\n"
                  "[office]\n"
                  "port=COM3\n"
                  "pin=\n"
                  "rate=0\n"
                  "gap-min=0.25\n");
    QList<PoolModem> modems;
    QString error;
    ASSERT_TRUE(loadPool(file.path(), &modems, &error)) << error.toStdString();
    ASSERT_EQ(modems.size(), 3);

    EXPECT_EQ(modems[0].name, QStringLiteral("modem-1"));
    EXPECT_EQ(modems[0].port, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(modems[0].speed, 115200);
    EXPECT_EQ(modems[0].pin, QStringLiteral("0123")); // a leading zero is part of the PIN
    EXPECT_EQ(modems[0].pace.perMinute, 10);
    EXPECT_EQ(modems[0].dailyCap, 500);
    EXPECT_EQ(modems[0].ussdBalance, QStringLiteral("*123#"));
    EXPECT_TRUE(modems[1].ussdBalance.isEmpty());

    EXPECT_EQ(modems[1].name, QStringLiteral("modem-2"));
    EXPECT_EQ(modems[1].port, QStringLiteral("/dev/ttyUSB1"));
    EXPECT_EQ(modems[1].speed, 0);
    EXPECT_TRUE(modems[1].pin.isEmpty());
    EXPECT_EQ(modems[1].pace.perMinute, 6);
    EXPECT_EQ(modems[1].pace.per15Minutes, 200);
    EXPECT_EQ(modems[1].pace.perHour, 500);
    EXPECT_EQ(modems[1].pace.gapMinMs, 1500);
    EXPECT_EQ(modems[1].pace.gapMaxMs, 4000);
    EXPECT_EQ(modems[1].dailyCap, 0);

    EXPECT_EQ(modems[2].name, QStringLiteral("office"));
    EXPECT_EQ(modems[2].port, QStringLiteral("COM3"));
    EXPECT_TRUE(modems[2].pin.isEmpty());
    EXPECT_EQ(modems[2].pace.perMinute, 0);
    // A gap-min alone is a gap of exactly that.
    EXPECT_EQ(modems[2].pace.gapMinMs, 250);
    EXPECT_EQ(modems[2].pace.gapMaxMs, 250);
    EXPECT_EQ(modems[0].pace.gapMaxMs, 0);
}

struct BadPool
{
    // Becomes the test's name through the lambda at the end of the table, so it must be unique
    // there and hold only letters, digits or underscores.
    const char *what;
    const char *contents;
    const char *message; // after "<path>: "
};

class PoolFileRefusal : public ::testing::TestWithParam<BadPool>
{};

TEST_P(PoolFileRefusal, NamesFileGroupKeyAndReason)
{
    PoolFile file(GetParam().contents);
    // Starts with one default entry so that a refusal which cleared the list (size 0) or added to
    // it (size 2 or more) would show.
    QList<PoolModem> modems {PoolModem {}};
    QString error;
    EXPECT_FALSE(loadPool(file.path(), &modems, &error));
    EXPECT_EQ(error, QDir::toNativeSeparators(file.path()) + QStringLiteral(": ")
                         + QString::fromUtf8(GetParam().message));
    EXPECT_EQ(modems.size(), 1) << "the list is left alone";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PoolFileRefusal,
    ::testing::Values(
        BadPool {"RateNotANumber", "[modem-1]\nport=/dev/ttyUSB0\n[modem-2]\nport=/dev/ttyUSB1\nrate=abc\n",
                 "[modem-2] rate: \"abc\" is not a number"},
        BadPool {"RatePerHour", "[m]\nport=/dev/ttyUSB0\nrate=10/h\n", "[m] rate: \"10/h\" is not a number"},
        BadPool {"RateIsAList", "[m]\nport=/dev/ttyUSB0\nrate=1, 2\n", "[m] rate: \"1, 2\" is not a number"},
        BadPool {"SpeedNegative", "[m]\nport=/dev/ttyUSB0\nspeed=-9600\n",
                 "[m] speed: \"-9600\" is negative"},
        BadPool {"CapNegative", "[m]\nport=/dev/ttyUSB0\ndaily-cap=-1\n",
                 "[m] daily-cap: \"-1\" is negative"},
        BadPool {"CapFraction", "[m]\nport=/dev/ttyUSB0\ndaily-cap=2.5\n",
                 "[m] daily-cap: \"2.5\" is not a number"},
        BadPool {"RateTooLarge", "[m]\nport=/dev/ttyUSB0\nrate=99999999999\n",
                 "[m] rate: \"99999999999\" is too large"},
        BadPool {"NoPort", "[m]\nspeed=9600\n", "[m] port: missing (every modem needs its port)"},
        BadPool {"EmptyPort", "[m]\nport=\n", "[m] port: missing (every modem needs its port)"},
        BadPool {"PortTwice", "[a]\nport=/dev/ttyUSB0\n[b]\nport=/dev/ttyUSB0\n",
                 "[b] port: \"/dev/ttyUSB0\" is already the port of [a]"},
        BadPool {"PortTwiceSpeltTwoWays", "[a]\nport=ttyUSB7\n[b]\nport=/dev/ttyUSB7\n",
                 "[b] port: \"/dev/ttyUSB7\" is already the port of [a]"},
        BadPool {
            "MisspeltKey", "[m]\nport=/dev/ttyUSB0\ndailycap=100\n",
            "[m] dailycap: unknown key (known: port, speed, pin, rate, rate-15min, rate-hour, rate-second, "
            "gap-min, gap-max, daily-cap, retry-after, retry-attempts, ussd-balance)"},
        BadPool {"RetryAfterNotMinutes", "[m]\nport=/dev/ttyUSB0\nretry-after=5m\n",
                 "[m] retry-after: \"5m\" is not a number of minutes from 0 to 1440"},
        BadPool {"RetryAfterOverADay", "[m]\nport=/dev/ttyUSB0\nretry-after=1441\n",
                 "[m] retry-after: \"1441\" is not a number of minutes from 0 to 1440"},
        BadPool {"RetryAttemptsNegative", "[m]\nport=/dev/ttyUSB0\nretry-attempts=-2\n",
                 "[m] retry-attempts: \"-2\" is negative"},
        BadPool {"RetryAttemptsTooMany", "[m]\nport=/dev/ttyUSB0\nretry-attempts=1001\n",
                 "[m] retry-attempts: at most 1000"},
        // Quoted into the modem's command line: a quote or a line end would end it there.
        BadPool {"UssdWithQuote", "[m]\nport=/dev/ttyUSB0\nussd-balance=\"*123#\\\";AT\"\n",
                 "[m] ussd-balance: \"*123#\";AT\" is not a USSD code (digits, *, # and +, such as *123#)"},
        BadPool {"UssdWords", "[m]\nport=/dev/ttyUSB0\nussd-balance=balance\n",
                 "[m] ussd-balance: \"balance\" is not a USSD code (digits, *, # and +, such as *123#)"},
        BadPool {"GapNegative", "[m]\nport=/dev/ttyUSB0\ngap-min=-1\n",
                 "[m] gap-min: \"-1\" is not a number of seconds from 0 to 86400"},
        BadPool {"GapNotSeconds", "[m]\nport=/dev/ttyUSB0\ngap-max=2s\n",
                 "[m] gap-max: \"2s\" is not a number of seconds from 0 to 86400"},
        BadPool {"GapMinOverMax", "[m]\nport=/dev/ttyUSB0\ngap-min=5\ngap-max=2.5\n",
                 "[m] gap-min: gap-min is over gap-max"},
        BadPool {"HourlyRateNotANumber", "[m]\nport=/dev/ttyUSB0\nrate-hour=lots\n",
                 "[m] rate-hour: \"lots\" is not a number"},
        BadPool {"PinNotDigits", "[m]\nport=/dev/ttyUSB0\npin=12ab\n", "[m] pin: must be 4 to 8 digits"},
        BadPool {"PinTooLong", "[m]\nport=/dev/ttyUSB0\npin=123456789\n", "[m] pin: must be 4 to 8 digits"},
        BadPool {"KeyBeforeAnyGroup", "port=/dev/ttyUSB0\n[m]\nport=/dev/ttyUSB1\n",
                 "port: outside any modem group (each modem's keys follow its [name] line; \"General\" cannot"
                 " name a modem)"},
        BadPool {"SlashInName", "[hub/m]\nport=/dev/ttyUSB0\n",
                 "[hub/m]: a modem name may not contain \"/\""},
        BadPool {"Empty", "", "no modem in it (one [name] group with a port per modem)"},
        BadPool {"OnlyComments", "; modems come later\n\n",
                 "no modem in it (one [name] group with a port per modem)"}),
    [](const ::testing::TestParamInfo<BadPool> &info) { return std::string(info.param.what); });

TEST(PoolFile, RetryKeysAreEachModemsOwnAndUnsetWithout)
{
    PoolFile file("[a]\nport=/dev/ttyUSB0\nretry-after=0.5\nretry-attempts=0\n[b]\nport=/dev/ttyUSB1\n"
                  "retry-attempts=7\n[c]\nport=/dev/ttyUSB2\n");
    QList<PoolModem> modems;
    QString error;
    ASSERT_TRUE(loadPool(file.path(), &modems, &error)) << error.toStdString();
    ASSERT_EQ(modems.size(), 3);
    EXPECT_EQ(modems[0].retryAfterMs, 30 * 1000);
    EXPECT_EQ(modems[0].retryAttempts, 0);
    EXPECT_EQ(modems[1].retryAfterMs, -1);
    EXPECT_EQ(modems[1].retryAttempts, 7);
    EXPECT_EQ(modems[2].retryAfterMs, -1);
    EXPECT_EQ(modems[2].retryAttempts, -1);
}

TEST(PoolFile, MissingFileOrFolderIsRefused)
{
    QTemporaryDir dir;
    QString error;
    QList<PoolModem> modems;
    const QString missing = dir.filePath(QStringLiteral("modems.ini"));
    EXPECT_FALSE(loadPool(missing, &modems, &error));
    EXPECT_EQ(error, QDir::toNativeSeparators(missing) + QStringLiteral(": no such file"));
    // The same error string is reused, so the exact match below also proves that the new message
    // replaces the old one.
    EXPECT_FALSE(loadPool(dir.path(), &modems, &error));
    EXPECT_EQ(error, QDir::toNativeSeparators(dir.path()) + QStringLiteral(": not a regular file"));
}

TEST(PoolFile, RefusalNeverShowsThePin)
{
    // Five characters is within the allowed length, so the letter alone makes this PIN invalid.
    PoolFile file("[m]\nport=/dev/ttyUSB0\npin=98x76\n");
    QString error;
    // A null list is allowed when only the refusal matters.
    EXPECT_FALSE(loadPool(file.path(), nullptr, &error));
    EXPECT_FALSE(error.contains(QStringLiteral("98x76"))) << error.toStdString();
}

#ifndef Q_OS_WIN
struct ModeCase
{
    const char *what;
    bool withPin;
    QFileDevice::Permissions mode;
    bool accepted;
};

class PoolFileMode : public ::testing::TestWithParam<ModeCase>
{};

// On refusal the message must name the file, say why and give the command that cures it, without
// revealing the PIN.
TEST_P(PoolFileMode, APinNeedsAFileOnlyItsOwnerReads)
{
    const ModeCase &c = GetParam();
    PoolFile file(c.withPin ? "[m]\nport=/dev/ttyUSB0\npin=4321\n" : "[m]\nport=/dev/ttyUSB0\n", c.mode);
    QList<PoolModem> modems;
    QString error;
    EXPECT_EQ(loadPool(file.path(), &modems, &error), c.accepted) << error.toStdString();
    if (c.accepted) {
        EXPECT_EQ(modems.size(), 1);
        return;
    }
    EXPECT_TRUE(modems.isEmpty());
    const QString shown = QDir::toNativeSeparators(file.path());
    EXPECT_TRUE(
        error.startsWith(shown + QStringLiteral(": holds a SIM PIN and its group or others may read it")))
        << error.toStdString();
    // Expects the path bare after chmod, which holds while the temporary path has no character
    // that needs shell quoting.
    EXPECT_TRUE(error.contains(QStringLiteral("chmod 600 ") + shown)) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("4321")));
}

// The rule is about who may read, not an exact mode: owner read alone passes as well as read and
// write. Group and others are tried separately to show that either bit is enough to refuse, and
// the last row shows that a file without a PIN may be readable by all.
INSTANTIATE_TEST_SUITE_P(
    Table, PoolFileMode,
    ::testing::Values(ModeCase {"PinOwnerOnly", true, kOwnerOnly, true},
                      ModeCase {"PinOwnerReadOnly", true, QFileDevice::ReadOwner, true},
                      ModeCase {"PinWorldReadable", true, kWorldReadable, false},
                      ModeCase {"PinGroupReadable", true, kOwnerOnly | QFileDevice::ReadGroup, false},
                      ModeCase {"PinOthersReadable", true, kOwnerOnly | QFileDevice::ReadOther, false},
                      ModeCase {"NoPinWorldReadable", false, kWorldReadable, true}),
    [](const ::testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.what); });

// The folder name has a space and an apostrophe, so the suggested command works in a shell only if
// the path is quoted.
TEST(PoolFile, FixCommandQuotesAnAwkwardPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("it's here")));
    const QString path = dir.filePath(QStringLiteral("it's here/modems.ini"));
    ASSERT_TRUE(writeFile(path, "[m]\nport=/dev/ttyUSB0\npin=4321\n"));
    ASSERT_TRUE(QFile::setPermissions(path, kWorldReadable));
    QString error;
    EXPECT_FALSE(loadPool(path, nullptr, &error));
    QString quoted = path;
    // Inside single quotes an apostrophe has to close the quote, add an escaped one and reopen:
    // it's becomes it'\''s.
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    EXPECT_TRUE(error.contains(QStringLiteral("(chmod 600 '") + quoted + QStringLiteral("')")))
        << error.toStdString();
}
#endif

struct PresenceCase
{
    const char *what;
    // Null and "" are different cases: the first leaves the path absent, the second creates an
    // empty file.
    const char *contents; // nullptr: no file
    bool hasModems;
};

class PoolPresence : public ::testing::TestWithParam<PresenceCase>
{};

TEST_P(PoolPresence, NeedsAGroupWithAPort)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("modems.ini"));
    if (GetParam().contents) {
        ASSERT_TRUE(writeFile(path, GetParam().contents));
    }
    EXPECT_EQ(poolHasModems(path), GetParam().hasModems);
}

// One group with a port is enough, even after a group without one.
INSTANTIATE_TEST_SUITE_P(
    Table, PoolPresence,
    ::testing::Values(PresenceCase {"NoFile", nullptr, false}, PresenceCase {"Empty", "", false},
                      PresenceCase {"GroupWithoutPort", "[m]\nspeed=9600\n", false},
                      PresenceCase {"OneWithPort", "[m]\nspeed=9600\n[n]\nport=/dev/ttyUSB0\n", true},
                      // Cheap: the full checks come when a run starts.
                      PresenceCase {"PortWithBadRate", "[m]\nport=/dev/ttyUSB0\nrate=x\n", true}),
    [](const ::testing::TestParamInfo<PresenceCase> &info) { return std::string(info.param.what); });

// A path that exists but is a folder gives a plain false, as a missing file does.
TEST(PoolPresence, FolderIsNoPool)
{
    QTemporaryDir dir;
    EXPECT_FALSE(poolHasModems(dir.path()));
}
