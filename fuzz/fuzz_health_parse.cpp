// Fuzzes the health and balance answers' parsers (+CSQ, +CREG in each form, +COPS, +CUSD) and the USSD
// text's decoding: whatever a modem sends, a parse that succeeds gives values within their ranges, one
// that fails leaves its output alone, and a UCS2 text written by the encoder reads back whole.
//
// Input: the line the modem sent, as it is; its first byte is also the data coding scheme the text is
// decoded under.
//
// Longer by hand, from build-fuzz:  bin/fuzz_health_parse -max_total_time=600 -jobs=2 fuzz/corpus-health_parse ../fuzz/corpus/health_parse
#include "messaging/modem/modemhealth.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char *>(data), int(size));
    QString error;

    sms::SignalQuality q;
    if (sms::parseSignalQuality(line, &q, &error)) {
        check((q.rssi >= 0 && q.rssi <= 31) || q.rssi == 99, "rssi in 0..31 or 99");
        check((q.ber >= 0 && q.ber <= 7) || q.ber == 99, "ber in 0..7 or 99");
        const int bars = sms::signalBars(q.rssi);
        check(bars >= -1 && bars <= 5, "bars in -1..5");
        const int dbm = sms::signalDbm(q.rssi);
        check(dbm == 0 || (dbm >= -113 && dbm <= -51), "dBm in -113..-51");
    } else {
        check(q.rssi == 99 && q.ber == 99, "a refused +CSQ leaves its output alone");
        check(!error.isEmpty(), "a refused +CSQ says why");
    }

    for (const sms::RegistrationForm form :
         {sms::RegistrationForm::Query, sms::RegistrationForm::Unsolicited, sms::RegistrationForm::Either}) {
        sms::Registration r;
        if (sms::parseRegistration(line, form, &r, &error)) {
            check(r.stat >= 0 && r.stat <= 10, "stat in 0..10");
            check(r.n >= -1 && r.n <= 3, "n in 0..3");
            check(form != sms::RegistrationForm::Query || r.n >= 0, "the answer to ? has its n");
            check(form != sms::RegistrationForm::Unsolicited || r.n == -1, "the unsolicited form has no n");
            check(r.lac >= -1 && r.lac <= 0xFFFF, "lac of four hex digits");
            check(r.ci >= -1 && r.ci <= 0xFFFFFFFFLL, "ci of eight hex digits");
            check(r.act >= -1 && r.act <= 15, "AcT in 0..15");
        } else {
            check(r.stat == -1, "a refused +CREG leaves its output alone");
        }
    }

    sms::NetworkOperator o;
    if (sms::parseOperator(line, &o, &error)) {
        check(o.mode >= 0 && o.mode <= 4, "mode in 0..4");
        check(o.format >= -1 && o.format <= 2, "format in 0..2");
        check((o.format < 0) == o.name.isEmpty(), "a name with its format, none without");
    }

    sms::UssdAnswer a;
    if (sms::parseUssd(line, &a, &error)) {
        check(a.status >= 0 && a.status <= 5, "m in 0..5");
        check(a.dcs >= -1 && a.dcs <= 255, "dcs in 0..255");
        check(a.hasText || a.text.isEmpty(), "no text without a <str>");
    } else {
        check(a.status == -1 && !a.hasText, "a refused +CUSD leaves its output alone");
    }

    QString text;
    const int dcs = size > 0 ? data[0] : 15;
    sms::decodeUssdText(line, dcs, &text, nullptr, &error);

    // What the encoder writes in UCS2 reads back as it was.
    const QString original = QString::fromUtf8(line);
    QByteArray str;
    int written = 0;
    check(sms::encodeUssdText(original, sms::UssdWriting::Ucs2Hex, &str, &written, &error),
          "UCS2 takes any text");
    QString back;
    check(sms::decodeUssdText(str, written, &back, nullptr, &error), "UCS2 written reads");
    check(original.isEmpty() || back == original, "UCS2 reads back whole");
    return 0;
}
