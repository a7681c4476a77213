// The journal's record format, byte for byte: the journal is a stored file, so these bytes are
// what earlier versions wrote and what later ones must read.
#include "recipients/journalformat.h"

#include <QByteArray>

#include <gtest/gtest.h>

using namespace ledger::format;

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

EntryBlock entries(std::initializer_list<const char *> texts)
{
    EntryBlock b;
    for (const char *t : texts)
        b.emplace_back(t, int(std::strlen(t)));
    return b;
}

QStringList texts(const EntryBlock &b)
{
    QStringList out;
    for (const SmallText &e : b)
        out << e.toString();
    return out;
}

} // namespace

TEST(JournalFormat, Crc32KnownValues)
{
    struct Case
    {
        QByteArray data;
        uint32_t crc;
    };
    const Case cases[] = {
        {QByteArray(), 0x00000000u},
        {QByteArray("a"), 0xE8B7BE43u},
        {QByteArray("123456789"), 0xCBF43926u}, // the check value of CRC-32/IEEE
        {QByteArray("The quick brown fox jumps over the lazy dog"), 0x414FA339u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(crc32(c.data.constData(), c.data.size()), c.crc) << c.data.constData();
}

TEST(JournalFormat, Crc32SameInEightByteStepsAndSingleBytes)
{
    // Lengths around the eight-byte step, against a byte-at-a-time sum of the same prefix.
    QByteArray data;
    for (int i = 0; i < 40; ++i)
        data.append(char(i * 37 + 11));
    for (int n = 0; n <= data.size(); ++n) {
        uint32_t c = 0xFFFFFFFFu;
        for (int i = 0; i < n; ++i) {
            c ^= uchar(data[i]);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        EXPECT_EQ(crc32(data.constData(), n), c ^ 0xFFFFFFFFu) << n;
    }
}

TEST(JournalFormat, IntegersAreLittleEndian)
{
    struct Case
    {
        uint32_t v;
        const char *bytes;
    };
    const Case u32[] = {
        {0u, "00000000"}, {1u, "01000000"}, {0x12345678u, "78563412"}, {kNoIndex, "ffffffff"}};
    for (const Case &c : u32) {
        QByteArray b;
        putU32(b, c.v);
        EXPECT_EQ(b, hex(c.bytes));
        EXPECT_EQ(getU32(b.constData()), c.v);
        char at[4];
        putU32At(at, c.v);
        EXPECT_EQ(QByteArray(at, 4), hex(c.bytes));
    }
    struct Case64
    {
        qint64 v;
        const char *bytes;
    };
    const Case64 i64[] = {{0, "0000000000000000"},
                          {-1, "ffffffffffffffff"},
                          {0x0102030405060708LL, "0807060504030201"},
                          {4096, "0010000000000000"}};
    for (const Case64 &c : i64) {
        QByteArray b;
        putI64(b, c.v);
        EXPECT_EQ(b, hex(c.bytes));
        EXPECT_EQ(getI64(b.constData()), c.v);
    }
}

TEST(JournalFormat, RecordsAsStored)
{
    QByteArray removeThree;
    putU32(removeThree, 3);
    QByteArray appendTwo;
    putEntries(appendTwo, entries({"123", ""}));
    struct Case
    {
        char type;
        QByteArray payload;
        const char *bytes;
    };
    const Case cases[] = {
        {type::Clear, QByteArray(), "430000000084d571d9"},
        {type::RemoveAt, removeThree, "5204000000030000004adc522c"},
        {type::Append, appendTwo, "410f000000020000000300000031323300000000958b968c"},
        {type::Attempt, attemptPayload(QStringLiteral("0300"), 0, -1),
         "551000000000000000ffffffffffffffff30333030a70a8aa2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(makeRecord(c.type, c.payload).toHex(), QByteArray(c.bytes)) << c.type;
}

TEST(JournalFormat, ParseRecordsStopsAtTheFirstBadRecord)
{
    const QByteArray clear = hex("430000000084d571d9");
    const QByteArray remove = hex("5204000000030000004adc522c");
    QByteArray badCrc = remove;
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 1);
    QByteArray badLength = remove;
    badLength[1] = char(0x40); // a length past the end
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QByteArray types;
        bool damaged;
    };
    const Case cases[] = {
        {"empty", QByteArray(), "", false},
        {"one", clear, "C", false},
        {"two", clear + remove, "CR", false},
        {"torn header", clear + remove.left(4), "C", true},
        {"torn payload", clear + remove.left(12), "C", true},
        {"bad crc", clear + badCrc + clear, "C", true},
        {"bad length", badLength + clear, "", true},
        {"garbage after", clear + QByteArray("x"), "C", true},
    };
    for (const Case &c : cases) {
        bool damaged = !c.damaged;
        const QList<Record> records = parseRecords(c.bytes, &damaged);
        QByteArray types;
        for (const Record &r : records)
            types.append(r.type);
        EXPECT_EQ(types, c.types) << c.name;
        EXPECT_EQ(damaged, c.damaged) << c.name;
    }
    bool damaged = true;
    const QList<Record> one = parseRecords(remove, &damaged);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one.first().payload.toByteArray(), hex("03000000"));
}

TEST(JournalFormat, EntriesRoundTripAndMalformedPayloads)
{
    const std::initializer_list<const char *> lists[] = {
        {}, {""}, {"03001234567"}, {"1", "22", "a longer entry than fits inline"}};
    for (const auto &list : lists) {
        QByteArray p("pre");
        putEntries(p, entries(list));
        EntryBlock back;
        EXPECT_TRUE(getEntries(p, 3, &back));
        EXPECT_EQ(texts(back), texts(entries(list)));
    }
    struct Bad
    {
        const char *name;
        const char *bytes;
    };
    const Bad bad[] = {
        {"no count", "0100"},
        {"count beyond the payload", "02000000"
                                     "01000000"
                                     "31"},
        {"length beyond the payload", "01000000"
                                      "05000000"
                                      "31"},
        {"bytes after the entries", "01000000"
                                    "01000000"
                                    "31"
                                    "00"},
        {"huge count", "ffffffff"},
    };
    for (const Bad &b : bad) {
        EntryBlock out;
        EXPECT_FALSE(getEntries(hex(b.bytes), 0, &out)) << b.name;
    }
}

TEST(JournalFormat, BaseRecordAndFingerprint)
{
    NumberListModel list;
    list.append(QStringLiteral("1"));
    const QByteArray fp = fingerprint(QByteArray("1\r\n"));
    EXPECT_EQ(fp.toHex(), QByteArray("0300000000000000f0aedf295071ed34ab8c6a7692223d22b6a19841"));
    EXPECT_EQ(baseRecord(fp, list).toHex(),
              QByteArray("48290000001c0000000300000000000000f0aedf295071ed34ab8c6a7692223d22b6a1984101000000"
                         "01000000311e262131"));
    NumberListModel empty;
    EXPECT_EQ(baseRecord(QByteArray(), empty).toHex(), QByteArray("48080000000000000000000000ba72f6ee"));

    bool damaged = true;
    // Records are views into the bytes, which must outlive them.
    const QByteArray bytes = baseRecord(fp, list);
    const QList<Record> records = parseRecords(bytes, &damaged);
    ASSERT_EQ(records.size(), 1);
    QByteArray fpBack;
    qsizetype at = 0;
    ASSERT_TRUE(parseBaseHeader(records.first().payload, &fpBack, &at));
    EXPECT_EQ(fpBack, fp);
    EntryBlock back;
    EXPECT_TRUE(getEntries(records.first().payload, at, &back));
    EXPECT_EQ(texts(back), QStringList {QStringLiteral("1")});

    struct Bad
    {
        const char *name;
        const char *payload;
    };
    const Bad bad[] = {{"short", "0100"},
                       {"fingerprint past the end", "08000000"
                                                    "0102"}};
    for (const Bad &b : bad)
        EXPECT_FALSE(parseBaseHeader(hex(b.payload), &fpBack, &at)) << b.name;
}

TEST(JournalFormat, AttemptsOldAndNew)
{
    const QByteArray u0 = attemptPayload(QStringLiteral("0300"), 0, 42);
    const QByteArray uGone = attemptPayload(QStringLiteral("0300"), -1, -1);
    struct Case
    {
        const char *name;
        char type;
        QByteArray payload;
        bool ok;
        int index;
        qint64 size;
    };
    const Case cases[] = {
        {"new", type::Attempt, u0, true, 0, 42},
        {"new, left the list", type::Attempt, uGone, true, -1, -1},
        {"old", type::AttemptOld, QByteArray("0300"), true, 0, -1},
        {"new, too short", type::Attempt, QByteArray("0123456789a"), false, 0, 0},
        {"not an attempt", type::Sent, QByteArray("0300"), false, 0, 0},
    };
    for (const Case &c : cases) {
        Attempt a;
        EXPECT_EQ(parseAttempt({c.type, c.payload}, &a), c.ok) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(a.entry, QStringLiteral("0300")) << c.name;
        EXPECT_EQ(a.index, c.index) << c.name;
        EXPECT_EQ(a.sentSizeBefore, c.size) << c.name;
    }
    // The stored entry has one form: without U+FEFF.
    Attempt a;
    ASSERT_TRUE(parseAttempt({type::Attempt, attemptPayload(QStringLiteral("03\uFEFF00"), 0, -1)}, &a));
    EXPECT_EQ(a.entry, QStringLiteral("0300"));
}

TEST(JournalFormat, IndexPayloads)
{
    struct Case
    {
        int index;
        const char *bytes;
        bool parsed;
    };
    const Case cases[] = {{0, "00000000", true}, {7, "07000000", true}, {-1, "ffffffff", false}};
    for (const Case &c : cases) {
        EXPECT_EQ(indexPayload(c.index), hex(c.bytes)) << c.index;
        int back = -5;
        EXPECT_EQ(parseIndex(hex(c.bytes), &back), c.parsed) << c.index;
        if (c.parsed) {
            EXPECT_EQ(back, c.index);
        }
    }
    int back = 0;
    EXPECT_FALSE(parseIndex(hex("0700"), &back));
    EXPECT_FALSE(parseIndex(hex("0700000000"), &back));
}

TEST(JournalFormat, TrackerFollowsTheNumberInFlight)
{
    const QByteArray attempt = attemptPayload(QStringLiteral("B"), 1, 10);
    struct Step
    {
        char type;
        QByteArray payload;
    };
    struct Case
    {
        const char *name;
        std::vector<Step> steps;
        bool has;
        int index;
        int confirmed;
    };
    const Case cases[] = {
        {"attempt only", {{type::Attempt, attempt}}, true, 1, 0},
        {"removed before it", {{type::Attempt, attempt}, {type::RemoveAt, indexPayload(0)}}, true, 0, 0},
        {"removed after it", {{type::Attempt, attempt}, {type::RemoveAt, indexPayload(5)}}, true, 1, 0},
        {"itself removed", {{type::Attempt, attempt}, {type::RemoveAt, indexPayload(1)}}, true, -1, 0},
        {"cleared", {{type::Attempt, attempt}, {type::Clear, QByteArray()}}, true, -1, 0},
        {"a position no list holds",
         {{type::Attempt, attempt}, {type::RemoveAt, QByteArray("\xff\xff\xff\xff", 4)}},
         true,
         1,
         0},
        {"sent", {{type::Attempt, attempt}, {type::Sent, indexPayload(1)}}, false, 1, 1},
        {"failed", {{type::Attempt, attempt}, {type::Failed, QByteArray()}}, false, 1, 0},
        {"sent twice",
         {{type::Attempt, attempt},
          {type::Sent, indexPayload(1)},
          {type::AttemptOld, "C"},
          {type::Sent, indexPayload(0)}},
         false,
         0,
         2},
        {"outcome without attempt", {{type::Sent, indexPayload(0)}}, false, 0, 0},
    };
    for (const Case &c : cases) {
        InFlightTracker t;
        for (const Step &s : c.steps)
            t.apply({s.type, s.payload});
        EXPECT_EQ(t.has(), c.has) << c.name;
        if (c.has) {
            EXPECT_EQ(t.inFlight.value(0).attempt.index, c.index) << c.name;
        }
        EXPECT_EQ(t.confirmed.size(), c.confirmed) << c.name;
    }
}
