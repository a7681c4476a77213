#include "messageedit.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextCursor>

namespace gui {

static QString toBoxText(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    return text;
}

MessageEdit::MessageEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        enforceLimit();
        const QString now = toPlainText();
        if (now != m_last) {
            m_last = now;
            emit messageChanged();
        }
    });
}

int MessageEdit::countedLength(const QString &text)
{
    const QString box = toBoxText(text);
    return box.size() + box.count(QLatin1Char('\n'));
}

QString MessageEdit::fitting(const QString &text, int room)
{
    const QString box = toBoxText(text);
    int used = 0;
    int i = 0;
    for (; i < box.size(); ++i) {
        int cost = box.at(i) == QLatin1Char('\n') ? 2 : 1;
        // Never split a surrogate pair: it is one character to the reader.
        if (box.at(i).isHighSurrogate() && i + 1 < box.size())
            cost = 2;
        if (used + cost > room)
            break;
        used += cost;
        if (cost == 2 && box.at(i) != QLatin1Char('\n'))
            ++i;
    }
    return box.left(i);
}

QString MessageEdit::message() const
{
    QString text = toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

int MessageEdit::messageLength() const { return countedLength(toPlainText()); }

void MessageEdit::setMessage(const QString &text)
{
    const QString fit = fitting(text, kMaxLength);
    if (fit != toPlainText())
        setPlainText(fit);
}

int MessageEdit::selectedLength() const
{
    return countedLength(textCursor().selection().toPlainText());
}

void MessageEdit::keyPressEvent(QKeyEvent *event)
{
    int adds = 0;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        adds = 2;
    else if (!event->text().isEmpty() && event->text().at(0).isPrint() && !(event->modifiers() & Qt::ControlModifier))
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
    const QString part = fitting(source->text(), qMax(0, room));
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
    setPlainText(fitting(toPlainText(), kMaxLength));
    QTextCursor c = textCursor();
    c.setPosition(qMin(pos, document()->characterCount() - 1));
    setTextCursor(c);
    m_enforcing = false;
}

} // namespace gui
