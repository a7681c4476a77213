/*
 * Reads the stop words and the opt-out list from text files, decides whether a reply is a stop
 * word, and appends numbers to the list. Both files pass through readBytes and trimmedLines; words
 * then compare through comparable, numbers through normalizeNumber. An OptOutList holds its
 * numbers twice: m_numbers answers lookups and m_order keeps the file's order, so the two must
 * change together. Lookups use only what is in memory, so load must have succeeded before contains
 * or heldAmong can find what the file holds.
 */
#include "recipients/reception/optout.h"

#include "recipients/durableio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace reception {

using durable::describe;

namespace {

// A stop-word file this big is no list of words anyone wrote.
constexpr qint64 kStopWordsLimit = 1024 * 1024;

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// The file's bytes; a missing file is *missing and true. Refuses anything but a regular file
// before opening it, which could block for ever on a pipe.
bool readBytes(const QString &path, qint64 limit, QByteArray *bytes, bool *missing, QString *error)
{
    // exists() follows a link, so one whose target is gone looks missing; isSymLink() keeps it
    // from passing for an empty list, and the regular-file test below refuses it.
    const QFileInfo info(path);
    *missing = !info.exists() && !info.isSymLink();
    if (*missing)
        return true;
    if (!info.isFile())
        return fail(
            error, describe(QStringLiteral("Cannot read"), path, QStringLiteral("it is not a regular file")));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, describe(QStringLiteral("Cannot read"), path, file.errorString()));
    // A limit of 0 means none, as the opt-out list is read; for stop words 1048576 bytes pass and
    // one more is refused.
    if (limit > 0 && file.size() > limit)
        return fail(error, describe(QStringLiteral("Cannot read"), path,
                                    QStringLiteral("it is larger than %1 bytes").arg(limit)));
    *bytes = file.readAll();
    // readAll() gives whatever it got before a failure, so without this test a list cut short
    // would pass for the whole.
    if (file.error() != QFileDevice::NoError)
        return fail(error, describe(QStringLiteral("Cannot read"), path, file.errorString()));
    return true;
}

// What may stand around a stop word and still leave it one: blanks, controls (a NUL a gateway
// left), punctuation and quotes ("STOP.", "\"Stop\"", «stop»).
bool isWrapping(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return c.isSpace();
    }
}

// The form replies and words compare in. Phones write the same word many ways: full-width
// letters (compatibility folding), any case, zero-width and direction marks a keyboard adds
// (format characters, dropped wherever they are).
QString comparable(const QString &text)
{
    // Case folding can leave text out of normal form, so compatibility folding runs again after
    // it. A full-width "ＳＴＯＰ" becomes "STOP", then "stop".
    const QString folded = text.normalized(QString::NormalizationForm_KC)
                               .toCaseFolded()
                               .normalized(QString::NormalizationForm_KC);
    QString visible;
    visible.reserve(folded.size());
    const qsizetype n = folded.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = folded.at(i).unicode();
        const qsizetype start = i;
        // Some format characters lie beyond U+FFFF and take two units; each half alone has the
        // category of a surrogate, so the pair is joined before its category is asked for.
        if (QChar::isHighSurrogate(c) && i + 1 < n && folded.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(folded.at(i), folded.at(i + 1));
            ++i;
        }
        if (QChar::category(c) != QChar::Other_Format)
            visible += QStringView(folded).mid(start, i - start + 1);
    }
    // Trimming comes after the format characters are gone, or a zero-width mark outside a full
    // stop would shield it. Only the ends are cut: "\"Stop.\"" gives "stop", while "opt-out" keeps
    // its dash. Text of nothing but wrapping gives an empty string.
    qsizetype first = 0;
    qsizetype last = visible.size();
    while (first < last && isWrapping(visible.at(first)))
        ++first;
    while (last > first && isWrapping(visible.at(last - 1)))
        --last;
    return visible.mid(first, last - first);
}

} // namespace

