// What an outcome code means for the number and the modem, and when a modem leaves the run.
#include "messaging/pool/outcomes.h"
#include "messaging/modem/smserrors.h"

#include <QSet>
#include <QStringList>

#include <tuple>
#include <vector>

#include <gtest/gtest.h>

using namespace pool;
using sms::cmeCode;
using sms::cmsCode;

namespace {

// One code and the class it must fall into. The codes are either the program's own or a modem's
// error number passed through cmsCode() or cmeCode().
struct CodeCase
{
    int code;
    OutcomeClass outcome;
};

// GoogleTest finds this by the type of its argument, so it has to stand in the same namespace as
// CodeCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const CodeCase &c, std::ostream *os)
{
    *os << c.code << " -> " << outcomeClassName(c.outcome).toStdString();
}

} // namespace

class Classification : public ::testing::TestWithParam<CodeCase>
{};

// The names are compared and not the enum values, so that a failure reads as words. This is only
// as sharp as the names are distinct, which NamesAreDistinct checks.
TEST_P(Classification, CodeGivesItsClass)
{
    EXPECT_EQ(outcomeClassName(classifyOutcome(GetParam().code)), outcomeClassName(GetParam().outcome))
        << GetParam().code;
}

// A message that went out without giving a reference is still a sent one, and so ends a failure
// streak like any other.
INSTANTIATE_TEST_SUITE_P(Sent, Classification,
                         ::testing::Values(CodeCase {sms::Success, OutcomeClass::Sent},
                                           CodeCase {sms::SuccessNoReference, OutcomeClass::Sent}));

// These say something about the number and nothing about the modem, so in the streak tests below
// they neither add to a streak nor end it. The same number means different things in the two
// families: 195 from cmsCode() refuses the number, while 195 from cmeCode() is a device failure.
INSTANTIATE_TEST_SUITE_P(NumberRefused, Classification,
                         ::testing::Values(CodeCase {sms::InvalidRecipient, OutcomeClass::NumberRefused},
                                           CodeCase {sms::NoRecipient, OutcomeClass::NumberRefused},
                                           CodeCase {cmsCode(1), OutcomeClass::NumberRefused},
                                           CodeCase {cmsCode(195), OutcomeClass::NumberRefused},
                                           CodeCase {cmsCode(196), OutcomeClass::NumberRefused},
                                           CodeCase {cmeCode(26), OutcomeClass::NumberRefused},
                                           CodeCase {cmeCode(27), OutcomeClass::NumberRefused}));

// A code in this class takes the modem out at its first appearance, whatever the limit, as
// ModemOutAtOnce shows below. Where a range is meant, its two ends are listed, such as +CMS 310
// and 318, and the table of device failures holds the codes just outside, 309 and 319. Change a
// range and both tables have to follow.
INSTANTIATE_TEST_SUITE_P(
    ModemOut, Classification,
    ::testing::Values(
        CodeCase {sms::PortNotFound, OutcomeClass::ModemOut},
        CodeCase {sms::PortBusy, OutcomeClass::ModemOut},
        CodeCase {sms::PortNotPermitted, OutcomeClass::ModemOut},
        CodeCase {sms::PortOpenFailed, OutcomeClass::ModemOut},
        CodeCase {sms::DeviceClosed, OutcomeClass::ModemOut},
        CodeCase {sms::WriteFailed, OutcomeClass::ModemOut}, CodeCase {sms::NoDevice, OutcomeClass::ModemOut},
        CodeCase {sms::Timeout, OutcomeClass::ModemOut}, CodeCase {sms::NoPrompt, OutcomeClass::ModemOut},
        CodeCase {sms::SimPinRequired, OutcomeClass::ModemOut},
        CodeCase {sms::SimPukRequired, OutcomeClass::ModemOut},
        CodeCase {sms::SimNotReady, OutcomeClass::ModemOut},
        CodeCase {sms::PinRefused, OutcomeClass::ModemOut},
        CodeCase {sms::InvalidPinFormat, OutcomeClass::ModemOut},
        CodeCase {cmsCode(310), OutcomeClass::ModemOut}, CodeCase {cmsCode(314), OutcomeClass::ModemOut},
        CodeCase {cmsCode(318), OutcomeClass::ModemOut}, CodeCase {cmeCode(10), OutcomeClass::ModemOut},
        CodeCase {cmeCode(16), OutcomeClass::ModemOut}, CodeCase {cmeCode(18), OutcomeClass::ModemOut},
        CodeCase {cmsCode(8), OutcomeClass::ModemOut}, CodeCase {cmsCode(28), OutcomeClass::ModemOut},
        CodeCase {cmsCode(30), OutcomeClass::ModemOut}, CodeCase {cmsCode(38), OutcomeClass::ModemOut},
        CodeCase {cmsCode(50), OutcomeClass::ModemOut}, CodeCase {cmsCode(330), OutcomeClass::ModemOut},
        CodeCase {cmsCode(331), OutcomeClass::ModemOut}, CodeCase {cmeCode(30), OutcomeClass::ModemOut},
        CodeCase {cmeCode(31), OutcomeClass::ModemOut}, CodeCase {cmeCode(32), OutcomeClass::ModemOut},
        CodeCase {sms::CountNotRecorded, OutcomeClass::ModemOut}));

