// Stop words and the opt-out list.
#include "recipients/reception/optout.h"
#include "tests/support/files.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace reception;
using namespace testsupport;

namespace {

// Checks which replies count as a request to stop, and how the file of opted-out numbers is read
// and extended. The stop word tests get a word list from defaultStopWords or loadStopWords and
// hand it to isStopReply, which decides on one reply. The list tests write a file, run load or add
// on an OptOutList, and then check both its answers and the exact bytes on disk. The last test
// goes through openOptOutList, which returns either a ready list or an error, and asks the list
// which entries of a sending list it holds.
const QString kUrduStop = QStringLiteral("\u0628\u0646\u062F"); // "band": stop

} // namespace

TEST(StopWords, WholeReplyTrimmedAndCaseFolded)
{
    // The whole reply has to be the word. White space around it is dropped and case is ignored,
    // but "stop please" and "st op" do not count, since a stop word inside a sentence is not a
    // clear request.
    const struct
    {
        const char *reply;
        bool stop;
    } cases[] = {
        {"STOP", true},
        {"stop", true},
        {"Stop", true},
        {"  stop \r\n", true},
        {"\u00A0Unsubscribe\u3000", true}, // no-break and ideographic spaces are white space too
        {"\tcancel\t", true},
        {"END", true},
        {"stop please", false},
        {"please stop", false},
        {"st op", false},
        {"stopp", false},
        {"", false},
        {"   ", false},
    };
    const QStringList words = defaultStopWords();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        // UTF-8 decoding matters for the row with the no-break and ideographic spaces.
        EXPECT_EQ(isStopReply(QString::fromUtf8(c.reply), words), c.stop);
    }
}

TEST(StopWords, WordsTypedOtherWaysStillStopAndOthersDoNot)
{
    // Punctuation is ignored at the ends only, so "STOP." counts and "st.op" does not. Invisible
    // characters are ignored inside the word too. A reply with nothing left after this, such as
    // "!!!", must not count as a stop. Replies are QStrings here because two rows contain a zero
    // character, which is kept only by giving fromUtf8 an explicit length.
    const struct
    {
        QString reply;
        bool stop;
    } cases[] = {
        {QStringLiteral("stop\u200F"), true}, // the right-to-left mark an Urdu keyboard adds
        {QStringLiteral("\u200Fstop"), true},
        {QStringLiteral("\uFF33\uFF34\uFF2F\uFF30"), true}, // full-width letters
        {QStringLiteral("S\u200BTOP"), true}, // a zero-width space inside
        {QStringLiteral("STOP."), true},
        {QStringLiteral("STOP!"), true},
        {QStringLiteral("\"STOP\""), true},
        {QString::fromUtf8("STOP\0", 5), true},
        {QStringLiteral("\u00ABStop\u00BB"), true},
        {QStringLiteral("(stop)"), true},
        {QStringLiteral("unsubscribe\u06D4"), true}, // the Urdu full stop
        {QStringLiteral("please don't stop"), false},
        {QStringLiteral("stop!!! please"), false},
        {QStringLiteral("st.op"), false},
        {QStringLiteral("STOP STOP"), false},
        {QStringLiteral("!!!"), false},
        {QString::fromUtf8("\0", 1), false},
        {QStringLiteral("\u200B"), false},
    };
    const QStringList words = defaultStopWords();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        EXPECT_EQ(isStopReply(c.reply, words), c.stop);
    }
}

TEST(StopWords, AFileWithoutAWordIsRefusedByName)
{
    // Each of these leaves no usable word: nothing at all, blank lines, comments, a lone
    // byte-order mark, and a line of punctuation. The last is refused because a word made only of
    // ignored characters could not match a real reply.
    const char *const files[] = {"", "\r\n  \r\n\t\n", "# our stop words\r\n  # none yet\r\n", "\xEF\xBB\xBF",
                                 "...\r\n"};
    for (const char *contents : files) {
        SCOPED_TRACE(contents);
        QTemporaryDir dir;
        ASSERT_TRUE(writeFile(dir.filePath("optout-words.txt"), QByteArray(contents)));
        // The list is filled beforehand so that the final check can show that a failed load does
        // not touch the caller's words.
        QStringList words = {"kept"};
        QString error;
        EXPECT_FALSE(loadStopWords(dir.path(), &words, &error));
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(dir.filePath("optout-words.txt"))))
            << error.toStdString();
        // The wording separates a file that was read but holds no word from one that could not be
        // read.
        EXPECT_TRUE(error.contains(QStringLiteral("No stop words"))) << error.toStdString();
        EXPECT_EQ(words, QStringList({"kept"}));
    }
    // Comment lines go; the words stay.
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("optout-words.txt"), "# ours\r\nhalt\r\n  # more later\r\n"));
    QStringList words;
    QString error;
    ASSERT_TRUE(loadStopWords(dir.path(), &words, &error)) << error.toStdString();
    EXPECT_EQ(words, QStringList({"halt"}));
}

