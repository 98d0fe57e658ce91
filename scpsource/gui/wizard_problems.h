// What both wizards do at Finish: the entries are checked before the wizard ends, and every
// problem is listed in one box over the wizard, which stays open on the page of the first problem
// with its field focused and all its buttons usable.
#pragma once

#include <functional>
#include <string>
#include <vector>

class wxWindow;
class wxWizard;
class wxWizardPage;

namespace panelgui {

// Calls `check` when the user presses Finish; when it returns false the wizard stays open (the
// check has told the user why). Every other change of page goes on as usual.
void gui_check_before_finish(wxWizard* wizard, std::function<bool()> check);

struct WizardProblem {
    std::string caption;  // of the box when it is the only problem
    std::string text;
    wxWizardPage* page = nullptr;  // null: the page that shows
    wxWindow* field = nullptr;     // null: none in particular
};

// Shows the problems in one error box over the wizard (a single problem under its own caption,
// several listed under `caption`), then the page of the first with its field focused.
void gui_show_wizard_problems(wxWizard* wizard, const std::string& caption, const std::vector<WizardProblem>& problems);

}  // namespace panelgui
