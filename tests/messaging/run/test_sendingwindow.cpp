// The sending window: when it allows a run to hand messages out and when it opens next, across
// midnight, two ranges a day, days off, a start time and both of a year's clock changes (Berlin's
// zone, so that the changes fall on known days); and what it refuses to read.
#include "messaging/run/sendingwindow.h"
#include "tests/support/timeline.h"

#include <gtest/gtest.h>

using sendrun::SendingWindow;
using sendrun::TimeRange;

namespace {

using testsupport::berlin;

QDateTime local(const char *text)
{
    return testsupport::berlinTime(text);
}

// Builds a window from a table row. ranges and days are dereferenced, so "not given" is an empty
// string for them and null only for startAt. The checks are non-fatal because a fatal gtest
// assertion needs a void function; after a failed parse the window is still returned.
SendingWindow window(const char *ranges, const char *days, const char *startAt = nullptr)
{
    SendingWindow w;
    // The zone goes in before parseStartAt() is called, so that a start time can be read on
    // Berlin's clock.
    w.setZone(berlin());
    QString error;
    QList<TimeRange> parsed;
    if (*ranges) {
        EXPECT_TRUE(SendingWindow::parseRanges(QString::fromLatin1(ranges), &parsed, &error))
            << error.toStdString();
        w.setRanges(parsed);
    }
    // Empty text stands for every day here and must not reach parseDays(), which refuses it (see
    // the NoDays row).
    int bits = SendingWindow::kAllDays;
    if (*days) {
        EXPECT_TRUE(SendingWindow::parseDays(QString::fromLatin1(days), &bits, &error))
            << error.toStdString();
    }
    w.setDays(bits);
    if (startAt) {
        EXPECT_TRUE(w.parseStartAt(QString::fromLatin1(startAt), &error)) << error.toStdString();
    }
    return w;
}

} // namespace

struct Moment
{
    // Becomes the test's name, so it must be unique in the table and made of letters and digits
    // only.
    const char *what;
    const char *ranges;
    const char *days;
    const char *startAt; // null: none
    const char *at; // local time in Berlin; 2027-01-04 is a Monday
    bool allows;
    const char *opens; // local; at itself when it allows
    // -1 skips the UTC check; rows that leave the field out get it by default.
    qint64 opensUtcHour = -1; // the opening's hour in UTC, where a clock change makes it matter
};

class WindowMoments : public ::testing::TestWithParam<Moment>
{};

