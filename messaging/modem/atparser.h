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
    // As infoPrefix: every line but the echo is information (answers without a prefix, AT+CIMI).
    static constexpr const char *kAnyLine = "*";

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

// Receiving in PDU mode (TS 27.005). Each parser takes the whole line ("+CMTI: \"SM\",3") or the text
// after its prefix, as Step::info() holds it; blanks around the fields are allowed. Malformed input
// (another command's line, a text-mode answer, a missing field, a broken quote) returns false and
// leaves the outputs alone. Memory names come without quotes ("SM", "ME", "SR"); <alpha> is empty
// when the modem sent none.

// +CMTI: <mem>,<index>: a message was stored (TS 27.005 3.4.1).
bool parseNewMessageIndication(const QByteArray &line, QByteArray *storage, int *index);
// +CDSI: <mem>,<index>: a status report was stored (TS 27.005 3.4.1).
bool parseStatusReportIndication(const QByteArray &line, QByteArray *storage, int *index);
// +CDS: <length>: a status report follows on the next line (TS 27.005 3.4.1).
bool parseStatusReportHeader(const QByteArray &line, int *length);
// +CMT: [<alpha>],<length>: a message follows on the next line (TS 27.005 3.4.1).
bool parseDeliverHeader(const QByteArray &line, QByteArray *alpha, int *length);
// +CMGL: <index>,<stat>,[<alpha>],<length> before each listed PDU (TS 27.005 3.4.2, in PDU mode 4.1).
// <stat> (3.1): 0 received unread, 1 received read, 2 stored unsent, 3 stored sent.
bool parseListHeader(const QByteArray &line, int *index, int *stat, QByteArray *alpha, int *length);
// +CMGR: <stat>,[<alpha>],<length> before the PDU read (TS 27.005 3.4.3, in PDU mode 4.2).
bool parseReadHeader(const QByteArray &line, int *stat, QByteArray *alpha, int *length);

// One memory of a +CPMS answer (TS 27.005 3.2.2).
struct StorageUse
{
    QByteArray storage; // empty in the answer to AT+CPMS=..., which names none
    int used = 0;
    int total = 0;
};
// The answer to AT+CPMS? (+CPMS: "SM",3,30,"SM",3,30,"SM",3,30) or to AT+CPMS=... (+CPMS: 3,30,3,30,3,30),
// one to three memories.
bool parseStorageUse(const QByteArray &line, QList<StorageUse> *memories);

} // namespace at
