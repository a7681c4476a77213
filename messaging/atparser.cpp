#include "messaging/atparser.h"

#include "messaging/smserrors.h"

namespace at {

void AnswerReader::feed(const QByteArray &bytes)
{
    m_buffer.append(bytes);
}

bool AnswerReader::nextLine(QByteArray *line)
{
    for (;;) {
        int end = -1;
        for (int i = 0; i < m_buffer.size(); ++i) {
            if (m_buffer[i] == '\r' || m_buffer[i] == '\n') {
                end = i;
                break;
            }
        }
        if (end < 0)
            return false;
        const QByteArray text = m_buffer.left(end).trimmed();
        int skip = end + 1;
        while (skip < m_buffer.size() && (m_buffer[skip] == '\r' || m_buffer[skip] == '\n'))
            ++skip;
        m_buffer.remove(0, skip);
        if (!text.isEmpty()) {
            *line = text;
            return true;
        }
    }
}

bool AnswerReader::takePrompt()
{
    int i = 0;
    while (i < m_buffer.size() && (m_buffer[i] == ' ' || m_buffer[i] == '\r' || m_buffer[i] == '\n'))
        ++i;
    if (i >= m_buffer.size() || m_buffer[i] != '>')
        return false;
    ++i;
    if (i < m_buffer.size() && m_buffer[i] == ' ')
        ++i;
    m_buffer.remove(0, i);
    return true;
}

bool isFinalResult(const QByteArray &rawLine)
{
    const QByteArray line = rawLine.trimmed().toUpper();
    // NO CARRIER, BUSY, NO ANSWER and NO DIALTONE end only dialling commands, which we never
    // send; here they are a call ending beside us (after RING), not the answer we wait for.
    return line == "OK" || line == "ERROR" || line.startsWith("+CMS ERROR:") || line.startsWith("+CME ERROR:")
           || line == "COMMAND NOT SUPPORT" || line == "TOO MANY PARAMETERS";
}

Step::Step(QByteArray infoPrefix, bool wantsPrompt)
    : m_prefix(infoPrefix.toUpper()), m_wantsPrompt(wantsPrompt)
{}

StepState Step::onLine(const QByteArray &rawLine)
{
    if (m_state != StepState::Pending)
        return m_state;
    const QByteArray line = rawLine.trimmed();
    if (isFinalResult(line)) {
        m_code = sms::codeForFinalResult(line);
        if (m_code == sms::Success && m_wantsPrompt)
            m_code = sms::UnexpectedAnswer; // OK where the prompt belongs
        m_state = m_code == sms::Success ? StepState::Ok : StepState::Failed;
        return m_state;
    }
    if (m_wantsPrompt && line == ">")
        return onPrompt();
    if (!m_prefix.isEmpty() && line.toUpper().startsWith(m_prefix))
        m_info.append(line.mid(m_prefix.size()).trimmed());
    return m_state;
}

StepState Step::onPrompt()
{
    if (m_state == StepState::Pending && m_wantsPrompt)
        m_state = StepState::Prompt;
    return m_state;
}

int parseMessageReference(const QByteArray &infoValue)
{
    QByteArray v = infoValue.trimmed();
    const int comma = v.indexOf(','); // "+CMGS: <mr>[,<scts>]"
    if (comma >= 0)
        v = v.left(comma).trimmed();
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok && n >= 0 && n <= 255 ? n : -1;
}

QByteArray parsePinState(const QByteArray &infoValue)
{
    QByteArray v = infoValue.trimmed().toUpper();
    if (v.startsWith('"') && v.endsWith('"') && v.size() >= 2)
        v = v.mid(1, v.size() - 2);
    return v.trimmed();
}

QByteArray maskSecrets(const QByteArray &line)
{
    // Every "+CPIN" counts, not only the first: a modem may glue its echo to an answer
    // ("+CPIN: SIM PIN AT+CPIN=...").
    const QByteArray upper = line.toUpper();
    for (int at = upper.indexOf("+CPIN"); at >= 0; at = upper.indexOf("+CPIN", at + 5)) {
        int i = at + 5;
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i >= line.size() || line[i] != '=')
            continue;
        const QByteArray rest = line.mid(i + 1).trimmed();
        if (rest == "?")
            continue;
        // One mask per parameter (PIN, or PUK and new PIN); the length of a secret is not shown either.
        const int params = int(rest.count(',')) + 1;
        QByteArray masked = line.left(i + 1);
        for (int p = 0; p < params; ++p)
            masked += (p ? ",\"****\"" : "\"****\"");
        return masked;
    }
    return line;
}

} // namespace at
