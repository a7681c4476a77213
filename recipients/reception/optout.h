// Opt-outs: a reply that is only a stop word puts its sender on the opt-out list (OptOut.txt),
// which a send leaves out.
#pragma once

#include "recipients/reception/numbernorm.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace reception {

inline constexpr char kStopWordsFile[] = "optout-words.txt";
inline constexpr char kOptOutFile[] = "OptOut.txt";

// The non-empty lines of a list file, trimmed: UTF-8 or as its byte-order mark says, any line end.
QStringList trimmedLines(const QByteArray &bytes);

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
// The same for any words (keywords.ini's start and help words too).
bool matchesWord(const QString &text, const QStringList &words);
// The form in which a text and a word compare: two words of one form are one word.
QString wordForm(const QString &text);

// Why a number went on or off the list, for its row of OptOutLog.csv.
struct OptOutNote
{
    QString why; // the reply's text, "imported from FILE", "added by the operator", ...
    QString device; // the device a reply came through; empty for the operator's own changes
    QDateTime at = {}; // invalid: now
};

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
    // it already (the file is loaded first when load() has not been called); a last line the
    // operator left without its line end is ended first. A number with a control character in it
    // (a line break would make it two entries) is refused. False with *error naming the file and
    // reason, or the refusal. Neither locked nor logged: what the program changes goes through
    // optOut() and optIn().
    bool add(const QString &number, QString *error);

    // The changes every face makes. Each holds the list's lock ("OptOut.txt.lock": another process
    // changing it waits its turn, up to a while), reads the file afresh, writes it safely and logs
    // every number changed in OptOutLog.csv beside it before it returns. *changed (may be null) gets
    // the numbers that changed, as written to the list.
    //
    // Puts the numbers on the list, each at most once (compared normalised); those on it already stay
    // as they are. A number with a control character in it is refused, and nothing is written.
    bool optOut(const QStringList &numbers, const OptOutNote &note, QStringList *changed, QString *error);
    // Takes the numbers off: every line of the file holding one of them, the file replaced at once
    // (written beside, flushed, renamed), so that a crash leaves the old list or the new.
    bool optIn(const QStringList &numbers, const OptOutNote &note, QStringList *changed, QString *error);

    // How long a change waits for another's lock of the list (30 seconds unless set).
    void setLockWait(int ms) { m_lockWaitMs = ms; }

    // The numbers the list holds, normalised, in the file's order, each once.
    QStringList numbers() const { return m_order; }
    const NumberPlanSettings &plan() const { return m_plan; }

private:
    bool appendEntries(const QStringList &entries, QString *error);
    bool logChanges(const QStringList &numbers, bool out, const OptOutNote &note, QString *error) const;

    QString m_path;
    NumberPlanSettings m_plan;
    QSet<QString> m_numbers; // normalised
    QStringList m_order; // the same, in the file's order
    int m_lockWaitMs = 30000; // an import of many numbers may hold the lock a while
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

// Whether an entry (trimmed) may go on the list: not empty, no control character or line separator in
// it (a line break would make it two entries). False with *error saying why.
bool checkEntry(const QString &entry, QString *error);

} // namespace reception
