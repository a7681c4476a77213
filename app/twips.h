// Places and sizes are kept in twips, as the layout was drawn; 15 twips make a pixel at 96 dpi.
#pragma once

#include <QRect>
#include <QWidget>

namespace gui {

inline int px(int twips) { return (twips + 7) / 15; }
inline QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}
inline void place(QWidget *w, int left, int top, int width, int height)
{
    w->setGeometry(twipsRect(left, top, width, height));
}

// Shrinks the font of a caption that does not fit its place (wide desktop fonts), down to 6 points.
void fitCaptions(QWidget *root);

} // namespace gui
