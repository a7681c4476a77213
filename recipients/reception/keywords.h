// The words a reply may be, and what each does (keywords.ini in the data folder): a stop word puts
// its sender on the opt-out list, a start word takes the sender off it again, a help word asks for
// help. Each may have a reply text, sent back to the sender (messaging/run/replysender.h).
//
//     [stop]
//     words = STOP, UNSUBSCRIBE, END, CANCEL
//     reply = "You will get no more messages from us. Reply START to get them again."
//     [start]
//     words = START, UNSTOP, SUBSCRIBE
//     reply = ...
//     [help]
//     words = HELP, INFO
//     reply = ...
//     [replies]
//     to-short-codes = false
//
// Without the file, or a group or key of it, the words above are the words and no reply is sent.
// optout-words.txt, when there, adds its words to the stop words.
#pragma once

#include <QString>
#include <QStringList>

namespace reception {

inline constexpr char kKeywordsFile[] = "keywords.ini";

enum class Keyword { None, Stop, Start, Help };
// "stop", "start", "help"; empty for None.
QString keywordName(Keyword keyword);

// The longest reply text: three parts of the GSM alphabet.
inline constexpr int kMaxReplyLength = 459;

struct KeywordGroup
{
    QStringList words;
    QString reply; // empty: no reply
};

struct KeywordSettings
{
    KeywordGroup stop;
    KeywordGroup start;
    KeywordGroup help;
    // Whether a reply goes to a short code (a sender of digits that normalizeNumber leaves no full
    // number, a service's): usually a machine, which may answer a reply with one of its own. A sender
    // that is a name (alphanumeric) is never replied to: there is no number to send to.
    bool replyToShortCodes = false;

    const KeywordGroup &group(Keyword keyword) const;
};

// The words without keywords.ini: STOP, UNSUBSCRIBE, END, CANCEL; START, UNSTOP, SUBSCRIBE; HELP, INFO.
KeywordSettings defaultKeywords();

// keywords.ini of dataDir (its defaults where missing) with optout-words.txt's words added to the stop
// words. Refused like the other INI files of the data folder (inifile): a file that is not a regular
// one or not INI, an unknown group or key, a value that is not true or false, a reply with a control
// character other than a line break or longer than kMaxReplyLength, no stop word at all (that would
// turn opt-outs off), and one word in two groups. False with *error naming the file and key.
bool loadKeywords(const QString &dataDir, KeywordSettings *out, QString *error);

// What the whole text is, compared as isStopReply compares ("Stop please" is none).
Keyword keywordOf(const QString &text, const KeywordSettings &settings);

} // namespace reception
