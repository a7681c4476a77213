#include "diagnostics/DomDocumentObject.h"
#include "diagnostics/ujEEDomDoc.h"

#include <QObject>
#include <QVariant>
#include <gtest/gtest.h>
#include <ostream>

namespace {

const QString kDot12 = QStringLiteral(".            "); // the dot and its 12 spaces

// A document object whose members are dynamic properties, so each test decides what it holds.
struct FakeDocument
{
    QObject document;
    QObject parseError;

    FakeDocument(int errorCode, const QString &reason, const QString &srcText, int line, int linepos)
    {
        document.setProperty("parseError", QVariant::fromValue<QObject *>(&parseError));
        parseError.setProperty("errorCode", errorCode);
        parseError.setProperty("reason", reason);
        parseError.setProperty("srcText", srcText);
        parseError.setProperty("Line", line);
        parseError.setProperty("linepos", linepos);
    }
};

TEST(ujEEDomDocExtract, UnsetObjectGivesEmptyText)
{
    EXPECT_EQ(ujEEDomDoc().Extract(nullptr, QVariant(42)), QString());
}

TEST(ujEEDomDocExtract, ErrorCodeZeroGivesEmptyText)
{
    FakeDocument doc(0, QStringLiteral("ignored"), QStringLiteral("<a>"), 1, 3);
    EXPECT_EQ(ujEEDomDoc().Extract(&doc.document), QString());
}

TEST(ujEEDomDocExtract, UnsetParseErrorGivesEmptyText)
{
    QObject document;
    document.setProperty("parseError", QVariant::fromValue<QObject *>(nullptr));
    EXPECT_EQ(ujEEDomDoc().Extract(&document), QString());
}

struct ReportCase
{
    const char *name;
    QString reason;
    QString srcText;
    int line;
    int linepos;
    QString expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReportCase &c, std::ostream *os)
{
    *os << c.name;
}

class ujEEDomDocReport : public ::testing::TestWithParam<ReportCase>
{};

TEST_P(ujEEDomDocReport, BuildsTheExactReport)
{
    const ReportCase &c = GetParam();
    FakeDocument doc(-1072896659, c.reason, c.srcText, c.line, c.linepos);
    EXPECT_EQ(ujEEDomDoc().Extract(&doc.document, QStringLiteral("unused")), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ujEEDomDocReport,
    ::testing::Values(
        ReportCase {"CaretUnderPos5", QStringLiteral("Bad char.\r\n"), QStringLiteral("<a>b&c</a>"), 4, 5,
                    QStringLiteral("Description: Bad char.\r\nSource Line: <a>b&c</a>\r\n") + kDot12
                        + QStringLiteral("    ^\r\n Line=4 Pos=5")},
        ReportCase {"CaretAtFirstCharacter", QStringLiteral("x"), QStringLiteral("?"), 1, 1,
                    QStringLiteral("Description: x\r\nSource Line: ?\r\n") + kDot12
                        + QStringLiteral("^\r\n Line=1 Pos=1")},
        ReportCase {"LineposZeroHasNoCaretLine", QStringLiteral("Premature end."), QString(), 2, 0,
                    QStringLiteral("Description: Premature end.\r\nSource Line: \r\n") + kDot12
                        + QStringLiteral(" Line=2 Pos=0")},
        ReportCase {"NegativeLineposHasNoCaretLine", QStringLiteral("r"), QStringLiteral("s"), 7, -3,
                    QStringLiteral("Description: r\r\nSource Line: s\r\n") + kDot12
                        + QStringLiteral(" Line=7 Pos=-3")},
        ReportCase {"EveryCrLfOfReasonRemovedLoneCrLfKept", QStringLiteral("one\r\ntwo\r\n\nthree\r"),
                    QStringLiteral("s"), 1, 0,
                    QStringLiteral("Description: onetwo\nthree\r\r\nSource Line: s\r\n") + kDot12
                        + QStringLiteral(" Line=1 Pos=0")},
        ReportCase {"TabsBecomeOneSpaceEach", QStringLiteral("r"), QStringLiteral("\t\t<x>"), 1, 3,
                    QStringLiteral("Description: r\r\nSource Line:   <x>\r\n") + kDot12
                        + QStringLiteral("  ^\r\n Line=1 Pos=3")}),
    [](const ::testing::TestParamInfo<ReportCase> &info) { return std::string(info.param.name); });

TEST(ujEEDomDocExtract, CaretStandsUnderCharacterLinepos)
{
    const QString src = QStringLiteral("\t<item name=\"a\" value=b/>");
    const int linepos = 23; // the 'b' (the tab counts as one character)
    FakeDocument doc(1, QStringLiteral("Unquoted value."), src, 9, linepos);
    const QStringList lines = ujEEDomDoc().Extract(&doc.document).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 4);
    const qsizetype caretColumn = lines[2].indexOf(QLatin1Char('^'));
    ASSERT_EQ(caretColumn, 13 + linepos - 1);
    EXPECT_EQ(lines[1].at(caretColumn), QLatin1Char('b'));
    EXPECT_EQ(lines[3], QStringLiteral(" Line=9 Pos=23"));
}

struct FailureCase
{
    const char *name;
    const char *dropMember; // removed from the parse error object, or nullptr
    const char *replaceMember; // given replaceValue instead, or nullptr
    QVariant replaceValue;
    QString description;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class ujEEDomDocFailure : public ::testing::TestWithParam<FailureCase>
{};

TEST_P(ujEEDomDocFailure, ReportsTheFailureInsteadOfThrowing)
{
    const FailureCase &c = GetParam();
    FakeDocument doc(5, QStringLiteral("r"), QStringLiteral("s"), 1, 1);
    if (c.dropMember)
        doc.parseError.setProperty(c.dropMember, QVariant());
    if (c.replaceMember)
        doc.parseError.setProperty(c.replaceMember, c.replaceValue);
    EXPECT_EQ(ujEEDomDoc().Extract(&doc.document),
              QStringLiteral("  ErrExtractXML.Extract failed: ") + c.description);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ujEEDomDocFailure,
    ::testing::Values(
        FailureCase {"MissingLinepos", "linepos", nullptr, QVariant(),
                     QStringLiteral("Object doesn't support this property or method: linepos")},
        FailureCase {"MissingErrorCode", "errorCode", nullptr, QVariant(),
                     QStringLiteral("Object doesn't support this property or method: errorCode")},
        FailureCase {"MissingLine", "Line", nullptr, QVariant(),
                     QStringLiteral("Object doesn't support this property or method: Line")},
        FailureCase {"ErrorCodeNotANumber", nullptr, "errorCode", QVariant(QStringLiteral("bad")),
                     QStringLiteral("Type mismatch: errorCode")},
        FailureCase {"LineposBeyond32Bits", nullptr, "linepos", QVariant(qint64(1) << 40),
                     QStringLiteral("Overflow: linepos")}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST(ujEEDomDocExtract, DocumentWithoutParseErrorMemberIsReported)
{
    QObject notADocument;
    EXPECT_EQ(
        ujEEDomDoc().Extract(&notADocument),
        QStringLiteral(
            "  ErrExtractXML.Extract failed: Object doesn't support this property or method: parseError"));
}

TEST(ujEEDomDocExtract, ParseErrorThatIsNoObjectIsReported)
{
    QObject document;
    document.setProperty("parseError", QStringLiteral("text"));
    EXPECT_EQ(ujEEDomDoc().Extract(&document),
              QStringLiteral("  ErrExtractXML.Extract failed: Object required: parseError"));
}

TEST(ujEEDomDocExtract, MemberNamesMatchWithoutRegardToCase)
{
    FakeDocument doc(1, QStringLiteral("r"), QStringLiteral("s"), 1, 0);
    doc.parseError.setProperty("Line", QVariant());
    doc.parseError.setProperty("LINE", 12);
    EXPECT_TRUE(ujEEDomDoc().Extract(&doc.document).endsWith(QStringLiteral(" Line=12 Pos=0")));
}

// The real parser end to end: QDomDocument's error of a malformed text, reported by Extract.
TEST(ujEEDomDocExtract, ReportsARealParseError)
{
    DomDocumentObject doc;
    ASSERT_FALSE(doc.loadXML(QStringLiteral("<root>\n  <item x=\"1\">\n\t<b>text</c>\n</root>\n")));
    EXPECT_EQ(ujEEDomDoc().Extract(&doc), QStringLiteral("Description: Opening and ending tag mismatch.\r\n"
                                                         "Source Line:  <b>text</c>\r\n")
                                              + kDot12 + QString(11, QLatin1Char(' '))
                                              + QStringLiteral("^\r\n Line=3 Pos=12"));
}

TEST(ujEEDomDocExtract, RealWellFormedDocumentGivesEmptyText)
{
    DomDocumentObject doc;
    ASSERT_TRUE(doc.loadXML(QStringLiteral("<root><item x=\"1\"/></root>")));
    EXPECT_EQ(ujEEDomDoc().Extract(&doc), QString());
}

} // namespace
