/*
 * Converts bytes to Base64 text and back through a 24-bit word that holds three bytes or four
 * 6-bit values. Encoding builds a new string, while decoding overwrites its own input with
 * separate read and write positions and shrinks it at the end.
 */
#include "base/base64.h"

#include <cstdint>

#include "base/text_util.h"

namespace engine {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint32_t sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // "=" lands here too and counts as zero bits; b64_decode looks at the group's characters to
    // see which bytes are padding.
    return 0;
}

}  // namespace

std::string b64_encode(const void* bytes, size_t count) {
    const auto* in = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    // One or two bytes are left over. "Ma" (0x4D 0x61) gives v = 0x4D6100, so the indexes are 19,
    // 22 and 4 and the text is "TWE=".
    if (i < count) {
        uint32_t v = uint32_t{in[i]} << 16;
        if (i + 1 < count) v |= uint32_t{in[i + 1]} << 8;
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += i + 1 < count ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

size_t b64_decode(std::string& text) {
    // Output never overtakes input: each group of four input characters (or more, with
    // escapes) gives at most three bytes, so decoding in place is safe.
    size_t in = 0, out = 0;
    char group[4];
    int have = 0;
    while (in < text.size()) {
        char c = text[in];
        int hi = 0, lo = 0;
        if (c == '%' && in + 2 < text.size() && (hi = text_hex_digit(text[in + 1])) >= 0 &&
            (lo = text_hex_digit(text[in + 2])) >= 0) {
            c = static_cast<char>(hi * 16 + lo);
            in += 3;
        } else {
            ++in;
        }
        // Escapes are resolved before grouping, so "%3D" (3 * 16 + 13 = 61) acts as "=" padding.
        group[have++] = c;
        if (have < 4) continue;
        have = 0;
        uint32_t v = (sextet(group[0]) << 18) | (sextet(group[1]) << 12) | (sextet(group[2]) << 6) | sextet(group[3]);
        text[out++] = static_cast<char>(v >> 16);
        if (group[2] == '=') continue;
        text[out++] = static_cast<char>((v >> 8) & 0xFF);
        if (group[3] == '=') continue;
        text[out++] = static_cast<char>(v & 0xFF);
    }
    // An incomplete last group never reached the output, so this cuts it off with the unused tail.
    text.resize(out);
    return out;
}

}  // namespace engine
