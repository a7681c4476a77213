/*
 * Builds the word lists a reply is matched against, with the reply text of each group, and
 * classifies a text by them. loadKeywords() starts from defaultKeywords(), lets readFile() replace
 * what the INI file gives, adds the words of the older stop list and then checks the result as a
 * whole. It works on a local copy, so the caller's settings change only when every step has
 * succeeded. keywordOf() then needs nothing but the text and those settings.
 */
#include "recipients/reception/keywords.h"

#include "recipients/inifile.h"
#include "recipients/reception/optout.h"
#include "recipients/textformat.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSettings>

namespace reception {

namespace {

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// "a, b" as QSettings gives it (a list) or as written (one word, or a quoted "a, b").
QStringList wordsOf(const QVariant &value)
{
    const QStringList items = value.typeId() == QMetaType::QStringList
                                  ? value.toStringList()
                                  : value.toString().split(QLatin1Char(','));
    QStringList words;
    for (const QString &item : items) {
        // Items whose word form is empty are dropped, so the list can come out empty. The rest
        // keep their own spelling, which checkDistinct() quotes in its message.
        if (!wordForm(item).isEmpty())
            words.append(item.trimmed());
    }
    return words;
}

bool readReply(const QString &where, const QVariant &value, QString *reply, QString *error)
{
    // A reply may hold commas, which QSettings takes for a list: the operator's text as written.
    const QString text = inifile::textOf(value);
    // Tested by Unicode category, so a tab or a carriage return is refused as well.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control && c != u'\n')
            return fail(error, where + QStringLiteral("a control character other than a line break (\\n)"));
    }
    // size() counts UTF-16 units, so an emoji outside the basic plane counts as two; 459 units
    // pass, 460 do not.
    if (text.size() > kMaxReplyLength)
        return fail(error, where + QStringLiteral("longer than %1 characters").arg(kMaxReplyLength));
    *reply = text;
    return true;
}

bool readGroup(const QSettings &ini, const QString &file, const QString &name, KeywordGroup *group,
               QString *error)
{
    const QString where = file + QStringLiteral(": [") + name + QStringLiteral("] ");
    const QStringList keys = ini.childKeys();
    if (!inifile::checkKnownKeys(where, keys, {QStringLiteral("words"), QStringLiteral("reply")}, error))
        return false;
    // A words key replaces the group's default list instead of adding to it; without the key the
    // defaults stay.
    if (ini.contains(QStringLiteral("words")))
        group->words = wordsOf(ini.value(QStringLiteral("words")));
    if (ini.contains(QStringLiteral("reply"))
        && !readReply(where + QStringLiteral("reply: "), ini.value(QStringLiteral("reply")), &group->reply,
                      error))
        return false;
    return true;
}

bool readBool(const QString &where, const QVariant &value, bool *out, QString *error)
{
    // Case does not matter, so "Yes" passes. Any other word is an error rather than false, and
    // *out then keeps its value.
    const QString v = inifile::textOf(value).toLower();
    if (v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("1"))
        *out = true;
    else if (v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("0"))
        *out = false;
    else
        return fail(error, where + workfiles::quoteEntry(v) + QStringLiteral(" is not true or false"));
    return true;
}

bool readFile(const QString &path, KeywordSettings *s, QString *error)
{
    const QString file = inifile::shownPath(path);
    QSettings ini(path, QSettings::IniFormat);
    if (!inifile::readSettings(path, ini, error))
        return false;
    // QSettings lists keys outside a named group as child keys of the root. The loop over the
    // groups would pass over them in silence, so they are refused here.
    if (!ini.childKeys().isEmpty())
        return fail(error,
                    file + QStringLiteral(": ") + workfiles::shownText(ini.childKeys().first())
                        + QStringLiteral(": a key before any group ([stop], [start], [help], [replies])"));
    const QStringList known {QStringLiteral("stop"), QStringLiteral("start"), QStringLiteral("help"),
                             QStringLiteral("replies")};
    // In the same order as the first three names in known, since the index found there is used
    // here: "help" is at 2 and fills s->help, while 3 is the replies group. A change to one list
    // must be made in the other.
    KeywordGroup *groups[] = {&s->stop, &s->start, &s->help};
    for (const QString &name : ini.childGroups()) {
        const qsizetype at = known.indexOf(name);
        if (at < 0)
            return fail(error, file + QStringLiteral(": [") + workfiles::shownText(name)
                                   + QStringLiteral("]: unknown group (known: stop, start, help, replies)"));
        ini.beginGroup(name);
        // Carries a failure past endGroup(), so that each group is closed before the next one
        // opens.
        bool ok = true;
        if (at < 3) {
            ok = readGroup(ini, file, name, groups[at], error);
        } else {
            const QString where = file + QStringLiteral(": [replies] ");
            ok = inifile::checkKnownKeys(where, ini.childKeys(), {QStringLiteral("to-short-codes")}, error);
            if (ok && ini.contains(QStringLiteral("to-short-codes")))
                ok = readBool(where + QStringLiteral("to-short-codes: "),
                              ini.value(QStringLiteral("to-short-codes")), &s->replyToShortCodes, error);
        }
        ini.endGroup();
        if (!ok)
            return false;
    }
    return true;
}

// One word in two groups would do two opposite things at once.
bool checkDistinct(const QString &path, const KeywordSettings &s, QString *error)
{
    // Maps the compared form of a word to the group that has it. A repeat within one group is
    // allowed. With INFO under both stop and help, stop enters it first, help then finds "stop" as
    // the other name, and the load fails.
    QHash<QString, QString> seen;
    const std::pair<const KeywordGroup *, QString> groups[] = {{&s.stop, QStringLiteral("stop")},
                                                               {&s.start, QStringLiteral("start")},
                                                               {&s.help, QStringLiteral("help")}};
    for (const auto &[group, name] : groups) {
        for (const QString &word : group->words) {
            const QString form = wordForm(word);
            const QString other = seen.value(form);
            if (!other.isEmpty() && other != name)
                return fail(error, inifile::shownPath(path)
                                       + QStringLiteral(": %1 is both a %2 word and a %3 word")
                                             .arg(workfiles::quoteEntry(word), other, name));
            seen.insert(form, name);
        }
    }
    return true;
}

} // namespace

