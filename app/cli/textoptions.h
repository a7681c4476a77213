// The options of `send` that say what each number is sent: a list with columns (its separator and its
// number column), the footer of every text, the parts a text may take, whether refused rows are left
// out, and the preview that sends nothing.
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

class QCommandLineParser;

namespace cli {

struct SendOptions;

QList<QCommandLineOption> textOptions();
// Reads them into `o`, after the message flags; the first thing wrong, empty when all hold.
QString readTextOptions(const QCommandLineParser &p, SendOptions &o);

} // namespace cli
