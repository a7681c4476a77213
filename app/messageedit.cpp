#include "app/messageedit.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>

namespace gui {

// Inside the box a CR LF is a paragraph break ('\n' here, U+2029 in the document) and a lone LF
// a line separator (U+2028), so a message loaded with either keeps it. keepLoneLf is off for
// what the operator pastes: the clipboard's line breaks are typed line breaks.
static QString toBoxText(const QString &text, bool keepLoneLf)
{
    QString box;
    box.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            box += QLatin1Char('\n');
        } else if (c == QLatin1Char('\n')) {
            box += keepLoneLf ? QChar(QChar::LineSeparator) : QChar(QLatin1Char('\n'));
        } else if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
            box += QLatin1Char('\n');
        } else {
            box += c;
        }
    }
    return box;
}

static QString rawToBox(QString raw)
{
    raw.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    return raw;
}

// Counted as sent: a CR LF is two characters, a lone LF one.
static int boxLength(const QString &box)
{
    return int(box.size() + box.count(QLatin1Char('\n')));
}

// The longest head of a box text that fits in `room`.
static QString boxHead(const QString &box, int room)
{
    int used = 0;
    qsizetype i = 0;
    for (; i < box.size(); ++i) {
        int cost = box.at(i) == QLatin1Char('\n') ? 2 : 1;
        // Never split a surrogate pair: it is one character to the reader.
        const bool pair = box.at(i).isHighSurrogate() && i + 1 < box.size();
        if (pair)
            cost = 2;
        if (used + cost > room)
            break;
        used += cost;
        if (pair)
            ++i;
    }
    return box.left(i);
}

MessageEdit::MessageEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        enforceLimit();
        const QString now = boxText();
        if (now != m_last) {
            m_last = now;
            emit messageChanged();
        }
    });
}

int MessageEdit::countedLength(const QString &text)
{
    return boxLength(toBoxText(text, true));
}

QString MessageEdit::boxText() const
{
    return rawToBox(document()->toRawText());
}

QString MessageEdit::message() const
{
    QString text = boxText();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    return text;
}

int MessageEdit::messageLength() const
{
    return boxLength(boxText());
}

void MessageEdit::setMessage(const QString &text)
{
    const QString fit = boxHead(toBoxText(text, true), kMaxLength);
    if (fit != boxText())
        setPlainText(fit);
}

int MessageEdit::selectedLength() const
{
    return boxLength(rawToBox(textCursor().selectedText()));
}

void MessageEdit::keyPressEvent(QKeyEvent *event)
{
    int adds = 0;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        adds = 2;
    else if (!event->text().isEmpty() && event->text().at(0).isPrint()
             && !(event->modifiers() & Qt::ControlModifier))
        adds = countedLength(event->text());
    if (adds > 0 && messageLength() - selectedLength() + adds > kMaxLength) {
        event->accept(); // the box is full: the key adds nothing
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A plain paragraph break: Shift+Enter would otherwise insert a line separator.
        textCursor().insertText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool MessageEdit::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasText();
}

void MessageEdit::insertFromMimeData(const QMimeData *source)
{
    if (!source->hasText())
        return;
    const int room = kMaxLength - (messageLength() - selectedLength());
    const QString part = boxHead(toBoxText(source->text(), false), qMax(0, room));
    if (part.isEmpty() && !textCursor().hasSelection())
        return;
    textCursor().insertText(part);
    ensureCursorVisible();
}

void MessageEdit::enforceLimit()
{
    // Anything that slipped past the key and paste checks (input methods, drops) is cut here.
    if (m_enforcing || messageLength() <= kMaxLength)
        return;
    m_enforcing = true;
    const int pos = textCursor().position();
    setPlainText(boxHead(boxText(), kMaxLength));
    QTextCursor c = textCursor();
    c.setPosition(qMin(pos, document()->characterCount() - 1));
    setTextCursor(c);
    m_enforcing = false;
}

} // namespace gui
