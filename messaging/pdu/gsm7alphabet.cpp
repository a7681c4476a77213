#include "messaging/pdu/gsm7alphabet.h"

#include <array>

namespace pdu::detail {

namespace {

// TS 23.038 6.2.1: the default alphabet, indexed by septet. 0x1B is the escape to the
// extension table; 0x09 is the capital C with cedilla of the current table.
constexpr std::array<char16_t, 128> kBasic = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC', u'\u00F2',
    u'\u00C7', u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5', u'\u0394', u'_',
    u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8', u'\u03A3', u'\u0398', u'\u039E',
    u' ',      u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9', u' ',      u'!',      u'"',      u'#',
    u'\u00A4', u'%',      u'&',      u'\'',     u'(',      u')',      u'*',      u'+',      u',',
    u'-',      u'.',      u'/',      u'0',      u'1',      u'2',      u'3',      u'4',      u'5',
    u'6',      u'7',      u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',
    u'?',      u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',      u'P',
    u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',      u'X',      u'Y',
    u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7', u'\u00BF', u'a',      u'b',
    u'c',      u'd',      u'e',      u'f',      u'g',      u'h',      u'i',      u'j',      u'k',
    u'l',      u'm',      u'n',      u'o',      u'p',      u'q',      u'r',      u's',      u't',
    u'u',      u'v',      u'w',      u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1',
    u'\u00FC', u'\u00E0',
};

struct Extension
{
    quint8 septet;
    char16_t ch;
};

// TS 23.038 6.2.1.1: the characters reached through the escape. 0x0D (CR2) and 0x1B (a
// further extension) are not characters.
constexpr std::array<Extension, 10> kExtension = {{
    {0x0A, u'\f'},
    {0x14, u'^'},
    {0x28, u'{'},
    {0x29, u'}'},
    {0x2F, u'\\'},
    {0x3C, u'['},
    {0x3D, u'~'},
    {0x3E, u']'},
    {0x40, u'|'},
    {0x65, u'\u20AC'},
}};

// Reverse map of the default alphabet; all its characters lie below U+0400.
struct BasicIndex
{
    std::array<qint8, 0x400> code {};
    BasicIndex()
    {
        code.fill(-1);
        for (int i = 0; i < 128; ++i) {
            if (i == kGsmEscape)
                continue;
            if (kBasic[i] < code.size())
                code[kBasic[i]] = static_cast<qint8>(i);
        }
    }
};

} // namespace

int gsmBasicCode(char16_t ch)
{
    static const BasicIndex index;
    return ch < index.code.size() ? index.code[ch] : -1;
}

int gsmExtensionCode(char16_t ch)
{
    for (const Extension &e : kExtension) {
        if (e.ch == ch)
            return e.septet;
    }
    return -1;
}

char16_t gsmBasicChar(quint8 septet)
{
    return kBasic[septet & 0x7F];
}

char16_t gsmExtensionChar(quint8 septet)
{
    for (const Extension &e : kExtension) {
        if (e.septet == septet)
            return e.ch;
    }
    return 0;
}

} // namespace pdu::detail
