/*
 * Quotes values for the three output languages and cleans text for their comment lines.
 * gen_literal picks the emitter by language. The script-language emitter works on raw bytes, while
 * the VBScript and C# ones decode the value from UTF-8 first and write what is not printable ASCII
 * as numbered UTF-16 units. Each emitter builds its literal in a local string and hands it over at
 * the end, so a failure leaves the caller's text alone.
 */
#include "scpsource/generator/script_literal.h"

#include <cstdio>

#include "platform/error_text.h"
#include "scpsource/generator/script_model.h"

namespace scriptgen {

namespace {

bool printable_ascii(char32_t c) { return c >= 0x20 && c < 0x7F; }

// UTF-16 code units of a code point.
int utf16_units(char32_t c, unsigned units[2]) {
    if (c < 0x10000) {
        units[0] = static_cast<unsigned>(c);
        return 1;
    }
    // Code points from U+10000 up need a surrogate pair, ten bits in each half. U+1F600 leaves v =
    // 0xF600, which gives 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    char32_t v = c - 0x10000;
    units[0] = 0xD800 + static_cast<unsigned>(v >> 10);
    units[1] = 0xDC00 + static_cast<unsigned>(v & 0x3FF);
    return 2;
}

bool script_literal(std::string_view value, std::string& out, std::string* error) {
    std::string lit = "\"";
    for (char ch : value) {
        if (ch == '\r' || ch == '\n' || ch == '\0' || ch == '\x7f') {
            set_error(error, "a line end, NUL or DEL character cannot be written into a script-language text");
            return false;
        }
        if (ch == '\\' || ch == '"') lit.push_back('\\');
        lit.push_back(ch);
    }
    lit.push_back('"');
    out = std::move(lit);
    return true;
}

bool vbs_literal(std::string_view value, std::string& out, std::string* error) {
    std::u32string chars;
    if (!gen_utf8_decode(value, chars)) {
        set_error(error, "the text is not valid UTF-8");
        return false;
    }
    // Quoted runs of printable ASCII and ChrW(n) items, joined with " & ".
    std::string lit;
    // True while a quoted run is open; it decides whether a joining " & " or a closing quote is
    // due. The value a"é becomes "a""" & ChrW(233): the inner quote is doubled, then the run is
    // closed before the number.
    bool quoted = false;
    for (char32_t c : chars) {
        if (printable_ascii(c)) {
            if (!quoted) {
                if (!lit.empty()) lit += " & ";
                lit += "\"";
                quoted = true;
            }
            if (c == '"') lit += "\"";
            lit.push_back(static_cast<char>(c));
            continue;
        }
        if (quoted) lit += "\"";
        quoted = false;
        unsigned units[2];
        int n = utf16_units(c, units);
        for (int i = 0; i < n; ++i) {
            if (!lit.empty()) lit += " & ";
            lit += "ChrW(" + std::to_string(units[i]) + ")";
        }
    }
    if (quoted) lit += "\"";
    // An empty value never opens a run, yet the script still needs an expression here.
    out = lit.empty() ? "\"\"" : std::move(lit);
    return true;
}

bool cs_literal(std::string_view value, std::string& out, std::string* error) {
    std::u32string chars;
    if (!gen_utf8_decode(value, chars)) {
        set_error(error, "the text is not valid UTF-8");
        return false;
    }
    std::string lit = "\"";
    for (char32_t c : chars) {
        if (printable_ascii(c)) {
            if (c == '\\' || c == '"') lit.push_back('\\');
            lit.push_back(static_cast<char>(c));
            continue;
        }
        unsigned units[2];
        int n = utf16_units(c, units);
        for (int i = 0; i < n; ++i) {
            char buf[8];
            // The four digits are fixed so that a following letter such as A is not read as part
            // of the number. Six characters and the NUL fit the buffer.
            std::snprintf(buf, sizeof buf, "\\u%04X", units[i]);
            lit += buf;
        }
    }
    lit.push_back('"');
    out = std::move(lit);
    return true;
}

}  // namespace

bool gen_utf8_decode(std::string_view text, std::u32string& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        if (b < 0x80) {
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            c = b & 0x07;
        } else {
            // A stray continuation byte (0x80 to 0xBF), 0xC0 and 0xC1, which could only start
            // overlong forms, and leads above 0xF4 end here.
            return false;
        }
        // The last byte of the sequence sits at i + extra and must exist before the loop below
        // reads it.
        if (i + static_cast<size_t>(extra) >= text.size() && extra > 0) return false;
        for (int k = 1; k <= extra; ++k) {
            auto cont = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((cont & 0xC0) != 0x80) return false;
            c = (c << 6) | (cont & 0x3F);
        }
        // Two-byte forms need no overlong test, as their leads start at 0xC2. E0 80 AF would give
        // 0x2F, below 0x800, and ED A0 80 the surrogate 0xD800; both are refused.
        if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        out.push_back(c);
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

bool gen_literal(int language, std::string_view value, std::string& out, std::string* error) {
    switch (language) {
        case LANG_SCRIPT: return script_literal(value, out, error);
        case LANG_VBSCRIPT: return vbs_literal(value, out, error);
        case LANG_CSHARP: return cs_literal(value, out, error);
        default: set_error(error, "no literal form for language " + std::to_string(language)); return false;
    }
}

std::string gen_comment_text(int language, std::string_view text) {
    if (language == LANG_SCRIPT) return std::string(text);
    std::u32string chars;
    std::string out;
    if (!gen_utf8_decode(text, chars)) {
        // Text that is not UTF-8 is masked byte by byte instead of failing, so a two-byte
        // character in it shows as two question marks, not one.
        for (char ch : text) out.push_back(printable_ascii(static_cast<unsigned char>(ch)) ? ch : '?');
        return out;
    }
    for (char32_t c : chars) out.push_back(printable_ascii(c) ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace scriptgen
