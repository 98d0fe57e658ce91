/*
 * Two lookups walk the pages forward and back; no position is stored, so the caller holds the
 * current page and passes it in.
 */
#include "scpsource/panel/wizard_pages.h"

#include "scpsource/panel/task_wizard_state.h"

namespace panel {

WizardPage wizard_first_page(int kind) {
    return kind == TASK_KIND_TRIGGERED ? WizardPage::Trigger : WizardPage::Schedule;
}

WizardPage wizard_next_page(int kind, WizardPage page) {
    switch (page) {
        case WizardPage::Schedule:
        // The first page of the other kind has no successor: Schedule with a triggered task gives
        // None.
        case WizardPage::Trigger: return page == wizard_first_page(kind) ? WizardPage::TaskType : WizardPage::None;
        case WizardPage::TaskType: return WizardPage::Execution;
        case WizardPage::Execution: return WizardPage::Logging;
        default: return WizardPage::None;
    }
}

WizardPage wizard_prev_page(int kind, WizardPage page) {
    switch (page) {
        case WizardPage::TaskType: return wizard_first_page(kind);
        case WizardPage::Execution: return WizardPage::TaskType;
        case WizardPage::Logging: return WizardPage::Execution;
        default: return WizardPage::None;
    }
}

}  // namespace panel
