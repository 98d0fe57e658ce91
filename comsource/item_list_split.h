// The rule items of SetSource and SetDestination: "file=NAME" and "folder=NAME" items in one text,
// separated by blanks and commas ("file=a.txt, folder=logs").
#pragma once
#include <string>
#include <vector>

namespace tarvo {

struct RuleItem {
    std::string name;
    int tag = 1;  // 1 file, 2 folder
};

// An item begins with "file=" or "folder=" (any letter case) at the start of the text or after a
// blank or comma; its name runs to the next blanks and commas that are followed by the end of the text
// or by the beginning of another item, so names may hold blanks and commas, and a word that merely
// ends in "file=" ("profile=x") stays inside the name. Text before the first item is skipped; items
// with an empty name add nothing.
std::vector<RuleItem> split_rule_items(const std::string& text);

}  // namespace tarvo
