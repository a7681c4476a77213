// Text from outside (a reply, its sender, a report's words) as the window shows it: always plain,
// and never able to turn what follows it around.
#pragma once

#include <QString>

namespace gui {

// The text with its direction controls (embeddings, overrides, isolates and the marks) and its
// control characters other than line breaks and tabs written as visible escapes ("\u202e",
// "\x1b"), so that a cell can neither read backwards nor hide what it holds.
QString visibleText(const QString &text);

// visibleText() for a tool tip, in a form Qt never takes for rich text: a reply holding
// "<img src=file:///...>" or "<b>" shows those characters and loads nothing.
QString plainToolTip(const QString &text);

} // namespace gui
