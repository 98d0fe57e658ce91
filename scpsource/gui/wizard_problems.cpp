#include "scpsource/gui/wizard_problems.h"

#include <wx/wizard.h>

#include <utility>

#include "scpsource/gui/gui_common.h"

namespace panelgui {

void gui_check_before_finish(wxWizard* wizard, std::function<bool()> check) {
    wizard->Bind(wxEVT_WIZARD_PAGE_CHANGING, [check = std::move(check)](wxWizardEvent& event) {
        // Finish is the step forward from a page that has no next page.
        const bool finish = event.GetDirection() && event.GetPage() != nullptr && event.GetPage()->GetNext() == nullptr;
        if (finish && !check()) {
            event.Veto();  // handled, not skipped: the wizard sees the veto
            return;
        }
        event.Skip();
    });
}

void gui_show_wizard_problems(wxWizard* wizard, const std::string& caption,
                              const std::vector<WizardProblem>& problems) {
    if (problems.empty()) return;
    if (problems.size() == 1) {
        gui_error_box(wizard, problems.front().caption, problems.front().text);
    } else {
        std::string text = "Please correct these entries:";
        for (const WizardProblem& p : problems) text += "\n- " + p.text;
        gui_error_box(wizard, caption, text);
    }
    // The page of the first problem; the wizard's own buttons follow the page as always (Back is
    // usable on every page but the first).
    wxWizardPage* page = problems.front().page;
    if (page != nullptr && page != wizard->GetCurrentPage()) wizard->ShowPage(page, false);
    if (problems.front().field != nullptr) problems.front().field->SetFocus();
}

}  // namespace panelgui
