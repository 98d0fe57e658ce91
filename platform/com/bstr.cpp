/*
 * Allocates length-prefixed UTF-16 strings and converts between them and UTF-8. A string is one
 * malloc block holding a four-byte byte count, the characters and a terminating zero; callers hold
 * a pointer to the characters, so freeing and measuring step back over the count. The conversions
 * go one code point at a time and put U+FFFD in place of malformed input instead of failing.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>

namespace com {

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Keeps the byte count, prefix and terminator below 2 GB, so the 32-bit multiplication below
    // cannot wrap.
    if (length > (0x7fffffffu - 8) / sizeof(OLECHAR)) return nullptr;
    std::uint32_t bytes = length * static_cast<std::uint32_t>(sizeof(OLECHAR));
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    auto* chars = reinterpret_cast<OLECHAR*>(block + sizeof bytes);
    if (text)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    // The terminator is not part of the stored count: two characters store 4 and occupy 10 bytes.
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    UINT n = 0;
    while (text[n]) ++n;
    return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
    if (text) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

UINT SysStringLen(BSTR text) {
    if (!text) return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - sizeof bytes, sizeof bytes);
    return bytes / static_cast<UINT>(sizeof(OLECHAR));
}

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The code point at text[i], advancing i; invalid or overlong sequences give U+FFFD and one byte.
char32_t next_code_point(std::string_view text, size_t& i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((b & 0xE0) == 0xC0) {
        extra = 1, cp = b & 0x1F, minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, cp = b & 0x0F, minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, cp = b & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return REPLACEMENT;
    }
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // text is caught before any read past it.
    if (i + extra >= text.size()) {
        ++i;
        return REPLACEMENT;
    }
    for (int k = 1; k <= extra; ++k) {
        auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh
            // and a valid character there survives.
            ++i;
            return REPLACEMENT;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogate values are not
    // characters in UTF-8.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return REPLACEMENT;
    }
    i += extra + 1;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = next_code_point(text, i);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate counts only with a low one right after it; either one alone becomes
        // U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = REPLACEMENT;
        }
        append_utf8(out, c);
    }
    return out;
}

BSTR bstr_from_utf8(std::string_view text) {
    std::u16string wide = utf8_to_utf16(text);
    // Empty text gives an allocated string of length 0, not null; the caller frees the result with
    // SysFreeString.
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string bstr_to_utf8(BSTR text) {
    if (!text) return {};
    // The length comes from the prefix, so zeros inside the string are kept.
    return utf16_to_utf8(std::u16string_view(text, SysStringLen(text)));
}

}  // namespace com
