// Round trip through a decoder written here from the standards, separately from the library's:
// it shares no code with decodeSubmit, so a mistake made the same way twice is unlikely.
#include "messaging/pdu/smspdu.h"

#include <gtest/gtest.h>

#include <map>

using namespace pdu;

namespace {

// TS 23.038 6.2.1, row by row (0x1B, the escape, written as a NUL here).
const char16_t kGsm[] =
    u"@\u00A3$\u00A5\u00E8\u00E9\u00F9\u00EC\u00F2\u00C7\n\u00D8\u00F8\r\u00C5\u00E5"
    u"\u0394_\u03A6\u0393\u039B\u03A9\u03A0\u03A8\u03A3\u0398\u039E\0\u00C6\u00E6\u00DF\u00C9"
    u" !\"#\u00A4%&'()*+,-./0123456789:;<=>?"
    u"\u00A1ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00C4\u00D6\u00D1\u00DC\u00A7"
    u"\u00BFabcdefghijklmnopqrstuvwxyz\u00E4\u00F6\u00F1\u00FC\u00E0";
// A septet is used directly as an index into kGsm, so one missing or extra character would shift
// those after it; the escape slot is filled for the same reason. sizeof counts that inner NUL and
// the terminator, hence 128 + 1.
static_assert(sizeof(kGsm) / sizeof(kGsm[0]) == 129, "128 characters and the terminator");

// TS 23.038 6.2.1.1: code after the escape, character.
const std::map<int, char16_t> kGsmExt = {
    {0x0A, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'}, {0x2F, u'\\'},
    {0x3C, u'['},  {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'}, {0x65, u'\u20AC'},
};

// What parse found in one PDU. Either septets or ucs2 is filled, depending on dcs.
struct Part
{
    int firstOctet = 0;
    QString number;
    int dcs = 0;
    // Counts septets for GSM text and octets for UCS2, with the header included in both.
    int udl = 0;
    bool concat = false;
    int ref = 0, total = 0, seq = 0;
    QVector<int> septets; // GSM: text septets after the header
    QVector<char16_t> ucs2; // UCS2: text code units after the header
};

// A plain cursor over the octets; every read is checked by the test.
struct Octets
{
    QVector<int> v;
    int at = 0;
    int next()
    {
        if (at >= v.size()) {
            ADD_FAILURE() << "read past the end of the PDU";
            return 0;
        }
        return v[at++];
    }
};

// Reads the fields in the order a SUBMIT PDU stores them; each read moves the cursor, so none can
// be left out or swapped. In 0051000C91 the SMSC length is 0, the first octet 51 and the reference
// 00, followed by 12 digits of type 91.
Part parse(const QByteArray &hex)
{
    Octets o;
    for (int i = 0; i + 1 < hex.size(); i += 2)
        o.v.append(hex.mid(i, 2).toInt(nullptr, 16));
    Part p;
    const int smscLength = o.next();
    o.at += smscLength; // the service-centre address
    p.firstOctet = o.next();
    o.next(); // TP-MR
    const int digits = o.next();
    const int toa = o.next();
    if (toa == 0x91)
        p.number += u'+';
    // digits counts half octets, so 11 and 12 digits both take 6 octets. The low half comes first:
    // 0x29 reads as 92. An F in the high half is the filler after an odd count.
    for (int i = 0; i < (digits + 1) / 2; ++i) {
        const int b = o.next();
        p.number += QChar(u'0' + (b & 0x0F));
        if ((b >> 4) != 0x0F)
            p.number += QChar(u'0' + (b >> 4));
    }
    o.next(); // TP-PID
    p.dcs = o.next();
    const int vpf = (p.firstOctet >> 3) & 3;
    // Format 2 is the single relative octet, 0 means no validity field, and the other two formats
    // take seven octets.
    o.at += vpf == 2 ? 1 : vpf == 0 ? 0 : 7;
    p.udl = o.next();
    const QVector<int> ud = o.v.mid(o.at);
    int headerLen = 0;
    if (p.firstOctet & 0x40) {
        headerLen = ud[0] + 1;
        // Steps over one information element at a time: identifier, length, then that many octets.
        // For 05 00 03 07 02 01 headerLen is 6, the element at 1 has length 3, and i goes from 1
        // to 6, which ends the loop.
        for (int i = 1; i < headerLen; i += 2 + ud[i + 1]) {
            if (ud[i] == 0x00) {
                p.concat = true;
                p.ref = ud[i + 2];
                p.total = ud[i + 3];
                p.seq = ud[i + 4];
            }
        }
    }
    const bool ucs2 = (p.dcs & 0x0C) == 0x08;
    if (ucs2) {
        EXPECT_EQ(ud.size(), p.udl);
        for (int i = headerLen; i + 1 < ud.size(); i += 2)
            p.ucs2.append(static_cast<char16_t>(ud[i] << 8 | ud[i + 1]));
    } else {
        // The bits are rounded up to whole octets: 15 septets are 105 bits and take 14 octets.
        EXPECT_EQ(ud.size(), (p.udl * 7 + 7) / 8);
        // Read the user data as one little-endian bit stream, seven bits at a time, skipping
        // the header and the fill bits up to the next septet boundary.
        const int skip = (headerLen * 8 + 6) / 7;
        quint32 acc = 0;
        int bits = 0;
        int index = 0;
        int septet = 0;
        while (septet < p.udl) {
            while (bits < 7 && index < ud.size()) {
                acc |= static_cast<quint32>(ud[index++]) << bits;
                bits += 8;
            }
            const int s = static_cast<int>(acc & 0x7F);
            acc >>= 7;
            bits -= 7;
            // A 6-octet header gives skip = 54 / 7 = 7, so the text starts at bit 49; without a
            // header skip is 6 / 7 = 0.
            if (septet >= skip)
                p.septets.append(s);
            ++septet;
        }
    }
    return p;
}

QString gsmToText(const QVector<int> &septets)
{
    QString out;
    for (int i = 0; i < septets.size(); ++i) {
        // The test passes in one part at a time, so an escape in last place means a pair was cut.
        if (septets[i] == 0x1B) {
            if (i + 1 == septets.size()) {
                ADD_FAILURE() << "escape split from its character";
                break;
            }
            const auto it = kGsmExt.find(septets[++i]);
            if (it == kGsmExt.end()) {
                ADD_FAILURE() << "unknown extension code " << septets[i];
                continue;
            }
            out += QChar(it->second);
        } else {
            out += QChar(kGsm[septets[i]]);
        }
    }
    return out;
}

struct RoundTrip
{
    const char *name;
    QString text;
    MessageKind kind;
    bool statusReport;
    Coding coding;
    int parts;
};

QString allGsmBasic()
{
    QString s;
    for (int i = 0; i < 128; ++i) {
        if (i != 0x1B)
            s += QChar(kGsm[i]);
    }
    return s;
}

QString allGsmExtension()
{
    QString s;
    for (const auto &e : kGsmExt)
        s += QChar(e.second);
    return s;
}

// The part counts follow from the lengths: basic is 127 septets and ext is 20, so basic + ext +
// basic is 274 and takes 2 parts.
std::vector<RoundTrip> roundTrips()
{
    const QString basic = allGsmBasic();
    const QString ext = allGsmExtension();
    const QString urdu = QString::fromUtf16(u"\u0633\u0644\u0627\u0645 \u062F\u0646\u06CC\u0627 ");
    const QString emoji = QString::fromUtf16(u"\U0001F600");
    // Its 400 escaped characters make 800 septets. A part holds 76 pairs and leaves one of its 153
    // septets unused, so 400 / 76 rounds up to 6 parts.
    QString extHeavy;
    for (int i = 0; i < 40; ++i)
        extHeavy += ext;
    // Three units per round, 150 in all. Part 1 ends on an a at 67 units, but part 2 would cut an
    // emoji there and has to close at 66.
    QString emojiEverywhere;
    for (int i = 0; i < 50; ++i)
        emojiEverywhere += QStringLiteral("a") + emoji;
    return {
        {"every basic character", basic, MessageKind::Text, false, Coding::Gsm7, 1},
        {"every extension character", ext, MessageKind::Text, false, Coding::Gsm7, 1},
        {"both tables, split", basic + ext + basic, MessageKind::Multipart, false, Coding::Gsm7, 2},
        {"extension characters only, split", extHeavy, MessageKind::Multipart, true, Coding::Gsm7, 6},
        {"escapes at the part boundary", QString(150, u'x') + extHeavy.left(20), MessageKind::Multipart,
         false, Coding::Gsm7, 2},
        {"empty", QString(), MessageKind::Text, false, Coding::Gsm7, 1},
        {"urdu", urdu, MessageKind::Text, false, Coding::Ucs2, 1},
        {"urdu, split", urdu.repeated(20), MessageKind::Multipart, false, Coding::Ucs2, 3},
        {"urdu with GSM text", basic + urdu, MessageKind::Multipart, false, Coding::Ucs2, 3},
        {"surrogates throughout", emojiEverywhere, MessageKind::Multipart, false, Coding::Ucs2, 3},
        {"flash, split", basic.repeated(3), MessageKind::Flash, true, Coding::Gsm7, 3},
        {"flash urdu", urdu, MessageKind::Flash, false, Coding::Ucs2, 1},
    };
}

} // namespace

TEST(PduRoundTrip, IndependentDecoderReadsTheTextBack)
{
    quint8 reference = 1;
    for (const RoundTrip &t : roundTrips()) {
        SCOPED_TRACE(t.name);
        SubmitRequest req;
        req.destination = QStringLiteral("+923001234567");
        req.text = t.text;
        req.kind = t.kind;
        req.statusReport = t.statusReport;
        // Changes with each case, so a header that carried a constant reference would be caught.
        req.concatReference = reference++;
        const EncodeResult enc = encodeSubmit(req);
        ASSERT_EQ(enc.status, EncodeStatus::Ok);
        EXPECT_EQ(enc.coding, t.coding);
        ASSERT_EQ(enc.parts.size(), t.parts);

        QString text;
        for (int i = 0; i < enc.parts.size(); ++i) {
            SCOPED_TRACE(i + 1);
            const Part p = parse(enc.parts[i].hex);
            EXPECT_EQ(p.number, req.destination);
            EXPECT_EQ(p.firstOctet & 0x03, 0x01); // SMS-SUBMIT
            EXPECT_EQ(bool(p.firstOctet & 0x20), t.statusReport); // TP-SRR on every part
            EXPECT_EQ((p.dcs & 0x0C) == 0x08, t.coding == Coding::Ucs2);
            EXPECT_EQ(bool(p.dcs & 0x10), t.kind == MessageKind::Flash); // class present...
            if (p.dcs & 0x10) {
                EXPECT_EQ(p.dcs & 0x03, 0); // ...and class 0
            }
            EXPECT_EQ(p.concat, t.parts > 1);
            if (t.parts > 1) {
                EXPECT_EQ(p.ref, req.concatReference);
                EXPECT_EQ(p.total, t.parts);
                EXPECT_EQ(p.seq, i + 1);
            }
            if (t.coding == Coding::Gsm7) {
                EXPECT_LE(p.udl, 160);
                EXPECT_LE(p.septets.size(), t.parts > 1 ? 153 : 160);
                text += gsmToText(p.septets);
            } else {
                EXPECT_LE(p.udl, 140);
                EXPECT_LE(p.ucs2.size(), t.parts > 1 ? 67 : 70);
                // A cut pair would leave its high half at the end of a part that has another one
                // after it.
                if (i + 1 < enc.parts.size() && !p.ucs2.isEmpty()) {
                    EXPECT_FALSE(QChar::isHighSurrogate(p.ucs2.last())) << "surrogate pair split";
                }
                for (const char16_t u : p.ucs2)
                    text += QChar(u);
            }
        }
        // Compares the joined parts with the input, so a character lost, doubled or replaced at a
        // boundary fails here.
        EXPECT_EQ(text, t.text);
    }
}
