/*
 * Reads phone numbers from a CSV file or a plain list. readText() checks the file and decodes it,
 * then readNumberFile() parses the text into rows, picks the column and passes each entry that is
 * not empty through fullNumber(). The result holds each number once, normalised, in the order of
 * first appearance. One entry that is no full number fails the whole file, and *numbers is then
 * left as it was.
 */
#include "recipients/reception/numberfile.h"

#include "recipients/durableio.h"
#include "recipients/reception/csvfile.h"
#include "recipients/textformat.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace reception {

namespace {

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

bool readText(const QString &path, QString *text, QString *error)
{
    const QFileInfo info(path);
    if (!info.exists())
        return fail(error,
                    durable::describe(QStringLiteral("Cannot read"), path, QStringLiteral("no such file")));
    // A pipe would block for ever, a folder reads as nothing.
    if (!info.isFile())
        return fail(error, durable::describe(QStringLiteral("Cannot read"), path,
                                             QStringLiteral("it is not a regular file")));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, durable::describe(QStringLiteral("Cannot read"), path, file.errorString()));
    // Asked before readAll(), so that a huge file is not taken into memory; a file of exactly the
    // limit is still read.
    if (file.size() > kNumberFileLimit)
        return fail(error,
                    durable::describe(QStringLiteral("Cannot read"), path,
                                      QStringLiteral("it is larger than %1 bytes").arg(kNumberFileLimit)));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(error, durable::describe(QStringLiteral("Cannot read"), path, file.errorString()));
    // A byte order mark decides the encoding; without one the bytes are read as UTF-8.
    const auto bom = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(bom.value_or(QStringConverter::Utf8));
    *text = decoder.decode(bytes);
    // A mark left in the text would become part of the first field, and a header "number" would
    // not be recognised.
    if (!text->isEmpty() && text->front() == QChar(0xFEFF))
        text->remove(0, 1);
    return true;
}

} // namespace

QString fullNumber(const QString &entry, const NumberPlanSettings &plan)
{
    static const QRegularExpression full(
        QRegularExpression::anchoredPattern(QStringLiteral("\\+[0-9]{8,15}")));
    // The pattern is applied to the normalised form, not to the entry: "+12345678" passes, while
    // "+1234567" is one digit short and gives an empty string.
    const QString n = normalizeNumber(entry, plan);
    return full.match(n).hasMatch() ? n : QString();
}

bool readNumberFile(const QString &path, const NumberPlanSettings &plan, QStringList *numbers, QString *error)
{
    QString text;
    if (!readText(path, &text, error))
        return false;
    QList<QStringList> rows;
    QList<int> lines; // the line each row starts on
    int line = 1;
    csv::Parser parser([&](const QStringList &fields) { rows.append(fields); });
    // Fed a line at a time, so that a row is known by its line.
    const QByteArray bytes = text.toUtf8();
    qsizetype from = 0;
    while (from < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', from);
        end = end < 0 ? bytes.size() : end + 1;
        const int before = parser.rows();
        parser.feed(bytes.constData() + from, end - from);
        for (int i = before; i < parser.rows(); ++i)
            lines.append(line);
        ++line;
        from = end;
    }
    // Ends a last row that the file leaves without a line break.
    parser.feed("\n", 1);
    while (lines.size() < rows.size())
        lines.append(line);

    static const QStringList names {QStringLiteral("number"), QStringLiteral("mobile"),
                                    QStringLiteral("phone"), QStringLiteral("msisdn")};
    qsizetype column = -1;
    qsizetype first = 0;
    if (!rows.isEmpty()) {
        const QStringList &head = rows.first();
        // The leftmost known name wins: a first row of "Name" and " Mobile " gives column 1, with
        // the numbers starting in the next row. A single field without a known name means a plain
        // list, whose first row is already an entry. Several fields without one leave the column
        // open, so the file is refused.
        for (qsizetype i = 0; i < head.size() && column < 0; ++i) {
            if (names.contains(head.at(i).trimmed().toLower()))
                column = i;
        }
        if (column >= 0)
            first = 1;
        else if (head.size() == 1)
            column = 0;
        else
            return fail(error,
                        QStringLiteral("%1: the first row names no column number, mobile, phone or msisdn")
                            .arg(QFileInfo(path).filePath()));
    }
    QStringList out;
    QSet<QString> seen;
    for (qsizetype r = first; r < rows.size(); ++r) {
        // value() gives an empty string for a row too short to reach the column, which is then
        // skipped like an empty entry.
        QString entry = rows.at(r).value(column).trimmed();
        // A spreadsheet keeps a number as text behind an apostrophe.
        if (entry.startsWith(QLatin1Char('\'')))
            entry = entry.mid(1).trimmed();
        if (entry.isEmpty())
            continue;
        const QString n = fullNumber(entry, plan);
        if (n.isEmpty())
            return fail(error, QStringLiteral("%1 line %2: %3 is not a phone number")
                                   .arg(QFileInfo(path).filePath())
                                   .arg(lines.value(r))
                                   .arg(workfiles::quoteEntry(entry)));
        // Compared in normalised form, so two spellings of one number count once.
        if (!seen.contains(n)) {
            seen.insert(n);
            out.append(n);
        }
    }
    *numbers = out;
    return true;
}

} // namespace reception
