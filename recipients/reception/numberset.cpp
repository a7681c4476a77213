/*
 * Stores numbers in two places, a vector of packed 64-bit keys and a set of byte strings for
 * whatever does not pack. Adding and looking up trim and pack in the same way, so a number is
 * sought where it was put. Lookup is a binary search, so the vector must be sealed after the last
 * addition.
 */
#include "recipients/reception/numberset.h"

#include <algorithm>

namespace reception {

namespace {

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// Up to 17 digits fit beside their count and the '+': the count keeps leading zeros apart
// ("0300..." is not "300...").
bool pack(QByteArrayView number, quint64 *key)
{
    const bool plus = number.startsWith('+');
    const QByteArrayView digits = plus ? number.sliced(1) : number;
    if (digits.isEmpty() || digits.size() > 17)
        return false;
    // At most 17 digits stay below 10^17, which is less than 2^58, so the value never reaches the
    // plus flag in bit 58 or the count from bit 59 up. "+92" and "92" differ in bit 58 alone.
    quint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + quint64(c - '0');
    }
    *key = quint64(digits.size()) << 59 | quint64(plus ? 1 : 0) << 58 | value;
    return true;
}

} // namespace

void NumberSet::add(QByteArrayView number)
{
    number = trimmed(number);
    quint64 key = 0;
    if (pack(number, &key))
        m_packed.push_back(key);
    else
        m_others.insert(number.toByteArray());
}

void NumberSet::seal()
{
    // Sorting brings duplicates together for unique() to drop; until then size() counts a repeated
    // packed number each time.
    std::sort(m_packed.begin(), m_packed.end());
    m_packed.erase(std::unique(m_packed.begin(), m_packed.end()), m_packed.end());
    m_packed.shrink_to_fit();
}

bool NumberSet::contains(QByteArrayView number) const
{
    number = trimmed(number);
    quint64 key = 0;
    if (pack(number, &key))
        return std::binary_search(m_packed.begin(), m_packed.end(), key);
    return m_others.contains(number.toByteArray());
}

} // namespace reception
