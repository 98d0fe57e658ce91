/*
 * Holds stateless text helpers that work on bytes, so UTF-8 passes through them without being
 * decoded, except for the two-byte C1 controls that text_printable looks for. The secret-command
 * test builds on the search for the verb's start. Both time-stamp functions read tokens through
 * stamp_token_at, so the length reported for a token and the length the formatter consumes cannot
 * differ.
 */
#include "base/text_util.h"

#include <algorithm>

namespace engine {

int text_split(std::string_view text, SplitList& list, char separator) {
    int added = 0;
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == separator) {
            open = false;
            continue;
        }
        // A field is made at its first character, not at a separator, so "a,,b" adds two fields,
        // with last_offset 0 and 3. The count is kept apart from the list's size because the list
        // may hold fields already.
        if (!open) {
            list.fields.emplace_back();
            open = true;
            ++added;
        }
        list.fields.back().text.push_back(text[i]);
        list.fields.back().last_offset = i;
    }
    return added;
}

std::string& text_remove_char(char c, std::string& text) {
    text.erase(std::remove(text.begin(), text.end(), c), text.end());
    return text;
}

std::string& text_strip_quotes(std::string& text) {
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    // Emptiness is tested again because a text of one lone quote is empty after the line above.
    if (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

std::string text_hex(const unsigned char* bytes, std::size_t count) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += DIGITS[bytes[i] >> 4];
        out += DIGITS[bytes[i] & 15];
    }
    return out;
}

int text_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string text_printable(std::string_view text, bool keep_line_ends) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    std::size_t begin = 0;
    while (begin < end && (text[begin] == '\r' || text[begin] == '\n')) ++begin;
    // For a text of nothing but line ends, `end` and `begin` are both 0: nothing is copied here
    // and the last append writes the whole text once.
    std::string out(text.substr(0, begin));
    out.reserve(text.size());
    static const char* const hex = "0123456789ABCDEF";
    for (std::size_t i = begin; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lookahead stops at `end`: a 0xC2 in the last place gets 0 here and is copied as it
        // is.
        const auto next = i + 1 < end ? static_cast<unsigned char>(text[i + 1]) : 0;
        // This test comes before the one for control characters, which would otherwise escape CR
        // and LF too.
        if (keep_line_ends && (c == '\r' || c == '\n')) {
            out += static_cast<char>(c);
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += "\\u00";
            out += hex[next >> 4];
            out += hex[next & 15];
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out.append(text.substr(end));
    return out;
}

std::size_t text_command_verb_start(std::string_view command) {
    // The cast matters where char is signed: bytes of 128 and above would be negative and pass for
    // blanks.
    std::size_t i = 0;
    while (i < command.size() && static_cast<unsigned char>(command[i]) <= ' ') ++i;
    return i;
}

bool text_is_secret_command(std::string_view command) {
    std::size_t i = text_command_verb_start(command);
    if (command.size() < i + 4) return false;
    std::string verb(command.substr(i, 4));
    // Clearing this bit turns lower-case letters into capitals. Only 'P' and 'p' give 'P', and
    // likewise for the other letters, so no digit or sign can make a false match.
    for (char& ch : verb) ch = static_cast<char>(ch & ~0x20);
    // Whatever blank or control character ends the verb (a tab, say), what follows it is the secret.
    return (verb == "PASS" || verb == "ACCT") &&
           (command.size() == i + 4 || static_cast<unsigned char>(command[i + 4]) <= ' ');
}

namespace {

struct StampToken {
    std::string_view word;
    bool needs_close;
    std::size_t from, len;  // digits of the time stamp; len 0 for the month name
};
// The first match wins, so YYYY stands before YY and MMM before MM. An unclosed "%MMM" fails
// needs_close and falls through to MM: for March it gives "03" followed by a plain "M".
constexpr StampToken STAMP_TOKENS[] = {
    {"YYYY", false, 0, 4}, {"YY", true, 2, 2},  {"MMM", true, 4, 0},  {"MM", false, 4, 2},
    {"DD", false, 6, 2},   {"hh", false, 8, 2}, {"mm", false, 10, 2}, {"ss", false, 12, 2},
};

// The time-stamp token that `at` (a '%') begins, and its length with the '%' and any closing '%'.
const StampToken* stamp_token_at(std::string_view at, std::size_t* length) {
    if (at.empty() || at[0] != '%') return nullptr;
    std::string_view rest = at.substr(1);
    for (const StampToken& t : STAMP_TOKENS) {
        if (rest.substr(0, t.word.size()) != t.word) continue;
        // A '%' right after the word counts as its close, so neighbouring tokens each need their
        // own pair, as in "%YYYY%%MM%".
        bool closed = rest.size() > t.word.size() && rest[t.word.size()] == '%';
        if (t.needs_close && !closed) continue;
        *length = 1 + t.word.size() + (closed ? 1 : 0);
        return &t;
    }
    return nullptr;
}

}  // namespace

std::size_t text_timestamp_token_length(std::string_view at) {
    std::size_t length = 0;
    return stamp_token_at(at, &length) ? length : 0;
}

std::size_t text_format_timestamp(std::string& out, std::string_view time_stamp, std::string_view pattern) {
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    // The stamp is copied before `out` is cleared, but the pattern is read while `out` grows, so
    // `pattern` must not be a view of `out`.
    std::string ts(time_stamp.substr(0, 14));
    ts.resize(14, '0');  // a short time stamp reads as zeros, never past its end
    out.clear();
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] != '%') {
            out.push_back(pattern[i++]);
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {  // "%%" writes one '%'
            out.push_back('%');
            i += 2;
            continue;
        }
        std::size_t length = 0;
        const StampToken* hit = stamp_token_at(pattern.substr(i), &length);
        if (!hit) {
            // For a '%' at the very end this steps past the size, which the loop's condition
            // allows for.
            i += 2;  // the '%' and the character after it are dropped
            continue;
        }
        if (hit->len > 0) {
            out.append(ts, hit->from, hit->len);
        } else {
            // The value means something only when `digits` holds, which is tested before it is
            // used. "202405" gives "may"; "2024", filled up with zeros, has month 00 and gives
            // "mmm".
            int month = (ts[4] - '0') * 10 + (ts[5] - '0');
            bool digits = ts[4] >= '0' && ts[4] <= '9' && ts[5] >= '0' && ts[5] <= '9';
            out += digits && month >= 1 && month <= 12 ? months[month - 1] : "mmm";
        }
        i += length;
    }
    return out.size();
}

}  // namespace engine
