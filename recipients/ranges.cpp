#include "recipients/ranges.h"

#include "recipients/numberplan.h"

namespace ranges {

namespace {

bool lastFourAreDigits(const QString &s)
{
    for (qsizetype i = s.size() - 4; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace

namespace {

// The message of the first check that fails, in the order the operator is told them.
const char *firstFailedCheck(const QString &range1, const QString &range2)
{
    if (range1.size() != 11)
        return Range1Length;
    if (range2.size() != 11)
        return Range2Length;
    if (QStringView(range1).left(4) != QStringView(range2).left(4))
        return SameNetworkCode;
    if (QStringView(range1).mid(4, 3) != QStringView(range2).mid(4, 3))
        return SameSeries;
    // Ordinal comparison by character code; for four digits this is the numeric order.
    if (QStringView(range1).right(4).compare(QStringView(range2).right(4), Qt::CaseSensitive) > 0)
        return LowerFirst;
    if (!lastFourAreDigits(range1) || !lastFourAreDigits(range2))
        return DigitsOnly;
    return nullptr;
}

} // namespace

bool checkRange(const QString &range1, const QString &range2, QString *message)
{
    const char *failure = firstFailedCheck(range1, range2);
    if (message)
        *message = failure ? QString::fromLatin1(failure) : QString();
    return failure == nullptr;
}

void RangeDatabase(NumberListModel &list, const QString &nCode, const QString &nSeries, int first, int last)
{
    if (first > last)
        return;
    const QByteArray prefix = (nCode + nSeries).toUtf8();
    EntryBlock block;
    block.reserve(size_t(qint64(last) - first + 1));
    QByteArray s = prefix;
    for (qint64 i = first; i <= last; ++i) {
        s.truncate(prefix.size());
        s += plan::fourDigits(int(i)).toLatin1();
        block.emplace_back(s.constData(), int(s.size()));
    }
    list.append(std::move(block));
}

bool addRange(NumberListModel &list, const QString &range1, const QString &range2, QString *message)
{
    if (!checkRange(range1, range2, message))
        return false;
    RangeDatabase(list, range1.left(4), range1.mid(4, 3), range1.right(4).toInt(), range2.right(4).toInt());
    return true;
}

} // namespace ranges
