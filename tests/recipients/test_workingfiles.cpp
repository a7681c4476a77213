/*
 * Checks how list and message files are created, read, saved and refused. A WorkingFiles object
 * loads by a name inside its data folder, creates a missing file empty, adds to the caller's list
 * or message, and has no error to return. The static functions take a full path instead and answer
 * false with an error text. These and the free readListInto must split a list by the same rules,
 * so one table of cases runs through the list readers that take a full path. The later tests cover
 * size limits, devices, links and pipes.
 */
#include "recipients/workingfiles.h"
#include "tests/support/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace testsupport;

using namespace workfiles;

TEST(WorkingFiles, FirstStartCreatesEmptyFiles)
{
    QTemporaryDir dir;
    WorkingFiles files(dir.path());
    NumberListModel list;
    QString message;
    // The leading backslash counts as a separator even where the platform uses a slash, so this
    // creates Message.txt inside the folder.
    files.LoadMessageFile("\\Message.txt", &message);
    files.LoadListFile("\\SendingList.txt", list, &message);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(list.count(), 0);
    ASSERT_TRUE(QFileInfo::exists(dir.filePath("Message.txt")));
    ASSERT_TRUE(QFileInfo::exists(dir.filePath("SendingList.txt")));
    EXPECT_EQ(QFileInfo(dir.filePath("Message.txt")).size(), 0);
    EXPECT_EQ(QFileInfo(dir.filePath("SendingList.txt")).size(), 0);
}

TEST(WorkingFiles, LoadListAppendsLines)
{
    QTemporaryDir dir;
    WorkingFiles files(dir.path());
    // No line is judged: the empty one and the one with a leading blank become entries just like
    // the number.
    ASSERT_TRUE(writeFile(dir.filePath("SendingList.txt"), "03001234567\r\n\r\n not a number\r\n"));
    NumberListModel list;
    list.append(QString("before"));
    QString message;
    files.LoadListFile("\\SendingList.txt", list, &message);
    EXPECT_EQ(list.toStringList(), QStringList({"before", "03001234567", "", " not a number"}));
    files.LoadListFile("/SendingList.txt", list, &message); // forward slash works as well
    // One entry from before plus three from each of the two loads; a load adds and does not
    // replace.
    EXPECT_EQ(list.count(), 7);
    EXPECT_TRUE(message.isEmpty());
}

TEST(WorkingFiles, MessageNameTestIsExactAndCaseSensitive)
{
    QTemporaryDir dir;
    WorkingFiles files(dir.path());
    ASSERT_TRUE(writeFile(dir.filePath("Message.txt"), "A\r\nB"));
    // Where the file system ignores case, this writes the same file again, which is why both get
    // the same contents.
    ASSERT_TRUE(writeFile(dir.filePath("message.txt"), "A\r\nB"));
    NumberListModel list;
    QString message = "x";
    // The exact name Message.txt sends a list load to the message text and leaves the list alone;
    // message.txt in small letters is loaded as a list.
    files.LoadListFile("\\Message.txt", list, &message);
    EXPECT_EQ(message, "xA\r\nB\r\n");
    EXPECT_EQ(list.count(), 0);
    files.LoadListFile("\\message.txt", list, &message);
    EXPECT_EQ(message, "xA\r\nB\r\n");
    EXPECT_EQ(list.toStringList(), QStringList({"A", "B"}));
}

TEST(WorkingFiles, LoadMessageAddsBreakAfterEveryLine)
{
    QTemporaryDir dir;
    WorkingFiles files(dir.path());
    ASSERT_TRUE(writeFile(dir.filePath("Message.txt"), "A\r\nB"));
    QString message;
    files.LoadMessageFile("\\Message.txt", &message);
    EXPECT_EQ(message, "A\r\nB\r\n");
    // Each load adds to what the string holds, and B gets a CR LF although the file ends without
    // one. A caller that wants only the file's text has to start with an empty string.
    files.LoadMessageFile("\\Message.txt", &message);
    EXPECT_EQ(message, "A\r\nB\r\nA\r\nB\r\n");
}

TEST(WorkingFiles, FolderNameLoadsAndCreatesNothing)
{
    QTemporaryDir dir;
    WorkingFiles files(dir.path());
    NumberListModel list;
    QString message;
    // The first name is the data folder itself and the second lies in a folder that does not
    // exist. Neither puts anything into the message, and neither the folder nor the file is made.
    files.LoadListFile("\\", list, &message);
    files.LoadListFile("\\no such folder\\x.txt", list, &message);
    EXPECT_EQ(list.count(), 0);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
}

