// The line-per-entry text format shared by the plan files and the working files.
#pragma once

#include "recipients/numberlist.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace workfiles {

// Bytes to text: a byte-order mark selects UTF-8, UTF-16LE or UTF-16BE (the mark is dropped);
// otherwise valid UTF-8 is read as UTF-8 and anything else as Windows-1252.
QString decodeText(const QByteArray &bytes);

// A line ends at CR LF or at a lone CR; a lone LF stays inside the entry; an unterminated
// last line is an entry; a break at the very end adds none; an empty line is an empty entry.
QStringList parseEntries(const QString &text);

// Every entry followed by CR LF, as UTF-8 (which is plain ASCII for numbers); no entries, no bytes.
QByteArray serializeEntries(const QStringList &entries);

// Decoding and splitting in one pass, straight into list cells (the fast path for big lists).
void parseBytesInto(const QByteArray &bytes, EntryBlock *out);

// True when bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUtf8(const char *data, qsizetype size);

// Windows-1252 bytes as text (the fallback of decodeText).
QString decodeCp1252(const char *data, qsizetype size);

// An entry or a piece of file content as it may appear inside a message: in double quotes,
// at most maxChars characters of it followed by "…" when longer, and every control or
// invisible formatting character written as an escape (\r, \t, \x1b, \u202e…) so that a
// file can neither flood nor drive the terminal or the message box that shows it.
QString quoteEntry(const QString &text, int maxChars = 40);
// The same quoted form of the whole text, however long.
QString quoteText(const QString &text);
// Text from outside (a reply, a sender, a report's words) as one field of a line the operator or a
// script reads: as it is when it holds none of the characters quoteEntry escapes and does not start
// with a double quote, else quoteText(): one line, nothing that drives a terminal.
QString shownText(const QString &text);

} // namespace workfiles
