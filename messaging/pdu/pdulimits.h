// Sizes the encoder and the decoder share (3GPP TS 23.040).
#pragma once

namespace pdu::detail {

// TS 23.040 9.2.3.16: at most 140 octets of user data, 160 septets in the default alphabet.
constexpr int kMaxUserDataOctets = 140;
constexpr int kMaxSeptets = 160;
// TS 23.040 9.1.2.5: at most 20 digits in an address.
constexpr int kMaxAddressDigits = 20;
// TS 23.040 9.2.3.11: a time stamp is 7 octets; real time zones lie within 14 hours of UTC, and a
// larger offset is a broken stamp.
constexpr int kTimeStampOctets = 7;
constexpr int kMaxZoneQuarters = 14 * 4;

} // namespace pdu::detail
