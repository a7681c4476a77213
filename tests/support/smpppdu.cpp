#include "tests/support/smpppdu.h"

#include <QtEndian>

namespace testsupport::smpp {

namespace {

// A cursor over a PDU body whose every read names its field, so that the bounds check and the error
// text are one line.
class BodyReader
{
public:
    BodyReader(const QByteArray &body, QString *error) : m_body(body), m_error(error) {}

    bool octet(const char *field, int *out)
    {
        if (m_pos >= m_body.size())
            return fail(field, QStringLiteral("beyond the end of the PDU"));
        *out = quint8(m_body[m_pos++]);
        return true;
    }

    bool octets(const char *field, int count, QByteArray *out)
    {
        if (count > m_body.size() - m_pos)
            return fail(field, QStringLiteral("%1 octets beyond the end of the PDU").arg(count));
        *out = m_body.mid(m_pos, count);
        m_pos += count;
        return true;
    }

    // A C-octet string of at most `maxSize` octets with its NUL.
    bool cString(const char *field, int maxSize, QByteArray *out)
    {
        const qsizetype nul = m_body.indexOf('\0', m_pos);
        if (nul < 0)
            return fail(field, QStringLiteral("no NUL within the PDU"));
        if (nul - m_pos + 1 > maxSize)
            return fail(field, QStringLiteral("longer than %1 octets with its NUL").arg(maxSize));
        *out = m_body.mid(m_pos, nul - m_pos);
        m_pos = int(nul) + 1;
        return true;
    }

    bool fail(const char *field, const QString &detail) const
    {
        if (m_error)
            *m_error = QStringLiteral("%1: %2").arg(QLatin1String(field), detail);
        return false;
    }

private:
    QByteArray m_body;
    QString *m_error;
    int m_pos = 0;
};

void appendUint32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

quint32 uint32At(const QByteArray &data, int offset)
{
    return qFromBigEndian<quint32>(data.constData() + offset);
}

// The user data header that esm_class announces: its length octet, then that many octets.
bool splitUserData(ShortMessage *out, QString *error)
{
    out->udh.clear();
    out->data = out->shortMessage;
    if (!(out->esmClass & kEsmUdhi))
        return true;
    if (out->shortMessage.isEmpty() || quint8(out->shortMessage[0]) + 1 > out->shortMessage.size()) {
        if (error)
            *error = QStringLiteral("short_message: its user data header goes beyond it");
        return false;
    }
    const int size = quint8(out->shortMessage[0]) + 1;
    out->udh = out->shortMessage.left(size);
    out->data = out->shortMessage.mid(size);
    return true;
}

} // namespace

bool parseHeader(const QByteArray &data, Header *out, QString *error)
{
    if (data.size() < kHeaderSize) {
        if (error)
            *error = QStringLiteral("header: %1 of 16 octets").arg(data.size());
        return false;
    }
    out->length = uint32At(data, 0);
    out->id = uint32At(data, 4);
    out->status = uint32At(data, 8);
    out->sequence = uint32At(data, 12);
    if (out->length < quint32(kHeaderSize) || out->length > kMaxCommandLength) {
        if (error)
            *error = QStringLiteral("command_length: %1 is outside 16..%2")
                         .arg(out->length)
                         .arg(kMaxCommandLength);
        return false;
    }
    return true;
}

bool parseBind(const QByteArray &body, Bind *out, QString *error)
{
    BodyReader in(body, error);
    return in.cString("system_id", 16, &out->systemId) && in.cString("password", 9, &out->password)
           && in.cString("system_type", 13, &out->systemType)
           && in.octet("interface_version", &out->interfaceVersion) && in.octet("addr_ton", &out->addrTon)
           && in.octet("addr_npi", &out->addrNpi) && in.cString("address_range", 41, &out->addressRange);
}

bool parseShortMessage(const QByteArray &body, ShortMessage *out, QString *error)
{
    BodyReader in(body, error);
    int length = 0;
    const bool read =
        in.cString("service_type", 6, &out->serviceType) && in.octet("source_addr_ton", &out->sourceTon)
        && in.octet("source_addr_npi", &out->sourceNpi) && in.cString("source_addr", 21, &out->source)
        && in.octet("dest_addr_ton", &out->destinationTon) && in.octet("dest_addr_npi", &out->destinationNpi)
        && in.cString("destination_addr", 21, &out->destination) && in.octet("esm_class", &out->esmClass)
        && in.octet("protocol_id", &out->protocolId) && in.octet("priority_flag", &out->priority)
        && in.cString("schedule_delivery_time", 17, &out->scheduleDeliveryTime)
        && in.cString("validity_period", 17, &out->validityPeriod)
        && in.octet("registered_delivery", &out->registeredDelivery)
        && in.octet("replace_if_present_flag", &out->replaceIfPresent)
        && in.octet("data_coding", &out->dataCoding) && in.octet("sm_default_msg_id", &out->defaultMessageId)
        && in.octet("sm_length", &length) && in.octets("short_message", length, &out->shortMessage);
    return read && splitUserData(out, error);
}

QByteArray pdu(quint32 id, quint32 status, quint32 sequence, const QByteArray &body)
{
    QByteArray out;
    appendUint32(out, quint32(kHeaderSize + body.size()));
    appendUint32(out, id);
    appendUint32(out, status);
    appendUint32(out, sequence);
    return out + body;
}

QByteArray cString(const QByteArray &value)
{
    return value + '\0';
}

QByteArray shortMessageBody(const ShortMessage &m)
{
    const auto octet = [](int value) { return QByteArray(1, char(value)); };
    return cString(m.serviceType) + octet(m.sourceTon) + octet(m.sourceNpi) + cString(m.source)
           + octet(m.destinationTon) + octet(m.destinationNpi) + cString(m.destination) + octet(m.esmClass)
           + octet(m.protocolId) + octet(m.priority) + cString(m.scheduleDeliveryTime)
           + cString(m.validityPeriod) + octet(m.registeredDelivery) + octet(m.replaceIfPresent)
           + octet(m.dataCoding) + octet(m.defaultMessageId) + octet(int(m.shortMessage.size()))
           + m.shortMessage;
}

} // namespace testsupport::smpp