TEST(StopWords, WordsFromTheFileReplaceTheDefaults)
{
    QTemporaryDir dir;
    // A byte-order mark, any line end, blanks around words, empty lines.
    ASSERT_TRUE(
        writeFile(dir.filePath("optout-words.txt"),
                  "\xEF\xBB\xBF" + kUrduStop.toUtf8() + "\r\n  Band Karo \n\n   \r\nARR\xC3\x8AT\rstop"));
    QStringList words;
    QString error;
    ASSERT_TRUE(loadStopWords(dir.path(), &words, &error)) << error.toStdString();
    // Words keep their spelling, case and inner blanks; only the blanks around them go. Case is
    // folded later, when a reply is compared, so "Band Karo" is stored as typed and still matches
    // "band karo".
    EXPECT_EQ(words, QStringList({kUrduStop, "Band Karo", QString::fromUtf8("ARR\xC3\x8AT"), "stop"}));

    // Blanks inside a phrase are compared exactly, so two blanks in "BAND  KARO" make it a
    // different text. The accent row needs composed and decomposed letters to be treated as equal,
    // in addition to case folding.
    const struct
    {
        QString reply;
        bool stop;
    } cases[] = {
        {QStringLiteral(" ") + kUrduStop + QStringLiteral("\r\n"), true},
        {kUrduStop + QStringLiteral(" ") + kUrduStop, false},
        {QStringLiteral("band karo"), true},
        {QStringLiteral("BAND  KARO"), false},
        {QStringLiteral("STOP"), true},
        {QStringLiteral("END"), false}, // a default word, but the file says otherwise
        {QStringLiteral("arre\u0302t"), true}, // the same letter typed as E and a combining accent
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        EXPECT_EQ(isStopReply(c.reply, words), c.stop);
    }
}

TEST(StopWords, MissingFileGivesDefaultsUtf16AndFailuresAreNamed)
{
    QTemporaryDir dir;
    // The old word has to disappear: a missing file counts as success and replaces the list with
    // the defaults, unlike a failure, which leaves the list alone.
    QStringList words = {"old"};
    QString error;
    ASSERT_TRUE(loadStopWords(dir.path(), &words, &error));
    EXPECT_EQ(words, QStringList({"STOP", "UNSUBSCRIBE", "END", "CANCEL"}));

    // Notepad's "Unicode": UTF-16LE with its byte-order mark.
    QByteArray utf16("\xFF\xFE");
    const QString text = kUrduStop + QStringLiteral("\r\nhalt\r\n");
    // size() counts UTF-16 units of two bytes each, hence the doubling. On a little-endian machine
    // the bytes in memory are already in the order that the mark FF FE announces.
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    ASSERT_TRUE(writeFile(dir.filePath("optout-words.txt"), utf16));
    ASSERT_TRUE(loadStopWords(dir.path(), &words, &error)) << error.toStdString();
    EXPECT_EQ(words, QStringList({kUrduStop, "halt"}));

    QTemporaryDir other;
    // A folder of that name exists but cannot be read as a file. Treating it like a missing file
    // would silently bring back the default words, so it has to fail.
    ASSERT_TRUE(QDir(other.path()).mkdir("optout-words.txt"));
    words = QStringList({"kept"});
    EXPECT_FALSE(loadStopWords(other.path(), &words, &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(other.filePath("optout-words.txt"))))
        << error.toStdString();
    EXPECT_EQ(words, QStringList({"kept"}));
}

TEST(OptOutList, ReadsAnyLineEndAndComparesNormalised)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("OptOut.txt");
    // The entries end in CR LF, LF, CR and nothing, and the empty line is not counted, which gives
    // the size of 4. The literal is split after the mark because the 0 that follows would
    // otherwise be read as part of the hex escape.
    ASSERT_TRUE(writeFile(path, "\xEF\xBB\xBF"
                                "03001234567\r\n+923001234568\n\n  0092 300 1234569  \r0345-1111111"));
    OptOutList list(path);
    QString error;
    ASSERT_TRUE(list.load(&error)) << error.toStdString();
    EXPECT_EQ(list.size(), 4);
    // Numbers are asked for in another form than the file uses wherever a row expects true for a
    // national entry. "0345" is only the beginning of a listed number and must not match, and
    // neither may text or an empty string.
    const struct
    {
        const char *number;
        bool listed;
    } cases[] = {
        {"+923001234567", true}, {"923001234568", true}, {"03001234569", true}, {"+92 345 1111111", true},
        {"03001234560", false},  {"Telenor", false},     {"", false},           {"0345", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(list.contains(QString::fromLatin1(c.number)), c.listed);
    }
}

