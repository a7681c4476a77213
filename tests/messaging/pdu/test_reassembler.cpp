// Joining concatenated parts (TS 23.040 9.2.3.24.1, 9.2.3.24.8) that arrive in any order.
#include "messaging/pdu/smsdeliver.h"

#include "receive_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace pdu;
using pdu_test::expectTime;

namespace {

DeliverMessage decoded(const char *hex)
{
    DeliverMessage m;
    QString error;
    EXPECT_TRUE(decodeDeliver(hex, &m, &error)) << error.toStdString();
    return m;
}

DeliverMessage part(const QString &sender, int reference, int total, int sequence, const QString &text,
                    const char *time = "2024-05-01T12:00:00+01:00", bool sixteenBit = false)
{
    DeliverMessage m;
    m.sender = sender;
    m.senderType = 0x91;
    m.text = text;
    m.timestamp = QDateTime::fromString(QString::fromLatin1(time), Qt::ISODate);
    m.concat = {reference, total, sequence, sixteenBit};
    return m;
}

// ModemManager, src/tests/test-sms-part-3gpp.c, test_pdu_multipart: two parts, reference 0x4C, sent
// through two service centre addresses.
const char *const kMmPart1 = "07912160130320F5440B916171056429F5000021405291650569A00500034C0201A9E8F41C949E8"
                             "3C2207B599E07B1DFEE33885E9ED341E4"
                             "F23C7D7697C920FA1B54C697E5E3F4BC0C6AD7D9F434081E96D341E3303C2C4EB3D3F4BC0B94A48"
                             "3E6E8779D4D06CDD1EF3BA80E0785E7A0"
                             "B7BB0C6A97E7F3F0B9CC02B9DF7450780EA2DFDF2C50780EA2A3CBA0BA9B5C96B3F369F71954768"
                             "FDFE4B4FB0C9297E1F2F2BCECA6CF41";
const char *const kMmPart2 =
    "07912160130320F6440B916171056429F5000021405291651569320500034C0202E9E8301D44479741F0B0"
    "9C3E0785E56590BCCC0ED3CB6410FD0D7ABBCBA0B0FB4D4797E52E10";
// python-messaging, messaging/test/test_sms.py, test_decode_weird_multipart_german_pdu: reference 25.
const char *const kGermanPart1 = "07919471227210244405852122F039F101506271217180A005000319020198E9B2B82C0759D"
                                 "FE4B0F9ED2EB7967537B9CC02B5D37450122D"
                                 "2FCB41EE303DFD7687D96537881A96A7CD6F383DFD7683F46134BBEC064DD36550DA0D22A7C"
                                 "BF3721BE42CD3F5A0198B56036DCA20B8FC0D"
                                 "6A0A4170767D0EAAE540433A082E7F83A6E5F93CFD76BB40D7B2DB0D9AA6CB2072BA3C2F839"
                                 "26EF31BE44E8FD17450BB8C9683CA";
const char *const kGermanPart2 =
    "07919471227210244405852122F039F1015062712181804F050003190202E4E8309B5E7683DAFC319A5E"
    "76B340F73D9A5D7683A6E93268FD9ED3CB6EF67B0E5AD172B19B2C2693C9602E90355D6683A6F0B007"
    "946E8382F5393BEC26BB00";

} // namespace

TEST(Reassembler, RealPartsInEitherOrder)
{
    struct Case
    {
        const char *name;
        const char *first, *second;
        const char *smsc, *sender, *time, *text;
        Concatenation concat;
    };
    // clang-format off
    const Case cases[] = {
        {"ModemManager", kMmPart1, kMmPart2, "+12063130025", "+16175046925", "2012-04-25T19:56:50-04:00",
         "This is a very long test designed to exercise multi part capability. It should show up as one message, "
         "not as two, as the underlying encoding represents that the parts are related to one another. ",
         {0x4C, 2, 0, false}},
        {"python-messaging", kGermanPart1, kGermanPart2, "+491722270142", "12220", "2010-05-26T17:12:17+02:00",
         "Lieber Vodafone-Kunde, mit Ihrer nationalen Tarifoption zahlen Sie in diesem Netz 3,45 \xE2\x82\xAC pro "
         "MB plus 59 Ct pro Session. Wenn Sie diese Info nicht mehr erhalten m\xC3\xB6" "chten, w\xC3\xA4hlen Sie "
         "kostenlos +4917212220. Viel Spa\xC3\x9F im Ausland.",
         {0x19, 2, 0, false}},
    };
    // clang-format on
    for (const Case &c : cases) {
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? " reversed" : ""));
            Reassembler r;
            DeliverMessage whole;
            EXPECT_FALSE(r.add(decoded(reversed ? c.second : c.first), &whole));
            ASSERT_EQ(r.incomplete().size(), 1);
            EXPECT_EQ(r.incomplete().front().parts.size(), 1);
            ASSERT_TRUE(r.add(decoded(reversed ? c.first : c.second), &whole));
            EXPECT_EQ(whole.text, QString::fromUtf8(c.text));
            EXPECT_EQ(whole.smsc, QString::fromLatin1(c.smsc)); // part 1's, whichever came first
            EXPECT_EQ(whole.sender, QString::fromLatin1(c.sender));
            expectTime(whole.timestamp, c.time);
            EXPECT_EQ(whole.concat, c.concat);
            EXPECT_TRUE(r.isEmpty());
        }
    }
}

