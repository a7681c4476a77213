// Checks the receiving-side tests share: time stamps with their offset, and PDUs cut at every octet.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <vector>

namespace pdu_test {

// `iso`: "2011-02-28T11:50:50-05:00", or "" for no valid time. Instant and offset must both agree.
inline void expectTime(const QDateTime &actual, const char *iso)
{
    if (!*iso) {
        EXPECT_FALSE(actual.isValid()) << actual.toString(Qt::ISODate).toStdString();
        return;
    }
    const QDateTime expected = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    ASSERT_TRUE(expected.isValid()) << iso;
    EXPECT_EQ(actual, expected) << actual.toString(Qt::ISODate).toStdString() << " vs " << iso;
    EXPECT_EQ(actual.offsetFromUtc(), expected.offsetFromUtc()) << iso;
}

// One field of a PDU's layout and its size in octets. A field named "" of 0 octets marks a place
// where the PDU may end (an optional part follows).
struct Span
{
    const char *field;
    int octets;
};

using Decoder = std::function<bool(QByteArrayView, QString *)>;

// Cuts `hex` after every hex digit: an odd cut is no hex PDU, an even one must fail on the field of
// the first octet missing, as a read beyond the end, unless the layout lets the PDU end there.
inline void expectEveryCutNamesItsField(const Decoder &decode, const QByteArray &hex,
                                        std::initializer_list<Span> layout)
{
    std::vector<const char *> fieldAt;
    std::vector<bool> mayEndAt;
    for (const Span &s : layout) {
        if (!*s.field) {
            mayEndAt.resize(fieldAt.size() + 1, false);
            mayEndAt.back() = true;
            continue;
        }
        fieldAt.insert(fieldAt.end(), s.octets, s.field);
    }
    mayEndAt.resize(fieldAt.size() + 1, false);
    ASSERT_EQ(int(fieldAt.size()) * 2, hex.size()) << "layout does not cover the PDU";
    QString error;
    ASSERT_TRUE(decode(hex, &error)) << error.toStdString();
    for (int digits = 0; digits < hex.size(); ++digits) {
        SCOPED_TRACE(digits);
        error.clear();
        const bool ok = decode(hex.left(digits), &error);
        if (digits == 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, QStringLiteral("PDU: empty"));
        } else if (digits % 2) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, QStringLiteral("PDU: odd number of hex digits"));
        } else if (mayEndAt[digits / 2]) {
            EXPECT_TRUE(ok) << error.toStdString();
        } else {
            EXPECT_FALSE(ok);
            const QString field = QString::fromLatin1(fieldAt[digits / 2]);
            EXPECT_TRUE(error.startsWith(field + QStringLiteral(": ")))
                << error.toStdString() << " at " << field.toStdString();
            EXPECT_TRUE(error.endsWith(QStringLiteral("beyond end of PDU"))) << error.toStdString();
        }
    }
}

} // namespace pdu_test
