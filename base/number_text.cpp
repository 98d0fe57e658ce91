/*
 * Converts between unsigned 64-bit numbers and digit texts, keeping no state between calls.
 */
#include "base/number_text.h"

#include <cerrno>
#include <cstdlib>

namespace engine {

uint64_t text_parse_u64(const char* text, const char** end, int radix) {
    if (radix < 0 || radix == 1 || radix > 36) {
        if (end != nullptr) *end = text;
        return 0;
    }
    char* stop = nullptr;
    // strtoull reports overflow at the limit of its own type, so that type must be exactly 64 bits
    // wide.
    static_assert(sizeof(unsigned long long) == sizeof(uint64_t));
    uint64_t value = std::strtoull(text, &stop, radix);
    if (end != nullptr) *end = stop;
    return value;
}

std::string text_u64_to_radix(uint64_t value, int radix) {
    if (radix < 2 || radix > 36) return {};
    static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Radix 2 needs the most room, 64 digits; the lowest digit comes out first, so the buffer
    // fills from its end.
    char buf[65];
    size_t at = sizeof buf;
    do {
        buf[--at] = DIGITS[value % static_cast<unsigned>(radix)];
        value /= static_cast<unsigned>(radix);
    } while (value != 0);
    return std::string(buf + at, sizeof buf - at);
}

bool text_decimal_u64(const std::string& text, uint64_t* out) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        uint64_t next = v * 10 + static_cast<uint64_t>(ch - '0');
        // A wrapped value shows here: 1844674407370955162 * 10 + 0 wraps to 4, and 4 / 10 is not
        // v.
        if (next / 10 != v) return false;
        v = next;
    }
    *out = v;
    return true;
}

}  // namespace engine
