// A message with placeholders: {field} is the row's value of that column, {field|default} the default
// when the value is empty, {{ and }} are literal braces. A brace that starts no placeholder stays
// as it is, so that a message written before placeholders existed reads the same.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <vector>

namespace personal {

struct RowFields;

class MessageTemplate
{
public:
    MessageTemplate() = default;
    explicit MessageTemplate(const QString &text);

    const QString &text() const { return m_text; }
    bool hasPlaceholders() const { return m_placeholders > 0; }
    // The names of the placeholders, in the order they first appear.
    QStringList fieldNames() const;
    // Ties each placeholder to its column (names compared without case and surrounding spaces); false
    // with *error naming the first placeholder no column has, and the columns there are.
    bool bind(const QStringList &columns, QString *error);
    // The text for one row (bound first). Without placeholders: the text with {{ and }} undone.
    void render(const RowFields &row, QString *out) const;
    QString render(const RowFields &row) const
    {
        QString out;
        render(row, &out);
        return out;
    }

private:
    struct Piece
    {
        QString literal; // the text before the placeholder (braces undone)
        QString name; // empty: the piece is literal only
        QString fallback; // {name|fallback}
        bool hasPlaceholder = false;
        int column = -1;
    };
    QString m_text;
    std::vector<Piece> m_pieces;
    int m_placeholders = 0;
};

// The footer of a run appended to a text: after a space, unless the footer starts with a space or a line
// break of its own. An empty footer adds nothing.
QString withFooter(const QString &text, const QString &footer);

} // namespace personal
