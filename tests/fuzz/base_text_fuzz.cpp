// Text services fed with outside input: wildcard patterns, base64 with escapes, stored
// password texts and number texts. The first byte picks the service; for wildcards the rest
// is split at the first NUL into text and pattern. Wildcard results are compared with a plain
// recursive matcher (for patterns with few stars, where it stays fast), base64 with a round
// trip through the encoder, also with every character written as a %XX escape.
#include "base/base64.h"
#include "base/number_text.h"
#include "base/password_protect.h"
#include "base/wildcard.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// The matching rules written out directly: every star tries every split of the text.
// -1: the pattern is malformed at a place that the match reaches.
int reference_match(std::string_view t, std::string_view p) {
    while (!p.empty()) {
        const char pc = p[0];
        if (pc == '*') {
            p.remove_prefix(1);
            if (p.empty()) return 1;
            for (size_t k = 0; k <= t.size(); ++k) {
                int r = reference_match(t.substr(k), p);
                if (r != 0) return r;
            }
            return 0;
        }
        if (pc == '\\' && p.size() < 2) return -1;
        if (pc == '[') {
            size_t i = 1;
            bool negate = i < p.size() && p[i] == '!';
            if (negate) ++i;
            bool found = false;
            for (bool first = true;; first = false) {
                if (i >= p.size()) return -1;
                if (!first && p[i] == ']') break;
                const auto lo = static_cast<signed char>(p[i]);
                const bool range = i + 2 < p.size() && p[i + 1] == '-';
                const auto hi = range ? static_cast<signed char>(p[i + 2]) : lo;
                if (!t.empty() && static_cast<signed char>(t[0]) >= lo && static_cast<signed char>(t[0]) <= hi)
                    found = true;
                i += range ? 3 : 1;
            }
            if (t.empty() || found == negate) return 0;
            t.remove_prefix(1);
            p.remove_prefix(i + 1);
            continue;
        }
        if (t.empty()) return 0;
        if (pc == '\\') {
            if (t[0] != p[1]) return 0;
            p.remove_prefix(2);
        } else {
            if (pc != '?' && pc != t[0]) return 0;
            p.remove_prefix(1);
        }
        t.remove_prefix(1);
    }
    return t.empty() ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            size_t cut = rest.find('\0');
            if (cut == std::string::npos) cut = rest.size() / 2;
            std::string text = rest.substr(0, cut);
            std::string pattern = cut < rest.size() ? rest.substr(cut + 1) : std::string();
            const bool got = engine::wild_match(text, pattern);
            size_t stars = 0;
            for (char c : pattern) stars += c == '*';
            if (stars <= 3 && text.size() <= 48) check(got == (reference_match(text, pattern) == 1));
            break;
        }
        case 1: {
            std::string decoded = rest;
            check(engine::b64_decode(decoded) <= rest.size());
            std::string encoded = engine::b64_encode(rest);
            std::string escaped;
            for (unsigned char c : encoded)
                escaped += "%" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789abcdef"[c & 15];
            check(engine::b64_decode(encoded) == rest.size() && encoded == rest);
            check(engine::b64_decode(escaped) == rest.size() && escaped == rest);
            break;
        }
        case 2: {
            std::string plain;
            engine::pw_decrypt_text(engine::PW_DEFAULT_KEY, rest, plain);
            if (plain.size() > engine::PW_TEXT_FIELD) __builtin_trap();
            break;
        }
        default: {
            const char* end = nullptr;
            engine::text_parse_u64(rest.c_str(), &end, data[0] % 40);
            if (end < rest.c_str() || end > rest.c_str() + rest.size()) __builtin_trap();
            break;
        }
    }
    return 0;
}
