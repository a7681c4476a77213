#include "diagnostics/DomDocumentObject.h"

#include <QVariant>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <ostream>

namespace {

struct MalformedCase
{
    const char *name;
    QString xml;
    QString reason;
    QString srcText;
    int line;
    int linepos;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MalformedCase &c, std::ostream *os)
{
    *os << c.name;
}

class DomDocumentObjectMalformed : public ::testing::TestWithParam<MalformedCase>
{};

// Line, column, reason and source line come from the parser itself.
TEST_P(DomDocumentObjectMalformed, FillsParseErrorFromTheParser)
{
    const MalformedCase &c = GetParam();
    DomDocumentObject doc;
    EXPECT_FALSE(doc.loadXML(c.xml));
    const DomParseErrorObject &pe = doc.parseErrorObject();
    EXPECT_NE(pe.errorCode(), 0);
    EXPECT_EQ(pe.reason(), c.reason);
    EXPECT_EQ(pe.srcText(), c.srcText);
    EXPECT_EQ(pe.line(), c.line);
    EXPECT_EQ(pe.linepos(), c.linepos);
    EXPECT_TRUE(doc.document().documentElement().isNull());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DomDocumentObjectMalformed,
    ::testing::Values(MalformedCase {"TagMismatch", QStringLiteral("<a><b></a>"),
                                     QStringLiteral("Opening and ending tag mismatch."),
                                     QStringLiteral("<a><b></a>"), 1, 10},
                      MalformedCase {"UnquotedAttributeOnCrLfLine",
                                     QStringLiteral("<?xml version=\"1.0\"?>\r\n<a x=1/>\r\n"),
                                     QStringLiteral("Expected ''' or '\"', but got '[0-9]'."),
                                     QStringLiteral("<a x=1/>"), 2, 6},
                      MalformedCase {"PrematureEndOnEmptyLine", QStringLiteral("<a>\n"),
                                     QStringLiteral("Premature end of document."), QString(), 2, 0},
                      MalformedCase {"UndeclaredEntity", QStringLiteral("<a>&bogus;</a>"),
                                     QStringLiteral("Entity 'bogus' not declared."),
                                     QStringLiteral("<a>&bogus;</a>"), 1, 10}),
    [](const ::testing::TestParamInfo<MalformedCase> &info) { return std::string(info.param.name); });

TEST(DomDocumentObject, MismatchIsReportedAsNotWellFormed)
{
    DomDocumentObject doc;
    ASSERT_FALSE(doc.loadXML(QStringLiteral("<a><b></a>")));
    EXPECT_EQ(doc.parseErrorObject().errorCode(), int(QXmlStreamReader::NotWellFormedError));
}

TEST(DomDocumentObject, WellFormedLoadClearsTheEarlierError)
{
    DomDocumentObject doc;
    ASSERT_FALSE(doc.loadXML(QStringLiteral("<a>")));
    ASSERT_TRUE(doc.loadXML(QStringLiteral("<list><n>0300</n></list>")));
    const DomParseErrorObject &pe = doc.parseErrorObject();
    EXPECT_EQ(pe.errorCode(), 0);
    EXPECT_EQ(pe.reason(), QString());
    EXPECT_EQ(pe.line(), 0);
    EXPECT_EQ(pe.linepos(), 0);
    EXPECT_EQ(doc.document().documentElement().tagName(), QStringLiteral("list"));
    EXPECT_EQ(doc.document().documentElement().firstChildElement().text(), QStringLiteral("0300"));
}

TEST(DomDocumentObject, ParseErrorIsReachableByMemberName)
{
    DomDocumentObject doc;
    doc.loadXML(QStringLiteral("<a>"));
    QObject *pe = doc.property("parseError").value<QObject *>();
    ASSERT_EQ(pe, &doc.parseErrorObject());
    EXPECT_EQ(pe->property("errorCode").toInt(), doc.parseErrorObject().errorCode());
    EXPECT_EQ(pe->property("linepos").toInt(), 3);
    EXPECT_EQ(pe->property("line").toInt(), 1);
    EXPECT_EQ(pe->property("srcText").toString(), QStringLiteral("<a>"));
}

} // namespace
