// Fuzzes the readers of files the operator picks: list files, read in chunks of any size, and
// message files. Whatever the bytes, nothing crashes; a list has no more entries than it has line
// breaks plus one; the chunk size never changes what is read; what the list held before stays.
//
// Input: two bytes for the chunk size (1 to 4099, little-endian, modulo), then the file's bytes.
//
// Longer by hand, from build-fuzz:  bin/fuzz_list_reader -max_total_time=600 -jobs=2 fuzz/corpus-list_reader ../fuzz/corpus/list_reader
#include "recipients/workingfiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *what, const QString &detail)
{
    std::fprintf(stderr, "%s\n%s\n", what, qPrintable(detail));
    std::abort();
}

qsizetype lineBreaks(const QByteArray &bytes)
{
    return bytes.count('\r') + bytes.count('\n');
}

bool sameEntries(const EntryBlock &a, const EntryBlock &b, size_t from)
{
    if (a.size() != b.size() + from)
        return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (!a[from + i].equals(b[i].data(), b[i].size()))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    const qsizetype chunk = 1 + (data[0] | data[1] << 8) % 4099;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            broken("cannot write the temporary file", path);
    }

    QString error;
    EntryBlock whole;
    if (!workfiles::readListInto(path, &whole, &error))
        broken("a small regular list file was refused", error);
    if (qsizetype(whole.size()) > lineBreaks(bytes) + 1)
        broken("more entries than line breaks + 1", QString::number(whole.size()));

    // Read again in small chunks after an entry that must survive.
    EntryBlock chunked;
    chunked.emplace_back("keep", 4);
    if (!workfiles::readListInto(path, &chunked, &error, chunk))
        broken("the chunked read was refused", error);
    if (!chunked.front().equals("keep", 4))
        broken("the entry before the read changed", chunked.front().toString());
    if (!sameEntries(chunked, whole, 1))
        broken("the chunk size changed what was read", QString::number(chunk));

    QString message;
    if (!workfiles::WorkingFiles::readMessageAt(path, &message, &error))
        broken("a small message file was refused", error);
    if (!message.isEmpty() && !message.endsWith(QLatin1String("\r\n")))
        broken("a message line without its line end", message);
    if (message.count(QLatin1String("\r\n")) > lineBreaks(bytes) + 1)
        broken("more message lines than line breaks + 1", message);
    return 0;
}
