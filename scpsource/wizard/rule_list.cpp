/*
 * Keeps a list of rules and the index of the selected one in step while rules are added, deleted
 * and selected through these methods.
 */
#include "scpsource/wizard/rule_list.h"

namespace scriptwiz {

void RuleListModel::add(const std::string& text, int tag) {
    items.push_back({text, tag});
    selection = static_cast<int>(items.size()) - 1;
}

bool RuleListModel::remove_selected() {
    if (selection < 0 || static_cast<std::size_t>(selection) >= items.size()) return false;
    items.erase(items.begin() + selection);
    // Deleting index 2 selects index 1; deleting index 0 of a longer list keeps 0, which now names
    // the rule that followed.
    if (items.empty())
        selection = -1;
    else if (selection > 0)
        --selection;
    return true;
}

void RuleListModel::select(int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < items.size()) selection = index;
}

// WizardState's comparison reaches this operator, so merely selecting another rule does not make
// two states differ.
bool RuleListModel::operator==(const RuleListModel& other) const {
    if (items.size() != other.items.size()) return false;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].text != other.items[i].text || items[i].tag != other.items[i].tag) return false;
    return true;
}

}  // namespace scriptwiz
