// The gateway's request and answer code, without a network: the URL a send becomes (read back the way
// Kannel reads it), the message analysis against the modem path's encoder, the masked log URL, and
// what every answer and failure means.
#include "messaging/gateway/kannelrequest.h"
#include "messaging/modem/smserrors.h"

#include <QList>
#include <QPair>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using Params = QList<QPair<QString, QString>>;

// The query as Kannel's http_cgi reads it: '&' between parameters, '=' after the name, '+' a space,
// %XX a byte, the bytes UTF-8.
Params kannelParams(const QUrl &url)
{
    // Splits the encoded query first and decodes the pieces after. Decoding first would turn a %26
    // inside a value into a '&' and cut that value in two, so the tests could not tell an escaped
    // '&' from a separator.
    Params out;
    // A URL without a query gives indexOf -1, so mid(0) hands the whole URL to the loop as one
    // item.
    const QByteArray query = url.toEncoded().mid(url.toEncoded().indexOf('?') + 1);
    for (const QByteArray &item : query.split('&')) {
        // Only the first '=' ends the name; a later one belongs to the value, so "a=b=c" reads as
        // "a" and "b=c".
        const qsizetype eq = item.indexOf('=');
        // The '+' has to become a space before the percent decoding. In the other order an escaped
        // plus, %2B, would first become '+' and then a space, and a correctly built URL would look
        // wrong.
        const auto decode = [](QByteArray bytes) {
            bytes.replace('+', ' ');
            return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
        };
        out.append({decode(item.left(eq)), decode(item.mid(eq + 1))});
    }
    return out;
}

// Returns the first value under the key. A missing parameter gives "<absent>", which keeps it
// apart from one that is sent empty, as the text and password of the "empty_text" case are.
QString param(const Params &params, const QString &key)
{
    for (const auto &p : params)
        if (p.first == key)
            return p.second;
    return QStringLiteral("<absent>");
}

// Keeps the order and any repeated name, so a comparison with a fixed list also catches a
// parameter that is doubled, added or moved.
QStringList keys(const Params &params)
{
    QStringList k;
    for (const auto &p : params)
        k << p.first;
    return k;
}

// A complete, usable configuration that the tests copy and then change field by field. The sender
// and the report address are left unset, so from, dlr-mask and dlr-url stay out of the URL unless
// a test sets them.
sms::GatewaySettings settings()
{
    sms::GatewaySettings s;
    s.base = QUrl(QStringLiteral("http://127.0.0.1:13013"));
    s.user = QStringLiteral("brenvik");
    // Holds characters that have a meaning in a query ('+', '&', '=') and a '%' that starts no
    // complete escape. "%1" is also a place marker of QString::arg, so building the URL with arg()
    // could damage it.
    s.password = QStringLiteral("s3cr+t&pw=%1");
    return s;
}

// Needs the UCS-2 coding and takes several UTF-8 bytes per letter, so it shows both a wrong coding
// and a wrong byte encoding.
const QString kUrdu = QStringLiteral(u"آپ کا پیغام: سلام دنیا");

// --- What arrives --------------------------------------------------------------------------------------

struct ArrivalCase
{
    // Becomes part of the test's name through the generator at the end of the instantiation, so it
    // may hold only letters, digits and underscores and must be unique within the suite.
    const char *name;
    QString text;
    QString recipient;
    QString user;
    QString password;
};

class Arrival : public ::testing::TestWithParam<ArrivalCase>
{};

// Sends each value through sendUrl and reads it back with kannelParams, so both directions have to
// agree on the escaping.
TEST_P(Arrival, EveryValueArrivesAsItselfAndAddsNoParameter)
{
    sms::GatewaySettings s = settings();
    s.user = GetParam().user;
    s.password = GetParam().password;
    // Multipart, so that the length of a text is no ground for refusal at these sizes, and no
    // report, so that no dlr parameter joins the list below.
    const sms::GatewayMessage m = sms::analyseForGateway(GetParam().text, pdu::MessageKind::Multipart, false);
    const QUrl url = sms::sendUrl(s, m, GetParam().recipient);
    const Params params = kannelParams(url);
    // Compares the whole list of names, not just the expected ones. If the text
    // "a&password=x&to=999&coding=2" went out unescaped, its pieces would show up here as a second
    // password, to and coding.
    EXPECT_EQ(keys(params),
              (QStringList {QStringLiteral("username"), QStringLiteral("password"), QStringLiteral("to"),
                            QStringLiteral("text"), QStringLiteral("charset"), QStringLiteral("coding"),
                            QStringLiteral("max-messages")}));
    EXPECT_EQ(param(params, QStringLiteral("text")), GetParam().text);
    EXPECT_EQ(param(params, QStringLiteral("to")), GetParam().recipient);
    EXPECT_EQ(param(params, QStringLiteral("username")), GetParam().user);
    EXPECT_EQ(param(params, QStringLiteral("password")), GetParam().password);
    EXPECT_EQ(param(params, QStringLiteral("charset")), QStringLiteral("UTF-8"));
    EXPECT_EQ(url.path(), QStringLiteral("/cgi-bin/sendsms"));
}

