// A one-line label whose text may be longer than its place: it shows what fits followed by "…",
// gives the whole text as its tool tip, and lets the operator select and copy all of it.
// text() stays the whole text, so whoever reads the label back gets every character.
#pragma once

#include <QLabel>

namespace gui {

class ElidingLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget *parent = nullptr);

    // True when the text does not fit and is shown shortened.
    bool isCut() const;
    // What the operator sees while nothing is selected.
    QString shownText() const;

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    int room() const;
};

} // namespace gui
