// The resume planner: what a --skip-sent run sends, skips and names, from a table of what the
// sent file and the journal say.
#include "app/cli/resumeplan.h"

#include <gtest/gtest.h>

namespace {

EntryBlock block(const char *words)
{
    EntryBlock b;
    for (const QString &w : QString::fromUtf8(words).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        b.emplace_back(w);
    return b;
}

QString joined(const EntryBlock &b)
{
    QStringList out;
    for (const SmallText &e : b)
        out << e.toString();
    return out.join(QLatin1Char(' '));
}

struct Case
{
    const char *name;
    const char *numbers;
    const char *sent; // the sent file's lines; 3 bytes each ("A" CR LF)
    std::vector<std::pair<const char *, qint64>> confirmed; // journal: entry, sent size before
    const char *inFlight; // journal: nullptr when none
    qint64 inFlightSizeBefore;
    const char *toSend;
    const char *skipped;
    const char *unrecorded;
    const char *namedInFlight;
};

TEST(ResumePlan, FollowsTheSentFileAndTheJournal)
{
    const Case cases[] = {
        {"sent file only", "A B C", "A", {}, nullptr, 0, "B C", "A", "", ""},
        {"repeats counted", "A A A", "A A", {}, nullptr, 0, "A", "A A", "", ""},
        // The journal's "sent" for the first A was lost after the sent file got it: the second
        // A is a number of its own, not the one in flight.
        {"in flight but recorded", "A B A", "A", {}, "A", 0, "B A", "A", "", ""},
        {"in flight, not recorded", "A B A", "", {}, "A", 0, "B A", "A", "", "A"},
        {"in flight after others", "A B A", "A B", {{"A", 0}, {"B", 3}}, "A", 6, "", "A B A", "", "A"},
        // Confirmed, but the sent file could not take it: skipped, and to be written.
        {"confirmed, unrecorded", "X Y", "", {{"X", 0}}, nullptr, 0, "Y", "X", "X", ""},
        {"confirmed, recorded", "X Y", "X", {{"X", 0}}, nullptr, 0, "Y", "X", "", ""},
        {"unrecorded after recorded", "X Y Z", "X", {{"X", 0}, {"Y", 3}}, nullptr, 0, "Z", "X Y", "Y", ""},
        // A journal of an older version knows no sizes: the sent file was written first.
        {"older journal", "A A B", "A", {}, "A", -1, "B", "A A", "", "A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cli::ResumeInput in;
        in.numbers = block(c.numbers);
        in.sent = block(c.sent);
        in.sentSize = qint64(in.sent.size()) * 3;
        for (const auto &[entry, size] : c.confirmed)
            in.journal.confirmed.append({QString::fromUtf8(entry), size});
        if (c.inFlight) {
            in.journal.hasInFlight = true;
            in.journal.inFlight = {QString::fromUtf8(c.inFlight), c.inFlightSizeBefore};
        }
        const cli::ResumePlan plan = cli::planResume(std::move(in));
        EXPECT_EQ(joined(plan.toSend), QString::fromUtf8(c.toSend));
        EXPECT_EQ(joined(plan.skipped), QString::fromUtf8(c.skipped));
        EXPECT_EQ(plan.confirmedUnrecorded.join(QLatin1Char(' ')), QString::fromUtf8(c.unrecorded));
        EXPECT_EQ(plan.inFlight.join(QLatin1Char(',')), QString::fromUtf8(c.namedInFlight));
    }
}

TEST(ResumePlan, SeveralLeftInFlightAreNeverTakenForConfirmed)
{
    // A pool's run: B and C were with modems, D was confirmed and its line written after their
    // attempts. The file grew past their attempts, yet neither is in it: both stay in flight.
    cli::ResumeInput in;
    in.numbers = block("A B C D E C");
    in.sent = block("A D");
    in.sentSize = 6;
    in.journal.confirmed.append({QStringLiteral("D"), 3});
    in.journal.inFlightSlots.append({QStringLiteral("B"), 3});
    in.journal.inFlightSlots.append({QStringLiteral("C"), 3});
    const cli::ResumePlan plan = cli::planResume(std::move(in));
    EXPECT_EQ(joined(plan.toSend), QStringLiteral("E C")); // the second C is a number of its own
    EXPECT_EQ(joined(plan.skipped), QStringLiteral("A B C D"));
    EXPECT_EQ(plan.inFlight, QStringList({"B", "C"}));
    EXPECT_TRUE(plan.confirmedUnrecorded.isEmpty());
}

} // namespace
