// Word completion in the script editor: which words fit what is typed, the list text the
// editing component shows, and what one completion request does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace editor {

// The texts longer than this that the scans below find are not used (empty instead).
constexpr size_t MAX_SCANNED_WORD = 390;

// The $item. or @list. reference being typed at the end of `line` (the text of the caret's line
// up to the caret), from its "$" or "@" to the end: after "$item.na" it is "$item.na". Empty
// when the line does not end in one.
std::string member_prefix(std::string_view line);
// The word being typed at the end of `line`: the word characters before the caret, with a "$" or
// "@" in front of them when there is one ("$it", "na" after "$item.na", "ftpco"). May be empty.
std::string current_word(std::string_view line);

// The index of the candidate for `typed` in the sorted `words`: -1 for an empty array, 0 for an
// empty word, else the first word not below `typed` when it starts with `typed`, else -1.
int find_completion(const std::vector<std::string>& words, std::string_view typed);

// The list text of `words` for the editing component: blank-separated, each word followed by "?"
// and its image type (WG_MEMBER for every word when `members`, else its group).
std::string completion_list(const std::vector<std::string>& words, bool members);
std::string completion_list_of(int kind);

// What one completion request does.
struct CompletionStep {
    enum What { NOTHING, INSERT, SHOW } what = NOTHING;
    int kind = 0;        // the list to show
    size_t typed = 0;    // the length of the text already typed (SHOW)
    std::string insert;  // the rest of the only candidate (INSERT)
};

// An automatic request after a typed character (the current word and kind chosen by the caller),
// or, with `interactive`, one asked for with Ctrl+Space: the word and the kind are then taken
// from `line`, and an only candidate is completed in place.
CompletionStep plan_completion(std::string_view line, std::string_view word, int kind, bool interactive);
// The automatic request due after a typed character, as the caller makes it: a $item. or @list.
// member, or a word of at least `min_length` characters. NOTHING when none is due.
CompletionStep plan_after_typing(std::string_view line, size_t min_length);

}  // namespace editor
