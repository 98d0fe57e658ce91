// A rule list of the synchronisation and backup rule pages with the rule the user has selected:
// rules are added at the end (the new rule becomes the selection) and the selected rule is
// deleted (the selection moves one up, or to none when the list is empty). Rules carry no
// numbers: a rule's place in the list is its index.
#pragma once

#include <string>

#include "scpsource/generator/script_model.h"

namespace scriptwiz {

struct RuleListModel {
    scriptgen::RuleList items;
    int selection = -1;  // the selected rule, -1 for none

    // Appends a rule (tag RULE_FILES or RULE_FOLDERS) and selects it.
    void add(const std::string& text, int tag);
    // Deletes the selected rule; false (nothing changes) when no rule is selected.
    bool remove_selected();
    // Selects a rule by index; an index that names no rule changes nothing.
    void select(int index);
    // The same rules in the same order (whichever is selected).
    bool operator==(const RuleListModel& other) const;
};

}  // namespace scriptwiz