// Timeout and NoPrompt put a modem out at once; Unconfirmed does not. It only adds to the failure
// streak, as a device failure does.
INSTANTIATE_TEST_SUITE_P(InFlight, Classification,
                         ::testing::Values(CodeCase {sms::Unconfirmed, OutcomeClass::InFlight}));

// The neighbours of the ranges above, and failures that may pass.
INSTANTIATE_TEST_SUITE_P(
    DeviceFailure, Classification,
    ::testing::Values(CodeCase {sms::ModemError, OutcomeClass::DeviceFailure},
                      CodeCase {sms::UnexpectedAnswer, OutcomeClass::DeviceFailure},
                      CodeCase {sms::EncodingFailed, OutcomeClass::DeviceFailure},
                      CodeCase {sms::TextTooLong, OutcomeClass::DeviceFailure},
                      CodeCase {cmsCode(0), OutcomeClass::DeviceFailure},
                      CodeCase {cmsCode(2), OutcomeClass::DeviceFailure},
                      CodeCase {cmsCode(10), OutcomeClass::DeviceFailure},
                      CodeCase {cmsCode(27), OutcomeClass::DeviceFailure},
                      CodeCase {cmsCode(29), OutcomeClass::DeviceFailure},
                      CodeCase {cmsCode(41), OutcomeClass::DeviceFailure},
                      CodeCase {cmsCode(42), OutcomeClass::DeviceFailure},
                      CodeCase {cmsCode(192), OutcomeClass::DeviceFailure},
                      CodeCase {cmsCode(194), OutcomeClass::DeviceFailure},
                      CodeCase {cmsCode(197), OutcomeClass::DeviceFailure},
                      CodeCase {cmsCode(309), OutcomeClass::DeviceFailure},
                      CodeCase {cmsCode(319), OutcomeClass::DeviceFailure},
                      CodeCase {cmsCode(332), OutcomeClass::DeviceFailure},
                      CodeCase {cmsCode(500), OutcomeClass::DeviceFailure},
                      CodeCase {cmeCode(1), OutcomeClass::DeviceFailure},
                      CodeCase {cmeCode(9), OutcomeClass::DeviceFailure},
                      CodeCase {cmeCode(19), OutcomeClass::DeviceFailure},
                      CodeCase {cmeCode(33), OutcomeClass::DeviceFailure},
                      CodeCase {cmeCode(195),
                                OutcomeClass::DeviceFailure}, // +CMS meanings stay in their own range
                      CodeCase {cmeCode(4), OutcomeClass::DeviceFailure},
                      CodeCase {99999, OutcomeClass::DeviceFailure},
                      CodeCase {-1, OutcomeClass::DeviceFailure}));

// A plain TEST can share the fixture's name, because the tables run under names with their own
// prefix, such as Sent/Classification.
TEST(Classification, NamesAreDistinct)
{
    QSet<QString> names;
    // Two equal names would fall together in the set and leave fewer than 5. The list is written
    // by hand, so a new class has to be added here and the number raised with it.
    for (OutcomeClass c : {OutcomeClass::Sent, OutcomeClass::NumberRefused, OutcomeClass::ModemOut,
                           OutcomeClass::DeviceFailure, OutcomeClass::InFlight})
        names.insert(outcomeClassName(c));
    EXPECT_EQ(names.size(), 5);
    EXPECT_EQ(outcomeClassName(OutcomeClass::ModemOut), QStringLiteral("modem out"));
}

