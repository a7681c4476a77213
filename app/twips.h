// Places and sizes are kept in twips, as the layout was drawn; 15 twips make a pixel at 96 dpi.
#pragma once

#include <QRect>
#include <QWidget>

namespace gui {

inline int px(int twips)
{
    return (twips + 7) / 15;
}
inline QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}
inline void place(QWidget *w, int left, int top, int width, int height)
{
    w->setGeometry(twipsRect(left, top, width, height));
}

// Gives a widget its objectName, the control name the rest of the program and the tests use.
template<typename T>
T *named(T *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// The places were drawn for an 8-point interface font; larger desktop defaults would cut captions.
inline void useLayoutFont(QWidget *w)
{
    QFont font = w->font();
    if (font.pointSizeF() > 8)
        font.setPointSizeF(8);
    w->setFont(font);
}

// Shrinks the font of a caption that does not fit its place (wide desktop fonts), down to 6 points.
void fitCaptions(QWidget *root);

} // namespace gui