TEST(OptOutList, AddIsDurableOnceAndEndsAnUnfinishedLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("OptOut.txt");
    ASSERT_TRUE(writeFile(path, "03001234567\r\n0345-1111111")); // last line typed without its end
    OptOutList list(path);
    QString error;
    // Already listed in another form: nothing written (the file is loaded by add itself).
    ASSERT_TRUE(list.add(QStringLiteral("+923001234567"), &error)) << error.toStdString();
    EXPECT_EQ(readExisting(path), QByteArray("03001234567\r\n0345-1111111"));

    // The blanks are trimmed, but the number is written in the form given, not in its normal form.
    // The unfinished last line first gets its line end; without that, the file would hold
    // "0345-1111111+923009999999" as one entry.
    ASSERT_TRUE(list.add(QStringLiteral(" +923009999999 "), &error)) << error.toStdString();
    EXPECT_EQ(readExisting(path), QByteArray("03001234567\r\n0345-1111111\r\n+923009999999\r\n"));
    EXPECT_TRUE(list.contains(QStringLiteral("03009999999")));
    // The number was just added in its international form, so this call succeeds without writing.
    // The byte comparison after the next add shows that there is no second line for it.
    ASSERT_TRUE(list.add(QStringLiteral("03009999999"), &error));
    ASSERT_TRUE(list.add(QStringLiteral("03008888888"), &error));
    EXPECT_EQ(readExisting(path),
              QByteArray("03001234567\r\n0345-1111111\r\n+923009999999\r\n03008888888\r\n"));

    // A line break would make one number two entries; nothing is written.
    for (const char *bad : {"0300\n1234560", "0300\r1234560", "0300\t1234560", "0300\u20281234560", ""}) {
        SCOPED_TRACE(bad);
        // Besides line feed and carriage return, a tab, a Unicode line separator and an empty
        // number are refused.
        EXPECT_FALSE(list.add(QString::fromUtf8(bad), &error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(readExisting(path),
              QByteArray("03001234567\r\n0345-1111111\r\n+923009999999\r\n03008888888\r\n"));

    // A second object knows only what is on disk, so finding four entries shows that the two new
    // ones reached the file and not just the first object's memory.
    OptOutList reread(path);
    ASSERT_TRUE(reread.load(&error));
    EXPECT_EQ(reread.size(), 4);
    EXPECT_TRUE(reread.contains(QStringLiteral("923008888888")));
}

TEST(OptOutList, MissingFileIsEmptyAndCreatedOnFirstAdd)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("OptOut.txt");
    OptOutList list(path);
    QString error;
    // A missing file is a normal start: load succeeds with an empty list, and the file appears
    // only when there is something to write.
    ASSERT_TRUE(list.load(&error));
    EXPECT_EQ(list.size(), 0);
    ASSERT_TRUE(list.add(QStringLiteral("03001234567"), &error)) << error.toStdString();
    EXPECT_EQ(readExisting(path), QByteArray("03001234567\r\n"));

    // add creates the file but not the folders above it, so this fails, and the error names the
    // full path.
    OptOutList nowhere(dir.filePath("no/such/OptOut.txt"));
    EXPECT_FALSE(nowhere.add(QStringLiteral("03001234567"), &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(dir.filePath("no/such/OptOut.txt"))))
        << error.toStdString();
}

// Every run reads the list the same way: the entries it holds, compared as numbers, leave the sending
// list; a list or number plan that cannot be read stops the run, and says which.
TEST(OptOutOpening, TheEntriesTheListHoldsAndWhatCannotBeRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        const OptOutOpening none = openOptOutList(dir.path());
        ASSERT_TRUE(none.list) << none.error.toStdString();
        // heldAmong takes a count and a function that gives the number at an index, so the caller
        // need not build a list of strings. It returns the indices that are opted out.
        EXPECT_TRUE(none.list->heldAmong(2, [](qsizetype) { return QStringLiteral("03001234567"); }).isEmpty());
    }
    ASSERT_TRUE(writeFile(QDir(dir.path()).filePath(QString::fromLatin1(kOptOutFile)), "03001234567\r\n+923007654321\r\n"));
    const OptOutOpening opened = openOptOutList(dir.path());
    ASSERT_TRUE(opened.list) << opened.error.toStdString();
    // Index 1 is the listed number with blanks around it, and index 2 is a national form of an
    // entry stored internationally. The other two are not listed, so the answer is 1 and 2, in
    // ascending order.
    const QStringList sending {QStringLiteral("03001111111"), QStringLiteral(" 03001234567 "),
                               QStringLiteral("03007654321"), QStringLiteral("03002222222")};
    EXPECT_EQ(opened.list->heldAmong(sending.size(), [&](qsizetype i) { return sending.at(i); }),
              (QList<qsizetype> {1, 2}));

    // A folder where the list should be: it cannot be read, and the run is told it is the list's fault.
    QTemporaryDir broken;
    ASSERT_TRUE(QDir(broken.path()).mkdir(QString::fromLatin1(kOptOutFile)));
    const OptOutOpening failed = openOptOutList(broken.path());
    // No list may be returned here. An empty one would look like "nobody has opted out", and
    // messages would go to people who asked for none.
    EXPECT_FALSE(failed.list);
    EXPECT_TRUE(failed.listFault);
    EXPECT_TRUE(failed.error.contains(QString::fromLatin1(kOptOutFile))) << failed.error.toStdString();
}
