#include "recipients/personal/messageplan.h"

#include "recipients/reception/csvfile.h"
#include "recipients/textformat.h"

#include <QDir>
#include <QFileInfo>
#include <QHashFunctions>

#include <algorithm>

namespace personal {

namespace {

enum Reason : quint8 { TooManyParts, RepeatedNumber, NoNumber, EmptyText };

quint64 numberHash(const QString &number)
{
    return quint64(qHash(number, 0x5eed));
}

} // namespace

int defaultMaxParts(pdu::MessageKind kind)
{
    return kind == pdu::MessageKind::Multipart ? kMaxParts : 1;
}

QString codingName(pdu::Coding coding)
{
    return coding == pdu::Coding::Gsm7 ? QStringLiteral("GSM 7-bit") : QStringLiteral("UCS2");
}

QString sizeWords(const pdu::TextInfo &info)
{
    return QStringLiteral("%1 %2, %3 %4")
        .arg(info.units)
        .arg(info.units == 1 ? QStringLiteral("character") : QStringLiteral("characters"))
        .arg(info.parts)
        .arg(info.parts == 1 ? QStringLiteral("part") : QStringLiteral("parts"));
}

QString partsProblem(const pdu::TextInfo &info, int maxParts)
{
    if (info.parts <= maxParts)
        return {};
    if (maxParts <= 1)
        return QStringLiteral("the text needs %1 parts (%2, %3 characters); one message holds %4")
            .arg(info.parts)
            .arg(codingName(info.coding))
            .arg(info.units)
            .arg(info.singleCapacity);
    return QStringLiteral("the text needs %1 parts (%2, %3 characters); at most %4 are allowed")
        .arg(info.parts)
        .arg(codingName(info.coding))
        .arg(info.units)
        .arg(maxParts);
}

bool MessagePlan::planSingle(const QString &message, const PlanRules &rules, QString *error)
{
    m_hasColumns = false;
    m_rules = rules;
    m_template = MessageTemplate(message);
    // A plain list has no columns: a placeholder is refused, a doubled brace is one brace.
    if (!m_template.bind({}, error))
        return false;
    m_single = withFooter(m_template.render(RowFields()), rules.footer);
    const pdu::TextInfo info = pdu::analyseText(m_single);
    const QString problem = partsProblem(info, rules.maxParts);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    PlannedText t;
    t.text = m_single;
    t.info = info;
    m_preview = {t};
    return true;
}

bool MessagePlan::planRows(ColumnList list, const QString &message, const PlanRules &rules,
                           EntryBlock *numbers, int previewRows, QString *error)
{
    m_hasColumns = true;
    m_rules = rules;
    m_list = std::move(list);
    m_template = MessageTemplate(message);
    if (!m_template.bind(m_list.columns(), error))
        return false;
    m_keys.clear();
    m_refused.clear();
    m_preview.clear();
    m_planned = 0;
    m_longest = Extreme();
    m_shortest = Extreme();
    const size_t base = numbers->size();
    RowFields row;
    QString scratch;
    int line = m_list.firstRowLine();
    for (qsizetype pos = m_list.firstRow(); m_list.rowAt(pos, &row); pos = row.end) {
        const int rowLine = line;
        line += row.lines;
        if (ColumnList::isBlank(row))
            continue;
        if (!planOneRow(row, pos, rowLine, numbers, previewRows, &scratch, error)) {
            numbers->resize(base);
            return false;
        }
    }
    dropRepeatedNumbers(numbers);
    return true;
}

bool MessagePlan::planOneRow(const RowFields &row, qsizetype offset, int line, EntryBlock *numbers,
                             int previewRows, QString *scratch, QString *error)
{
    const QByteArrayView number = trimmed(row.at(m_list.numberColumn()));
    if (!number.isEmpty() && !isPhoneNumber(number)) {
        if (error)
            *error = QStringLiteral("%1, line %2: %3 is not a phone number")
                         .arg(m_list.origin())
                         .arg(line)
                         .arg(workfiles::quoteEntry(QString::fromUtf8(number)));
        return false;
    }
    m_template.render(row, scratch);
    if (!m_rules.footer.isEmpty())
        *scratch = withFooter(*scratch, m_rules.footer);
    const pdu::TextInfo info = pdu::analyseText(*scratch);
    const bool inPreview = int(m_preview.size()) < previewRows;
    QString refusal;
    if (number.isEmpty()) {
        m_refused.push_back({quint32(line), quint32(offset), 0, NoNumber});
        refusal = refusalWords(m_refused.back(), info);
    } else if (m_template.hasPlaceholders() && scratch->trimmed().isEmpty()) {
        // Its fields left nothing to send; an empty text is what a device takes for the run's one
        // message, which is another row's text.
        m_refused.push_back({quint32(line), quint32(offset), 0, EmptyText});
        refusal = refusalWords(m_refused.back(), info);
    } else if (info.parts > m_rules.maxParts) {
        m_refused.push_back({quint32(line), quint32(offset), 0, TooManyParts});
        refusal = refusalWords(m_refused.back(), info);
    } else {
        m_keys.push_back(
            {numberHash(sameNumberAs(number)), quint32(offset), quint32(line), quint32(numbers->size())});
        numbers->emplace_back(number.data(), int(number.size()));
        ++m_planned;
        if (info.units > m_longest.units)
            m_longest = {quint32(offset), quint32(line), info.units};
        if (m_shortest.units < 0 || info.units < m_shortest.units)
            m_shortest = {quint32(offset), quint32(line), info.units};
    }
    if (inPreview)
        m_preview.push_back({line, QString::fromUtf8(number), *scratch, info, refusal});
    return true;
}

// A number on two rows is sent once, with the text of its first row: the later rows are refused, so that
// nobody gets two versions of one message, however each row writes the number.
void MessagePlan::dropRepeatedNumbers(EntryBlock *numbers)
{
    std::sort(m_keys.begin(), m_keys.end(), [](const Key &a, const Key &b) {
        return a.hash != b.hash ? a.hash < b.hash : a.line < b.line;
    });
    std::vector<quint32> dropped;
    std::vector<Key> kept;
    kept.reserve(m_keys.size());
    RowFields a;
    RowFields b;
    for (size_t i = 0; i < m_keys.size();) {
        size_t j = i + 1;
        while (j < m_keys.size() && m_keys[j].hash == m_keys[i].hash)
            ++j;
        // The distinct numbers of one hash are almost always one: each row is held against those only.
        std::vector<size_t> distinct;
        for (size_t k = i; k < j; ++k) {
            const Key *first = nullptr;
            if (j - i > 1) {
                m_list.rowAt(m_keys[k].offset, &b);
                const QString number = sameNumberAs(trimmed(b.at(m_list.numberColumn())));
                for (const size_t e : distinct) {
                    m_list.rowAt(m_keys[e].offset, &a);
                    if (sameNumberAs(trimmed(a.at(m_list.numberColumn()))) == number) {
                        first = &m_keys[e];
                        break;
                    }
                }
            }
            if (first) {
                m_refused.push_back({m_keys[k].line, m_keys[k].offset, first->line, RepeatedNumber});
                dropped.push_back(m_keys[k].index);
            } else {
                distinct.push_back(k);
                kept.push_back(m_keys[k]);
            }
        }
        i = j;
    }
    m_keys.swap(kept);
    if (dropped.empty())
        return;
    m_planned -= int(dropped.size());
    std::sort(dropped.begin(), dropped.end());
    std::sort(m_refused.begin(), m_refused.end(),
              [](const Refused &x, const Refused &y) { return x.line < y.line; });
    size_t out = dropped.front();
    size_t next = 0;
    for (size_t i = dropped.front(); i < numbers->size(); ++i) {
        if (next < dropped.size() && dropped[next] == i) {
            ++next;
            continue;
        }
        (*numbers)[out++] = std::move((*numbers)[i]);
    }
    numbers->resize(out);
    bool extremeDropped = false;
    for (const Refused &r : m_refused) {
        if (r.reason != RepeatedNumber)
            continue;
        extremeDropped = extremeDropped || r.line == m_longest.line || r.line == m_shortest.line;
        for (PlannedText &p : m_preview) {
            if (int(r.line) == p.line)
                p.refusal = refusalWords(r, p.info);
        }
    }
    if (extremeDropped)
        findExtremes();
}

void MessagePlan::findExtremes()
{
    m_longest = Extreme();
    m_shortest = Extreme();
    for (const Key &k : m_keys) {
        const PlannedText t = rowText(k.offset, k.line);
        if (t.info.units > m_longest.units)
            m_longest = {k.offset, k.line, t.info.units};
        if (m_shortest.units < 0 || t.info.units < m_shortest.units)
            m_shortest = {k.offset, k.line, t.info.units};
    }
}

QString MessagePlan::refusalWords(const Refused &r, const pdu::TextInfo &info) const
{
    switch (r.reason) {
    case TooManyParts:
        return partsProblem(info, m_rules.maxParts);
    case RepeatedNumber:
        return QStringLiteral("the number is on line %1 already: it is sent once, with that line's text")
            .arg(r.earlierLine);
    case EmptyText:
        return QStringLiteral("the text is empty");
    default:
        break;
    }
    return QStringLiteral("the row has no number");
}

PlannedText MessagePlan::rowText(quint32 offset, quint32 line) const
{
    PlannedText t;
    RowFields row;
    if (!m_list.rowAt(offset, &row))
        return t;
    t.line = int(line);
    t.number = QString::fromUtf8(trimmed(row.at(m_list.numberColumn())));
    t.text = withFooter(m_template.render(row), m_rules.footer);
    t.info = pdu::analyseText(t.text);
    return t;
}

std::vector<PlannedText> MessagePlan::refusedRows() const
{
    std::vector<PlannedText> out;
    out.reserve(m_refused.size());
    for (const Refused &r : m_refused) {
        PlannedText t = rowText(r.offset, r.line);
        t.refusal = refusalWords(r, t.info);
        out.push_back(std::move(t));
    }
    return out;
}

PlannedText MessagePlan::longest() const
{
    if (!m_hasColumns)
        return m_preview.empty() ? PlannedText() : m_preview.front();
    return m_longest.units < 0 ? PlannedText() : rowText(m_longest.offset, m_longest.line);
}

PlannedText MessagePlan::shortest() const
{
    if (!m_hasColumns)
        return m_preview.empty() ? PlannedText() : m_preview.front();
    return m_shortest.units < 0 ? PlannedText() : rowText(m_shortest.offset, m_shortest.line);
}

QString MessagePlan::sameNumberAs(QByteArrayView number) const
{
    return reception::normalizeNumber(QString::fromUtf8(number), m_rules.numberPlan);
}

// A number is found as its row writes it: the numbers the run is given are those the plan gave out.
const MessagePlan::Key *MessagePlan::keyOf(const QByteArray &number) const
{
    const quint64 hash = numberHash(sameNumberAs(number));
    auto it = std::lower_bound(m_keys.begin(), m_keys.end(), hash,
                               [](const Key &k, quint64 h) { return k.hash < h; });
    RowFields row;
    for (; it != m_keys.end() && it->hash == hash; ++it) {
        if (m_list.rowAt(it->offset, &row)
            && trimmed(row.at(m_list.numberColumn())) == QByteArrayView(number))
            return &*it;
    }
    return nullptr;
}

bool MessagePlan::textFor(const QString &number, QString *text) const
{
    if (!m_hasColumns) {
        *text = m_single;
        return true;
    }
    const Key *key = keyOf(number.trimmed().toUtf8());
    if (!key)
        return false;
    RowFields row;
    m_list.rowAt(key->offset, &row);
    *text = withFooter(m_template.render(row), m_rules.footer);
    return true;
}

bool MessagePlan::hasTextFor(const QString &number) const
{
    return !m_hasColumns || keyOf(number.trimmed().toUtf8());
}

std::vector<PlannedText> MessagePlan::unplannedAmong(qsizetype count,
                                                     const std::function<QString(qsizetype)> &entryAt) const
{
    std::vector<PlannedText> out;
    if (!m_hasColumns)
        return out;
    std::vector<PlannedText> refused;
    for (qsizetype i = 0; i < count; ++i) {
        const QString entry = entryAt(i);
        if (entry.trimmed().isEmpty() || hasTextFor(entry))
            continue;
        if (refused.empty() && !m_refused.empty())
            refused = refusedRows();
        PlannedText t;
        t.number = entry.trimmed();
        t.refusal = QStringLiteral("no row of the list with columns holds the number");
        for (const PlannedText &r : refused) {
            if (r.number == t.number) {
                t = r;
                break;
            }
        }
        out.push_back(t);
    }
    return out;
}

QByteArray MessagePlan::refusedCsv() const
{
    QByteArray out = reception::csv::kUtf8Bom;
    out += reception::csv::encodeRow(
        {QStringLiteral("line"), QStringLiteral("number"), QStringLiteral("reason"), QStringLiteral("text")});
    for (const PlannedText &t : refusedRows())
        out += reception::csv::encodeRow({QString::number(t.line), t.number, t.refusal, t.text});
    return out;
}

QString refusedFileFor(const QString &listPath)
{
    const QFileInfo info(listPath);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-refused.csv"));
}

} // namespace personal