TEST(WorkingFiles, CreateEmptyFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("full.txt"), "data"));
    // An existing file is emptied, so its four bytes are gone. A folder, or a path in a missing
    // folder, gives false.
    EXPECT_TRUE(WorkingFiles::CreateEmptyFile(dir.filePath("full.txt")));
    EXPECT_EQ(QFileInfo(dir.filePath("full.txt")).size(), 0);
    EXPECT_FALSE(WorkingFiles::CreateEmptyFile(dir.path()));
    EXPECT_FALSE(WorkingFiles::CreateEmptyFile(dir.filePath("missing/x.txt")));
}

TEST(WorkingFiles, SaveListAs)
{
    QTemporaryDir dir;
    NumberListModel list;
    QString error;
    ASSERT_TRUE(WorkingFiles::SaveListAs(dir.filePath("empty.txt"), list, &error)) << error.toStdString();
    EXPECT_EQ(readExisting(dir.filePath("empty.txt")), QByteArray());
    // Entries are written as they are, each followed by CR LF. An LF inside one is kept, but the
    // list readers end an entry there, so A, LF, B would come back as two.
    list.append(QStringList({"03001234567", "", "A\nB"}));
    ASSERT_TRUE(WorkingFiles::SaveListAs(dir.filePath("three.txt"), list, &error));
    EXPECT_EQ(readExisting(dir.filePath("three.txt")), QByteArray("03001234567\r\n\r\nA\nB\r\n"));
    // A failure names the file and leaves nothing behind.
    const QString bad = dir.filePath("missing/out.txt");
    EXPECT_FALSE(WorkingFiles::SaveListAs(bad, list, &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(bad))) << error.toStdString();
}

TEST(WorkingFiles, ReadAtFullPathCreatesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("chosen.txt"), "1\r\n2\r\n"));
    QStringList entries;
    QString error, message;
    ASSERT_TRUE(WorkingFiles::readListAt(dir.filePath("chosen.txt"), &entries, &error));
    EXPECT_EQ(entries, QStringList({"1", "2"}));
    NumberListModel list;
    ASSERT_TRUE(WorkingFiles::readListInto(dir.filePath("chosen.txt"), list, &error));
    EXPECT_EQ(list.count(), 2);
    ASSERT_TRUE(WorkingFiles::readMessageAt(dir.filePath("chosen.txt"), &message, &error));
    EXPECT_EQ(message, "1\r\n2\r\n");
    // Unlike the start-up loaders, the full-path readers report a missing file and do not create
    // it.
    EXPECT_FALSE(WorkingFiles::readListAt(dir.filePath("gone.txt"), &entries, &error));
    EXPECT_TRUE(error.contains("gone.txt"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("gone.txt")));
    EXPECT_FALSE(WorkingFiles::readMessageAt(dir.path(), &message, &error));
}

TEST(WorkingFiles, DataDirOption)
{
    QTemporaryDir dir;
    const QString clean = QDir::cleanPath(dir.path());
    // Both spellings of the option are accepted, and the result has no trailing slash even when
    // one was given.
    EXPECT_EQ(dataDirFromArguments({"prog", "--data-dir", dir.path() + "/"}), clean);
    EXPECT_EQ(dataDirFromArguments({"prog", "--data-dir=" + dir.path()}), clean);
    // The test runs from its build folder, the data folder for anyone who may write there
    // (test_datadir.cpp covers the others).
    if (QFileInfo(QCoreApplication::applicationDirPath()).isWritable()) {
        EXPECT_EQ(dataDirFromArguments({"prog"}), QDir::cleanPath(QCoreApplication::applicationDirPath()));
    }
    EXPECT_FALSE(dataDirFromArguments({"prog"}).endsWith('/'));
}

