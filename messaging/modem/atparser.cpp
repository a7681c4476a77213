#include "messaging/modem/atparser.h"

#include "messaging/modem/smserrors.h"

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
    if (m_prefix == kAnyLine) {
        if (!line.isEmpty() && !line.toUpper().startsWith("AT"))
            m_info.append(line);
    } else if (!m_prefix.isEmpty() && line.toUpper().startsWith(m_prefix)) {
        m_info.append(line.mid(m_prefix.size()).trimmed());
    }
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

namespace {

// <length> counts the octets of a TPDU (TS 27.005 3.1): more than an octet's count is no TPDU.
constexpr int kMaxPduLength = 255;
// Indexes of a memory; nine digits stay clear of overflow.
constexpr int kMaxIndex = 999999999;

// The fields of an answer after its prefix (given or not), split at the commas outside double
// quotes and trimmed; false for an unbalanced quote.
bool answerFields(const QByteArray &line, const QByteArray &prefix, QList<QByteArray> *fields)
{
    QByteArray value = line.trimmed();
    if (value.size() >= prefix.size() && value.left(prefix.size()).toUpper() == prefix)
        value = value.mid(prefix.size());
    fields->clear();
    QByteArray field;
    bool quoted = false;
    for (const char c : value) {
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            fields->append(field.trimmed());
            field.clear();
            continue;
        }
        field.append(c);
    }
    if (quoted)
        return false;
    fields->append(field.trimmed());
    return true;
}

bool decimal(const QByteArray &field, int max, int *out)
{
    if (field.isEmpty() || field.size() > 9)
        return false;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return false;
    }
    const int v = field.toInt();
    if (v > max)
        return false;
    *out = v;
    return true;
}

bool quotedString(const QByteArray &field, QByteArray *out)
{
    if (field.size() < 2 || !field.startsWith('"') || !field.endsWith('"'))
        return false;
    const QByteArray inner = field.mid(1, field.size() - 2);
    if (inner.contains('"'))
        return false;
    *out = inner;
    return true;
}

// <alpha>: a string, or nothing.
bool optionalAlpha(const QByteArray &field, QByteArray *out)
{
    if (field.isEmpty()) {
        out->clear();
        return true;
    }
    return quotedString(field, out);
}

// <mem>: a string type ("SM"); some modems leave the quotes off.
bool memoryName(const QByteArray &field, QByteArray *out)
{
    QByteArray name = field;
    if (field.startsWith('"') && !quotedString(field, &name))
        return false;
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    *out = name;
    return true;
}

bool pduLength(const QByteArray &field, int *out)
{
    int n = 0;
    if (!decimal(field, kMaxPduLength, &n) || n < 1)
        return false;
    *out = n;
    return true;
}

// <stat> in PDU mode (TS 27.005 3.1); 4 ("all") only selects in AT+CMGL, no message has it.
bool messageStat(const QByteArray &field, int *out)
{
    return decimal(field, 3, out);
}

bool storedIndication(const QByteArray &line, const QByteArray &prefix, QByteArray *storage, int *index)
{
    QList<QByteArray> f;
    QByteArray name;
    int n = 0;
    if (!answerFields(line, prefix, &f) || f.size() != 2 || !memoryName(f[0], &name)
        || !decimal(f[1], kMaxIndex, &n))
        return false;
    *storage = name;
    *index = n;
    return true;
}

} // namespace

bool parseNewMessageIndication(const QByteArray &line, QByteArray *storage, int *index)
{
    return storedIndication(line, "+CMTI:", storage, index);
}

bool parseStatusReportIndication(const QByteArray &line, QByteArray *storage, int *index)
{
    return storedIndication(line, "+CDSI:", storage, index);
}

bool parseStatusReportHeader(const QByteArray &line, int *length)
{
    QList<QByteArray> f;
    return answerFields(line, "+CDS:", &f) && f.size() == 1 && pduLength(f[0], length);
}

bool parseDeliverHeader(const QByteArray &line, QByteArray *alpha, int *length)
{
    QList<QByteArray> f;
    QByteArray a;
    int n = 0;
    if (!answerFields(line, "+CMT:", &f) || f.size() != 2 || !optionalAlpha(f[0], &a) || !pduLength(f[1], &n))
        return false;
    *alpha = a;
    *length = n;
    return true;
}

bool parseListHeader(const QByteArray &line, int *index, int *stat, QByteArray *alpha, int *length)
{
    QList<QByteArray> f;
    int i = 0;
    int s = 0;
    QByteArray a;
    int n = 0;
    if (!answerFields(line, "+CMGL:", &f) || f.size() != 4 || !decimal(f[0], kMaxIndex, &i)
        || !messageStat(f[1], &s) || !optionalAlpha(f[2], &a) || !pduLength(f[3], &n))
        return false;
    *index = i;
    *stat = s;
    *alpha = a;
    *length = n;
    return true;
}

bool parseReadHeader(const QByteArray &line, int *stat, QByteArray *alpha, int *length)
{
    QList<QByteArray> f;
    int s = 0;
    QByteArray a;
    int n = 0;
    if (!answerFields(line, "+CMGR:", &f) || f.size() != 3 || !messageStat(f[0], &s)
        || !optionalAlpha(f[1], &a) || !pduLength(f[2], &n))
        return false;
    *stat = s;
    *alpha = a;
    *length = n;
    return true;
}

bool parseStorageUse(const QByteArray &line, QList<StorageUse> *memories)
{
    QList<QByteArray> f;
    if (!answerFields(line, "+CPMS:", &f) || f.isEmpty())
        return false;
    // The read answer starts with a memory name, the set answer with a number.
    const bool named = !f[0].isEmpty() && (f[0][0] < '0' || f[0][0] > '9');
    const int width = named ? 3 : 2;
    if (f.size() % width != 0 || f.size() / width > 3)
        return false;
    QList<StorageUse> out;
    for (int k = 0; k < f.size(); k += width) {
        StorageUse use;
        if ((named && !memoryName(f[k], &use.storage)) || !decimal(f[k + width - 2], kMaxIndex, &use.used)
            || !decimal(f[k + width - 1], kMaxIndex, &use.total) || use.used > use.total)
            return false;
        out.append(use);
    }
    *memories = out;
    return true;
}

} // namespace at
