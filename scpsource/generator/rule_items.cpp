/*
 * Converts between a list of rules and one line of text made of "file=" and "folder=" items. Rules
 * are first expanded into single-kind entries, which are then joined into the text. Names are not
 * quoted, so some cannot survive the trip; the splitter reads a text back and the final check
 * compares the result with the entries.
 */
#include "scpsource/generator/rule_items.h"

#include <cctype>

#include "platform/error_text.h"

namespace scriptgen {

namespace {

// The length of "file=" or "folder=" (any case) at position i, 0 when neither begins there.
size_t item_start(const std::string& text, size_t i, int& tag) {
    // Only the text is lowered, so word must be given in lower case; i may not exceed text.size(),
    // or the subtraction would wrap.
    auto starts = [&](const char* word) {
        size_t n = std::char_traits<char>::length(word);
        if (text.size() - i < n) return false;
        for (size_t k = 0; k < n; ++k)
            if (std::tolower(static_cast<unsigned char>(text[i + k])) != word[k]) return false;
        return true;
    };
    if (starts("file=")) {
        tag = RULE_FILES;
        return 5;
    }
    if (starts("folder=")) {
        tag = RULE_FOLDERS;
        return 7;
    }
    return 0;
}

bool separator(char c) { return c == ' ' || c == ','; }

}  // namespace

// A rule for both kinds becomes two entries, files first.
std::vector<RuleEntry> rule_entries(const RuleList& rules) {
    std::vector<RuleEntry> out;
    for (const RuleItem& r : rules) {
        if (r.tag == RULE_FILES || r.tag == RULE_BOTH) out.push_back({RULE_FILES, r.text});
        if (r.tag == RULE_FOLDERS || r.tag == RULE_BOTH) out.push_back({RULE_FOLDERS, r.text});
    }
    return out;
}

std::string rule_item_string(const std::vector<RuleEntry>& entries) {
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += " ";
        out += entries[i].item_text();
        // A folder item gets an extra blank, even at the end; rule_item_split() takes any run of
        // separators as one break.
        if (entries[i].tag == RULE_FOLDERS) out += " ";
    }
    return out;
}

std::vector<RuleEntry> rule_item_split(const std::string& text) {
    std::vector<RuleEntry> out;
    size_t i = 0;
    int tag = 0;
    while (i < text.size()) {
        size_t n = item_start(text, i, tag);
        if (n == 0) {
            ++i;  // text outside items
            continue;
        }
        size_t begin = i + n;
        if (begin >= text.size()) break;  // an empty name adds nothing
        size_t j = begin + 1;             // the first character always belongs to the name
        size_t end = std::string::npos;
        size_t next = text.size();
        bool dropped = false;
        while (j < text.size()) {
            // Kept apart from tag, which must still describe the current item when it is stored.
            int next_tag = 0;
            if (separator(text[j])) {
                size_t k = j;
                while (k < text.size() && separator(text[k])) ++k;
                if (k == text.size() || item_start(text, k, next_tag) > 0) {
                    end = j;
                    next = k;
                    break;
                }
                j = k;
                continue;
            }
            if (item_start(text, j, next_tag) > 0) {  // a new item begins inside the name: this one is dropped
                // "file=afile=b" yields only "b": scanning resumes at the inner "file=".
                dropped = true;
                next = j;
                break;
            }
            ++j;
        }
        if (end == std::string::npos && !dropped) end = text.size();
        if (!dropped) out.push_back({tag, text.substr(begin, end - begin)});
        i = next;
    }
    return out;
}

// A rule "a," fails, for example, because the splitter drops the final comma and returns "a".
bool rule_item_string_reads_back(const std::vector<RuleEntry>& entries, const std::string& text, std::string* why) {
    std::vector<RuleEntry> back = rule_item_split(text);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i >= back.size() || !(back[i] == entries[i])) {
            set_error(why,
                      "the rule \"" + entries[i].text +
                          "\" would be read differently (a rule may not be empty, end in a blank or comma, or hold "
                          "\"file=\" or \"folder=\")");
            return false;
        }
    }
    // The loop looks only at the first entries.size() items, so a surplus needs its own test.
    if (back.size() != entries.size()) {
        set_error(why, "the rules would be read as more items than they are");
        return false;
    }
    return true;
}

}  // namespace scriptgen