namespace {

QStringList fromCells(const EntryBlock &b)
{
    QStringList out;
    for (const SmallText &e : b)
        out << e.toString();
    return out;
}

struct ListCase
{
    const char *name;
    QByteArray bytes;
    QStringList entries;
};

// A table of data: list files as editors and other programs write them, and the entries each holds.
std::vector<ListCase> listFileCases()
{
    // In UTF-8 these end in characters of two, three and four bytes, and the last is a surrogate
    // pair in UTF-16, so the smallest chunks cut through each of them.
    const QString cafe = QString::fromUtf8("caf\xC3\xA9");
    const QString euro = QString::fromUtf8("\xE2\x82\xAC");
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    // List files end an entry at CR LF, a lone CR or a lone LF, unlike parseEntries, which keeps a
    // lone LF. LF then CR is two breaks, so A, LF, CR, B holds an empty entry in the middle. A
    // byte-order mark is dropped wherever it stands. Without a mark at the start, one bad byte
    // makes the whole file Windows-1252, the lines before it included; with the UTF-8 mark only
    // that byte is replaced, by U+FFFD.
    return {
        {"empty file", "", {}},
        {"CR LF", "0300\r\n0301\r\n", {"0300", "0301"}},
        {"last line without break", "A\r\nB", {"A", "B"}},
        {"LF only, as Linux editors write",
         "03001234567\n03001234568\n03001234569\n",
         {"03001234567", "03001234568", "03001234569"}},
        {"LF only without last break", "A\nB", {"A", "B"}},
        {"lone CR", "A\rB\r", {"A", "B"}},
        {"mixed ends", "A\r\nB\nC\rD", {"A", "B", "C", "D"}},
        {"LF CR is two breaks", "A\n\rB", {"A", "", "B"}},
        {"CR CR LF", "A\r\r\n", {"A", ""}},
        {"empty lines are entries", "A\n\nC\r\n\r\nE\n", {"A", "", "C", "", "E"}},
        {"only a break", "\n", {""}},
        {"blanks kept", " 0300 \n", {" 0300 "}},
        {"UTF-8 mark dropped",
         "\xEF\xBB\xBF"
         "0300\n0301",
         {"0300", "0301"}},
        {"only a mark", "\xEF\xBB\xBF", {}},
        {"marks inside lines dropped",
         "0300\r\n\xEF\xBB\xBF"
         "0301\n03\xEF\xBB\xBF"
         "02\xEF\xBB\xBF",
         {"0300", "0301", "0302"}},
        {"glued files",
         "\xEF\xBB\xBF"
         "1\r\n\xEF\xBB\xBF"
         "2\r\n",
         {"1", "2"}},
        {"UTF-8 sequences", "caf\xC3\xA9\n\xE2\x82\xAC\r\n\xF0\x9F\x98\x80", {cafe, euro, smile}},
        {"Windows-1252", "caf\xE9\n\x80", {cafe, euro}},
        {"1252 found late makes the whole file 1252",
         "caf\xC3\xA9\ncaf\xE9",
         {QString::fromUtf8("caf\xC3\x83\xC2\xA9"), cafe}},
        {"marked UTF-8 keeps UTF-8, bad bytes replaced",
         "\xEF\xBB\xBF"
         "a\xFF"
         "b\n"
         "caf\xC3\xA9",
         {QString::fromUtf8("a\xEF\xBF\xBD"
                            "b"),
          cafe}},
        {"UTF-16LE with LF",
         QByteArray("\xFF\xFE"
                    "0\0"
                    "3\0"
                    "\n\0"
                    "\xE9\0",
                    10),
         {"03", QString::fromUtf8("\xC3\xA9")}},
        {"UTF-16BE with CR LF",
         QByteArray("\xFE\xFF\0"
                    "1\0\r\0\n\0"
                    "2\0\r\0\n",
                    14),
         {"1", "2"}},
        {"UTF-16LE pair and inner mark",
         QByteArray("\xFF\xFE"
                    "=\xD8\0\xDE"
                    "\xFF\xFE"
                    "1\0",
                    10),
         {smile + "1"}},
        {"UTF-16LE odd last byte",
         QByteArray("\xFF\xFE"
                    "1\0"
                    "2",
                    5),
         {QString::fromUtf8("1\xEF\xBF\xBD")}},
    };
}

} // namespace

