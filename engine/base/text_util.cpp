/*
 * String helpers that share no state: splitting, trimming, digit grouping and time stamp
 * formatting. The editing helpers change the caller's string in place. Splitting appends to the
 * caller's list, while the formatter replaces whatever its output string held.
 */
#include "engine/base/text_util.h"

#include <algorithm>

namespace engine {

// Runs of separators and separators at either end make no empty fields: "a,,b" split at ',' adds
// two. Entries already in the list stay and are not counted in the result.
int text_split(std::string_view text, SplitList& list, char separator) {
    int added = 0;
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == separator) {
            open = false;
            continue;
        }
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
    // Each end is tested separately, so an unpaired quote goes too; a lone quote empties the
    // string, hence the second empty check.
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

std::string& text_group_thousands(std::string& digits) {
    if (digits.size() < 4) return digits;
    std::string out;
    out.reserve(digits.size() + (digits.size() - 1) / 3);
    // The first group takes the leftover digits: 1234567 has lead 1 and gives 1,234,567, while
    // 123456 needs lead 3 or it would start with a comma.
    std::size_t lead = digits.size() % 3;
    if (lead == 0) lead = 3;
    out.append(digits, 0, lead);
    for (std::size_t i = lead; i < digits.size(); i += 3) {
        out.push_back(',');
        out.append(digits, i, 3);
    }
    digits = std::move(out);
    return digits;
}

void text_drop_prefix(std::string& text, std::size_t n) {
    if (n >= text.size())
        text.clear();
    else
        text.erase(0, n);
}

std::size_t text_format_timestamp(std::string& out, std::string_view time_stamp, std::string_view pattern) {
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string ts(time_stamp.substr(0, 14));
    ts.resize(14, '0');  // a short time stamp reads as zeros, never past its end
    struct Token {
        std::string_view word;
        bool needs_close;
        std::size_t from, len;  // digits of the time stamp; len 0 for the month name
    };
    // Order matters, as the first match wins: YYYY must precede YY. An unclosed %MMM falls through
    // to MM, so March gives "03M".
    static const Token tokens[] = {
        {"YYYY", false, 0, 4}, {"YY", true, 2, 2},  {"MMM", true, 4, 0},  {"MM", false, 4, 2},
        {"DD", false, 6, 2},   {"hh", false, 8, 2}, {"mm", false, 10, 2}, {"ss", false, 12, 2},
    };
    out.clear();
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] != '%') {
            out.push_back(pattern[i++]);
            continue;
        }
        std::string_view rest = pattern.substr(i + 1);
        const Token* hit = nullptr;
        bool closed = false;
        for (const Token& t : tokens) {
            if (rest.substr(0, t.word.size()) != t.word) continue;
            closed = rest.size() > t.word.size() && rest[t.word.size()] == '%';
            if (t.needs_close && !closed) continue;
            hit = &t;
            break;
        }
        if (!hit) {
            // For a '%' that ends the pattern this steps past the end, which the loop condition
            // tolerates.
            i += 2;  // the '%' and the character after it are dropped
            continue;
        }
        if (hit->len > 0) {
            out.append(ts, hit->from, hit->len);
        } else {
            int month = (ts[4] - '0') * 10 + (ts[5] - '0');
            // The range check alone is not enough: "0:" would compute as month 10.
            bool digits = ts[4] >= '0' && ts[4] <= '9' && ts[5] >= '0' && ts[5] <= '9';
            out += digits && month >= 1 && month <= 12 ? months[month - 1] : "mmm";
        }
        i += 1 + hit->word.size() + (closed ? 1 : 0);
    }
    return out.size();
}

}  // namespace engine
