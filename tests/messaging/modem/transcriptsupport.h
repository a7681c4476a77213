// What the recorded conversation tests share: reading a transcript file, a driver that plays it, and
// one test per file. The modem's side of a transcript:
//
//   # comment
//   > LINE      the driver writes LINE and CR          ~ REGEX   the same, matched as a pattern
//   P           the driver writes a PDU in hex and Ctrl-Z
//   < LINE      the modem answers CR LF LINE CR LF     << RAW    the modem sends RAW (\r \n \xHH) as one piece
//
// "= " lines are directives, each test's own.
#pragma once

#include "messaging/modem/modemdriver.h"
#include "messaging/modem/smserrors.h"
#include "tests/messaging/modem/scripteddevice.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace transcript {

// An "= expect" or "= log" line: what to check, the value it should have, where it stands.
struct Check
{
    QString what;
    QString value;
    int line;
};

inline QByteArray unescape(const QByteArray &raw)
{
    QByteArray out;
    for (int i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 >= raw.size()) {
            out.append(raw[i]);
            continue;
        }
        const char c = raw[++i];
        if (c == 'r')
            out.append('\r');
        else if (c == 'n')
            out.append('\n');
        else if (c == 's')
            out.append(' ');
        else if (c == 'x' && i + 2 < raw.size()) {
            out.append(char(raw.mid(i + 1, 2).toInt(nullptr, 16)));
            i += 2;
        } else
            out.append(c);
    }
    return out;
}

// Takes a directive's words and its line number; false for a directive it does not know.
using Directive = std::function<bool(const QStringList &words, int line)>;

// Reads the transcript at `path`: the modem's side into `script`, each directive to `directive`. The last
// line that could not be read is the error; empty when there was none.
inline QString read(const QString &path, Script *script, const Directive &directive)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + path;
    QString error;
    int number = 0;
    for (QByteArray line : file.readAll().split('\n')) {
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        const QByteArray rest = line.mid(line.indexOf(' ') + 1);
        if (line.startsWith("= ")) {
            if (!directive(QString::fromUtf8(rest).split(QLatin1Char(' ')), number))
                error = QStringLiteral("line %1: unknown directive").arg(number);
        } else if (line.startsWith("> ")) {
            script->steps << ScriptStep {ScriptStep::Expect, rest, number};
        } else if (line.startsWith("~ ")) {
            script->steps << ScriptStep {ScriptStep::ExpectRegex, rest, number};
        } else if (line == "P") {
            script->steps << ScriptStep {ScriptStep::ExpectPdu, {}, number};
        } else if (line.startsWith("<< ")) {
            script->steps << ScriptStep {ScriptStep::Answer, unescape(line.mid(3)), number};
        } else if (line.startsWith("< ")) {
            script->steps << ScriptStep {ScriptStep::Answer, "\r\n" + rest + "\r\n", number};
        } else {
            error = QStringLiteral("line %1: cannot read \"%2\"").arg(number).arg(QString::fromUtf8(line));
        }
    }
    return error;
}

// Opens `script` as the device, once: the conversation is one connection, so a second open means the
// driver dropped it.
inline sms::DeviceOpener openerFor(std::shared_ptr<Script> script)
{
    auto opens = std::make_shared<int>(0);
    return [opens, script](const QString &, int, int *code) -> std::unique_ptr<QIODevice> {
        if ((*opens)++ > 0) {
            *code = sms::PortNotFound;
            return nullptr;
        }
        *code = sms::Success;
        return std::make_unique<ScriptedDevice>(script);
    };
}

// Short enough that a transcript the driver does not follow fails soon.
inline sms::Timeouts shortTimeouts()
{
    sms::Timeouts timeouts;
    timeouts.commandMs = timeouts.promptMs = timeouts.sendMs = 300;
    // A reset's waits: two polls of registration at most, in the time of one command.
    timeouts.restartMs = 2000;
    timeouts.registerMs = 50;
    timeouts.restartPollMs = 60;
    return timeouts;
}

// The transcript files in `dir`, by name.
inline std::vector<std::string> files(const QString &dir)
{
    std::vector<std::string> names;
    for (const QString &name : QDir(dir).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

// The file's name without its extension, as a test name.
inline std::string testName(const ::testing::TestParamInfo<std::string> &info)
{
    std::string name = info.param.substr(0, info.param.rfind('.'));
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

} // namespace transcript
