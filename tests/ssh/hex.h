// Hex text to bytes and back, for test vectors.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/text_util.h"

// Turns hex test vectors into bytes and bytes back into hex text, pairing digits across
// separators: "0a:1 b" gives 0x0a and 0x1b.
inline std::vector<uint8_t> unhex(const std::string& text) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : text) {
        const int v = engine::text_hex_digit(c);
        if (v < 0) continue;  // spaces and separators
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

inline std::string tohex(const uint8_t* p, std::size_t n) { return engine::text_hex(p, n); }

// For containers with one-byte elements: size() is passed on as the byte count.
template <class C>
std::string tohex(const C& c) {
    return tohex(reinterpret_cast<const uint8_t*>(c.data()), c.size());
}