TEST_P(WindowMoments, AllowsAndOpensAsTheWallClockSays)
{
    const Moment &m = GetParam();
    const SendingWindow w = window(m.ranges, m.days, m.startAt);
    const QDateTime at = local(m.at);
    ASSERT_TRUE(at.isValid()) << m.at;
    EXPECT_EQ(w.allows(at), m.allows);
    const QDateTime opens = w.nextOpening(at);
    ASSERT_TRUE(opens.isValid());
    // Compared as Berlin wall time, whatever zone the returned value carries.
    EXPECT_EQ(opens.toTimeZone(berlin()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
              QString::fromLatin1(m.opens));
    EXPECT_TRUE(w.allows(opens)) << "it is open when it says it opens";
    // Together with the line above this pins the opening to the exact second. It applies only when
    // the window is shut at the asked moment: for 12:00:00 inside 08:00-21:00 the opening is that
    // moment itself, and 11:59:59 is rightly open too.
    EXPECT_FALSE(!m.allows && w.allows(opens.addSecs(-1))) << "and not a second before";
    // The wall time alone would not show a wrong offset: 08:00 reads the same in summer and winter
    // time, but is 06:00 UTC in one and 07:00 UTC in the other.
    if (m.opensUtcHour >= 0) {
        EXPECT_EQ(opens.toUTC().time().hour(), m.opensUtcHour);
    }
}

// A range includes its start and excludes its end: at 21:00:00 a window of 08:00-21:00 is already
// shut. A range across midnight belongs to the day it starts on, so with "Mon" 22:00-02:00 is open
// on Tuesday at 01:30, and once it shuts at 02:00 the next opening is the following Monday, the
// 11th. A start time only sets the earliest moment: 22:00 on the 6th falls after closing, so the
// window opens at 08:00 on the 7th.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowMoments,
    ::testing::Values(
        Moment {"Inside", "08:00-21:00", "", nullptr, "2027-01-04 12:00:00", true, "2027-01-04 12:00:00"},
        Moment {"JustBefore", "08:00-21:00", "", nullptr, "2027-01-04 07:59:59", false,
                "2027-01-04 08:00:00"},
        Moment {"AtTheCloseItIsShut", "08:00-21:00", "", nullptr, "2027-01-04 21:00:00", false,
                "2027-01-05 08:00:00"},
        Moment {"AcrossMidnightLate", "22:00-02:00", "", nullptr, "2027-01-04 23:30:00", true,
                "2027-01-04 23:30:00"},
        // Monday's range runs into Tuesday morning, though Tuesday is not a day of the window.
        Moment {"AcrossMidnightIntoADayOff", "22:00-02:00", "Mon", nullptr, "2027-01-05 01:30:00", true,
                "2027-01-05 01:30:00"},
        Moment {"AcrossMidnightClosed", "22:00-02:00", "Mon", nullptr, "2027-01-05 02:00:00", false,
                "2027-01-11 22:00:00"},
        Moment {"ADayOffBeforeIt", "22:00-02:00", "Tue", nullptr, "2027-01-05 01:30:00", false,
                "2027-01-05 22:00:00"},
        Moment {"BetweenTwoRanges", "09:00-12:00,14:00-18:00", "", nullptr, "2027-01-04 13:00:00", false,
                "2027-01-04 14:00:00"},
        Moment {"AfterTwoRanges", "09:00-12:00,14:00-18:00", "", nullptr, "2027-01-04 18:30:00", false,
                "2027-01-05 09:00:00"},
        Moment {"OverTheWeekend", "08:00-21:00", "Mon-Fri", nullptr, "2027-01-08 21:30:00", false,
                "2027-01-11 08:00:00"},
        Moment {"AWrappingSpanOfDays", "08:00-21:00", "Fri-Mon", nullptr, "2027-01-05 09:00:00", false,
                "2027-01-08 08:00:00"},
        Moment {"TheWholeDay", "00:00-24:00", "Sat", nullptr, "2027-01-09 23:59:59", true,
                "2027-01-09 23:59:59"},
        Moment {"StartAtLater", "08:00-21:00", "", "2027-01-06 10:00", "2027-01-04 12:00:00", false,
                "2027-01-06 10:00:00"},
        Moment {"StartAtOutsideTheHours", "08:00-21:00", "", "2027-01-06 22:00", "2027-01-04 12:00:00", false,
                "2027-01-07 08:00:00"},
        Moment {"StartAtAlone", "", "", "2027-01-04 12:00:30", "2027-01-04 12:00:00", false,
                "2027-01-04 12:00:30"},
        // 28 March 2027: Berlin's clocks go from 02:00 to 03:00. 08:00 is still 08:00 on the wall, 06:00 UTC.
        Moment {"SpringForwardMorning", "08:00-21:00", "", nullptr, "2027-03-27 21:30:00", false,
                "2027-03-28 08:00:00", 6},
        // A range that begins in the skipped hour opens when the clock moves on.
        Moment {"SpringForwardInTheGap", "02:30-04:00", "", nullptr, "2027-03-28 01:50:00", false,
                "2027-03-28 03:00:00", 1},
        // 31 October 2027: from 03:00 back to 02:00. 08:00 on the wall is 07:00 UTC.
        Moment {"FallBackMorning", "08:00-21:00", "", nullptr, "2027-10-30 21:30:00", false,
                "2027-10-31 08:00:00", 7},
        Moment {"FallBackNight", "22:00-02:30", "Sat", nullptr, "2027-10-31 02:15:00", true,
                "2027-10-31 02:15:00"}),
    [](const auto &info) { return std::string(info.param.what); });

// Null and empty differ here: null leaves that parser out, while "" is handed to it and must be
// refused.
struct Refusal
{
    const char *what;
    const char *ranges; // null: not given
    const char *days;
    const char *startAt;
};

class WindowRefusals : public ::testing::TestWithParam<Refusal>
{};