// A row of outcomes fed in order to one streak, with the answer expected after each. Both lists
// must have the same length.
struct StreakCase
{
    const char *what;
    int limit;
    std::vector<OutcomeClass> outcomes;
    std::vector<bool> leaves; // note()'s answer for each
};

class Streak : public ::testing::TestWithParam<StreakCase>
{};

// One FailureStreak lives through the whole row, so each answer depends on all the outcomes before
// it. No number is passed to note() here, and every failure then counts by itself; with numbers,
// as in NumberedStreak, repeats on one number count once.
TEST_P(Streak, ModemLeavesWhenItShould)
{
    FailureStreak streak(GetParam().limit);
    // This has to stop the test and not merely report, since the loop below would otherwise read
    // past the end of the shorter list.
    ASSERT_EQ(GetParam().outcomes.size(), GetParam().leaves.size());
    for (size_t i = 0; i < GetParam().outcomes.size(); ++i)
        EXPECT_EQ(streak.note(GetParam().outcomes[i]), GetParam().leaves[i]) << "outcome " << i;
}

namespace {
// Short names so that a row in the tables reads as a sequence at a glance. Both streak tables use
// them.
constexpr OutcomeClass S = OutcomeClass::Sent;
constexpr OutcomeClass R = OutcomeClass::NumberRefused;
constexpr OutcomeClass O = OutcomeClass::ModemOut;
constexpr OutcomeClass F = OutcomeClass::DeviceFailure;
constexpr OutcomeClass U = OutcomeClass::InFlight;
} // namespace

// In SentEndsTheStreak two failures are wiped out by the sent message, and three more are needed,
// so only the sixth outcome answers true. In RefusedNumberNeitherCountsNorEnds the failures are
// the first, third and sixth outcomes, and the refusals between them leave the streak at 1, 2 and
// then 3. A limit of 0 is taken as 1: the modem still stays until its first failure.
INSTANTIATE_TEST_SUITE_P(
    Table, Streak,
    ::testing::Values(
        StreakCase {"ThreeInARow", 3, {F, F, F}, {false, false, true}},
        StreakCase {"SentEndsTheStreak", 3, {F, F, S, F, F, F}, {false, false, false, false, false, true}},
        StreakCase {"RefusedNumberNeitherCountsNorEnds",
                    3,
                    {F, R, F, R, R, F},
                    {false, false, false, false, false, true}},
        StreakCase {"UnansweredCounts", 3, {U, F, U}, {false, false, true}},
        StreakCase {"ModemOutAtOnce", 3, {S, O}, {false, true}},
        StreakCase {"LimitOne", 1, {S, F}, {false, true}},
        StreakCase {"ZeroLimitIsOne", 0, {R, F}, {false, true}},
        StreakCase {"OnlyRefusals", 3, {R, R, R, R}, {false, false, false, false}}),
    [](const ::testing::TestParamInfo<StreakCase> &info) { return std::string(info.param.what); });

// Here each outcome belongs to a number. The streak then counts different numbers, and a number
// can be struck off again when its failure turns out to be its own.
struct NumberedCase
{
    const char *what;
    int limit;
    // Each step: an outcome on a number, or (outcome ignored) a number explained as its own fault.
    std::vector<std::tuple<OutcomeClass, const char *, bool>> steps; // outcome, number, explain
    std::vector<int> lengths; // the streak's length after each step
    // Both the answer of the last note() and the state of full() after the last step.
    bool leavesAtLast;
};

class NumberedStreak : public ::testing::TestWithParam<NumberedCase>
{};

// The length is checked after every step, so a row shows where a count goes wrong and not only
// that it did.
TEST_P(NumberedStreak, CountsNumbersNotTriesAndDropsExplainedOnes)
{
    const NumberedCase &c = GetParam();
    FailureStreak streak(c.limit);
    ASSERT_EQ(c.steps.size(), c.lengths.size());
    // Keeps the answer of the latest note(); explain() leaves it alone. It is compared with full()
    // at the end, so a row has to end with an outcome: after a closing explain() it would still
    // hold the answer from before the number was struck off.
    bool leaves = false;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const auto &[outcome, number, explain] = c.steps[i];
        if (explain)
            streak.explain(QString::fromLatin1(number));
        else
            leaves = streak.note(outcome, QString::fromLatin1(number));
        EXPECT_EQ(streak.length(), c.lengths[i]) << "step " << i;
    }
    EXPECT_EQ(leaves, c.leavesAtLast);
    EXPECT_EQ(streak.full(), c.leavesAtLast);
}

