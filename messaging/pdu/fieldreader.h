// Reading the fields of a PDU (3GPP TS 23.040, TS 23.038): the bounds-checked reader and the address,
// septet and user data readers that the SMS-SUBMIT decoder (smspdu_decode.cpp) and the receiving codec
// (smsdeliver.cpp) share, so that both read a field alike and refuse it in the same words.
#pragma once

#include "messaging/pdu/smsdeliver.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVector>

#include <functional>

namespace pdu::detail {

// TS 27.005 3.1 and TS 24.011 8.2.5.1: at most 11 octets of SMSC address after its length.
constexpr int kMaxSmscOctets = 11;
// TS 23.040 9.1.2.5: type of number 001 (international) and 101 (alphanumeric).
constexpr int kTonInternational = 0x1;
constexpr int kTonAlphanumeric = 0x5;
// TS 23.040 9.1.2.3: the semi-octet digits of an address; 0xF is the filler.
constexpr char kSemiOctetDigits[] = "0123456789*#abc";
// TS 23.040 9.2.3.24.1 and 9.2.3.24.8: concatenation with an 8-bit and a 16-bit reference.
constexpr int kIeiConcat8 = 0x00;
constexpr int kIeiConcat16 = 0x08;

// Sets `error` (may be null) to "<field>: <detail>" and returns false.
bool fail(QString *error, const char *field, const QString &detail);
// "0x0A".
QString hexOctet(int v);
// Bits 6-4 of a type of address.
int typeOfNumber(int typeOfAddress);

// A cursor whose every read names the field it reads, so that the bounds check and the error text
// are one line: a read past the end fails with "<field>: [<what> ]beyond <end>". Readers made with
// over() share the error, so a field inside the user data reports alike.
class FieldReader
{
public:
    FieldReader(const QByteArray &data, const char *end, QString *error)
        : m_data(data), m_end(end), m_error(error)
    {}

    FieldReader over(const QByteArray &data, const char *end) const
    {
        return FieldReader(data, end, m_error);
    }
    int remaining() const { return m_data.size() - m_pos; }
    bool atEnd() const { return remaining() <= 0; }

    bool octets(const char *field, int n, QByteArray *out, const QString &what = {});
    bool octet(const char *field, int *out, const QString &what = {});
    // For `return in.fail(...)` when a value read is out of range.
    bool fail(const char *field, const QString &detail) const { return detail::fail(m_error, field, detail); }

private:
    QByteArray m_data;
    const char *m_end;
    QString *m_error;
    int m_pos = 0;
};

// Unpacks `count` septets that start `bitOffset` bits into `data` (TS 23.038 6.1.2.1.1); fewer when
// `data` ends first.
QVector<quint8> unpackSeptets(const QByteArray &data, int bitOffset, int count);
// Default-alphabet septets as text, escape pairs resolved through the extension table.
QString gsmText(const QVector<quint8> &septets);
// Appends `digits` semi-octet digits of `value` to `out`; false at a filler digit.
bool semiOctetDigits(const QByteArray &value, int digits, QString *out);
// The octets of a hex PDU; blanks around it are allowed.
bool hexOctets(QByteArrayView hex, QByteArray *out, QString *error);

// TS 23.038 4: the alphabet and message class (-1: none) a data coding scheme announces; false for
// compressed text, which nothing here can read.
bool codingOf(int dcs, UserDataCoding *coding, int *messageClass);

// TS 27.005 3.1: the SMSC part, appended to `smsc` ('+' for an international number); nothing when
// its length is 0.
bool readServiceCentre(FieldReader &in, QString *smsc);
// TS 23.040 9.1.2.5: an address (TP-DA, TP-OA, TP-RA) named `field`: its text and type of address.
bool readAddress(FieldReader &in, const char *field, QString *text, int *type);
// TP-DCS: the scheme as sent, its alphabet and, when asked for, its message class.
bool readDataCoding(FieldReader &in, int *dcs, UserDataCoding *coding, int *messageClass = nullptr);

// A concatenation element (IEI 0x00 or 0x08) into `out`; one whose count is zero, or whose sequence
// number is zero or beyond the count, leaves `out` with total 0, as a receiver ignores it. False for an
// element of the wrong length.
bool readConcatenation(const FieldReader &in, const HeaderElement &element, Concatenation *out);

// Sees each header element as soon as it is read; false (with the error set) stops the decoding there.
using ElementCheck = std::function<bool(const FieldReader &in, const HeaderElement &element)>;

// TS 23.040 9.2.3.16: TP-UDL and TP-UD, which end the PDU. With `hasHeader` the elements of the user
// data header go to `elements`, each shown first to `check` when one is given. Octets after the user
// data are refused, or, with `trailing`, counted there.
bool readUserData(FieldReader &in, UserDataCoding coding, bool hasHeader, QString *text,
                  QVector<HeaderElement> *elements, const ElementCheck &check = {}, int *trailing = nullptr);

} // namespace pdu::detail