// Every case is read whole and in tiny chunks, so that a CR LF pair, a byte-order mark or a
// multi-byte sequence falls across a chunk edge somewhere.
TEST(ListFiles, LineEndsMarksAndEncodingsAtEveryChunkSize)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("list.txt");
    for (const ListCase &c : listFileCases()) {
        ASSERT_TRUE(writeFile(path, c.bytes));
        // One byte at a time parts every pair and sequence, while the last size takes each case in
        // one piece.
        for (const qsizetype chunk :
             {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(5), qsizetype(64 * 1024)}) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            // readListInto adds to the block it is given, so each run needs an empty one.
            EntryBlock block;
            QString error;
            ASSERT_TRUE(readListInto(path, &block, &error, chunk)) << error.toStdString();
            EXPECT_EQ(fromCells(block), c.entries);
        }
        SCOPED_TRACE(c.name);
        // The older entry points follow the same rules.
        QStringList entries;
        QString error;
        ASSERT_TRUE(WorkingFiles::readListAt(path, &entries, &error));
        EXPECT_EQ(entries, c.entries);
        NumberListModel list;
        ASSERT_TRUE(WorkingFiles::readListInto(path, list, &error));
        EXPECT_EQ(list.toStringList(), c.entries);
    }
}

TEST(ListFiles, WrittenBackWithCrLf)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("lf.txt"), "03001234567\n03001234568\n"));
    // The kind of line end is not kept with the list, so LF on reading turns into CR LF on saving.
    NumberListModel list;
    QString error;
    ASSERT_TRUE(WorkingFiles::readListInto(dir.filePath("lf.txt"), list, &error));
    ASSERT_TRUE(WorkingFiles::SaveListAs(dir.filePath("out.txt"), list, &error));
    EXPECT_EQ(readExisting(dir.filePath("out.txt")), QByteArray("03001234567\r\n03001234568\r\n"));
}

TEST(ListFiles, StartupListLoaderSplitsLfToo)
{
    QTemporaryDir dir;
    WorkingFiles files(dir.path());
    ASSERT_TRUE(writeFile(dir.filePath("chosen.txt"), "1\n2\n3"));
    NumberListModel list;
    QString message;
    files.LoadListFile("\\chosen.txt", list, &message);
    EXPECT_EQ(list.toStringList(), QStringList({"1", "2", "3"}));
}

TEST(ListFiles, OverlongLineRefusedAndNothingAdded)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long.txt");
    // The good line ahead of the long one matters: it comes before the limit is passed, and a
    // refused file must still add nothing, not even that line.
    ASSERT_TRUE(writeFile(path, "03001234567\n" + QByteArray(kListLineLimit + 1, '7') + "\n03001234568\n"));
    EntryBlock block;
    block.emplace_back("kept", 4);
    QString error;
    EXPECT_FALSE(readListInto(path, &block, &error));
    EXPECT_TRUE(error.contains("1 MiB")) << error.toStdString();
    EXPECT_EQ(fromCells(block), QStringList({"kept"}));
    // A line of exactly the limit is still an entry.
    ASSERT_TRUE(writeFile(path, QByteArray(kListLineLimit, '7') + "\n"));
    ASSERT_TRUE(readListInto(path, &block, &error)) << error.toStdString();
    ASSERT_EQ(block.size(), 2u);
    EXPECT_EQ(block[1].size(), int(kListLineLimit));
}

TEST(MessageFiles, LargerThanTheLimitRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.txt");
    ASSERT_TRUE(writeFile(path, QByteArray(kMessageFileLimit + 1, 'a')));
    // The text put in beforehand shows that a refused read leaves the caller's message alone.
    QString message = "kept", error;
    EXPECT_FALSE(WorkingFiles::readMessageAt(path, &message, &error));
    EXPECT_TRUE(error.contains("256 KiB")) << error.toStdString();
    EXPECT_EQ(message, "kept");
    // The start-up loaders leave an oversized message file alone as well.
    WorkingFiles files(dir.path());
    ASSERT_TRUE(writeFile(dir.filePath("Message.txt"), QByteArray(kMessageFileLimit + 1, 'a')));
    NumberListModel list;
    // Both ways to the message file are tried, since a list load of this name also ends in the
    // message.
    files.LoadMessageFile("\\Message.txt", &message);
    files.LoadListFile("\\Message.txt", list, &message);
    EXPECT_EQ(message, "kept");
    EXPECT_EQ(list.count(), 0);

    ASSERT_TRUE(writeFile(path, QByteArray(kMessageFileLimit, 'a')));
    message.clear();
    ASSERT_TRUE(WorkingFiles::readMessageAt(path, &message, &error)) << error.toStdString();
    // The two extra characters are the CR LF added after the only line, so the limit applies to
    // the file and not to the resulting text.
    EXPECT_EQ(message.size(), kMessageFileLimit + 2);
}