QString keywordName(Keyword keyword)
{
    switch (keyword) {
    case Keyword::Stop:
        return QStringLiteral("stop");
    case Keyword::Start:
        return QStringLiteral("start");
    case Keyword::Help:
        return QStringLiteral("help");
    case Keyword::None:
        break;
    }
    return QString();
}

const KeywordGroup &KeywordSettings::group(Keyword keyword) const
{
    // Static because a reference to it is returned: for None the caller gets an empty group, with
    // no words and no reply, that outlives the call.
    static const KeywordGroup none;
    switch (keyword) {
    case Keyword::Stop:
        return stop;
    case Keyword::Start:
        return start;
    case Keyword::Help:
        return help;
    case Keyword::None:
        break;
    }
    return none;
}

KeywordSettings defaultKeywords()
{
    KeywordSettings s;
    s.stop.words = defaultStopWords();
    s.start.words = {QStringLiteral("START"), QStringLiteral("UNSTOP"), QStringLiteral("SUBSCRIBE")};
    s.help.words = {QStringLiteral("HELP"), QStringLiteral("INFO")};
    return s;
}

bool loadKeywords(const QString &dataDir, KeywordSettings *out, QString *error)
{
    const QString path = QDir(dataDir).filePath(QString::fromLatin1(kKeywordsFile));
    bool missing = false;
    if (!inifile::checkRegularFile(path, &missing, error))
        return false;
    KeywordSettings s = defaultKeywords();
    if (!missing && !readFile(path, &s, error))
        return false;
    // optout-words.txt, the older list, adds its words; without it the defaults are no news.
    QStringList extra;
    const QFileInfo older(QDir(dataDir).filePath(QString::fromLatin1(kStopWordsFile)));
    // QFileInfo::exists() is false for a link whose target is gone; asking isSymLink() too hands
    // such a link to loadStopWords() instead of passing it over as a missing list.
    if ((older.exists() || older.isSymLink()) && !loadStopWords(dataDir, &extra, error))
        return false;
    for (const QString &word : std::as_const(extra)) {
        if (!matchesWord(word, s.stop.words))
            s.stop.words.append(word);
    }
    // Checked after the older list is added, so an empty words key under [stop] is accepted when
    // that list supplies a word.
    if (s.stop.words.isEmpty())
        return fail(error, inifile::shownPath(path)
                               + QStringLiteral(": [stop] words: none given, which would turn opt-outs off"));
    if (!checkDistinct(path, s, error))
        return false;
    *out = s;
    return true;
}

Keyword keywordOf(const QString &text, const KeywordSettings &settings)
{
    // Stop is tried first, so in settings whose groups overlap, which loadKeywords() refuses, a
    // shared word would count as a stop word.
    for (const Keyword k : {Keyword::Stop, Keyword::Start, Keyword::Help}) {
        if (matchesWord(text, settings.group(k).words))
            return k;
    }
    return Keyword::None;
}

} // namespace reception
