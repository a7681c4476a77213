// The numbers of a sent record, held for a million of them in a few megabytes: a number of digits
// (with or without a leading '+') is one 64-bit key; anything else is kept as it is.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>

#include <vector>

namespace reception {

class NumberSet
{
public:
    // Blanks around a number are no part of it.
    void add(QByteArrayView number);
    // Call once every number is added, before contains().
    void seal();
    bool contains(QByteArrayView number) const;
    qsizetype size() const { return qsizetype(m_packed.size()) + m_others.size(); }

private:
    std::vector<quint64> m_packed; // sorted once sealed
    QSet<QByteArray> m_others;
};

} // namespace reception
