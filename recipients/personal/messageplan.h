// Each recipient's text, planned before the first send: for every row of a list with columns the final
// text (template filled, footer appended), its encoding and its parts; the rows that cannot be sent as
// the run is set (too many parts, a number twice, no number, an empty text) are refused and listed. A plain list has
// one text for every number, planned once.
//
// Only what a send needs is kept: the list's bytes and, for each number, its row's offset. A text is
// made again from its row when the run asks for it, so a resume after a restart gives each row its own
// text from the list file and the message, whatever the journal holds (it holds numbers only).
#pragma once

#include "messaging/pdu/smspdu.h"
#include "recipients/numberlist.h"
#include "recipients/personal/columnlist.h"
#include "recipients/personal/messagetemplate.h"
#include "recipients/reception/numbernorm.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace personal {

// At most this many concatenated parts a message has (TS 23.040's 8-bit reference).
constexpr int kMaxParts = 255;

struct PlanRules
{
    pdu::MessageKind kind = pdu::MessageKind::Text;
    int maxParts = 1; // what the kind allows unless told less (defaultMaxParts)
    QString footer; // appended to every text of the run
    // How a number is told to be another's: 03001234567 and +923001234567 are one person.
    reception::NumberPlanSettings numberPlan;
};

// What the message kind allows: one part, or every part a message can have when multipart.
int defaultMaxParts(pdu::MessageKind kind);

struct PlannedText
{
    int line = 0; // in the list file; 0 for a plain list's one text
    QString number;
    QString text;
    pdu::TextInfo info;
    QString refusal; // empty: planned to be sent
};

// "GSM 7-bit" or "UCS2".
QString codingName(pdu::Coding coding);
// "160 characters, 1 part" as the operator reads a text's size (the GSM alphabet's escapes count two).
QString sizeWords(const pdu::TextInfo &info);
// Why a text with `info` cannot go out in at most `maxParts`; empty when it can.
QString partsProblem(const pdu::TextInfo &info, int maxParts);

class MessagePlan
{
public:
    // A plain list: one text for every number. False with *error when it needs more parts than allowed.
    bool planSingle(const QString &message, const PlanRules &rules, QString *error);
    // A list with columns: every row planned, its number appended to *numbers in list order for the rows
    // to be sent. False with *error (its line named) when a row's number is not a phone number, or the
    // message names a field the list lacks. `previewRows`: the first rows kept whole for a preview.
    bool planRows(ColumnList list, const QString &message, const PlanRules &rules, EntryBlock *numbers,
                  int previewRows, QString *error);

    bool hasColumns() const { return m_hasColumns; }
    const QStringList &columns() const { return m_list.columns(); }
    const MessageTemplate &messageTemplate() const { return m_template; }
    // The one text of a plain list (footer included).
    const QString &singleText() const { return m_single; }
    int plannedCount() const { return m_planned; }
    int refusedCount() const { return int(m_refused.size()); }
    // The first rows in list order, refused ones among them.
    const std::vector<PlannedText> &preview() const { return m_preview; }
    // Every refused row, in list order, its text made again.
    std::vector<PlannedText> refusedRows() const;
    // The longest and the shortest text to be sent (in characters as the network counts them).
    PlannedText longest() const;
    PlannedText shortest() const;

    // The text planned for `number` (trimmed): false when the plan has no row for it.
    bool textFor(const QString &number, QString *text) const;
    // The same without making the text.
    bool hasTextFor(const QString &number) const;
    // The entries of a sending list (`count` of them, `entryAt` each) that have no planned text, in list
    // order, each with why: its row's refusal, or that no row of the list holds it. None for a plain list.
    std::vector<PlannedText> unplannedAmong(qsizetype count,
                                            const std::function<QString(qsizetype)> &entryAt) const;

    // The refused rows as CSV (line, number, reason, text), for the file beside the list.
    QByteArray refusedCsv() const;

private:
    struct Key
    {
        quint64 hash; // of the number in its one form (sameNumberAs)
        quint32 offset;
        quint32 line;
        quint32 index; // in the numbers given out
    };
    struct Refused
    {
        quint32 line;
        quint32 offset;
        quint32 earlierLine; // a number twice: the line that keeps it
        quint8 reason;
    };
    struct Extreme
    {
        quint32 offset = 0;
        quint32 line = 0;
        int units = -1;
    };
    bool planOneRow(const RowFields &row, qsizetype offset, int line, EntryBlock *numbers, int previewRows,
                    QString *scratch, QString *error);
    void dropRepeatedNumbers(EntryBlock *numbers);
    // Again over the rows kept, when a row left out was one of them.
    void findExtremes();
    PlannedText rowText(quint32 offset, quint32 line) const;
    // The key of `number`'s row, null when there is none.
    const Key *keyOf(const QByteArray &number) const;
    QString refusalWords(const Refused &r, const pdu::TextInfo &info) const;
    // The one form of a number however it is written, as the opt-out list compares them.
    QString sameNumberAs(QByteArrayView number) const;

    bool m_hasColumns = false;
    ColumnList m_list;
    MessageTemplate m_template;
    PlanRules m_rules;
    QString m_single;
    int m_planned = 0;
    std::vector<Key> m_keys; // sorted by hash, then line
    std::vector<Refused> m_refused;
    std::vector<PlannedText> m_preview;
    Extreme m_longest;
    Extreme m_shortest;
};

// The file the refused rows of a list are listed in: "<list name>-refused.csv" beside it.
QString refusedFileFor(const QString &listPath);

} // namespace personal
