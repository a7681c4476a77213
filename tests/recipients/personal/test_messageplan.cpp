// Each row's text planned before the run: encoding and parts, refusals listed, the footer counted, and
// the text of each number found again by the run.
#include "recipients/personal/messageplan.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

using personal::ColumnList;
using personal::MessagePlan;
using personal::PlanRules;

ColumnList listOf(const QByteArray &bytes)
{
    ColumnList list;
    QString error;
    EXPECT_TRUE(list.parse(bytes, QStringLiteral("list.csv"), {}, &error)) << error.toStdString();
    return list;
}

PlanRules rules(pdu::MessageKind kind, int maxParts = 0, const QString &footer = {})
{
    PlanRules r;
    r.kind = kind;
    r.maxParts = maxParts > 0 ? maxParts : personal::defaultMaxParts(kind);
    r.footer = footer;
    return r;
}

QStringList numbersOf(const EntryBlock &block)
{
    QStringList out;
    for (const SmallText &n : block)
        out.append(n.toString());
    return out;
}

const QString kUrduName = QStringLiteral("\u0639\u0644\u06CC");

struct RowCase
{
    const char *name;
    QString message;
    QByteArray value; // of the "name" column
    PlanRules rules;
    pdu::Coding coding;
    int parts; // 0: refused
};

class RowPlans : public ::testing::TestWithParam<RowCase>
{};

TEST_P(RowPlans, GiveTheTextItsEncodingAndPartsOrRefuseIt)
{
    const RowCase &c = GetParam();
    MessagePlan plan;
    EntryBlock numbers;
    QString error;
    ASSERT_TRUE(plan.planRows(listOf("number,name\r\n03001234567," + c.value + "\r\n"), c.message, c.rules,
                              &numbers, 5, &error))
        << error.toStdString();
    ASSERT_EQ(plan.preview().size(), 1u);
    const personal::PlannedText &row = plan.preview().front();
    EXPECT_EQ(row.line, 2);
    EXPECT_EQ(row.info.coding, c.coding);
    if (c.parts == 0) {
        EXPECT_FALSE(row.refusal.isEmpty());
        if (row.text.trimmed().isEmpty()) {
            EXPECT_EQ(row.refusal, QStringLiteral("the text is empty"));
        }
        EXPECT_EQ(plan.refusedCount(), 1);
        EXPECT_TRUE(numbers.empty());
        return;
    }
    EXPECT_TRUE(row.refusal.isEmpty()) << row.refusal.toStdString();
    EXPECT_EQ(row.info.parts, c.parts);
    QString text;
    ASSERT_TRUE(plan.textFor(QStringLiteral("03001234567"), &text));
    EXPECT_EQ(text, row.text);
}

const QString k150 = QString(145, QLatin1Char('x')) + QStringLiteral(" {name}");

INSTANTIATE_TEST_SUITE_P(
    Texts, RowPlans,
    ::testing::Values(RowCase {"gsm_one_part", QStringLiteral("Dear {name}"), "Ali",
                               rules(pdu::MessageKind::Text), pdu::Coding::Gsm7, 1},
                      RowCase {"an_urdu_name_makes_it_ucs2", QStringLiteral("Dear {name}"),
                               kUrduName.toUtf8(), rules(pdu::MessageKind::Text), pdu::Coding::Ucs2, 1},
                      RowCase {"ucs2_past_70_refused_as_one_part",
                               QString(68, QLatin1Char('a')) + QStringLiteral(" {name}"), kUrduName.toUtf8(),
                               rules(pdu::MessageKind::Text), pdu::Coding::Ucs2, 0},
                      RowCase {"past_one_part_refused_without_multipart", k150, "Alexandra Longname",
                               rules(pdu::MessageKind::Text), pdu::Coding::Gsm7, 0},
                      RowCase {"past_one_part_planned_as_two", k150, "Alexandra Longname",
                               rules(pdu::MessageKind::Multipart), pdu::Coding::Gsm7, 2},
                      RowCase {"more_parts_than_allowed",
                               QString(150, QLatin1Char('y')) + QStringLiteral("{name}"),
                               QByteArray(200, 'z'), rules(pdu::MessageKind::Multipart, 2), pdu::Coding::Gsm7,
                               0},
                      RowCase {"the_footer_counts", QString(150, QLatin1Char('g')), "Ali",
                               rules(pdu::MessageKind::Multipart, 2, QStringLiteral("Reply STOP to opt out")),
                               pdu::Coding::Gsm7, 2},
                      RowCase {"an_empty_text_refused", QStringLiteral("{name}"), "",
                               rules(pdu::MessageKind::Text), pdu::Coding::Gsm7, 0},
                      RowCase {"a_text_of_spaces_refused", QStringLiteral("{name}"), "\"  \"",
                               rules(pdu::MessageKind::Text), pdu::Coding::Gsm7, 0},
                      RowCase {"the_footer_refused_in_one_part", QString(150, QLatin1Char('g')), "Ali",
                               rules(pdu::MessageKind::Text, 1, QStringLiteral("Reply STOP to opt out")),
                               pdu::Coding::Gsm7, 0}),
    [](const ::testing::TestParamInfo<RowCase> &info) { return std::string(info.param.name); });