// OneNumberManyTimes: four failures on "1" leave the length at 1, so a single bad number cannot
// take a modem out. ExplainedFailureIsStruckOff: "1" and "2" make 2, explaining "1" leaves 1, and
// "3" makes 2 again, still short of 3. Explaining "9", which is not in the streak, must take
// nothing off: "1" and "2" then reach the limit of 2.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberedStreak,
    ::testing::Values(NumberedCase {"OneNumberManyTimes",
                                    3,
                                    {{F, "1", false}, {F, "1", false}, {F, "1", false}, {F, "1", false}},
                                    {1, 1, 1, 1},
                                    false},
                      NumberedCase {"ThreeNumbers",
                                    3,
                                    {{F, "1", false}, {F, "1", false}, {F, "2", false}, {U, "3", false}},
                                    {1, 1, 2, 3},
                                    true},
                      NumberedCase {"ExplainedFailureIsStruckOff",
                                    3,
                                    {{F, "1", false}, {F, "2", false}, {F, "1", true}, {F, "3", false}},
                                    {1, 2, 1, 2},
                                    false},
                      NumberedCase {"SentEndsIt",
                                    3,
                                    {{F, "1", false}, {F, "2", false}, {S, "4", false}, {F, "3", false}},
                                    {1, 2, 0, 1},
                                    false},
                      NumberedCase {"ExplainingANumberNotInItChangesNothing",
                                    2,
                                    {{F, "1", false}, {F, "9", true}, {F, "2", false}},
                                    {1, 1, 2},
                                    true}),
    [](const ::testing::TestParamInfo<NumberedCase> &info) { return std::string(info.param.what); });

// The other side of the matter: the streak is about one modem over many numbers, this about one
// number over many modems. Tries are counted for each number apart, so the failure of "2" in the
// second row does not bring "1" nearer to its limit.
TEST(NumberTries, GivesUpAfterItsTriesAndNamesTheDevicesOnce)
{
    // One failure, the answer expected from noteFailure(), and the devices expected for that
    // number afterwards.
    struct Step
    {
        const char *number;
        const char *device;
        bool givenUp;
        QStringList failedOn;
    };
    // With a limit of 3, failures on a, b and a again use up the tries, though only two devices
    // are named: a repeat on the same device counts as a try but is not listed twice. A limit of 0
    // gives up at the first failure, just as a limit of 1 would.
    const struct
    {
        int limit;
        std::vector<Step> steps;
    } cases[] = {
        {2, {{"1", "a", false, {"a"}}, {"1", "b", true, {"a", "b"}}}},
        {2, {{"1", "a", false, {"a"}}, {"2", "a", false, {"a"}}, {"1", "a", true, {"a"}}}},
        {3, {{"1", "a", false, {"a"}}, {"1", "b", false, {"a", "b"}}, {"1", "a", true, {"a", "b"}}}},
        {0, {{"1", "a", true, {"a"}}}}, // at least one try
    };
    for (const auto &c : cases) {
        pool::NumberTries tries(c.limit);
        for (const Step &s : c.steps) {
            EXPECT_EQ(tries.noteFailure(QString::fromLatin1(s.number), QString::fromLatin1(s.device)),
                      s.givenUp)
                << "limit " << c.limit << ", " << s.number << " on " << s.device;
            // The devices are compared as a list, so they have to come in the order in which each
            // first failed. They can still be asked for after the number has been given up.
            EXPECT_EQ(tries.failedOn(QString::fromLatin1(s.number)), s.failedOn);
        }
    }
    pool::NumberTries tries(2);
    tries.noteFailure(QStringLiteral("1"), QStringLiteral("a"));
    // Both the devices and the tries must go. With a limit of 2, the failure on b would be the
    // second and give the number up if the one on a were still counted; the answer false shows
    // that it is not.
    tries.forget(QStringLiteral("1"));
    EXPECT_TRUE(tries.failedOn(QStringLiteral("1")).isEmpty());
    EXPECT_FALSE(tries.noteFailure(QStringLiteral("1"), QStringLiteral("b"))) << "its tries start again";
}
