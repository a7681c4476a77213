#include "app/elidinglabel.h"

#include "app/plaintext.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace gui {

ElidingLabel::ElidingLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Mouse selection only: the line stays out of the tab order, and its context menu copies.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

// The text's box as QLabel lays it out: inside the frame and margin, after the indent that a
// framed label gets on its aligned side.
static QRect textArea(const ElidingLabel &l)
{
    int indent = l.indent();
    if (indent < 0 && l.frameWidth() > 0)
        indent = l.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    const QRect r = l.contentsRect().adjusted(l.margin(), l.margin(), -l.margin(), -l.margin());
    return r.adjusted(qMax(0, indent), 0, 0, 0);
}

int ElidingLabel::room() const
{
    return textArea(*this).width();
}

bool ElidingLabel::isCut() const
{
    return fontMetrics().horizontalAdvance(text()) > room();
}

QString ElidingLabel::shownText() const
{
    return isCut() ? fontMetrics().elidedText(text(), Qt::ElideRight, room()) : text();
}

bool ElidingLabel::event(QEvent *e)
{
    if (e->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto *help = static_cast<QHelpEvent *>(e);
        if (isCut())
            QToolTip::showText(help->globalPos(), plainToolTip(text()), this, rect());
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(e);
}

void ElidingLabel::paintEvent(QPaintEvent *e)
{
    // While the operator selects, the label draws itself so the selection shows; the rest of a
    // long line is then reached by dragging to the right end or by "Select All" and "Copy".
    if (!isCut() || hasSelectedText()) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, textArea(*this), int(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), shownText(), foregroundRole());
}

} // namespace gui
