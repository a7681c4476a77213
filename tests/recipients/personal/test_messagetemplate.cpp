// Messages with placeholders: replacement, defaults, literal braces, and a field the list lacks.
#include "recipients/personal/columnlist.h"
#include "recipients/personal/messagetemplate.h"

#include <gtest/gtest.h>

namespace {

using personal::MessageTemplate;
using personal::RowFields;

const QStringList kColumns {QStringLiteral("number"), QStringLiteral("Name"), QStringLiteral("order")};

struct TemplateCase
{
    const char *name;
    QString text;
    QList<QByteArray> row; // number, name, order
    QString expected; // empty with `error` set: refused
    QString error;
};

class Templates : public ::testing::TestWithParam<TemplateCase>
{};

TEST_P(Templates, FillEachRowOrRefuseAnUnknownField)
{
    const TemplateCase &c = GetParam();
    MessageTemplate t(c.text);
    QString error;
    const bool bound = t.bind(kColumns, &error);
    if (!c.error.isEmpty()) {
        ASSERT_FALSE(bound);
        EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
        return;
    }
    ASSERT_TRUE(bound) << error.toStdString();
    RowFields row;
    for (const QByteArray &f : c.row)
        row.fields.append(QByteArrayView(f));
    EXPECT_EQ(t.render(row), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Placeholders, Templates,
    ::testing::Values(
        TemplateCase {"replacement",
                      QStringLiteral("Dear {name}, order {order} is ready"),
                      {"0300", "Ali", "A7"},
                      QStringLiteral("Dear Ali, order A7 is ready"),
                      {}},
        TemplateCase {"case_and_spaces_in_the_name",
                      QStringLiteral("Hi { NAME }"),
                      {"0300", "Ali", ""},
                      QStringLiteral("Hi Ali"),
                      {}},
        TemplateCase {"default_for_an_empty_value",
                      QStringLiteral("Dear {name|customer}"),
                      {"0300", "", "A7"},
                      QStringLiteral("Dear customer"),
                      {}},
        TemplateCase {"default_for_a_blank_value",
                      QStringLiteral("Dear {name|customer}"),
                      {"0300", "  ", "A7"},
                      QStringLiteral("Dear customer"),
                      {}},
        TemplateCase {"default_unused",
                      QStringLiteral("Dear {name|customer}"),
                      {"0300", "Ali", "A7"},
                      QStringLiteral("Dear Ali"),
                      {}},
        TemplateCase {"empty_without_default",
                      QStringLiteral("[{order}]"),
                      {"0300", "Ali", ""},
                      QStringLiteral("[]"),
                      {}},
        TemplateCase {"a_missing_field_is_empty",
                      QStringLiteral("[{order|-}]"),
                      {"0300", "Ali"},
                      QStringLiteral("[-]"),
                      {}},
        TemplateCase {"literal_braces",
                      QStringLiteral("{{name}} is {name}}}"),
                      {"0300", "Ali", ""},
                      QStringLiteral("{name} is Ali}"),
                      {}},
        TemplateCase {"braces_that_start_no_placeholder",
                      QStringLiteral("a } b { c {} {\nx}"),
                      {"0300", "Ali", ""},
                      QStringLiteral("a } b { c {} {\nx}"),
                      {}},
        TemplateCase {"utf8_value",
                      QStringLiteral("Salaam {name}"),
                      {"0300", "\xD8\xB9\xD9\x84\xDB\x8C", ""},
                      QStringLiteral("Salaam \u0639\u0644\u06CC"),
                      {}},
        TemplateCase {
            "unknown_field",
            QStringLiteral("Dear {nam}"),
            {},
            {},
            QStringLiteral("{nam}, which names no column of the list; its columns are {number}, {Name}, "
                           "{order}")}),
    [](const ::testing::TestParamInfo<TemplateCase> &info) { return std::string(info.param.name); });

TEST(TemplateWithoutColumns, APlaceholderIsRefusedAndDoubledBracesAreBraces)
{
    MessageTemplate t(QStringLiteral("Dear {name}"));
    QString error;
    EXPECT_FALSE(t.bind({}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no columns"))) << error.toStdString();

    MessageTemplate plain(QStringLiteral("Sale {{50%}} today { only"));
    EXPECT_FALSE(plain.hasPlaceholders());
    ASSERT_TRUE(plain.bind({}, &error));
    EXPECT_EQ(plain.render(RowFields()), QStringLiteral("Sale {50%} today { only"));
}

TEST(TemplateNames, AreGivenOnceInTheirOrder)
{
    EXPECT_EQ(MessageTemplate(QStringLiteral("{b} {a|x} {B}")).fieldNames(),
              (QStringList {QStringLiteral("b"), QStringLiteral("a")}));
}

TEST(Footer, FollowsASpaceUnlessItBringsItsOwn)
{
    EXPECT_EQ(personal::withFooter(QStringLiteral("Hi"), QStringLiteral("Reply STOP")),
              QStringLiteral("Hi Reply STOP"));
    EXPECT_EQ(personal::withFooter(QStringLiteral("Hi"), QStringLiteral("\nReply STOP")),
              QStringLiteral("Hi\nReply STOP"));
    EXPECT_EQ(personal::withFooter(QStringLiteral("Hi"), QString()), QStringLiteral("Hi"));
}

} // namespace
