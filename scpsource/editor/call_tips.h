// The call tips of the script commands: the command word, its arguments and a one-line summary,
// shown once the word is followed by a blank.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace editor {

// The tip of a command offered for completion: "word <arguments>;\nSummary: sentence"; none for
// any other word. Arguments in "[...]" are optional.
std::optional<std::string_view> call_tip(std::string_view command);

// The call tip due after a typed blank. `before_caret` is the text of the line up to the caret,
// ending with the blank just typed. The word right before the blank (at least two word
// characters, not the name of a $item, @list or ~variable) is looked up.
struct CallTipAt {
    std::string_view tip;
    size_t word_start = 0;   // in `before_caret`
    size_t word_length = 0;  // the part of the tip to highlight
};
std::optional<CallTipAt> call_tip_after_blank(std::string_view before_caret);

}  // namespace editor