QStringList trimmedLines(const QByteArray &bytes)
{
    const auto bom = QStringConverter::encodingForData(bytes);
    // Without a byte-order mark encodingForData() gives no value, and UTF-8 is assumed.
    QStringDecoder decoder(bom.value_or(QStringConverter::Utf8));
    QString text = decoder.decode(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines;
    for (const QString &line : text.split(u'\n')) {
        const QString entry = line.trimmed();
        if (!entry.isEmpty())
            lines.append(entry);
    }
    return lines;
}

QStringList defaultStopWords()
{
    return {QStringLiteral("STOP"), QStringLiteral("UNSUBSCRIBE"), QStringLiteral("END"),
            QStringLiteral("CANCEL")};
}

bool loadStopWords(const QString &dataDir, QStringList *out, QString *error)
{
    const QString path = QDir(dataDir).filePath(QString::fromLatin1(kStopWordsFile));
    QByteArray bytes;
    bool missing = false;
    if (!readBytes(path, kStopWordsLimit, &bytes, &missing, error))
        return false;
    if (missing) {
        *out = defaultStopWords();
        return true;
    }
    QStringList words;
    for (const QString &line : trimmedLines(bytes)) {
        // A line such as "---" compares as empty and could never match, so it does not count as a
        // word. The line is kept as written, since matchesWord folds it at each comparison.
        if (!line.startsWith(QLatin1Char('#')) && !comparable(line).isEmpty())
            words.append(line);
    }
    // A file left empty would switch opt-outs off without a word said.
    if (words.isEmpty())
        return fail(error, describe(QStringLiteral("No stop words in"), path,
                                    QStringLiteral("write one a line, or remove the file to use %1")
                                        .arg(defaultStopWords().join(QStringLiteral(", ")))));
    *out = words;
    return true;
}

QString wordForm(const QString &text)
{
    return comparable(text);
}

bool isStopReply(const QString &text, const QStringList &words)
{
    return matchesWord(text, words);
}

bool matchesWord(const QString &text, const QStringList &words)
{
    const QString reply = comparable(text);
    // An empty form matches nothing, so a reply of only blanks or punctuation is no stop, even if
    // the caller's words include one that folds to nothing.
    if (reply.isEmpty())
        return false;
    for (const QString &word : words) {
        if (comparable(word) == reply)
            return true;
    }
    return false;
}

OptOutList::OptOutList(const QString &path, const NumberPlanSettings &plan) : m_path(path), m_plan(plan)
{}

bool OptOutList::load(QString *error)
{
    QByteArray bytes;
    bool missing = false;
    if (!readBytes(m_path, 0, &bytes, &missing, error))
        return false;
    QSet<QString> numbers;
    QStringList order;
    for (const QString &line : trimmedLines(bytes)) {
        const QString normalised = normalizeNumber(line, m_plan);
        // The first line of a number sets its place. With the default plan "03001234567" and
        // "+923001234567" both normalise to "+923001234567" and make one entry.
        if (!numbers.contains(normalised)) {
            numbers.insert(normalised);
            order.append(normalised);
        }
    }
    // The new set and order replace the old ones rather than adding to them, so a number deleted
    // from the file is gone after a reload.
    m_numbers = std::move(numbers);
    m_order = std::move(order);
    m_loaded = true;
    return true;
}

bool OptOutList::contains(const QString &number) const
{
    return m_numbers.contains(normalizeNumber(number, m_plan));
}

QList<qsizetype> OptOutList::heldAmong(qsizetype count, const std::function<QString(qsizetype)> &at) const
{
    QList<qsizetype> held;
    // With nothing on the list, `at` is not called at all.
    if (m_numbers.isEmpty())
        return held;
    for (qsizetype i = 0; i < count; ++i) {
        if (contains(at(i).trimmed()))
            held.append(i);
    }
    return held;
}

OptOutOpening openOptOutList(const QString &dataDir)
{
    OptOutOpening opening;
    NumberPlanSettings plan;
    // The plan comes first because the list is normalised with it while loading; a failure here
    // leaves listFault false.
    if (!loadNumberPlanSettings(dataDir, &plan, &opening.error))
        return opening;
    auto list = std::make_unique<OptOutList>(QDir(dataDir).filePath(QString::fromLatin1(kOptOutFile)), plan);
    if (!list->load(&opening.error)) {
        opening.listFault = true;
        return opening;
    }
    opening.list = std::move(list);
    return opening;
}

bool OptOutList::add(const QString &number, QString *error)
{
    const QString entry = number.trimmed();
    // Checked before the list is loaded, so a refused entry touches no file.
    if (!checkEntry(entry, error))
        return false;
    // Without what the file holds, a number already in it would go in twice.
    if (!m_loaded && !load(error))
        return false;
    // A number already held counts as success and nothing is written.
    if (m_numbers.contains(normalizeNumber(entry, m_plan)))
        return true;
    return appendEntries({entry}, error);
}

// Does not trim by itself: a string of spaces would pass as not empty, so callers trim first.
bool checkEntry(const QString &entry, QString *error)
{
    if (entry.isEmpty())
        return fail(error, QStringLiteral("An empty number cannot be put on the opt-out list"));
    for (const QChar c : entry) {
        const QChar::Category category = c.category();
        // U+2028 and U+2029 have categories of their own and are not controls, so they are named
        // separately. A tab inside the entry is a control and is refused too.
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            return fail(error, QStringLiteral("A number with a control character in it cannot be put on the "
                                              "opt-out list"));
    }
    return true;
}

bool OptOutList::appendEntries(const QStringList &entries, QString *error)
{
    QFile file;
    bool created = false;
    // Reading is needed to look at the last byte; Append puts every write at the end, wherever
    // that read left the position.
    if (!durable::openForWriting(file, m_path, QIODevice::ReadWrite | QIODevice::Append, error, &created))
        return false;
    // Syncing a file's data does not by itself secure its name in the folder, so a new file needs
    // this step as well.
    if (created && !durable::syncFolderOf(m_path))
        return fail(error, describe(QStringLiteral("Cannot create"), m_path,
                                    QStringLiteral("its folder could not be synced to the disk")));
    // The length before the write serves twice: to find the last byte, and to cut the file back if
    // the write fails.
    const qint64 size = file.size();
    QByteArray bytes;
    // A last line typed without its line end would otherwise run into the new number.
    if (size > 0) {
        file.seek(size - 1);
        const QByteArray last = file.read(1);
        // A lone CR counts as a line end here because trimmedLines splits at it too.
        if (last != "\n" && last != "\r")
            bytes = "\r\n";
    }
    for (const QString &entry : entries)
        bytes += entry.toUtf8() + "\r\n";
    if (!durable::writeAll(file, bytes) || !durable::syncToDisk(file)) {
        // The reason is taken before resize(), which may change the file's error. Cutting back
        // removes entries written in part, which a later load could read as other numbers.
        const QString reason = file.errorString();
        file.resize(size);
        return fail(error, describe(QStringLiteral("Cannot write"), m_path, reason));
    }
    // Memory follows only after the sync, so a failed write leaves no number here that the file
    // lacks.
    for (const QString &entry : entries) {
        const QString normalised = normalizeNumber(entry, m_plan);
        if (!m_numbers.contains(normalised)) {
            m_numbers.insert(normalised);
            m_order.append(normalised);
        }
    }
    return true;
}

} // namespace reception
