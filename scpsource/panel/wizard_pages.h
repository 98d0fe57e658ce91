// The order of the task wizard's pages: a scheduled task runs through the schedule page, a
// triggered task through the trigger page, and both then through the task type, execution and
// logging pages. The page of the other kind is never shown.
#pragma once

namespace panel {

enum class WizardPage { None, Schedule, Trigger, TaskType, Execution, Logging };

WizardPage wizard_first_page(int kind);
WizardPage wizard_next_page(int kind, WizardPage page);
WizardPage wizard_prev_page(int kind, WizardPage page);

}  // namespace panel