TEST_P(WindowRefusals, AreRefusedWithAReason)
{
    const Refusal &r = GetParam();
    QString error;
    QList<TimeRange> ranges;
    int days = 0;
    SendingWindow w;
    // A part that is not given counts as accepted, and the chain stops at the first refusal, so
    // error comes from the parser that said no. A row with all three null would fail the test.
    const bool ok = (!r.ranges || SendingWindow::parseRanges(QString::fromLatin1(r.ranges), &ranges, &error))
                    && (!r.days || SendingWindow::parseDays(QString::fromLatin1(r.days), &days, &error))
                    && (!r.startAt || w.parseStartAt(QString::fromLatin1(r.startAt), &error));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.isEmpty());
}

// Some rows sit right beside legal input: 24:00 may end a range but not start one, 22:00-02:00
// crosses midnight but 08:00-08:00 is refused instead of meaning a whole day, and a start time
// needs an hour as well as a date.
INSTANTIATE_TEST_SUITE_P(Table, WindowRefusals,
                         ::testing::Values(Refusal {"HourPastTheDay", "25:00-26:00", nullptr, nullptr},
                                           Refusal {"NoEnd", "08:00", nullptr, nullptr},
                                           Refusal {"NoMinutes", "8-9", nullptr, nullptr},
                                           Refusal {"EmptyRange", "08:00-08:00", nullptr, nullptr},
                                           Refusal {"MinutePastTheHour", "08:60-09:00", nullptr, nullptr},
                                           Refusal {"StartAtTheEndOfTheDay", "24:00-02:00", nullptr, nullptr},
                                           Refusal {"EmptyItem", "08:00-09:00,", nullptr, nullptr},
                                           Refusal {"NoDays", nullptr, "", nullptr},
                                           Refusal {"UnknownDay", nullptr, "Mon-Funday", nullptr},
                                           Refusal {"TwoDashes", nullptr, "Mon--Fri", nullptr},
                                           Refusal {"StartAtNotATime", nullptr, nullptr, "tomorrow"},
                                           Refusal {"StartAtNoTime", nullptr, nullptr, "2027-01-04"}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(WindowText, ReadsBackAsWrittenAndSaysWhenItOpens)
{
    QList<TimeRange> ranges;
    QString error;
    // The spaces are accepted but not written back, and seconds appear in the text only where they
    // are not zero.
    ASSERT_TRUE(SendingWindow::parseRanges(QStringLiteral(" 08:00-21:00, 22:30:15-02:00"), &ranges, &error));
    EXPECT_EQ(SendingWindow::rangesText(ranges), QStringLiteral("08:00-21:00,22:30:15-02:00"));
    int days = 0;
    // Letter case and full day names are accepted, and the span wraps over the week's end: Sat,
    // Sun, Mon, plus Wed. The text comes back in week order from Monday.
    ASSERT_TRUE(SendingWindow::parseDays(QStringLiteral("sat-MON,wednesday"), &days, &error));
    EXPECT_EQ(SendingWindow::daysText(days), QStringLiteral("Mon,Wed,Sat,Sun"));
    SendingWindow w;
    w.setZone(berlin());
    // The second argument is the moment of asking. For an opening the next morning the weekday is
    // enough.
    EXPECT_EQ(w.describe(local("2027-01-05 08:00:00"), local("2027-01-04 22:00:00")),
              QStringLiteral("Tue 08:00"));
    EXPECT_EQ(w.describe(local("2027-01-05 08:00:30"), local("2027-01-04 22:00:00")),
              QStringLiteral("Tue 08:00:30"));
    // The 12th is a Tuesday like the 5th, eight days ahead, so the weekday alone would mislead and
    // the date is added.
    EXPECT_EQ(w.describe(local("2027-01-12 08:00:00"), local("2027-01-04 22:00:00")),
              QStringLiteral("Tue 2027-01-12 08:00"));
    EXPECT_TRUE(w.neverOpens().isEmpty());
    // Set directly, since parseDays() does not accept an empty list. With no day left,
    // neverOpens() gives a reason and nextOpening() an invalid time, which callers must check for
    // before using it.
    w.setDays(0);
    EXPECT_FALSE(w.neverOpens().isEmpty());
    EXPECT_FALSE(w.nextOpening(local("2027-01-04 22:00:00")).isValid());
}
