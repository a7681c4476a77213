#include "recipients/personal/messagetemplate.h"

#include "recipients/personal/columnlist.h"
#include "recipients/textformat.h"

namespace personal {

namespace {

// A placeholder's name may hold anything a spreadsheet header does but braces, bars and line breaks.
bool endsName(QChar c)
{
    return c == QLatin1Char('{') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// The placeholder starting at `from` (on its '{'): its end just past the '}', or -1 when the brace
// starts none.
qsizetype placeholderAt(const QString &t, qsizetype from, QString *name, QString *fallback, bool *hasFallback)
{
    qsizetype i = from + 1;
    const qsizetype n = t.size();
    qsizetype bar = -1;
    while (i < n && t.at(i) != QLatin1Char('}')) {
        if (bar < 0 && t.at(i) == QLatin1Char('|'))
            bar = i;
        else if (bar < 0 && (endsName(t.at(i)) || t.at(i) == QLatin1Char('|')))
            return -1;
        else if (bar >= 0 && t.at(i) == QLatin1Char('{'))
            return -1;
        ++i;
    }
    if (i >= n)
        return -1;
    const qsizetype nameEnd = bar < 0 ? i : bar;
    *name = t.mid(from + 1, nameEnd - from - 1).trimmed();
    if (name->isEmpty())
        return -1;
    *hasFallback = bar >= 0;
    *fallback = bar < 0 ? QString() : t.mid(bar + 1, i - bar - 1);
    return i + 1;
}

// Plain ASCII, the usual field, is appended without a string of its own.
void appendUtf8(QString *out, QByteArrayView value)
{
    for (const char c : value) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            out->append(QString::fromUtf8(value.data(), value.size()));
            return;
        }
    }
    out->append(QLatin1String(value.data(), value.size()));
}

} // namespace

MessageTemplate::MessageTemplate(const QString &text) : m_text(text)
{
    Piece piece;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = text.at(i);
        if ((c == QLatin1Char('{') || c == QLatin1Char('}')) && i + 1 < n && text.at(i + 1) == c) {
            piece.literal += c;
            i += 2;
            continue;
        }
        if (c == QLatin1Char('{')) {
            QString name;
            QString fallback;
            bool hasFallback = false;
            const qsizetype end = placeholderAt(text, i, &name, &fallback, &hasFallback);
            if (end > 0) {
                piece.name = name;
                piece.fallback = fallback;
                piece.hasPlaceholder = true;
                m_pieces.push_back(std::move(piece));
                piece = Piece();
                ++m_placeholders;
                i = end;
                continue;
            }
        }
        piece.literal += c;
        ++i;
    }
    if (!piece.literal.isEmpty() || m_pieces.empty())
        m_pieces.push_back(std::move(piece));
}

QStringList MessageTemplate::fieldNames() const
{
    QStringList names;
    for (const Piece &p : m_pieces) {
        if (p.hasPlaceholder && !names.contains(p.name, Qt::CaseInsensitive))
            names.append(p.name);
    }
    return names;
}

bool MessageTemplate::bind(const QStringList &columns, QString *error)
{
    for (Piece &p : m_pieces) {
        if (!p.hasPlaceholder)
            continue;
        p.column = -1;
        for (int i = 0; i < columns.size() && p.column < 0; ++i) {
            if (columns.at(i).compare(p.name, Qt::CaseInsensitive) == 0)
                p.column = i;
        }
        if (p.column >= 0)
            continue;
        if (error) {
            QStringList named;
            for (const QString &c : columns)
                named.append(QLatin1Char('{') + c + QLatin1Char('}'));
            *error = columns.isEmpty()
                         ? QStringLiteral(
                               "the message has the placeholder {%1}, but the list has no columns (a "
                               "CSV file with a header line gives them; write {{ and }} for braces)")
                               .arg(p.name)
                         : QStringLiteral(
                               "the message has the placeholder {%1}, which names no column of the "
                               "list; its columns are %2")
                               .arg(p.name, named.join(QStringLiteral(", ")));
            *error = workfiles::shownText(*error);
        }
        return false;
    }
    return true;
}

void MessageTemplate::render(const RowFields &row, QString *out) const
{
    out->resize(0);
    for (const Piece &p : m_pieces) {
        out->append(p.literal);
        if (!p.hasPlaceholder)
            continue;
        const QByteArrayView value = row.at(p.column);
        if (trimmed(value).isEmpty())
            out->append(p.fallback);
        else
            appendUtf8(out, value);
    }
}

QString withFooter(const QString &text, const QString &footer)
{
    if (footer.isEmpty())
        return text;
    const QChar first = footer.at(0);
    if (first.isSpace())
        return text + footer;
    return text + QLatin1Char(' ') + footer;
}

} // namespace personal
