#include "recipients/reception/numbernorm.h"

#include <QSettings>

#include <QRegularExpression>

#include <QFileInfo>

#include <QDir>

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

QString normalizeNumber(const QString &raw, const NumberPlanSettings &plan)
{
    const QString text = raw.trimmed();
    QString digits;
    digits.reserve(text.size());
    bool plus = false;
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
    NumberPlanSettings plan;
    if (QFileInfo::exists(path)) {
        const QSettings ini(path, QSettings::IniFormat);
        static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{0,4}")));
        const struct
        {
            const char *key;
            QString *value;
        } keys[] = {{"country-code", &plan.countryCode}, {"trunk-prefix", &plan.trunkPrefix}};
        for (const auto &k : keys) {
            const QString key = QString::fromLatin1(k.key);
            if (!ini.contains(key))
                continue;
            const QString v = ini.value(key).toString().trimmed();
            if (!digits.match(v).hasMatch() || (v.isEmpty() && key == QLatin1String("country-code"))) {
                if (error)
                    *error = QStringLiteral("%1: %2: \"%3\" is not a code of up to four digits")
                                 .arg(QDir::toNativeSeparators(path), key, v);
                return false;
            }
            *k.value = v;
        }
    }
    *out = plan;
    return true;
}

} // namespace reception
