#include "diagnostics/CDemoMsgSrc.h"
#include "diagnostics/DiagnosticError.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

const QString kMessage1 = QStringLiteral(
    "This is message from CDemoMsgSrc with params [%1] and [%2] ||... and line break.");

QString notFound(const QString &id, const QString &fallback)
{
    return QStringLiteral("(From CDemoMsgSrc: Message ID=") + id
           + QStringLiteral(" not found, using default) ") + QStringLiteral("\r\n") + fallback;
}

struct KeyCase
{
    const char *name;
    QString key;
    QString expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << c.name;
}

class CDemoMsgSrcKeys : public ::testing::TestWithParam<KeyCase>
{};

TEST_P(CDemoMsgSrcKeys, GetMessage)
{
    EXPECT_EQ(CDemoMsgSrc().GetMessage(GetParam().key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CDemoMsgSrcKeys,
    ::testing::Values(
        KeyCase {"KnownIdGivesItsMessageUnchanged", QStringLiteral("#1||Fallback"), kMessage1},
        KeyCase {"KnownIdWithoutDefault", QStringLiteral("#1"), kMessage1},
        KeyCase {"AnyFirstCharacterIsDropped", QStringLiteral("x1||Fallback"), kMessage1},
        KeyCase {"UnknownIdGivesNotFoundAndDefault", QStringLiteral("#7||Fallback"),
                 notFound(QStringLiteral("7"), QStringLiteral("Fallback"))},
        KeyCase {"UnknownIdWithoutDefault", QStringLiteral("#7"), notFound(QStringLiteral("7"), QString())},
        KeyCase {"IdIsTrimmed", QStringLiteral("# 7 ||Fallback"),
                 notFound(QStringLiteral("7"), QStringLiteral("Fallback"))},
        KeyCase {"DefaultKeepsLaterSeparators", QStringLiteral("#7||a||b"),
                 notFound(QStringLiteral("7"), QStringLiteral("a||b"))},
        KeyCase {"NegativeId", QStringLiteral("#-3||d"), notFound(QStringLiteral("-3"), QStringLiteral("d"))},
        KeyCase {"TextIdGivesKeyWithoutFirstCharacter", QStringLiteral("#abc"), QStringLiteral("abc")},
        KeyCase {"TextIdWithDefault", QStringLiteral("#abc||d"), QStringLiteral("abc||d")},
        KeyCase {"ZeroId", QStringLiteral("#0||d"), QStringLiteral("0||d")},
        KeyCase {"EmptyId", QStringLiteral("#||d"), QStringLiteral("||d")},
        KeyCase {"IdBeyond32BitsDoesNotConvert", QStringLiteral("#99999999999||d"),
                 QStringLiteral("99999999999||d")},
        KeyCase {"EmptyKey", QString(), QString()},
        KeyCase {"OneCharacterKey", QStringLiteral("#"), QString()}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.name); });

TEST(CDemoMsgSrc, FailedLookupGivesItsFailureText)
{
    const CDemoMsgSrc source(
        [](qint32) -> QString { throw DiagnosticError(QStringLiteral("Catalog unavailable")); });
    EXPECT_EQ(source.GetMessage(QStringLiteral("#5||d")),
              QStringLiteral("Failed to retrieve message: Catalog unavailable"));
}

TEST(CDemoMsgSrc, LookupGetsTheConvertedId)
{
    qint32 seen = 0;
    const CDemoMsgSrc source([&seen](qint32 id) {
        seen = id;
        return QStringLiteral("found");
    });
    EXPECT_EQ(source.GetMessage(QStringLiteral("# 42 ||d")), QStringLiteral("found"));
    EXPECT_EQ(seen, 42);
}

} // namespace
