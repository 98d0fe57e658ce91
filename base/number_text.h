// 64-bit number texts for sizes and offsets.
#pragma once
#include <cstdint>
#include <string>

namespace engine {

// Converts like the C library's unsigned 64-bit conversion: leading white space skipped, an
// optional sign (a minus negates modulo 2^64), radix 0 picks 16 after "0x", 8 after "0" and
// 10 otherwise, radix 16 skips a "0x" prefix, letters of either case are digits from 10.
// Radix 1, below 0 or above 36, and a text without digits, give 0 with *end at the start;
// overflow gives all ones and sets errno to ERANGE. *end (when given) points after the last
// digit used.
uint64_t text_parse_u64(const char* text, const char** end, int radix);

// A size as a server states it: decimal digits only (no sign, no blank), at most 20 of them and no
// overflow. False, and *out unchanged, for anything else.
bool text_decimal_u64(const std::string& text, uint64_t* out);

// The value in the radix (2 to 36) with lowercase digits and no leading zeros ("0" for zero);
// empty for another radix.
std::string text_u64_to_radix(uint64_t value, int radix);

}  // namespace engine
