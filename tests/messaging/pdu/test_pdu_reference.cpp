// Our PDUs against those gammu produced for the same messages: what a receiving phone decodes
// must agree (number, type of number, text, alphabet, class, report request, parts). The
// service centre, validity period, message reference and concatenation reference may differ.
#include "messaging/pdu/smspdu.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace pdu;

namespace {

// Reads gammu's PDUs from a file of JSON lines and uses them in two ways: decodeSubmit must find
// in them what the file says about them, and encodeSubmit must produce PDUs that decode to the
// same content. loadReference gathers the records of a split message into one Message, and the
// tests work from that list. Our PDUs are compared after decoding rather than as hex, because some
// fields may rightly differ.
struct Message
{
    QString number;
    bool flash = false;
    bool report = false;
    bool concatenated = false;
    QVector<QJsonObject> records; // one per part, in part order
};

// Expects one JSON object per line, with the parts of a split message next to each other and in
// order. Nothing is sorted: a record with part 1, or without a concat object, opens a new message.
// A file that can't be opened gives an empty list, which FileIsThere reports.
QVector<Message> loadReference()
{
    QFile file(QStringLiteral(BRENVIK_PDU_REFERENCE));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QVector<Message> messages;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QJsonValue concat = o.value(QStringLiteral("concat"));
        const bool firstOfMessage = !concat.isObject()
                                    || concat.toObject().value(QStringLiteral("part")).toInt() == 1;
        // The isEmpty test keeps last() below from being called on an empty list when the first
        // record isn't part 1.
        if (firstOfMessage || messages.isEmpty()) {
            Message m;
            // These values come from the first part but are expected of the later ones too:
            // DecoderReadsGammuPdus checks each record against them.
            m.number = o.value(QStringLiteral("number")).toString();
            m.flash = o.value(QStringLiteral("flash")).toBool();
            m.report = o.value(QStringLiteral("report")).toBool();
            m.concatenated = concat.isObject();
            messages.append(m);
        }
        messages.last().records.append(o);
    }
    return messages;
}

} // namespace

TEST(PduReference, FileIsThere)
{
    const QVector<Message> messages = loadReference();
    ASSERT_EQ(messages.size(), 7) << BRENVIK_PDU_REFERENCE;
    int records = 0;
    for (const Message &m : messages)
        records += m.records.size();
    // Nine records in seven messages means that two of them continue a split message.
    EXPECT_EQ(records, 9);
}

// The reference file's own statements hold for what our decoder reads from its PDUs.
TEST(PduReference, DecoderReadsGammuPdus)
{
    for (const Message &m : loadReference()) {
        for (const QJsonObject &o : m.records) {
            SCOPED_TRACE(o.value(QStringLiteral("pdu")).toString().toStdString());
            const DecodeResult r = decodeSubmit(o.value(QStringLiteral("pdu")).toString().toLatin1());
            ASSERT_TRUE(r.ok) << r.error.toStdString();
            const DecodedSubmit &s = r.submit;
            EXPECT_FALSE(s.smsc.isEmpty());
            EXPECT_EQ(s.destination, m.number);
            EXPECT_EQ(s.text, o.value(QStringLiteral("text")).toString());
            EXPECT_EQ(s.coding, o.value(QStringLiteral("coding")).toString() == QLatin1String("ucs2")
                                    ? Coding::Ucs2
                                    : Coding::Gsm7);
            // -1 stands for a PDU without a message class, which is not the same as class 0.
            EXPECT_EQ(s.messageClass, m.flash ? 0 : -1);
            EXPECT_EQ(s.statusReport, m.report);
            EXPECT_EQ(s.tpduLength, o.value(QStringLiteral("cmgs_len")).toInt());
            EXPECT_EQ(s.concatenated, m.concatenated);
            if (m.concatenated) {
                const QJsonObject c = o.value(QStringLiteral("concat")).toObject();
                EXPECT_EQ(s.concatReference, c.value(QStringLiteral("ref")).toInt());
                EXPECT_EQ(s.concatPart, c.value(QStringLiteral("part")).toInt());
                EXPECT_EQ(s.concatTotal, c.value(QStringLiteral("total")).toInt());
            }
        }
    }
}

TEST(PduReference, EncoderAgreesWithGammu)
{
    const QVector<Message> messages = loadReference();
    ASSERT_FALSE(messages.isEmpty());
    for (const Message &m : messages) {
        QString text;
        for (const QJsonObject &o : m.records)
            text += o.value(QStringLiteral("text")).toString();
        SCOPED_TRACE(text.toStdString());

        SubmitRequest req;
        req.destination = m.number;
        req.text = text;
        // Flash is tested first because a flash message may be split as well, and as Multipart it
        // would lose its class. A concatenated message can't go out as Text, which refuses what
        // doesn't fit one SMS.
        req.kind = m.flash ? MessageKind::Flash : m.concatenated ? MessageKind::Multipart : MessageKind::Text;
        req.statusReport = m.report;
        // A fixed value to look for in our headers below; gammu's own reference isn't compared
        // with it.
        req.concatReference = 77;
        const EncodeResult enc = encodeSubmit(req);
        ASSERT_EQ(enc.status, EncodeStatus::Ok);
        // Has to hold before the loop, which uses one index for our parts and gammu's records.
        ASSERT_EQ(enc.parts.size(), m.records.size());
        EXPECT_EQ(analyseText(text).parts, m.records.size());

        for (int i = 0; i < enc.parts.size(); ++i) {
            SCOPED_TRACE(i + 1);
            const DecodeResult ours = decodeSubmit(enc.parts[i].hex);
            const DecodeResult theirs = decodeSubmit(
                m.records[i].value(QStringLiteral("pdu")).toString().toLatin1());
            ASSERT_TRUE(ours.ok) << ours.error.toStdString();
            ASSERT_TRUE(theirs.ok) << theirs.error.toStdString();
            const DecodedSubmit &a = ours.submit;
            const DecodedSubmit &b = theirs.submit;
            EXPECT_EQ(a.destination, b.destination);
            EXPECT_EQ(a.typeOfAddress, b.typeOfAddress);
            EXPECT_EQ(a.text, b.text);
            EXPECT_EQ(a.coding, b.coding);
            EXPECT_EQ(a.eightBitData, b.eightBitData);
            EXPECT_EQ(a.messageClass, b.messageClass);
            EXPECT_EQ(a.statusReport, b.statusReport);
            EXPECT_EQ(a.hasUdh, b.hasUdh);
            EXPECT_EQ(a.concatenated, b.concatenated);
            EXPECT_EQ(a.concatTotal, b.concatTotal);
            EXPECT_EQ(a.concatPart, b.concatPart);
            if (a.concatenated) {
                EXPECT_EQ(a.concatReference, 77);
            }
            // Same user data, so the same AT+CMGS length as gammu's.
            EXPECT_EQ(enc.parts[i].tpduLength, m.records[i].value(QStringLiteral("cmgs_len")).toInt());
            // The length the encoder states must match the one our decoder reports for the same
            // PDU.
            EXPECT_EQ(enc.parts[i].tpduLength, a.tpduLength);
            EXPECT_TRUE(a.smsc.isEmpty());
        }
    }
}