TEST(Reassembler, EveryOrderOfThreeParts)
{
    const QString sender = QStringLiteral("+923001234567");
    // Part 2 was stamped first: the whole message takes the earliest time.
    const DeliverMessage parts[] = {
        part(sender, 0x1234, 3, 1, QStringLiteral("one "), "2024-05-01T12:00:05+01:00", true),
        part(sender, 0x1234, 3, 2, QStringLiteral("two "), "2024-05-01T10:59:59+00:00", true),
        part(sender, 0x1234, 3, 3, QStringLiteral("three"), "2024-05-01T12:00:09+01:00", true),
    };
    int order[] = {0, 1, 2};
    int orders = 0;
    do {
        SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
        Reassembler r;
        DeliverMessage whole;
        EXPECT_FALSE(r.add(parts[order[0]], &whole));
        EXPECT_FALSE(r.add(parts[order[1]], &whole));
        ASSERT_TRUE(r.add(parts[order[2]], &whole));
        EXPECT_EQ(whole.text, QStringLiteral("one two three"));
        expectTime(whole.timestamp, "2024-05-01T10:59:59+00:00");
        EXPECT_EQ(whole.concat, (Concatenation {0x1234, 3, 0, true}));
        EXPECT_TRUE(r.isEmpty());
        ++orders;
    } while (std::next_permutation(std::begin(order), std::end(order)));
    EXPECT_EQ(orders, 6);
}

TEST(Reassembler, DuplicatePartsAreIgnored)
{
    const QString sender = QStringLiteral("+923001234567");
    Reassembler r;
    DeliverMessage whole;
    EXPECT_FALSE(r.add(part(sender, 7, 2, 1, QStringLiteral("first ")), &whole));
    EXPECT_FALSE(r.add(part(sender, 7, 2, 1, QStringLiteral("again ")), &whole));
    ASSERT_EQ(r.incomplete().size(), 1);
    EXPECT_EQ(r.incomplete().front().parts.size(), 1);
    ASSERT_TRUE(r.add(part(sender, 7, 2, 2, QStringLiteral("second")), &whole));
    EXPECT_EQ(whole.text, QStringLiteral("first second"));
    // Once complete, the group is gone: the same reference starts a new message.
    EXPECT_FALSE(r.add(part(sender, 7, 2, 2, QStringLiteral("second")), &whole));
    EXPECT_EQ(r.incomplete().size(), 1);
}

TEST(Reassembler, GroupsAreKeptApart)
{
    const QString a = QStringLiteral("+923001234567");
    const QString b = QStringLiteral("BANK");
    // Same reference number each time; sender, count or reference size differ.
    const DeliverMessage firsts[] = {
        part(a, 9, 2, 1, QStringLiteral("a8-")),
        part(b, 9, 2, 1, QStringLiteral("b8-")),
        part(a, 9, 3, 1, QStringLiteral("a8of3-")),
        part(a, 9, 2, 1, QStringLiteral("a16-"), "2024-05-01T12:00:00+01:00", true),
    };
    Reassembler r;
    DeliverMessage whole;
    for (const DeliverMessage &m : firsts)
        EXPECT_FALSE(r.add(m, &whole));
    EXPECT_EQ(r.incomplete().size(), 4);
    ASSERT_TRUE(r.add(part(b, 9, 2, 2, QStringLiteral("end")), &whole));
    EXPECT_EQ(whole.text, QStringLiteral("b8-end"));
    ASSERT_TRUE(r.add(part(a, 9, 2, 2, QStringLiteral("end"), "2024-05-01T12:00:00+01:00", true), &whole));
    EXPECT_EQ(whole.text, QStringLiteral("a16-end"));
    ASSERT_TRUE(r.add(part(a, 9, 2, 2, QStringLiteral("end")), &whole));
    EXPECT_EQ(whole.text, QStringLiteral("a8-end"));
    ASSERT_EQ(r.incomplete().size(), 1);
    EXPECT_EQ(r.incomplete().front().total, 3);
}

