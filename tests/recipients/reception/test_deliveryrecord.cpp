// The delivery record: append-only CSV, durable rows, the latest row of a message is its status.
#include "recipients/reception/deliveryrecord.h"
#include "tests/support/files.h"

#include <QDir>
#include <QTemporaryDir>

#include <iterator>

#include <gtest/gtest.h>

using namespace reception;
using namespace testsupport;

namespace {

const QByteArray kHeaderLine = "number,device,references,sent at,status,status in words,reported at\r\n";

QDateTime at(int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2026, 3, 1), QTime(hour, minute, second), Qt::OffsetFromUTC, 5 * 3600);
}

DeliveryRow report(const DeliveryRow &sent, DeliveryStatus status, const QString &words,
                   const QDateTime &when)
{
    DeliveryRow row = sent;
    row.status = status;
    row.statusWords = words;
    row.reportedAt = when;
    return row;
}

void expectSameRow(const DeliveryRow &a, const DeliveryRow &b)
{
    EXPECT_EQ(a.number, b.number);
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.referenceKind, b.referenceKind);
    EXPECT_EQ(a.references, b.references);
    EXPECT_EQ(a.sentAt, b.sentAt);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.statusWords, b.statusWords);
    EXPECT_EQ(a.reportedAt, b.reportedAt);
}

} // namespace

TEST(DeliveryRecord, NewFileStartsWithMarkAndHeaderAndEachRowIsOnDiskAtReturn)
{
    QTemporaryDir dir;
    const QString path = deliveryRecordPath(dir.filePath("Sent.txt"));
    EXPECT_EQ(path, dir.filePath("DeliveryReports.csv"));
    DeliveryRecord record(path);
    QString error;
    const DeliveryRow sent = awaitingRow("+923001234567", "COM3", {12, 13}, at(10, 0));
    ASSERT_TRUE(record.append(sent, &error)) << error.toStdString();
    const QByteArray first = "'+923001234567,COM3,12 13," + csv::formatTime(at(10, 0)).toUtf8()
                             + ",pending,Awaiting report,\r\n";
    EXPECT_EQ(readExisting(path), "\xEF\xBB\xBF" + kHeaderLine + first);

    const DeliveryRow done = report(sent, DeliveryStatus::Delivered, "Delivered", at(10, 1));
    ASSERT_TRUE(record.append(done, &error));
    EXPECT_EQ(readExisting(path), "\xEF\xBB\xBF" + kHeaderLine + first + "'+923001234567,COM3,12 13,"
                                      + csv::formatTime(at(10, 0)).toUtf8() + ",delivered,Delivered,"
                                      + csv::formatTime(at(10, 1)).toUtf8() + "\r\n");

    // Another session appends to what is there: no second mark or header.
    DeliveryRecord later(path);
    ASSERT_TRUE(later.append(awaitingRow("03451111111", "gateway", {0}, at(11, 0)), &error));
    const QByteArray bytes = readExisting(path);
    EXPECT_EQ(bytes.count("\xEF\xBB\xBF"), 1);
    EXPECT_EQ(bytes.count("number,device"), 1);
    EXPECT_TRUE(bytes.endsWith("03451111111,gateway,0," + csv::formatTime(at(11, 0)).toUtf8()
                               + ",pending,Awaiting report,\r\n"));
}

