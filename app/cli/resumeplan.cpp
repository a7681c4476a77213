#include "app/cli/resumeplan.h"

#include <algorithm>
#include <cstring>

namespace cli {

namespace {

bool lessText(const SmallText &a, const SmallText &b)
{
    if (a.size() != b.size())
        return a.size() < b.size();
    return std::memcmp(a.data(), b.data(), size_t(a.size())) < 0;
}

bool sameText(const SmallText &a, const SmallText &b)
{
    return a.equals(b.data(), b.size());
}

bool reachedSentFile(const ledger::ListJournal::AttemptInfo &a, qint64 sentSize)
{
    // An older journal does not know; its rule was that the sent file is written first.
    return a.sentSizeBefore < 0 || sentSize > a.sentSizeBefore;
}

// Each sent line stands for one entry of the list; a sorted copy with a cursor per run of equal
// texts hands them out in list order without a hash of a million keys.
class SentCounts
{
public:
    explicit SentCounts(EntryBlock &&sent) : m_sorted(std::move(sent))
    {
        std::sort(m_sorted.begin(), m_sorted.end(), lessText);
        m_next.resize(m_sorted.size());
        for (size_t i = 0; i < m_next.size(); ++i)
            m_next[i] = uint32_t(i);
    }

    bool take(const SmallText &entry)
    {
        const auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), entry, lessText);
        if (it == m_sorted.end() || !sameText(*it, entry))
            return false;
        uint32_t &cursor = m_next[size_t(it - m_sorted.begin())];
        if (cursor >= m_sorted.size() || !sameText(m_sorted[cursor], entry))
            return false;
        ++cursor;
        return true;
    }

private:
    EntryBlock m_sorted;
    std::vector<uint32_t> m_next; // at the first of each run: the next unused of that run
};

} // namespace

ResumePlan planResume(ResumeInput input)
{
    ResumePlan plan;
    for (const auto &c : std::as_const(input.journal.confirmed)) {
        if (!reachedSentFile(c, input.sentSize)) {
            plan.confirmedUnrecorded.append(c.entry);
            input.sent.emplace_back(c.entry);
        }
    }
    // One that reached the sent file before the program stopped was confirmed: the file holds it.
    const bool singlePending = input.journal.hasInFlight
                               && !(input.journal.inFlight.sentSizeBefore >= 0
                                    && input.sentSize > input.journal.inFlight.sentSizeBefore);
    // Each left in flight stands for one entry of the list, matched by text in list order.
    EntryBlock pendingBlock;
    if (singlePending)
        pendingBlock.emplace_back(input.journal.inFlight.entry);
    for (const auto &a : std::as_const(input.journal.inFlightSlots))
        pendingBlock.emplace_back(a.entry);
    SentCounts pending(std::move(pendingBlock));

    // A million numbers: what is sent stays where it is, compacted to the front, and nothing is
    // held twice beyond the skipped ones.
    plan.skipped.reserve(std::min(input.numbers.size(), input.sent.size() + 1));
    SentCounts counts(std::move(input.sent));
    size_t kept = 0;
    for (SmallText &n : input.numbers) {
        if (counts.take(n)) {
            plan.skipped.push_back(std::move(n));
        } else if (pending.take(n)) {
            plan.inFlight.append(n.toString());
            plan.skipped.push_back(std::move(n));
        } else {
            input.numbers[kept++] = std::move(n);
        }
    }
    input.numbers.resize(kept);
    plan.toSend = std::move(input.numbers);
    return plan;
}

} // namespace cli
