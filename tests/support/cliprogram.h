// brenvik-sms run as a program by the tests: its arguments, its lists and its answers.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testsupport {

// count numbers from 0300<first>, seven digits after the network code.
QStringList numbersFrom(int first, int count);
QByteArray crlfLines(const QStringList &lines);
QStringList crlfSplit(const QByteArray &bytes);

struct ProgramResult
{
    int status = -1; // -1: it did not finish normally
    QString out;
    QString err;
    QStringList outLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// The environment without a SIM PIN or a gateway password of the machine's.
QProcessEnvironment cleanEnvironment();
ProgramResult runProgram(const QString &program, const QStringList &args, const QString &workDir,
                         const QProcessEnvironment &env = cleanEnvironment(), int timeoutMs = 60000);

} // namespace testsupport