TEST(DeliveryRecord, AwkwardFieldsRoundTrip)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("DeliveryReports.csv");
    const DeliveryRow rows[] = {
        report(awaitingRow("=cmd|' /C calc'!A0", "Modem, \"A\"", {255}, at(9, 0)), DeliveryStatus::Failed,
               "-Rejected, \"permanent\"\r\nsecond line", at(9, 5)),
        report(awaitingRow("+923001234567", "@modem", {0, 1, 2}, at(9, 1)), DeliveryStatus::Pending,
               "\u0632\u06CC\u0631 \u0627\u0644\u062A\u0648\u0627", at(9, 6)),
        awaitingRow("'03001234567", "COM3", {7}, at(9, 2)),
    };
    DeliveryRecord record(path);
    QString error;
    for (const DeliveryRow &row : rows)
        ASSERT_TRUE(record.append(row, &error)) << error.toStdString();
    EXPECT_TRUE(readExisting(path).contains("'=cmd|"));

    DeliveryReadout readout;
    ASSERT_TRUE(DeliveryRecord::read(path, &readout, &error)) << error.toStdString();
    EXPECT_EQ(readout.unreadable, 0);
    EXPECT_FALSE(readout.tornTail);
    ASSERT_EQ(readout.recent.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        expectSameRow(readout.recent.at(i), rows[i]);
    }
}

TEST(DeliveryRecord, LatestRowOfAMessageIsItsStatus)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("DeliveryReports.csv");
    DeliveryRecord record(path);
    QString error;
    const DeliveryRow a = awaitingRow("03001111111", "COM3", {1}, at(8, 0));
    const DeliveryRow b = awaitingRow("03002222222", "COM3", {2}, at(8, 0));
    const DeliveryRow c = awaitingRow("03003333333", "COM4", {1}, at(8, 0));
    const DeliveryRow d = awaitingRow("03004444444", "gateway", {3, 4}, at(8, 0),
                                      ReferenceKind::OwnIdentifier);
    const DeliveryRow aAgain = awaitingRow("03001111111", "COM3", {1}, at(9, 0)); // same number, later
    const DeliveryRow sequence[] = {
        a,
        b,
        c,
        d,
        report(a, DeliveryStatus::Delivered, "Delivered", at(8, 1)),
        report(b, DeliveryStatus::Pending, "Still trying", at(8, 2)),
        report(d, DeliveryStatus::Pending, "Delivered [part 3; delivered: 3]", at(8, 3)),
        report(b, DeliveryStatus::Failed, "Rejected", at(8, 4)),
        aAgain,
    };
    for (const DeliveryRow &row : sequence)
        ASSERT_TRUE(record.append(row, &error)) << error.toStdString();

    DeliveryReadout readout;
    ASSERT_TRUE(DeliveryRecord::read(path, &readout, &error, 4));
    ASSERT_EQ(readout.messages.size(), 5);
    const struct
    {
        const char *number;
        DeliveryStatus status;
        const char *words;
    } expected[] = {
        {"03001111111", DeliveryStatus::Delivered, "Delivered"},
        {"03002222222", DeliveryStatus::Failed, "Rejected"},
        {"03003333333", DeliveryStatus::Pending, "Awaiting report"},
        {"03004444444", DeliveryStatus::Pending, "Delivered [part 3; delivered: 3]"},
        {"03001111111", DeliveryStatus::Pending, "Awaiting report"},
    };
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(readout.messages.at(i).number, QString::fromLatin1(expected[i].number));
        EXPECT_EQ(readout.messages.at(i).status, expected[i].status);
        EXPECT_EQ(readout.messages.at(i).statusWords, QString::fromLatin1(expected[i].words));
    }
    EXPECT_EQ(readout.delivered, 1);
    EXPECT_EQ(readout.failed, 1);
    EXPECT_EQ(readout.pending, 3);
    EXPECT_EQ(deliveredPartsOf(readout.messages.at(3)), QList<int>({3}));
    // The last four rows, oldest first.
    ASSERT_EQ(readout.recent.size(), 4);
    for (int i = 0; i < 4; ++i)
        expectSameRow(readout.recent.at(i), sequence[5 + i]);
}

