/*
 * Brings phone numbers written in different ways to one comparable text, under a country code and
 * trunk prefix that can be read from an INI file. Normalising first reduces the text to digits and
 * a plus flag, then picks the international form by prefix and length, and falls back to the
 * digits or the trimmed text. Loading fills a local plan and hands it over only once every key has
 * passed, so a failed load changes nothing for the caller.
 */
#include "recipients/reception/numbernorm.h"

#include "recipients/inifile.h"
#include "recipients/textformat.h"

#include <QDir>
#include <QRegularExpression>
#include <QSettings>

namespace reception {

namespace {

constexpr int kMaxInternationalDigits = 15;

bool isSeparator(QChar c)
{
    switch (c.unicode()) {
    case '-':
    case '.':
    case '/':
    case '(':
    case ')':
        return true;
    default:
        // Left-to-right marks and the like come with numbers copied out of Urdu text.
        return c.isSpace() || c.category() == QChar::Other_Format;
    }
}

} // namespace

// With the default plan, "0300 1234567" becomes the digits 03001234567; the trunk "0" leaves 10
// digits, at least 7, so the result is "+923001234567". "8558" matches no prefix and comes back as
// "8558".
QString normalizeNumber(const QString &raw, const NumberPlanSettings &plan)
{
    const QString text = raw.trimmed();
    QString digits;
    digits.reserve(text.size());
    bool plus = false;
    // One character that is neither digit, leading plus nor separator ends the attempt and returns
    // the whole text. A plus counts only once and before the first digit, though separators may
    // precede it, as in "(+92)".
    for (const QChar c : text) {
        if (c.isDigit())
            digits.append(QChar(u'0' + c.digitValue()));
        else if (c == u'+' && !plus && digits.isEmpty())
            plus = true;
        else if (!isSeparator(c))
            return text;
    }
    if (digits.isEmpty())
        return text;

    QString international;
    const qsizetype trunk = plan.trunkPrefix.size();
    const qsizetype country = plan.countryCode.size();
    // The order matters: "00" is tested before the trunk prefix, since with a trunk of "0" a
    // number such as "0092300..." would match that too and get a second country code. An empty
    // trunk prefix or country code is skipped because every string starts with it.
    if (plus)
        international = digits;
    else if (digits.startsWith(QLatin1String("00")))
        international = digits.mid(2);
    else if (trunk > 0 && country > 0 && digits.startsWith(plan.trunkPrefix)
             && digits.size() - trunk >= kMinNationalDigits)
        international = plan.countryCode + digits.mid(trunk);
    else if (country > 0 && digits.startsWith(plan.countryCode)
             && digits.size() - country >= kMinNationalDigits)
        international = digits;
    else
        return digits;

    // No country code starts with 0; fewer digits than a national number, or more than E.164
    // allows, are no full number either.
    if (international.size() < kMinNationalDigits || international.startsWith(u'0')
        || international.size() > kMaxInternationalDigits)
        return text;
    return QLatin1Char('+') + international;
}

bool loadNumberPlanSettings(const QString &dataDir, NumberPlanSettings *out, QString *error)
{
    const QString path = QDir(dataDir).filePath(QString::fromLatin1(kNumberPlanFile));
    const QString file = inifile::shownPath(path);
    const auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    bool missing = false;
    if (!inifile::checkRegularFile(path, &missing, error))
        return false;
    // Starts from the defaults, so a key that is absent keeps its default value.
    NumberPlanSettings plan;
    if (!missing) {
        // A mistake here must not quietly leave Pakistan's plan in place: numbers would then be
        // compared in the wrong form and an opted-out one sent to.
        const QSettings ini(path, QSettings::IniFormat);
        if (!inifile::readSettings(path, ini, error))
            return false;
        const QStringList groups = ini.childGroups();
        if (!groups.isEmpty())
            return fail(file + QStringLiteral(": [") + workfiles::shownText(groups.first())
                        + QStringLiteral("]: unknown group (the keys stand before any [name] line)"));
        static const QStringList known = {QStringLiteral("country-code"), QStringLiteral("trunk-prefix")};
        if (!inifile::checkKnownKeys(file + QStringLiteral(": "), ini.childKeys(), known, error))
            return false;
        static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{0,4}")));
        // Runs parallel to the known keys: index 0 is the country code, index 1 the trunk prefix.
        // Keep both lists in the same order.
        QString *const values[] = {&plan.countryCode, &plan.trunkPrefix};
        for (qsizetype i = 0; i < known.size(); ++i) {
            const QString &key = known.at(i);
            if (!ini.contains(key))
                continue;
            const QString v = inifile::textOf(ini.value(key));
            // The pattern lets an empty value through, which is accepted for the trunk prefix but
            // refused for the country code at index 0.
            if (!digits.match(v).hasMatch() || (v.isEmpty() && i == 0))
                return fail(QStringLiteral("%1: %2: %3 is not a code of up to four digits")
                                .arg(file, key, workfiles::quoteEntry(v)));
            *values[i] = v;
        }
    }
    *out = plan;
    return true;
}

} // namespace reception