TEST(SpecialFiles, DevicesAreRefusedWithoutReading)
{
#ifdef Q_OS_UNIX
    // Reading this device gives an end of file at once, so without the check on the file type it
    // would pass for an empty list.
    for (const char *device : {"/dev/null"}) {
        SCOPED_TRACE(device);
        const QString path = QString::fromLatin1(device);
        EntryBlock block;
        QString error, message;
        EXPECT_FALSE(readListInto(path, &block, &error));
        EXPECT_TRUE(error.contains("not a regular file")) << error.toStdString();
        EXPECT_FALSE(WorkingFiles::readMessageAt(path, &message, &error));
        EXPECT_TRUE(error.contains("not a regular file")) << error.toStdString();
        QByteArray bytes;
        EXPECT_FALSE(WorkingFiles::readBytes(path, &bytes, &error));
        // The QFile has to stay closed after a refusal, so that a caller cannot go on to read from
        // it.
        QFile file;
        EXPECT_FALSE(openRegularFile(file, path, &error));
        EXPECT_FALSE(file.isOpen());
    }
#else
    GTEST_SKIP() << "no device files to try here";
#endif
}

TEST(SpecialFiles, LinkToARegularFileIsRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("real.txt"), "1\n2\n"));
    if (!QFile::link(dir.filePath("real.txt"), dir.filePath("link.txt")))
        GTEST_SKIP() << "no symbolic links here";
    EntryBlock block;
    QString error;
    // The file type is judged by what the link points to, not by the link itself.
    ASSERT_TRUE(readListInto(dir.filePath("link.txt"), &block, &error)) << error.toStdString();
    EXPECT_EQ(fromCells(block), QStringList({"1", "2"}));
}

#ifdef Q_OS_UNIX
namespace {

// Stands in for a writer on a pipe: whenever someone has the pipe open for reading, it opens the
// other end and closes it at once, so that a reader that blocked in its open is let go (it then
// sees an empty file) and the test fails instead of hanging. Stops when destroyed.
class PipeReleaser
{
public:
    // The path is captured by value because the thread may outlive the constructor's argument. The
    // thread starts as soon as m_thread is built, so m_stop and m_released must stay declared
    // before it.
    explicit PipeReleaser(const QByteArray &path)
        : m_thread([this, path] {
              while (!m_stop) {
                  // With O_NONBLOCK, opening a pipe for writing fails at once when no reader has
                  // it open, so a valid descriptor means that somebody does.
                  const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0) {
                      ++m_released;
                      ::close(fd);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {}
    ~PipeReleaser()
    {
        // The flag has to be set before the join, which would otherwise wait for a loop that does
        // not end.
        m_stop = true;
        m_thread.join();
    }
    int released() const { return m_released; }

private:
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_released {0};
    std::thread m_thread;
};

} // namespace

TEST(SpecialFiles, PipeIsRefusedBeforeItsOpenCouldBlock)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("SendingList.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // Declared after the folder, so it is destroyed first and its thread has stopped when the
    // folder is removed.
    PipeReleaser releaser(QFile::encodeName(path));
    QStringList entries;
    QString error, message;
    // Opening a pipe for reading normally waits until a writer comes, so the file type has to be
    // checked before the open.
    EXPECT_FALSE(WorkingFiles::readListAt(path, &entries, &error));
    EXPECT_TRUE(error.contains("not a regular file")) << error.toStdString();
    EXPECT_TRUE(error.contains("SendingList.txt")) << error.toStdString();
    NumberListModel list;
    EXPECT_FALSE(WorkingFiles::readListInto(path, list, &error));
    EXPECT_FALSE(WorkingFiles::readMessageAt(path, &message, &error));
    EXPECT_TRUE(error.contains("not a regular file")) << error.toStdString();
    EntryBlock block;
    EXPECT_FALSE(readListInto(path, &block, &error));
    // The start-up loaders pass it by in silence and leave it a pipe.
    WorkingFiles files(dir.path());
    files.LoadListFile("\\SendingList.txt", list, &message);
    files.LoadMessageFile("\\SendingList.txt", &message);
    EXPECT_EQ(list.count(), 0);
    EXPECT_TRUE(message.isEmpty());
    // The loaders create a missing file, so this also shows that they did not put an empty one in
    // the pipe's place.
    EXPECT_FALSE(QFileInfo(path).isFile());
    EXPECT_EQ(releaser.released(), 0) << "a reader opened the pipe";
}
#endif