TEST(DeliveryRecord, TornLastRowIsIgnoredAndCutBeforeTheNextAppend)
{
    const struct
    {
        const char *name;
        QByteArray tail;
    } cases[] = {
        {"mid-field", "+923009999999,COM3,7,2026-03"},
        {"inside a quoted field", "03009999999,COM3,7,2026-03-01T10:00:00+05:00,pending,\"Awaiting\r\nrep"},
        {"CR without its LF", "03009999999,COM3,7,2026-03-01T10:00:00+05:00,pending,Awaiting report,\r"},
        // Longer than the row appended next, which must not leave the rest of it behind.
        {"long", "03009999999,COM3,7,2026-03-01T10:00:00+05:00,failed," + QByteArray(300, 'w')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("DeliveryReports.csv");
        QString error;
        {
            DeliveryRecord record(path);
            ASSERT_TRUE(record.append(awaitingRow("03001234567", "COM3", {5}, at(10, 0)), &error));
        }
        const QByteArray whole = readExisting(path);
        ASSERT_TRUE(writeFile(path, whole + c.tail));

        DeliveryReadout readout;
        ASSERT_TRUE(DeliveryRecord::read(path, &readout, &error)) << error.toStdString();
        EXPECT_TRUE(readout.tornTail);
        EXPECT_EQ(readout.unreadable, 0);
        ASSERT_EQ(readout.messages.size(), 1);
        EXPECT_EQ(readout.messages.front().number, "03001234567");

        DeliveryRecord resumed(path);
        const DeliveryRow next = awaitingRow("03007654321", "COM3", {6}, at(10, 1));
        ASSERT_TRUE(resumed.append(next, &error)) << error.toStdString();
        EXPECT_EQ(readExisting(path), whole + "03007654321,COM3,6," + csv::formatTime(at(10, 1)).toUtf8()
                                          + ",pending,Awaiting report,\r\n");
    }
}

TEST(DeliveryRecord, TornHeaderStartsTheFileAfresh)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("DeliveryReports.csv");
    ASSERT_TRUE(writeFile(path, "\xEF\xBB\xBFnumber,dev"));
    DeliveryRecord record(path);
    QString error;
    ASSERT_TRUE(record.append(awaitingRow("03001234567", "COM3", {5}, at(10, 0)), &error))
        << error.toStdString();
    EXPECT_EQ(readExisting(path), "\xEF\xBB\xBF" + kHeaderLine + "03001234567,COM3,5,"
                                      + csv::formatTime(at(10, 0)).toUtf8()
                                      + ",pending,Awaiting report,\r\n");
}

TEST(DeliveryRecord, UnfinishedTailTooLongForATornRowIsLeftForTheOperator)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("DeliveryReports.csv");
    const QByteArray contents = "\xEF\xBB\xBF" + kHeaderLine + "03001234567,COM3,5,\""
                                + QByteArray(csv::kMaxTornTail + 10, 'x');
    ASSERT_TRUE(writeFile(path, contents));
    DeliveryRecord record(path);
    QString error;
    EXPECT_FALSE(record.append(awaitingRow("03007654321", "COM3", {6}, at(10, 1)), &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path))) << error.toStdString();
    EXPECT_EQ(readExisting(path), contents);
}

TEST(DeliveryRecord, HandEditedRowsAreCountedNotTaken)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("DeliveryReports.csv");
    ASSERT_TRUE(
        writeFile(path, kHeaderLine // saved without the mark
                            + "03001234567,COM3,5,2026-03-01T10:00:00+05:00,pending,Awaiting report,\r\n"
                              "a note the operator typed\r\n"
                              "03001234568,COM3,300,2026-03-01T10:00:00+05:00,pending,x,\r\n"
                              "03001234569,COM3,5,yesterday,pending,x,\r\n"
                              "03001234570,COM3,5,2026-03-01T10:00:00+05:00,lost,x,\r\n"
                              "03001234571,COM3,5,2026-03-01T10:00:00+05:00,failed,x,,extra\r\n"));
    DeliveryReadout readout;
    QString error;
    ASSERT_TRUE(DeliveryRecord::read(path, &readout, &error));
    EXPECT_EQ(readout.unreadable, 4);
    EXPECT_EQ(readout.messages.size(), 2);
    EXPECT_EQ(readout.pending, 1);
    EXPECT_EQ(readout.failed, 1);
}