TEST(Reassembler, SingleMessagesComeOutAtOnce)
{
    DeliverMessage single = part(QStringLiteral("+923001234567"), 0, 0, 0, QStringLiteral("hello"));
    DeliverMessage outOfRange = part(QStringLiteral("+923001234567"), 5, 2, 3, QStringLiteral("odd"));
    DeliverMessage zeroSequence = part(QStringLiteral("+923001234567"), 5, 2, 0, QStringLiteral("odd"));
    for (const DeliverMessage &m : {single, outOfRange, zeroSequence}) {
        Reassembler r;
        DeliverMessage whole;
        ASSERT_TRUE(r.add(m, &whole));
        EXPECT_EQ(whole, m);
        EXPECT_TRUE(r.isEmpty());
    }
}

// The incomplete groups can be kept (for instance across a restart) and fed again, or given up.
TEST(Reassembler, IncompleteGroupsListedKeptAndDiscarded)
{
    const QString sender = QStringLiteral("+923001234567");
    Reassembler r;
    DeliverMessage whole;
    EXPECT_FALSE(r.add(part(sender, 0xAB, 4, 3, QStringLiteral("c")), &whole));
    EXPECT_FALSE(r.add(part(sender, 0xAB, 4, 1, QStringLiteral("a")), &whole));
    EXPECT_FALSE(r.add(part(sender, 0xCD, 2, 2, QStringLiteral("y")), &whole));
    const QVector<IncompleteGroup> groups = r.incomplete();
    ASSERT_EQ(groups.size(), 2);
    const IncompleteGroup &g = groups.front().reference == 0xAB ? groups.front() : groups.back();
    EXPECT_EQ(g.sender, sender);
    EXPECT_EQ(g.total, 4);
    EXPECT_FALSE(g.sixteenBit);
    ASSERT_EQ(g.parts.size(), 2);
    EXPECT_EQ(g.parts[0].concat.sequence, 1); // in sequence order
    EXPECT_EQ(g.parts[1].concat.sequence, 3);

    Reassembler later;
    for (const IncompleteGroup &kept : groups) {
        for (const DeliverMessage &m : kept.parts)
            EXPECT_FALSE(later.add(m, &whole));
    }
    EXPECT_FALSE(later.add(part(sender, 0xAB, 4, 2, QStringLiteral("b")), &whole));
    ASSERT_TRUE(later.add(part(sender, 0xAB, 4, 4, QStringLiteral("d")), &whole));
    EXPECT_EQ(whole.text, QStringLiteral("abcd"));

    r.discard(g);
    ASSERT_EQ(r.incomplete().size(), 1);
    EXPECT_EQ(r.incomplete().front().reference, 0xCD);
    r.discard(r.incomplete().front());
    EXPECT_TRUE(r.isEmpty());
}

TEST(Reassembler, SurrogatePairSplitBetweenParts)
{
    const QString sender = QStringLiteral("+923001234567");
    QString first = QStringLiteral("smile ");
    first.append(QChar(0xD83D));
    QString second;
    second.append(QChar(0xDE00));
    second.append(QStringLiteral(" done"));
    Reassembler r;
    DeliverMessage whole;
    EXPECT_FALSE(r.add(part(sender, 1, 2, 2, second), &whole));
    ASSERT_TRUE(r.add(part(sender, 1, 2, 1, first), &whole));
    EXPECT_EQ(whole.text, QString::fromUtf8("smile \xF0\x9F\x98\x80 done"));
}

TEST(Reassembler, PartsWithoutTimeDoNotDecideTheTime)
{
    const QString sender = QStringLiteral("+923001234567");
    DeliverMessage noTime = part(sender, 3, 3, 1, QStringLiteral("a"));
    noTime.timestamp = QDateTime();
    Reassembler r;
    DeliverMessage whole;
    EXPECT_FALSE(r.add(noTime, &whole));
    EXPECT_FALSE(r.add(part(sender, 3, 3, 3, QStringLiteral("c"), "2024-05-01T12:00:07+01:00"), &whole));
    ASSERT_TRUE(r.add(part(sender, 3, 3, 2, QStringLiteral("b"), "2024-05-01T12:00:03+01:00"), &whole));
    expectTime(whole.timestamp, "2024-05-01T12:00:03+01:00");
    EXPECT_EQ(whole.text, QStringLiteral("abc"));
}