TEST(MessagePlanRows, EachNumberFindsItsOwnTextAndRefusalsAreListedInOrder)
{
    MessagePlan plan;
    EntryBlock numbers;
    QString error;
    const QByteArray csv = "Name;Phone;Order\r\n"
                           "Ali; 03001111111 ;A1\r\n"
                           "Sara;03002222222;B2\r\n"
                           "Ali again and again;03001111111;C3\r\n"
                           "Nobody;;D4\r\n"
                           "Zed;03003333333;\r\n";
    ASSERT_TRUE(plan.planRows(listOf(csv), QStringLiteral("{name}: {order|none at all}"),
                              rules(pdu::MessageKind::Text), &numbers, 10, &error))
        << error.toStdString();
    EXPECT_EQ(numbersOf(numbers), (QStringList {QStringLiteral("03001111111"), QStringLiteral("03002222222"),
                                                QStringLiteral("03003333333")}));
    EXPECT_EQ(plan.plannedCount(), 3);
    QString text;
    ASSERT_TRUE(plan.textFor(QStringLiteral("03001111111"), &text));
    EXPECT_EQ(text, QStringLiteral("Ali: A1"));
    ASSERT_TRUE(plan.textFor(QStringLiteral(" 03002222222"), &text));
    EXPECT_EQ(text, QStringLiteral("Sara: B2"));
    ASSERT_TRUE(plan.textFor(QStringLiteral("03003333333"), &text));
    EXPECT_EQ(text, QStringLiteral("Zed: none at all"));
    EXPECT_FALSE(plan.textFor(QStringLiteral("03009999999"), &text));

    const std::vector<personal::PlannedText> refused = plan.refusedRows();
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].line, 4);
    EXPECT_TRUE(refused[0].refusal.contains(QStringLiteral("line 2 already")))
        << refused[0].refusal.toStdString();
    EXPECT_EQ(refused[0].text, QStringLiteral("Ali again and again: C3"));
    EXPECT_EQ(refused[1].line, 5);
    EXPECT_TRUE(refused[1].refusal.contains(QStringLiteral("no number")));
    // The preview shows the refused rows where they stand.
    ASSERT_EQ(plan.preview().size(), 5u);
    EXPECT_FALSE(plan.preview()[2].refusal.isEmpty());
    EXPECT_TRUE(plan.preview()[1].refusal.isEmpty());

    const QString file = QString::fromUtf8(plan.refusedCsv());
    EXPECT_TRUE(file.contains(QStringLiteral("line,number,reason,text\r\n4,03001111111,")))
        << file.toStdString();
    EXPECT_EQ(plan.longest().text, QStringLiteral("Zed: none at all"));
    EXPECT_EQ(plan.shortest().text, QStringLiteral("Ali: A1"));
}

struct SameNumberCase
{
    const char *name;
    QByteArray first;
    QByteArray second;
    reception::NumberPlanSettings numberPlan;
    bool same;
};

class SameNumbers : public ::testing::TestWithParam<SameNumberCase>
{};

// However two rows write one number, it is sent once, with the first row's text; the later row is
// refused and its own form is no way to the first row's text.
TEST_P(SameNumbers, AreSentOnceWithTheFirstRowsText)
{
    const SameNumberCase &c = GetParam();
    PlanRules r = rules(pdu::MessageKind::Text);
    r.numberPlan = c.numberPlan;
    MessagePlan plan;
    EntryBlock numbers;
    QString error;
    ASSERT_TRUE(plan.planRows(listOf("number,name\r\n" + c.first + ",First\r\n" + c.second + ",Second\r\n"),
                              QStringLiteral("Hi {name}"), r, &numbers, 0, &error))
        << error.toStdString();
    QString text;
    ASSERT_TRUE(plan.textFor(QString::fromLatin1(c.first), &text));
    EXPECT_EQ(text, QStringLiteral("Hi First"));
    if (!c.same) {
        EXPECT_EQ(numbersOf(numbers),
                  (QStringList {QString::fromLatin1(c.first), QString::fromLatin1(c.second)}));
        ASSERT_TRUE(plan.textFor(QString::fromLatin1(c.second), &text));
        EXPECT_EQ(text, QStringLiteral("Hi Second"));
        EXPECT_EQ(plan.refusedCount(), 0);
        return;
    }
    EXPECT_EQ(numbersOf(numbers), QStringList {QString::fromLatin1(c.first)});
    EXPECT_EQ(plan.plannedCount(), 1);
    if (c.first != c.second) {
        EXPECT_FALSE(plan.hasTextFor(QString::fromLatin1(c.second)));
    }
    const std::vector<personal::PlannedText> refused = plan.refusedRows();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].line, 3);
    EXPECT_EQ(refused[0].number, QString::fromLatin1(c.second));
    EXPECT_TRUE(refused[0].refusal.contains(QStringLiteral("line 2 already")))
        << refused[0].refusal.toStdString();
}

