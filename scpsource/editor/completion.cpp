/*
 * Works out from the text before the caret what a completion request should do. Backward scans
 * over word characters find the word and, after a dot, the $item or @list it belongs to; that
 * decides which vocabulary list is used. plan_after_typing passes word and kind to
 * plan_completion, which finds the first fitting word and either shows the list or, for an
 * interactive request, may insert the missing letters.
 */
#include "scpsource/editor/completion.h"

#include <algorithm>

#include "scpsource/editor/vocabulary.h"
#include "scpsource/editor/word_chars.h"

namespace editor {

namespace {

// The start of the run of word characters that ends at `end`.
size_t word_run_start(std::string_view text, size_t end) {
    while (end > 0 && is_word_char(text[end - 1])) --end;
    return end;
}

std::string limited(std::string_view text) {
    return text.size() > MAX_SCANNED_WORD ? std::string() : std::string(text);
}

bool is_member_sigil(char c) { return c == '$' || c == '@'; }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string member_prefix(std::string_view line) {
    const size_t member = word_run_start(line, line.size());
    // The member may still be empty, so "$item." counts; a dot with no name before it, as in "$.",
    // does not.
    if (member == 0 || line[member - 1] != '.') return {};
    const size_t dot = member - 1;
    const size_t name = word_run_start(line, dot);
    if (name == dot || name == 0 || !is_member_sigil(line[name - 1])) return {};
    return limited(line.substr(name - 1));
}

std::string current_word(std::string_view line) {
    size_t start = word_run_start(line, line.size());
    // The sigil is kept so that plan_completion can recognise a variable's name, which it does not
    // complete.
    if (start > 0 && is_member_sigil(line[start - 1])) --start;
    return limited(line.substr(start));
}

int find_completion(const std::vector<std::string>& words, std::string_view typed) {
    if (words.empty()) return -1;
    if (typed.empty()) return 0;
    // Needs `words` in ascending byte order: words sharing a prefix then stand together, and the
    // first one not below `typed` is the first of them.
    auto it = std::lower_bound(words.begin(), words.end(), typed, std::less<>());
    if (it == words.end() || !starts_with(*it, typed)) return -1;
    return static_cast<int>(it - words.begin());
}

std::string completion_list(const std::vector<std::string>& words, bool members) {
    std::string list;
    for (const std::string& w : words) {
        if (!list.empty()) list += ' ';
        list += w;
        list += '?';
        list += std::to_string(members ? static_cast<int>(WG_MEMBER) : completion_group(w));
    }
    return list;
}

std::string completion_list_of(int kind) { return completion_list(completion_words(kind), kind != CK_WORDS); }

CompletionStep plan_completion(std::string_view line, std::string_view word, int kind, bool interactive) {
    std::string typed(word);
    if (interactive) {
        typed = current_word(line);
        const std::string prefix = member_prefix(line);
        kind = prefix.empty() ? CK_WORDS : prefix[0] == '$' ? CK_ITEM_MEMBERS : CK_LIST_MEMBERS;
    }
    if (!typed.empty() && is_member_sigil(typed[0])) return {};
    const std::vector<std::string>& words = completion_words(kind);
    const int i = find_completion(words, typed);
    if (i < 0) return {};
    const size_t at = static_cast<size_t>(i);
    if (interactive) {
        // In a sorted list the next word alone tells whether others fit. With "count" as the only
        // fit for "co", "unt" is inserted; once the word is fully typed, the list is shown
        // instead.
        const bool only = at + 1 == words.size() || !starts_with(words[at + 1], typed);
        if (only && words[at].size() > typed.size()) {
            CompletionStep step;
            step.what = CompletionStep::INSERT;
            step.insert = words[at].substr(typed.size());
            return step;
        }
    }
    CompletionStep step;
    step.what = CompletionStep::SHOW;
    step.kind = kind;
    step.typed = typed.size();
    return step;
}

CompletionStep plan_after_typing(std::string_view line, size_t min_length) {
    const std::string prefix = member_prefix(line);
    const std::string word = current_word(line);
    // A member needs no minimum length: right after the dot the word is empty and the whole list
    // is due.
    if (!prefix.empty())
        return plan_completion(line, word, prefix[0] == '$' ? CK_ITEM_MEMBERS : CK_LIST_MEMBERS, false);
    if (word.size() >= min_length) return plan_completion(line, word, CK_WORDS, false);
    return {};
}

}  // namespace editor