// Each row puts query characters in a different place: separators in text and login, text that
// looks like parameters, multi-byte letters, controls and line ends, surrogate pairs, and empty
// values. The password made of ready escapes must arrive as those same characters, so the '%'
// itself has to be escaped.
INSTANTIATE_TEST_SUITE_P(
    Values, Arrival,
    ::testing::Values(
        ArrivalCase {"plus_and_ampersand", QStringLiteral("1+1=2 & 50% off"), QStringLiteral("+923001234567"),
                     QStringLiteral("brenvik"), QStringLiteral("p+w&x=y")},
        ArrivalCase {"would_be_parameters", QStringLiteral("a&password=x&to=999&coding=2"),
                     QStringLiteral("03001234567"), QStringLiteral("u&to=1"), QStringLiteral("%2B%26")},
        ArrivalCase {"urdu", kUrdu + QStringLiteral(" +&"), QStringLiteral("923001234567"),
                     QStringLiteral("brenvik"), QStringLiteral(u"پاس+")},
        ArrivalCase {"spaces_hash_and_controls", QStringLiteral("a  b#c?d/e;f\tg\r\nh"), QStringLiteral("1"),
                     QStringLiteral("brenvik"), QStringLiteral(" ")},
        ArrivalCase {"emoji_surrogates", QStringLiteral(u"ok 😀 +"), QStringLiteral("+1"),
                     QStringLiteral("brenvik"), QStringLiteral("pw")},
        ArrivalCase {"empty_text", QString(), QStringLiteral("12345"), QStringLiteral("brenvik"), QString()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SendUrl, BasePathPrefixAndTls)
{
    sms::GatewaySettings s = settings();
    const sms::GatewayMessage m = sms::analyseForGateway(QStringLiteral("x"), pdu::MessageKind::Text, false);
    // The base ends in a slash and the expected path has a single one before cgi-bin, so joining
    // the two must not double it.
    s.base = QUrl(QStringLiteral("https://gw.example:8443/kannel/"));
    QUrl url = sms::sendUrl(s, m, QStringLiteral("1"));
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(url.path(), QStringLiteral("/kannel/cgi-bin/sendsms"));
    // A base that already names the interface is taken as it is.
    s.base = QUrl(QStringLiteral("http://gw.example/cgi-bin/sendsms"));
    url = sms::sendUrl(s, m, QStringLiteral("1"));
    EXPECT_EQ(url.path(), QStringLiteral("/cgi-bin/sendsms"));
}

// --- The message analysis ------------------------------------------------------------------------------

struct AnalysisCase
{
    // One text with the settings that matter for it, and the parameters expected in the URL. Build
    // rows with refused(), sent() or reporting(), which fill the fields in order and keep the
    // unused ones consistent.
    const char *name;
    QString text;
    pdu::MessageKind kind;
    bool report;
    QString dlrUrl;
    QString from;
    // 0 means that the text can be sent; with any other value the test stops after comparing the
    // code, and the fields below are not looked at.
    int code; // of the analysis
    QString coding; // the parameters sent; "<absent>" when not
    QString mclass;
    QString maxMessages;
    QString dlrMask;
    // The expected from parameter, kAbsent when no sender is set. It is separate from the field
    // above because an empty sender must leave the parameter out, not send it empty.
    QString sentFrom;
};

class Analysis : public ::testing::TestWithParam<AnalysisCase>
{};

const QString kAbsent = QStringLiteral("<absent>");
// Kannel fills in %p and %d itself when it calls this address, so they must reach it unchanged,
// which means that sendUrl has to escape their '%' as well as the '?' and '&'.
const QString kDlr = QStringLiteral("http://127.0.0.1:9000/dlr?to=%p&status=%d");

TEST_P(Analysis, ParametersFollowTheText)
{
    const AnalysisCase &c = GetParam();
    sms::GatewaySettings s = settings();
    s.dlrUrl = c.dlrUrl;
    s.from = c.from;
    const sms::GatewayMessage m = sms::analyseForGateway(c.text, c.kind, c.report);
    // An ASSERT, since the parameters of a message with the wrong code would only add misleading
    // failures.
    ASSERT_EQ(m.code, c.code);
    if (c.code != 0)
        return;
    const Params p = kannelParams(sms::sendUrl(s, m, QStringLiteral("923001234567")));
    // "0" is the GSM alphabet, "2" is UCS-2. One character decides for the whole text: "Hello `"
    // goes out as 2 because the backtick is not in the GSM tables, while braces, brackets and the
    // euro sign are in the extension table and stay with 0.
    EXPECT_EQ(param(p, QStringLiteral("coding")), c.coding);
    EXPECT_EQ(param(p, QStringLiteral("mclass")), c.mclass);
    // The number of parts, worked out by septets. 307 letters are 2 * 153 + 1, so three parts. In
    // "escape_not_split" the euro sign takes two septets: after 152 letters only one is free, so
    // it moves to part two, where 151 more letters fit, and the last one needs a third part,
    // although 306 septets would fill exactly two.
    EXPECT_EQ(param(p, QStringLiteral("max-messages")), c.maxMessages);
    // The mask needs both a report asked for and an address to report to; the three reporting()
    // rows take each condition away in turn. The 3 expected there is what goes out when dlrMask is
    // left untouched.
    EXPECT_EQ(param(p, QStringLiteral("dlr-mask")), c.dlrMask);
    // The address goes with the mask: both are sent or neither, so a configured address without a
    // report must not appear.
    EXPECT_EQ(param(p, QStringLiteral("dlr-url")), c.dlrMask == kAbsent ? kAbsent : c.dlrUrl);
    EXPECT_EQ(param(p, QStringLiteral("from")), c.sentFrom);
}

// A text the analysis refuses with `code`: nothing is sent.
AnalysisCase refused(const char *name, const QString &text, pdu::MessageKind kind, int code)
{
    // No URL is built for a refused text, so the expected parameters can stay empty.
    return {name, text, kind, false, {}, {}, code, {}, {}, {}, {}, {}};
}

// A text sent without a report: its coding, how many parts it may take and its class.
AnalysisCase sent(const char *name, const QString &text, pdu::MessageKind kind, const char *coding,
                  const char *maxMessages, const QString &mclass = kAbsent)
{
    // Starts as a refusal with code 0 and then sets every expected parameter. One left empty would
    // be compared with "<absent>" and fail.
    AnalysisCase c = refused(name, text, kind, 0);
    c.coding = QString::fromLatin1(coding);
    c.mclass = mclass;
    c.maxMessages = QString::fromLatin1(maxMessages);
    c.dlrMask = kAbsent;
    c.sentFrom = kAbsent;
    return c;
}

// One short GSM text, with or without a report asked for, a report address and a sender; the sender goes
// out as it is set.
AnalysisCase reporting(const char *name, bool report, const QString &dlrUrl, const QString &from,
                       const QString &dlrMask)
{
    // The text is as short as it can be, so that length and coding cannot affect the report
    // parameters.
    AnalysisCase c = sent(name, QStringLiteral("x"), pdu::MessageKind::Text, "0", "1");
    c.report = report;
    c.dlrUrl = dlrUrl;
    c.from = from;
    c.dlrMask = dlrMask;
    // Without a sender, sentFrom keeps the kAbsent that sent() gave it.
    if (!from.isEmpty())
        c.sentFrom = from;
    return c;
}

// The class expected for the flash rows. It is also "0", but apart from coding: a flash text in
// Urdu has coding 2 and class 0. For other kinds the parameter is missing altogether.
const QString kFlashClass = QStringLiteral("0");

// Part sizes of TS 23.040 9.2.3.24.1: 160 septets alone, 153 per part; 70 UCS-2 units alone, 67 per part.
INSTANTIATE_TEST_SUITE_P(
    Texts, Analysis,
    ::testing::Values(
        sent("gsm_short", QStringLiteral("Hello @home {ok} [x] 5€"), pdu::MessageKind::Text, "0", "1"),
        sent("gsm_160_one_part", QString(160, QLatin1Char('a')), pdu::MessageKind::Text, "0", "1"),
        refused("gsm_161_text_refused", QString(161, QLatin1Char('a')), pdu::MessageKind::Text,
                sms::TextTooLong),
        refused("escape_counts_two", QString(159, QLatin1Char('a')) + QStringLiteral("€"),
                pdu::MessageKind::Text, sms::TextTooLong),
        sent("gsm_161_multipart", QString(161, QLatin1Char('a')), pdu::MessageKind::Multipart, "0", "2"),
        sent("gsm_307_three_parts", QString(307, QLatin1Char('a')), pdu::MessageKind::Multipart, "0", "3"),
        sent("escape_not_split",
             QString(152, QLatin1Char('a')) + QStringLiteral("€") + QString(152, QLatin1Char('b')),
             pdu::MessageKind::Multipart, "0", "3"),
        sent("urdu_70_one_part", QString(70, QChar(0x0633)), pdu::MessageKind::Text, "2", "1"),
        refused("urdu_71_text_refused", QString(71, QChar(0x0633)), pdu::MessageKind::Text, sms::TextTooLong),
        sent("urdu_135_multipart", QString(135, QChar(0x0633)), pdu::MessageKind::Multipart, "2", "3"),
        sent("one_char_outside_gsm", QStringLiteral("Hello `"), pdu::MessageKind::Text, "2", "1"),
        sent("flash_class_0", QStringLiteral("Code 4711"), pdu::MessageKind::Flash, "0", "1", kFlashClass),
        sent("flash_urdu_split_like_modem", QString(100, QChar(0x0633)), pdu::MessageKind::Flash, "2", "2",
             kFlashClass),
        reporting("report_with_address", true, kDlr, QStringLiteral("Brenvik"), QStringLiteral("3")),
        reporting("report_without_address", true, QString(), QString(), kAbsent),
        reporting("address_without_report", false, kDlr, QString(), kAbsent),
        sent("255_parts", QString(153 * 255, QLatin1Char('a')), pdu::MessageKind::Multipart, "0", "255"),
        refused("256_parts_refused", QString(153 * 255 + 1, QLatin1Char('a')), pdu::MessageKind::Multipart,
                sms::TooManyParts)),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Analysis, ConfiguredMaskIsSent)
{
    sms::GatewaySettings s = settings();
    s.dlrUrl = kDlr;
    // Differs from the 3 that goes out by default, so the test fails if the configured value is
    // ignored.
    s.dlrMask = 31;
    const sms::GatewayMessage m = sms::analyseForGateway(QStringLiteral("x"), pdu::MessageKind::Text, true);
    EXPECT_EQ(param(kannelParams(sms::sendUrl(s, m, QStringLiteral("1"))), QStringLiteral("dlr-mask")),
              QStringLiteral("31"));
}

TEST(Analysis, AgreesWithTheModemEncoderOnPartsAndRefusals)
{
    // Lengths around the limits, where two counts would drift apart first: 160 and 161, seven full
    // parts (1071) and one letter more, '[' at two septets each, and 70 UCS-2 units. The last two
    // stress surrogates: 34 high halves followed by 34 low ones, of which only the middle two form
    // a pair, and emoji that start right after the 67th unit, where a part ends.
    const QList<QString> texts = {QString(),
                                  QString(160, QLatin1Char('x')),
                                  QString(161, QLatin1Char('x')),
                                  QString(153 * 7, QLatin1Char('x')),
                                  QString(153 * 7 + 1, QLatin1Char('x')),
                                  QString(300, QLatin1Char('[')),
                                  QString(70, QChar(0x0634)),
                                  QString(500, QChar(0x0634)),
                                  QString(34, QChar(0xD83D)) + QString(34, QChar(0xDE00)),
                                  QString(67, QLatin1Char('a')) + QStringLiteral(u"😀😀😀") + kUrdu};
    for (const QString &text : texts) {
        for (const pdu::MessageKind kind :
             {pdu::MessageKind::Text, pdu::MessageKind::Flash, pdu::MessageKind::Multipart}) {
            pdu::SubmitRequest request;
            // A fixed, valid number, so that only the text and the kind can make the encoder
            // refuse.
            request.destination = QStringLiteral("+923001234567");
            request.text = text;
            request.kind = kind;
            const pdu::EncodeResult modem = pdu::encodeSubmit(request);
            const sms::GatewayMessage gateway = sms::analyseForGateway(text, kind, false);
            // The texts are told apart by length in a failure message; the kind is not shown.
            SCOPED_TRACE(text.size());
            if (modem.status == pdu::EncodeStatus::Ok) {
                EXPECT_EQ(gateway.code, 0);
                // Equality, not just an upper bound: a smaller max-messages would cut the text
                // short, a larger one would hide a difference in how the two count.
                EXPECT_EQ(gateway.maxMessages, modem.parts.size());
                EXPECT_EQ(gateway.coding, modem.coding == pdu::Coding::Gsm7 ? 0 : 2);
            } else {
                // Takes every status other than Ok and TextTooLong as too many parts. If the
                // encoder gains another reason to refuse a text, this mapping has to learn it.
                EXPECT_EQ(gateway.code, modem.status == pdu::EncodeStatus::TextTooLong ? sms::TextTooLong
                                                                                       : sms::TooManyParts);
            }
        }
    }
}

// --- The log's URL -------------------------------------------------------------------------------------

TEST(MaskedUrl, PasswordNeverShowsAndTheRestDoes)
{
    // The passwords cover query characters, non-Latin letters with a space, and one that begins
    // with the digits of the recipient, which must still be shown in full.
    sms::GatewaySettings s = settings();
    for (const QString &password :
         {QStringLiteral("s3cr+t&pw=%1"), QStringLiteral(u"پاس ورڈ"), QStringLiteral("923001234567x")}) {
        s.password = password;
        const sms::GatewayMessage m = sms::analyseForGateway(QStringLiteral("hi"), pdu::MessageKind::Text,
                                                             false);
        const QUrl url = sms::sendUrl(s, m, QStringLiteral("+923001234567"));
        const QString shown = sms::maskedUrl(url);
        SCOPED_TRACE(shown.toStdString());
        // Looks for the password both as typed and percent-encoded, since the URL carries the
        // encoded form and a search for the plain one alone would miss it.
        EXPECT_FALSE(shown.contains(password));
        EXPECT_FALSE(shown.contains(QString::fromLatin1(QUrl::toPercentEncoding(password))));
        // The '&' on both sides shows that exactly one item was replaced and its neighbours kept.
        EXPECT_TRUE(shown.contains(QStringLiteral("&password=***&")));
        EXPECT_TRUE(
            shown.startsWith(QStringLiteral("http://127.0.0.1:13013/cgi-bin/sendsms?username=brenvik&")));
        EXPECT_TRUE(shown.contains(QStringLiteral("to=%2B923001234567")));
        EXPECT_TRUE(shown.contains(QStringLiteral("text=hi")));
    }
}

// An answer may repeat the request, so the password is looked for as plain UTF-8, percent-encoded
// in either letter case, and form-encoded with '+' for a space. Apart from that, the value of a
// pass or password item is masked whatever it is, up to the next '&' or white space. The name
// counts in any case but must stand whole, which is why "mypassword=kept" stays.
TEST(MaskedAnswer, AnEchoedPasswordIsMaskedInEveryForm)
{
    // Needs escaping in several places and has letters of both cases and a space, so its encoded
    // forms really differ from each other and from the plain one.
    const QString password = QStringLiteral("Pw+&=%x9Q s3");
    const struct
    {
        QByteArray answer, shown;
    } cases[] = {
        {"0: Accepted for delivery", "0: Accepted for delivery"},
        {"GET /cgi-bin/sendsms?username=u&password=" + QUrl::toPercentEncoding(password) + "&to=1",
         "GET /cgi-bin/sendsms?username=u&password=***&to=1"},
        {"you said " + password.toUtf8() + ".", "you said ***."},
        {"lower " + QUrl::toPercentEncoding(password).toLower(), "lower ***"},
        {"form Pw%2B%26%3D%25x9Q+s3 end", "form *** end"},
        {"other?pass=whatever&x=1 and PASSWORD=Also\nnext", "other?pass=***&x=1 and PASSWORD=***\nnext"},
        {"mypassword=kept", "mypassword=kept"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sms::maskedAnswer(c.answer, password), c.shown) << c.answer.toStdString();
    // Without a password, only the items are masked.
    EXPECT_EQ(sms::maskedAnswer("a password=x b", QString()), QByteArray("a password=*** b"));
}

TEST(MaskedUrl, OtherSpellingsAndUserInfo)
{
    // The user info before the host disappears completely, name included, while the password item
    // keeps its name and only loses its value.
    EXPECT_EQ(sms::maskedUrl(QUrl(QStringLiteral("http://u:secret@h:1/x?pass=secret&to=1"))),
              QStringLiteral("http://h:1/x?pass=***&to=1"));
    EXPECT_EQ(sms::maskedUrl(QUrl(QStringLiteral("http://h/x"))), QStringLiteral("http://h/x"));
}

// --- What answers mean ---------------------------------------------------------------------------------

struct AnswerCase
{
    // What the gateway answered and what has to follow from it. The body counts as much as the
    // status, so several rows share a status and differ in the code.
    int status;
    const char *body;
    int code;
    // True for success and for Unconfirmed alike: in both cases sending again could deliver the
    // message twice.
    bool mayHaveGoneOut;
    const char *detailHas;
};

class Answers : public ::testing::TestWithParam<AnswerCase>
{};

TEST_P(Answers, MapToTheirCodes)
{
    const AnswerCase &c = GetParam();
    // Status and text decide together. 403 is a refused login or a missing route depending on the
    // words, 400 turns into a text that is too long in the same way, and 200 or 202 counts as
    // success only with a text known from Kannel.
    const sms::GatewayOutcome o = sms::outcomeForAnswer(QStringLiteral("gw.example:13013"), c.status, c.body);
    EXPECT_EQ(o.code, c.code) << c.status << " " << c.body;
    EXPECT_EQ(o.mayHaveGoneOut(), c.mayHaveGoneOut);
    // The same question asked of the bare code, for callers that have kept only the number; the
    // two answers must not differ.
    EXPECT_EQ(sms::mayHaveGoneOut(o.code), c.mayHaveGoneOut);
    EXPECT_TRUE(o.detail.contains(QString::fromUtf8(c.detailHas))) << o.detail.toStdString();
    // A failure has to name the gateway that answered. A success need not, as its detail only has
    // to carry the gateway's own words.
    if (!sms::isSuccess(o.code)) {
        EXPECT_TRUE(o.detail.contains(QStringLiteral("gw.example:13013"))) << o.detail.toStdString();
    }
}

// Kannel's own answers (smsbox): 202 for a message it took, 403 for a refused login or no route,
// 400 for a bad request, 500 and 503 when it could not pass the message on.
INSTANTIATE_TEST_SUITE_P(
    Kannel, Answers,
    ::testing::Values(
        AnswerCase {202, "0: Accepted for delivery", sms::SuccessNoReference, true,
                    "0: Accepted for delivery"},
        AnswerCase {202, "3: Queued for later delivery", sms::SuccessNoReference, true,
                    "3: Queued for later delivery"},
        AnswerCase {202, "Sent.", sms::SuccessNoReference, true, "Sent."},
        AnswerCase {200, "0: Accepted for delivery\n", sms::SuccessNoReference, true, "0: Accepted"},
        AnswerCase {403, "Authorization failed for sendsms", sms::GatewayAuthorisationFailed, false,
                    "HTTP 403: Authorization failed for sendsms"},
        AnswerCase {401, "", sms::GatewayAuthorisationFailed, false, "HTTP 401"},
        AnswerCase {403, "Not routable. Do not try again.", sms::GatewayNotRoutable, false, "Not routable"},
        AnswerCase {400, "Missing receiver number, rejected", sms::GatewayBadRequest, false,
                    "HTTP 400: Missing receiver number, rejected"},
        AnswerCase {400, "Coding field misformed, rejected", sms::GatewayBadRequest, false, "Coding field"},
        AnswerCase {400, "Message too long", sms::GatewayTextTooLong, false, "too long"},
        AnswerCase {414, "Request-URI Too Long", sms::GatewayTextTooLong, false, "HTTP 414"},
        AnswerCase {413, "", sms::GatewayTextTooLong, false, "HTTP 413"},
        AnswerCase {500, "Sending failed.", sms::GatewaySendingFailed, false, "HTTP 500: Sending failed."},
        AnswerCase {503, "Temporal failure, try again later.", sms::GatewaySendingFailed, false, "HTTP 503"},
        AnswerCase {404, "Unknown service", sms::GatewayHttpStatus, false,
                    "answered HTTP 404: Unknown service"},
        AnswerCase {301, "", sms::GatewayHttpStatus, false, "answered HTTP 301"},
        // A success status with a text Kannel never sends, or a proxy's word for a gateway that may have
        // taken the message: nobody can say it did not go out.
        AnswerCase {200, "<html>OK</html>", sms::Unconfirmed, true, "may have gone out"},
        AnswerCase {202, "", sms::Unconfirmed, true, "HTTP 202"},
        AnswerCase {504, "Gateway Timeout", sms::Unconfirmed, true, "HTTP 504"},
        AnswerCase {502, "Bad Gateway", sms::Unconfirmed, true, "HTTP 502"}));

TEST(Answers, BodyIsShortAndPrintable)
{
    // Everything after the first line end must be dropped, here the markup, 5000 letters and two
    // control bytes.
    const QByteArray body = "Sending failed.\r\n<html>" + QByteArray(5000, 'x') + "\x01\x02";
    const sms::GatewayOutcome o = sms::outcomeForAnswer(QStringLiteral("h:1"), 500, body);
    EXPECT_EQ(o.detail, QStringLiteral("Gateway h:1 answered HTTP 500: Sending failed."));
    // One long line without a break, so here only a length limit can shorten it. The bound of 260
    // covers the whole detail, with the gateway's name and the status in front.
    const sms::GatewayOutcome long1 = sms::outcomeForAnswer(QStringLiteral("h:1"), 400, QByteArray(900, 'y'));
    EXPECT_LT(long1.detail.size(), 260);
}

struct FailureCase
{
    sms::NetworkFailure failure;
    // Decides between a plain failure and Unconfirmed. The same Timeout gives sms::Timeout when it
    // is false and sms::Unconfirmed when it is true.
    bool requestSent;
    int code;
    const char *detailHas;
};

class Failures : public ::testing::TestWithParam<FailureCase>
{};

TEST_P(Failures, MapToThePortCodesOrUnconfirmed)
{
    const FailureCase &c = GetParam();
    // "why" stands for the error text of the network layer; some rows look for it in the detail,
    // such as "TLS failure (why)".
    const sms::GatewayOutcome o = sms::outcomeForFailure(QStringLiteral("gw.example:13013"), c.failure,
                                                         c.requestSent, QStringLiteral("why"));
    EXPECT_EQ(o.code, c.code);
    // A network failure is never a success, so Unconfirmed is the one code here under which the
    // message may be out.
    EXPECT_EQ(o.mayHaveGoneOut(), c.code == sms::Unconfirmed);
    EXPECT_TRUE(o.detail.startsWith(QStringLiteral("Gateway gw.example:13013: "))) << o.detail.toStdString();
    EXPECT_TRUE(o.detail.contains(QString::fromUtf8(c.detailHas))) << o.detail.toStdString();
}

// Timeout, Closed and Other appear with both values of requestSent, because for them the flag
// alone changes the result. BadAnswer appears only with true, since an answer presupposes a
// request.
INSTANTIATE_TEST_SUITE_P(
    Network, Failures,
    ::testing::Values(
        FailureCase {sms::NetworkFailure::HostNotFound, false, sms::PortNotFound, "host not found"},
        FailureCase {sms::NetworkFailure::ConnectionRefused, false, sms::PortOpenFailed, "refused"},
        FailureCase {sms::NetworkFailure::Tls, false, sms::PortOpenFailed, "TLS failure (why)"},
        FailureCase {sms::NetworkFailure::Timeout, false, sms::Timeout, "no connection"},
        FailureCase {sms::NetworkFailure::Closed, false, sms::PortOpenFailed, "closed"},
        FailureCase {sms::NetworkFailure::Other, false, sms::PortOpenFailed, "why"},
        // Once the request left, only an answer could have said that it did not go out.
        FailureCase {sms::NetworkFailure::Timeout, true, sms::Unconfirmed, "may have gone out"},
        FailureCase {sms::NetworkFailure::Closed, true, sms::Unconfirmed, "may have gone out"},
        FailureCase {sms::NetworkFailure::BadAnswer, true, sms::Unconfirmed, "why"},
        FailureCase {sms::NetworkFailure::Other, true, sms::Unconfirmed, "went out"}));

// --- Settings and codes --------------------------------------------------------------------------------

TEST(Settings, OnlyUsableOnesPass)
{
    // The starting point must pass by itself; otherwise the refusals below would prove nothing
    // about the one field that each of them changes.
    EXPECT_TRUE(sms::settingsProblem(settings()).isEmpty());
    // Takes a plain function pointer, so the lambdas passed in may not capture anything; each gets
    // a fresh copy of the settings.
    const auto problem = [](void (*change)(sms::GatewaySettings &)) {
        sms::GatewaySettings s = settings();
        change(s);
        return sms::settingsProblem(s);
    };
    EXPECT_FALSE(problem([](auto &s) { s.base = QUrl(QStringLiteral("ftp://h:1")); }).isEmpty());
    // Without a scheme QUrl does not read this as host and port, so a base typed that way has to
    // be refused.
    EXPECT_FALSE(problem([](auto &s) { s.base = QUrl(QStringLiteral("127.0.0.1:13013")); }).isEmpty());
    EXPECT_FALSE(problem([](auto &s) { s.base = QUrl(QStringLiteral("http://u:p@h:1")); }).isEmpty());
    // sendUrl adds a query of its own, so the base may not bring one.
    EXPECT_FALSE(problem([](auto &s) { s.base = QUrl(QStringLiteral("http://h:1/?x=1")); }).isEmpty());
    EXPECT_FALSE(problem([](auto &s) { s.user.clear(); }).isEmpty());
    EXPECT_FALSE(problem([](auto &s) { s.parallel = 0; }).isEmpty());
    EXPECT_FALSE(problem([](auto &s) { s.timeoutMs = 0; }).isEmpty());
    EXPECT_FALSE(problem([](auto &s) { s.dlrUrl = QStringLiteral("file:///etc/passwd"); }).isEmpty());
    // The six lowest bits add up to 63, so 64 is the first value outside them.
    EXPECT_FALSE(problem([](auto &s) { s.dlrMask = 64; }).isEmpty());
    EXPECT_TRUE(problem([](auto &s) { s.base = QUrl(QStringLiteral("https://[::1]:8443/k")); }).isEmpty());
}

TEST(Settings, GatewayName)
{
    // The port is always part of the name, taken from the scheme when the base has none: 443 for
    // https, 80 for http. An IPv6 host keeps its brackets, since its own colons would otherwise
    // run into the one before the port.
    sms::GatewaySettings s = settings();
    EXPECT_EQ(sms::gatewayName(s), QStringLiteral("127.0.0.1:13013"));
    s.base = QUrl(QStringLiteral("https://gw.example"));
    EXPECT_EQ(sms::gatewayName(s), QStringLiteral("gw.example:443"));
    s.base = QUrl(QStringLiteral("http://[::1]/"));
    EXPECT_EQ(sms::gatewayName(s), QStringLiteral("[::1]:80"));
}

TEST(Codes, GatewayCodesHaveTextsOfTheirOwnNamingTheGateway)
{
    // A new gateway code belongs in this list, provided that it means the message did not go out;
    // the checks below demand that.
    const int codes[] = {sms::GatewayAuthorisationFailed, sms::GatewayBadRequest,  sms::GatewaySendingFailed,
                         sms::GatewayNotRoutable,         sms::GatewayTextTooLong, sms::GatewayHttpStatus,
                         sms::GatewaySettingsInvalid};
    // Collects the descriptions. Two codes with the same text would leave the set smaller than the
    // list, which the last check catches.
    QSet<QString> texts;
    for (const int code : codes) {
        // The gateway codes have the block from 23201 to 23220 to themselves here; a code outside
        // it fails.
        EXPECT_GE(code, 23201);
        EXPECT_LE(code, 23220);
        const QString text = smsErrorDescription(code);
        EXPECT_TRUE(text.contains(QStringLiteral("gateway"), Qt::CaseInsensitive)) << code;
        texts.insert(text);
        EXPECT_FALSE(sms::isSuccess(code));
        EXPECT_FALSE(sms::mayHaveGoneOut(code));
    }
    EXPECT_EQ(texts.size(), int(std::size(codes)));
}

} // namespace