reception::NumberPlanSettings britain()
{
    reception::NumberPlanSettings p;
    p.countryCode = QStringLiteral("44");
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SameNumbers,
    ::testing::Values(
        SameNumberCase {"written_alike", "03001234567", "03001234567", {}, true},
        SameNumberCase {"national_and_plus", "03001234567", "+923001234567", {}, true},
        SameNumberCase {"plus_and_double_zero", "+923001234567", "00923001234567", {}, true},
        SameNumberCase {"country_code_without_plus", "923001234567", "03001234567", {}, true},
        SameNumberCase {"another_country_plan", "07700900123", "+447700900123", britain(), true},
        SameNumberCase {"national_of_another_plan", "07700900123", "+927700900123", britain(), false},
        SameNumberCase {"two_numbers", "03001234567", "+923001234568", {}, false},
        SameNumberCase {"service_codes", "8558", "08558", {}, false}),
    [](const ::testing::TestParamInfo<SameNumberCase> &info) { return std::string(info.param.name); });

TEST(MessagePlanRows, ABadNumberRefusesTheListWithItsLine)
{
    MessagePlan plan;
    EntryBlock numbers;
    QString error;
    EXPECT_FALSE(plan.planRows(listOf("number,name\r\n03001111111,a\r\n\"x\r\ny\",b\r\n0300abc,c\r\n"),
                               QStringLiteral("{name}"), rules(pdu::MessageKind::Text), &numbers, 0, &error));
    EXPECT_EQ(error, QStringLiteral("list.csv, line 3: \"x\\r\\ny\" is not a phone number"));
    EXPECT_TRUE(numbers.empty());
}

TEST(MessagePlanRows, APlaceholderNamingNoColumnIsRefusedWithTheColumns)
{
    MessagePlan plan;
    EntryBlock numbers;
    QString error;
    EXPECT_FALSE(plan.planRows(listOf("number,name\r\n03001111111,a\r\n"), QStringLiteral("Hi {first}"),
                               rules(pdu::MessageKind::Text), &numbers, 0, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("{first}"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("{number}, {name}"))) << error.toStdString();
}

// The texts are made from the bytes read at planning: a list file rewritten or cut while the run goes
// gives no row another's text, nor a text cut short.
TEST(MessagePlanRows, AListFileChangedAfterPlanningChangesNoText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("list.csv"));
    const auto write = [&path](const QByteArray &bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write("number,name\r\n03001111111,Ali Khan\r\n03002222222,Sara\r\n"));
    ColumnList list;
    QString error;
    ASSERT_TRUE(list.read(path, {}, &error)) << error.toStdString();
    MessagePlan plan;
    EntryBlock numbers;
    ASSERT_TRUE(plan.planRows(std::move(list), QStringLiteral("Hi {name}"), rules(pdu::MessageKind::Text),
                              &numbers, 0, &error))
        << error.toStdString();
    for (const QByteArray &changed :
         {QByteArray("number,name\r\n03002222222,Sara\r\n03001111111,Ali Khan\r\n"),
          QByteArray("number,name\r\n0300"), QByteArray()}) {
        ASSERT_TRUE(write(changed));
        QString text;
        ASSERT_TRUE(plan.textFor(QStringLiteral("03001111111"), &text));
        EXPECT_EQ(text, QStringLiteral("Hi Ali Khan"));
        ASSERT_TRUE(plan.textFor(QStringLiteral("03002222222"), &text));
        EXPECT_EQ(text, QStringLiteral("Hi Sara"));
    }
}

TEST(MessagePlanSingle, OneTextForAPlainListWithItsFooter)
{
    MessagePlan plan;
    QString error;
    const QString gsm150 = QString(150, QLatin1Char('a'));
    EXPECT_FALSE(plan.planSingle(
        gsm150, rules(pdu::MessageKind::Text, 1, QStringLiteral("Reply STOP to opt out")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("needs 2 parts"))) << error.toStdString();
    ASSERT_TRUE(plan.planSingle(
        gsm150, rules(pdu::MessageKind::Multipart, 2, QStringLiteral("Reply STOP to opt out")), &error));
    EXPECT_EQ(plan.singleText(), gsm150 + QStringLiteral(" Reply STOP to opt out"));
    EXPECT_EQ(plan.longest().info.parts, 2);
    QString text;
    ASSERT_TRUE(plan.textFor(QStringLiteral("03001234567"), &text));
    EXPECT_EQ(text, plan.singleText());
    EXPECT_FALSE(plan.planSingle(QStringLiteral("Dear {name}"), rules(pdu::MessageKind::Text), &error));
}

} // namespace
