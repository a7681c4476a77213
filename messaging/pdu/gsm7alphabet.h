// GSM 7-bit default alphabet and its extension table (3GPP TS 23.038 6.2.1, 6.2.1.1).
#pragma once

#include <QtGlobal>

namespace pdu::detail {

constexpr quint8 kGsmEscape = 0x1B;

// Septet for a character of the default alphabet, or -1.
int gsmBasicCode(char16_t ch);
// Septet that follows the escape for a character of the extension table, or -1.
int gsmExtensionCode(char16_t ch);

// Character of a default-alphabet septet (0..127). The escape septet itself maps to a space,
// which is what a receiver shows for an escape it cannot resolve.
char16_t gsmBasicChar(quint8 septet);
// Character of an extension septet, or 0 when the extension table has none there.
char16_t gsmExtensionChar(quint8 septet);

} // namespace pdu::detail
