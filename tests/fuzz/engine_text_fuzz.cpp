// Text services fed with outside input: wildcard patterns, base64 with escapes, stored
// password texts and number texts. The first byte picks the service; for wildcards the rest
// is split at the first NUL into text and pattern.
#include "engine/base64.h"
#include "engine/number_text.h"
#include "engine/password_protect.h"
#include "engine/wildcard.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            size_t cut = rest.find('\0');
            if (cut == std::string::npos) cut = rest.size() / 2;
            std::string text = rest.substr(0, cut);
            std::string pattern = cut < rest.size() ? rest.substr(cut + 1) : std::string();
            engine::wild_match(text, pattern);
            break;
        }
        case 1: {
            const size_t before = rest.size();
            if (engine::b64_decode(rest) > before) __builtin_trap();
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
