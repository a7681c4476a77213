// Fuzzes the reading of a list with columns and the planning of its texts: whatever the bytes, nothing
// crashes; a list read is read whole again row by row, each row starting where the last ended and
// holding no more fields than the header; every planned number finds its text again, which is the
// text its row was planned with; no number is planned twice.
//
// Input: one byte chooses the separator (0 told by the header, then comma, semicolon, tab), then the
// file's bytes. The message names the first two columns.
//
// Longer by hand, from build-fuzz:  bin/fuzz_column_list -max_total_time=600 -jobs=2 fuzz/corpus-column_list ../fuzz/corpus/column_list
#include "recipients/personal/messageplan.h"

#include <QSet>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *what, const QString &detail)
{
    std::fprintf(stderr, "%s\n%s\n", what, qPrintable(detail));
    std::abort();
}

void checkRows(const personal::ColumnList &list)
{
    personal::RowFields row;
    qsizetype pos = list.firstRow();
    while (list.rowAt(pos, &row)) {
        if (row.end <= pos || row.end > list.size())
            broken("a row does not move on", QString::number(pos));
        if (row.fields.size() > list.columns().size() && !personal::ColumnList::isBlank(row))
            broken("a row holds more fields than the header", QString::number(pos));
        pos = row.end;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const char separators[] = {0, ',', ';', '\t'};
    personal::ColumnOptions options;
    options.separator = separators[data[0] % 4];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    personal::ColumnList list;
    QString error;
    if (!list.parse(bytes, QStringLiteral("fuzz.csv"), options, &error)) {
        if (error.isEmpty())
            broken("a refused list says nothing", QString());
        return 0;
    }
    checkRows(list);
    QString message = QStringLiteral("Hi ");
    for (int i = 0; i < list.columns().size() && i < 2; ++i) {
        if (!list.columns().at(i).isEmpty() && !list.columns().at(i).contains(QLatin1Char('}'))
            && !list.columns().at(i).contains(QLatin1Char('|')))
            message += QStringLiteral("{%1|x} ").arg(list.columns().at(i));
    }
    personal::PlanRules rules;
    rules.kind = pdu::MessageKind::Multipart;
    rules.maxParts = 3;
    personal::MessagePlan plan;
    EntryBlock numbers;
    if (!plan.planRows(list, message, rules, &numbers, 4, &error))
        return 0;
    if (int(numbers.size()) != plan.plannedCount())
        broken("the numbers given are not the rows planned", QString::number(numbers.size()));
    QSet<QString> seen;
    for (const SmallText &n : numbers) {
        const QString number = n.toString();
        if (seen.contains(number))
            broken("a number is planned twice", number);
        seen.insert(number);
        QString text;
        if (!plan.textFor(number, &text))
            broken("a planned number has no text", number);
    }
    for (const personal::PlannedText &t : plan.preview()) {
        QString text;
        if (t.refusal.isEmpty() && (!plan.textFor(t.number, &text) || text != t.text))
            broken("the text found again is not the one planned", t.number);
    }
    return 0;
}
