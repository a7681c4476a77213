// Opt-outs: a reply that is only a stop word puts its sender on the opt-out list (OptOut.txt),
// which a send leaves out.
#pragma once

#include "recipients/reception/numbernorm.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace reception {

inline constexpr char kStopWordsFile[] = "optout-words.txt";
inline constexpr char kOptOutFile[] = "OptOut.txt";

// STOP, UNSUBSCRIBE, END, CANCEL: the words when the data folder has no optout-words.txt.
QStringList defaultStopWords();

// The stop words of optout-words.txt in dataDir: one a line (CR LF, LF or CR), in UTF-8 (a
// byte-order mark, also one of UTF-16, is understood), blanks around a word, empty lines and lines
// starting with "#" ignored. A missing file gives defaultStopWords(). False with *error naming the
// file and reason (*out unchanged), also for a file without a word: it would turn opt-outs off.
bool loadStopWords(const QString &dataDir, QStringList *out, QString *error);

// True when the whole text is one of the words, both compared in one form: Unicode compatibility
// folding (full-width letters) and case folding, without format characters (zero-width spaces,
// direction marks) anywhere and without blanks, controls, punctuation and quotes around it:
// "Stop ", "STOP." and "\"stop\"" are a stop, "stop please" is not.
bool isStopReply(const QString &text, const QStringList &words);

// The opt-out list: one number a line, as it was written; the operator may edit it by hand.
class OptOutList
{
public:
    explicit OptOutList(const QString &path, const NumberPlanSettings &plan = {});

    QString path() const { return m_path; }

    // Reads the file: lines end at CR LF, LF or CR, blanks around a number and empty lines are
    // ignored, a UTF-8 byte-order mark is skipped. A missing file is an empty list. False with
    // *error naming the file and reason; the list is left as it was.
    bool load(QString *error);

    // Whether the list holds the number, compared normalised (normalizeNumber).
    bool contains(const QString &number) const;
    // The positions, ascending, of the `count` entries `at` gives whose numbers (trimmed) the list holds:
    // the entries of a sending list that must leave it unsent.
    QList<qsizetype> heldAmong(qsizetype count, const std::function<QString(qsizetype)> &at) const;
    int size() const { return int(m_numbers.size()); }

    // Appends the number (trimmed) and CR LF, on the disk before it returns, unless the list holds
    // it already (the file is loaded first when load() has not been called); a last line the operator left without its line end is ended first. A number
    // with a control character in it (a line break would make it two entries) is refused. False
    // with *error naming the file and reason, or the refusal.
    bool add(const QString &number, QString *error);

private:
    QString m_path;
    NumberPlanSettings m_plan;
    QSet<QString> m_numbers; // normalised
    bool m_loaded = false;
};

// The data folder's opt-out list, read with the folder's number plan, as every run reads it before its
// first number. On failure `list` is null and `error` names the file; `listFault` tells the list's own
// fault from the number plan's.
struct OptOutOpening
{
    std::unique_ptr<OptOutList> list;
    QString error;
    bool listFault = false;
};
OptOutOpening openOptOutList(const QString &dataDir);

} // namespace reception
