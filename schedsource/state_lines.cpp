/*
 * Escaping leaves no TAB or LF inside a text, so a record is split at its TABs first and each
 * field unescaped after; the other order would split inside texts.
 */
#include "schedsource/state_lines.h"

#include "base/text_util.h"

namespace sched {

std::string state_escaped(const std::string& text) {
    static const char* const HEX = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that bytes from 128 up are not taken for control bytes and pass unchanged.
    for (unsigned char c : text) {
        // '%' is escaped too: a literal "%09" becomes "%2509" and does not come back as a TAB.
        if (c == '%' || c < 32) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool state_unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? engine::text_hex_digit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? engine::text_hex_digit(text[i + 2]) : -1;
        // On false, out keeps the part decoded so far.
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

std::vector<std::string> state_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // Empty fields are kept: "a", TAB, TAB, "b" gives three, an empty line one.
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

}  // namespace sched
