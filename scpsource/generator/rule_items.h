// Rule items of synchronisation and backup scripts: each rule of the model becomes one or two items
// ("file=NAME", "folder=NAME"); the automation object takes them as one item-list text, which it
// splits again (blanks and commas between items, names may hold both).
#pragma once
#include <string>
#include <vector>

#include "scpsource/generator/script_model.h"

namespace scriptgen {

struct RuleEntry {
    int tag = RULE_FILES;  // RULE_FILES or RULE_FOLDERS
    std::string text;
    std::string item_text() const { return (tag == RULE_FOLDERS ? "folder=" : "file=") + text; }
    bool operator==(const RuleEntry&) const = default;
};

// The items of a rule list in order: a rule for files and folders (tag 3) gives a file item and a
// folder item; rules with other tags are left out.
std::vector<RuleEntry> rule_entries(const RuleList& rules);

// The item-list text: items separated by a blank, a folder item followed by one more blank.
std::string rule_item_string(const std::vector<RuleEntry>& entries);

// Splits an item-list text as the automation object does.
std::vector<RuleEntry> rule_item_split(const std::string& text);

// True when splitting `text` gives back exactly `entries`; otherwise false with the first rule that
// would be read differently in *why.
bool rule_item_string_reads_back(const std::vector<RuleEntry>& entries, const std::string& text, std::string* why);

}  // namespace scriptgen
