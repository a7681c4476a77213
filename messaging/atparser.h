// The pure part of the modem conversation: splitting the byte stream into answer lines, spotting the
// "> " prompt, and judging when one command's answer is complete. No I/O, no threads.
#pragma once

#include <QByteArray>
#include <QList>

namespace at {

// Splits what the modem sends into lines; answers may arrive in any pieces.
class AnswerReader
{
public:
    void feed(const QByteArray &bytes);
    // The next complete, non-empty line without its line ending and surrounding blanks.
    bool nextLine(QByteArray *line);
    // True when the unfinished text is the prompt ('>' with or without its blank); consumes it.
    bool takePrompt();
    void clear() { m_buffer.clear(); }
    const QByteArray &pending() const { return m_buffer; }

private:
    QByteArray m_buffer;
};

enum class StepState { Pending, Ok, Failed, Prompt };

// Final result codes end every command's answer.
bool isFinalResult(const QByteArray &line);

// One command and its answer. Lines that are neither the final result nor an expected information line
// (the modem's echo, unsolicited result codes such as RING or +CMTI, noise) are skipped.
class Step
{
public:
    explicit Step(QByteArray infoPrefix = {}, bool wantsPrompt = false);

    StepState onLine(const QByteArray &line);
    StepState onPrompt();

    StepState state() const { return m_state; }
    int code() const { return m_code; } // outcome code when Failed, else 0
    const QList<QByteArray> &info() const { return m_info; } // text after the prefix, trimmed

private:
    QByteArray m_prefix;
    bool m_wantsPrompt;
    StepState m_state = StepState::Pending;
    int m_code = 0;
    QList<QByteArray> m_info;
};

// "+CMGS: 17" -> 17; -1 when there is no number 0..255.
int parseMessageReference(const QByteArray &infoValue);
// "READY", "SIM PIN", "SIM PUK", ... from the value of "+CPIN: <code>" (upper-case, no quotes).
QByteArray parsePinState(const QByteArray &infoValue);

// Hides a PIN or PUK in a line before it is logged: AT+CPIN="1234" -> AT+CPIN="****".
QByteArray maskSecrets(const QByteArray &line);

} // namespace at