TEST(DeliveryRecord, IncompleteRowsAreRefusedAndFailuresNameTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("DeliveryReports.csv");
    DeliveryRecord record(path);
    QString error;
    const DeliveryRow incomplete[] = {
        awaitingRow("", "COM3", {1}, at(10, 0)),
        awaitingRow("03001234567", " ", {1}, at(10, 0)),
        awaitingRow("03001234567", "COM3", {}, at(10, 0)),
        awaitingRow("03001234567", "COM3", {1, 256}, at(10, 0)),
        awaitingRow("03001234567", "COM3", {-1}, at(10, 0)),
        awaitingRow("03001234567", "COM3", {1}, QDateTime()),
    };
    for (const DeliveryRow &row : incomplete) {
        error.clear();
        EXPECT_FALSE(record.append(row, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(path));

    const QString nowhere = dir.filePath("no/such/DeliveryReports.csv");
    DeliveryRecord missingFolder(nowhere);
    EXPECT_FALSE(missingFolder.append(awaitingRow("03001234567", "COM3", {1}, at(10, 0)), &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(nowhere))) << error.toStdString();

    DeliveryReadout readout;
    EXPECT_TRUE(DeliveryRecord::read(dir.filePath("missing.csv"), &readout, &error));
    EXPECT_TRUE(readout.messages.isEmpty());
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.csv"));
    EXPECT_FALSE(DeliveryRecord::read(dir.filePath("folder.csv"), &readout, &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(dir.filePath("folder.csv"))));
}

TEST(DeliveryRecord, RowsWrittenByTheWriterReadBackFieldForField)
{
    const DeliveryRow sent = awaitingRow("03001234567", "modem1", {42}, at(10, 0));
    const struct
    {
        const char *name;
        DeliveryRow row;
    } cases[] = {
        {"awaiting", sent},
        {"delivered", report(sent, DeliveryStatus::Delivered, "Delivered", at(10, 1))},
        {"failed", report(sent, DeliveryStatus::Failed, "Failed: absent subscriber", at(10, 2))},
        {"still trying", report(sent, DeliveryStatus::Pending, "Still trying", at(10, 3))},
        {"multipart, partly delivered",
         report(awaitingRow("+923001234567", "modem2", {7, 8, 9}, at(11, 0)), DeliveryStatus::Pending,
                withPartsNote("Delivered", 8, {8}), at(11, 1))},
        {"a gateway's identifier",
         report(awaitingRow("03001234567", "gateway", {2000000000}, at(12, 0), ReferenceKind::OwnIdentifier),
                DeliveryStatus::Delivered, "DELIVRD", at(12, 5))},
        {"words with commas, quotes and line ends",
         report(sent, DeliveryStatus::Failed, "No, \"really\"\r\nnot\nthere\r", at(10, 4))},
        {"fields that look like formulas", report(awaitingRow("'+923001234567", "=modem", {0}, at(13, 0)),
                                                  DeliveryStatus::Failed, "@once", at(13, 1))},
        {"no words", report(sent, DeliveryStatus::Delivered, QString(), at(10, 5))},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("DeliveryReports.csv");
    DeliveryRecord record(path);
    QString error;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The codec alone, and the file through writer and reader.
        DeliveryRow decoded;
        ASSERT_TRUE(deliveryRowFromFields(deliveryFields(c.row), &decoded));
        expectSameRow(decoded, c.row);
        ASSERT_TRUE(record.append(c.row, &error)) << error.toStdString();
    }
    DeliveryReadout readout;
    ASSERT_TRUE(DeliveryRecord::read(path, &readout, &error)) << error.toStdString();
    EXPECT_EQ(readout.unreadable, 0);
    ASSERT_EQ(readout.recent.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < readout.recent.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        expectSameRow(readout.recent.at(i), cases[i].row);
    }
}

TEST(DeliveryRecord, TodaysHeaderIsVersionOneAndItsFilesReadAndAppendAsBefore)
{
    EXPECT_EQ(kDeliveryRecordVersion, 1);
    EXPECT_EQ(deliveryHeaderVersion(DeliveryRecord::header()), 1);
    EXPECT_EQ(csv::encodeRow(deliveryHeader(1)), kHeaderLine);
    EXPECT_EQ(deliveryHeaderVersion(deliveryHeader(1) << "extra"), 0);
    EXPECT_EQ(deliveryHeaderVersion(
                  {"03001234567", "modem1", "5", "2026-03-01T12:00:00+05:00", "pending", "x", ""}),
              0);
    EXPECT_TRUE(deliveryHeader(2).isEmpty());

    // A file as this program wrote it before versions were counted: read, then appended to as is. Its
    // gateway's rows carry the gateway's own identifiers.
    QTemporaryDir dir;
    const QString path = dir.filePath("DeliveryReports.csv");
    const QByteArray old =
        "\xEF\xBB\xBF" + kHeaderLine
        + "03001234567,modem1,5,2026-03-01T12:00:00+05:00,pending,Awaiting report,\r\n"
          "03007654321,gateway,2000000000,2026-03-01T12:00:00+05:00,pending,Awaiting report,\r\n";
    ASSERT_TRUE(writeFile(path, old));
    DeliveryRecord record(path);
    QString error;
    const DeliveryRow sent = awaitingRow("03001234567", "modem1", {5}, at(12, 0));
    ASSERT_TRUE(record.append(report(sent, DeliveryStatus::Delivered, "ok", at(12, 1)), &error))
        << error.toStdString();
    const QByteArray now = readExisting(path);
    EXPECT_TRUE(now.startsWith(old));
    EXPECT_EQ(now.count("number,device"), 1);
    DeliveryReadout readout;
    ASSERT_TRUE(DeliveryRecord::read(path, &readout, &error));
    EXPECT_EQ(readout.unreadable, 0);
    ASSERT_EQ(readout.messages.size(), 2);
    EXPECT_EQ(readout.messages.front().status, DeliveryStatus::Delivered);
    EXPECT_EQ(readout.messages.front().referenceKind, ReferenceKind::MessageReference);
    EXPECT_EQ(readout.messages.back().references, QList<int>({2000000000}));
    EXPECT_EQ(readout.messages.back().referenceKind, ReferenceKind::OwnIdentifier);
    // A report of the gateway's message appends as any other.
    ASSERT_TRUE(
        record.append(report(readout.messages.back(), DeliveryStatus::Failed, "UNDELIV", at(12, 2)), &error))
        << error.toStdString();
}

// How wide a row's references may be is the kind its device gave when sending, whatever its name.
TEST(DeliveryRecord, TheWidthOfReferencesIsTheRowsKind)
{
    const struct
    {
        const char *name;
        const char *device;
        ReferenceKind kind;
        QList<int> references;
        bool taken;
    } cases[] = {
        {"TP-MRs", "COM3", ReferenceKind::MessageReference, {0, 255}, true},
        {"a TP-MR past one byte", "COM3", ReferenceKind::MessageReference, {256}, false},
        {"a modem whatever its name", "gateway", ReferenceKind::MessageReference, {70000}, false},
        {"own identifiers", "relay", ReferenceKind::OwnIdentifier, {70000, 2147483647}, true},
        {"own identifiers are not negative", "relay", ReferenceKind::OwnIdentifier, {-1}, false},
    };
    QTemporaryDir dir;
    DeliveryRecord record(dir.filePath("DeliveryReports.csv"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_EQ(
            record.append(awaitingRow("03001234567", c.device, c.references, at(10, 0), c.kind), &error),
            c.taken);
        if (!c.taken) {
            EXPECT_TRUE(error.contains(QString::number(maxReferenceOf(c.kind)))) << error.toStdString();
        }
    }
}
