#include "comsource/item_list_split.h"

namespace tarvo {

namespace {

bool is_separator(char c) { return c == ' ' || c == ','; }

// The length of an item start ("file=" 5, "folder=" 7) at position i, or 0.
size_t item_start(const std::string& text, size_t i, int& tag) {
    if (i > 0 && !is_separator(text[i - 1])) return 0;
    auto matches = [&](const char* word) {
        size_t k = 0;
        for (; word[k]; ++k) {
            if (i + k >= text.size()) return false;
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[k]) return false;
        }
        return true;
    };
    if (matches("file=")) return tag = 1, 5;
    if (matches("folder=")) return tag = 2, 7;
    return 0;
}

}  // namespace

std::vector<RuleItem> split_rule_items(const std::string& text) {
    std::vector<RuleItem> items;
    size_t i = 0;
    int tag = 0;
    while (i < text.size() && item_start(text, i, tag) == 0) ++i;
    while (i < text.size()) {
        size_t start = i + item_start(text, i, tag);
        int this_tag = tag;
        // The name ends before a run of separators followed by the end or by another item.
        size_t end = text.size(), next = text.size();
        for (size_t k = start + 1; k < text.size(); ++k) {
            if (!is_separator(text[k])) continue;
            size_t run = k;
            while (run < text.size() && is_separator(text[run])) ++run;
            int ignored = 0;
            if (run == text.size() || item_start(text, run, ignored) != 0) {
                end = k;
                next = run;
                break;
            }
            k = run - 1;
        }
        if (start < text.size() && end > start) {
            // A name that is only separators up to the end is empty.
            std::string name = text.substr(start, end - start);
            if (!(start == end)) items.push_back({name, this_tag});
        }
        i = next;
    }
    return items;
}

}  // namespace tarvo
