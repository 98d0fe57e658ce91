/*
 * Shows the scheduled and the triggered tasks in two lists and lets the user add, edit, delete,
 * run and save them. gui_setup_tasks opens the store, loads it under a short lock and runs
 * TaskManagerDialog on the lists in memory. The handlers change those lists and set `changed`;
 * OnSave writes them back under a fresh lock, and OnCancel leaves the store as it is. The lock is
 * not held while the user edits. Runs started here are merged into lastRuns_, which both list
 * controls read through a pointer.
 */
#include "scpsource/gui/task_manager.h"

#include <sys/stat.h>

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "scpsource/gui/gui_common.h"
#include "scpsource/gui/screen_fit.h"
#include "scpsource/gui/tab_order.h"
#include "scpsource/gui/task_wizard.h"
#include "scpsource/panel/store_access.h"
#include "scpsource/panel/task_wizard_state.h"
#include "taskstore/store_file.h"

using panelgui::wx_text;

namespace {

// The dialog binds its button events on itself and tells the buttons apart by these numbers alone,
// so each must stay different from the others in this window.
enum {
    ID_SCHEDULED_LIST = 10004,
    ID_ADD_SCHEDULED = 10005,
    ID_EDIT_SCHEDULED = 10006,
    ID_DELETE_SCHEDULED = 10007,
    ID_TRIGGERED_LIST = 10075,
    ID_ADD_TRIGGERED = 10072,
    ID_EDIT_TRIGGERED = 10073,
    ID_DELETE_TRIGGERED = 10074,
    ID_RUN_NOW = 10088,
};

// The rows a task list shows: as many where the screen has room, at least so many on a short screen.
constexpr int USUAL_ROWS = 4;
constexpr int LEAST_ROWS = 1;

// Works on a copy of the window's font, so the window looks the same until the caller sets the
// result with SetFont.
wxFont bold_of(wxWindow* w) {
    wxFont f = w->GetFont();
    f.MakeBold();
    return f;
}

}  // namespace

// The task lists, the store and the runs are kept as plain pointers and not owned: they must
// outlive the dialog. `runs` may be null, and then "Run task now" does nothing. The steps depend
// on their order: the controls are made first, then measured and bound, and the refreshes come
// last because they use the lists and enable the buttons.
TaskManagerDialog::TaskManagerDialog(wxWindow* parent, taskstore::TaskLists* task_lists, taskstore::StoreContext* store,
                                     panel::RunNow* runs, const std::string& data_folder)
    : wxDialog(parent, wxID_ANY, "Tarvo Task Manager", wxDefaultPosition, wxSize(465, 590),
               panelgui::CAPTION_ONLY | wxRESIZE_BORDER, "Tarvo_Sched_Manger"),
      lists(task_lists),
      store_(store),
      runs_(runs),
      dataFolder_(data_folder) {
    const int width = GetClientSize().GetWidth();
    auto* top = new wxBoxSizer(wxVERTICAL);
    // The task lists' groups take the room the window gains.
    auto group = [&](const char* title, int proportion = 0) {
        wxStaticBoxSizer* g = panelgui::gui_group_box(this, title);
        top->Add(g, proportion, wxEXPAND | wxALL, 4);
        return g;
    };
    // The bold font is set before Wrap, because Wrap measures the words in the font the text has
    // at that moment. `wrap` is what is taken off the client width: with a client width of 465 and
    // 15 given, lines break at 450 pixels.
    auto text = [&](wxStaticBoxSizer* g, const char* words, int wrap, bool bold) {
        auto* t = new wxStaticText(g->GetStaticBox(), wxID_STATIC, words);
        if (bold) t->SetFont(bold_of(t));
        t->Wrap(width - wrap);
        g->Add(t, 0, wxALL, 3);
    };
    wxStaticBoxSizer* intro = group("Task Manager");
    text(intro,
         "Tasks can be scheduled to run one time or multiple times at specific intervals. Tasks can also be setup to "
         "trigger based on activity in a monitored folder.",
         15, false);
    text(intro,
         "The scheduler is paused when this schedule manager window is open. This window must be closed for the "
         "scheduler to resume task execution.",
         39, true);

    wxStaticBoxSizer* sched = group("Scheduled Tasks", 1);
    text(sched, "Scheduled tasks run at a set date and time, once or again and again at a set interval.", 40, false);
    scheduledList = new panelgui::ScheduledTaskListCtrl(sched->GetStaticBox(), lists, ID_SCHEDULED_LIST,
                                                        wxSize(390, 105), panelgui::TASK_LIST_STYLE);
    // The smallest height is that of LEAST_ROWS, not the 105 pixels given above; this is what lets
    // the sizer shrink the list on a short screen.
    scheduledList->SetMinSize(wxSize(390, panelgui::gui_list_height(scheduledList, LEAST_ROWS)));
    sched->Add(scheduledList, 1, wxEXPAND | wxALL, 3);
    auto* sched_row = new wxBoxSizer(wxHORIZONTAL);
    wxWindow* sb = sched->GetStaticBox();
    // Every button has a key of its own (Alt and the underlined letter); the two groups' Edit and
    // Delete take different letters.
    sched_row->Add(new wxButton(sb, ID_ADD_SCHEDULED, "&Add task (Scheduled) ..."));
    sched_row->AddSpacer(20);
    editScheduledButton = new wxButton(sb, ID_EDIT_SCHEDULED, "&Edit task ...");
    deleteScheduledButton = new wxButton(sb, ID_DELETE_SCHEDULED, "&Delete task");
    runNowButton = new wxButton(sb, ID_RUN_NOW, "&Run task now");
    for (wxButton* b : {editScheduledButton, deleteScheduledButton, runNowButton}) sched_row->Add(b, 0, wxLEFT, 2);
    sched->Add(sched_row, 0, wxALL, 3);

    wxStaticBoxSizer* trig = group("Triggered Tasks", 1);
    text(trig, "Triggered tasks run when a file is added, modified or deleted in a monitored folder.", 40, false);
    triggeredList = new panelgui::TriggeredTaskListCtrl(trig->GetStaticBox(), lists, ID_TRIGGERED_LIST,
                                                        wxSize(390, 105), panelgui::TASK_LIST_STYLE);
    triggeredList->SetMinSize(wxSize(390, panelgui::gui_list_height(triggeredList, LEAST_ROWS)));
    trig->Add(triggeredList, 1, wxEXPAND | wxALL, 3);
    auto* trig_row = new wxBoxSizer(wxHORIZONTAL);
    wxWindow* tb = trig->GetStaticBox();
    trig_row->Add(new wxButton(tb, ID_ADD_TRIGGERED, "Add task (&Triggered) ..."));
    trig_row->AddSpacer(20);
    editTriggeredButton = new wxButton(tb, ID_EDIT_TRIGGERED, "Ed&it task ...");
    deleteTriggeredButton = new wxButton(tb, ID_DELETE_TRIGGERED, "De&lete task");
    for (wxButton* b : {editTriggeredButton, deleteTriggeredButton}) trig_row->Add(b, 0, wxLEFT, 2);
    trig->Add(trig_row, 0, wxALL, 3);

    top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    auto* end_row = new wxBoxSizer(wxHORIZONTAL);
    end_row->Add(new wxButton(this, wxID_SAVE), 0, wxALL, 4);
    end_row->Add(new wxButton(this, wxID_CANCEL), 0, wxALL, 4);
    top->Add(end_row, 0, wxALIGN_RIGHT);
    SetSizer(top);
    // Done once every control exists and sits in its sizer, since the order is taken from the
    // finished layout.
    panelgui::gui_tab_in_drawn_order(this);
    // The lists show USUAL_ROWS rows each where the screen has the room; on a short screen (1024x600) they give
    // up rows, down to LEAST_ROWS, before the content has to scroll.
    const int shrinkable = 2 * (panelgui::gui_list_height(scheduledList, USUAL_ROWS) -
                                panelgui::gui_list_height(scheduledList, LEAST_ROWS));
    // The fitting size counts both lists at their smallest height, so the missing rows are added
    // here. The difference is measured on the scheduled list and doubled for the two lists: if
    // four rows need 60 pixels more than one, 120 are added.
    wxSize usual = top->ComputeFittingClientSize(this) + wxSize(0, shrinkable);
    // IncTo raises width and height separately: 500x560 becomes 500x590.
    usual.IncTo(wxSize(465, 590));
    panelgui::gui_fit_at_least(this, usual);

    Bind(wxEVT_BUTTON, &TaskManagerDialog::OnSave, this, wxID_SAVE);
    Bind(wxEVT_BUTTON, &TaskManagerDialog::OnCancel, this, wxID_CANCEL);
    // Closing by the window manager takes the same way as Cancel, with the same question. The
    // event is not skipped, so if the user answers No the dialog simply stays open.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        wxCommandEvent cancel;
        OnCancel(cancel);
    });
    Bind(wxEVT_BUTTON, &TaskManagerDialog::OnAddScheduledTask, this, ID_ADD_SCHEDULED);
    Bind(wxEVT_BUTTON, &TaskManagerDialog::OnEditScheduledTask, this, ID_EDIT_SCHEDULED);
    Bind(wxEVT_BUTTON, &TaskManagerDialog::OnDeleteScheduledTask, this, ID_DELETE_SCHEDULED);
    Bind(wxEVT_BUTTON, &TaskManagerDialog::OnRunTaskNow, this, ID_RUN_NOW);
    Bind(wxEVT_BUTTON, &TaskManagerDialog::OnAddTriggeredTask, this, ID_ADD_TRIGGERED);
    Bind(wxEVT_BUTTON, &TaskManagerDialog::OnEditTriggeredTask, this, ID_EDIT_TRIGGERED);
    Bind(wxEVT_BUTTON, &TaskManagerDialog::OnDeleteTriggeredTask, this, ID_DELETE_TRIGGERED);
    // The buttons that act on a task follow the list's own selection, whoever changed it.
    for (const auto& type : {wxEVT_LIST_ITEM_SELECTED, wxEVT_LIST_ITEM_DESELECTED}) {
        // The list is asked for its row instead of the event, because a deselect event carries the
        // row that was left, not the one now selected.
        scheduledList->Bind(type, [this](wxListEvent&) { ScheduledSelected(scheduledList->SelectedRow()); });
        triggeredList->Bind(type, [this](wxListEvent&) { TriggeredSelected(triggeredList->SelectedRow()); });
    }
    // The last runs are shown as a help, without the store lock: a list that cannot be read shows none.
    if (store_ && store_->is_open && taskstore::run_status_read(*store_, lastRuns_) != 0) lastRuns_.clear();
    // Adds the runs started from this panel to those read from the store. The result is not looked
    // at, as the refreshes below come afterwards anyway; ShowOwnRuns does look at it.
    if (runs_ != nullptr)
        taskstore::run_status_merge(lastRuns_, runs_->ended_runs(), *lists, taskstore::RUN_STATUS_SCHEDULED);
    // Both lists point at the dialog's own member, so a later merge into lastRuns_ needs only a
    // redraw and no new assignment.
    scheduledList->lastRuns = &lastRuns_;
    triggeredList->lastRuns = &lastRuns_;
    RefreshScheduled();
    RefreshTriggered();
    ShowAllColumns();
}

// The window starts wide enough for every column of both lists (as far as the screen allows); the
// user may make it smaller or larger.
void TaskManagerDialog::ShowAllColumns() {
    // The lists stand one above the other and widen together, so the larger shortage covers both:
    // with 30 and 50 pixels missing the window grows by 50. The screen caps this: a client width
    // of 600 with room for 620 ends at 620.
    const int missing = std::max(scheduledList->MissingWidth(), triggeredList->MissingWidth());
    if (missing == 0) return;
    wxSize client = GetClientSize();
    client.SetWidth(std::min(client.GetWidth() + missing, panelgui::gui_screen_room(this).GetWidth()));
    SetClientSize(client);
    Layout();
}

// Merges the ended runs into lastRuns_ in place and redraws only when the merge returns true. The
// triggered list is left alone, as only scheduled tasks are run by hand.
void TaskManagerDialog::ShowOwnRuns() {
    if (runs_ == nullptr ||
        !taskstore::run_status_merge(lastRuns_, runs_->ended_runs(), *lists, taskstore::RUN_STATUS_SCHEDULED))
        return;
    scheduledList->RefreshLastRuns();
}

// Looks for the dialog among the open top-level windows instead of keeping a global pointer, so
// nothing can point at a dialog that is gone. With no Task Manager open the loop finds nothing and
// does nothing.
void gui_task_manager_runs_ended() {
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* manager = dynamic_cast<TaskManagerDialog*>(window)) manager->ShowOwnRuns();
}

// Keeps the row number and the buttons in step; change selectedScheduled through here. Row -1
// means no selection and greys out Edit, Delete and Run.
void TaskManagerDialog::ScheduledSelected(long row) {
    selectedScheduled = static_cast<int>(row);
    for (wxButton* b : {editScheduledButton, deleteScheduledButton, runNowButton}) b->Enable(row >= 0);
}

void TaskManagerDialog::TriggeredSelected(long row) {
    selectedTriggered = static_cast<int>(row);
    for (wxButton* b : {editTriggeredButton, deleteTriggeredButton}) b->Enable(row >= 0);
}

// A refresh selects the first row; the buttons follow it directly (a selection made by the
// program need not send the list's selection event).
void TaskManagerDialog::RefreshScheduled() {
    // The list learns the new count before the selection is set. After the last task has been
    // deleted the count is 0, so the row becomes -1 and the buttons are disabled.
    scheduledList->UpdateItemCount();
    ScheduledSelected(lists->scheduled.count > 0 ? 0 : -1);
}

void TaskManagerDialog::RefreshTriggered() {
    triggeredList->UpdateItemCount();
    TriggeredSelected(lists->triggered.count > 0 ? 0 : -1);
}

// With both task pointers null the wizard makes a new task; otherwise it edits the one given.
// gui_run_task_wizard destroys the wizard before it returns, so the pointer must not be used after
// that call. A wizard left without a result returns early and does not reset `changed`, which may
// be set from an earlier edit.
void TaskManagerDialog::RunWizard(int kind, const wxString& title, taskstore::ScheduledTask* scheduled,
                                  taskstore::TriggeredTask* triggered) {
    auto* wizard = new TaskWizard(kind, this, title, dataFolder_);
    int wizard_changed = 0;
    gui_run_task_wizard(wizard, &wizard_changed, lists, scheduled, triggered);
    if (wizard_changed != 1) return;
    changed = true;
    if (kind == panel::TASK_KIND_TRIGGERED)
        RefreshTriggered();
    else
        RefreshScheduled();
}

void TaskManagerDialog::OnAddScheduledTask(wxCommandEvent&) {
    RunWizard(panel::TASK_KIND_SCHEDULED, "Mervask Scheduler Wizard", nullptr, nullptr);
}

void TaskManagerDialog::OnEditScheduledTask(wxCommandEvent&) {
    // The row is read from the list again just before it is used, so the task edited is the one
    // shown as selected even if no selection event arrived. A null task ends the handler quietly.
    ScheduledSelected(scheduledList->SelectedRow());
    taskstore::ScheduledTask* task = taskstore::task_sched_at(*lists, selectedScheduled);
    if (task != nullptr)
        RunWizard(panel::TASK_KIND_SCHEDULED, "Mervask Scheduler Wizard - Edit Task", task, nullptr);
}

void TaskManagerDialog::OnAddTriggeredTask(wxCommandEvent&) {
    RunWizard(panel::TASK_KIND_TRIGGERED, "Mervask Triggered Task Wizard", nullptr, nullptr);
}

void TaskManagerDialog::OnEditTriggeredTask(wxCommandEvent&) {
    TriggeredSelected(triggeredList->SelectedRow());
    taskstore::TriggeredTask* task = taskstore::task_trig_at(*lists, selectedTriggered);
    if (task != nullptr)
        RunWizard(panel::TASK_KIND_TRIGGERED, "Mervask Triggered Task Wizard - Edit Task", nullptr, task);
}

// Only the task that the list shows as selected is deleted; with none selected nothing is.
void TaskManagerDialog::OnDeleteScheduledTask(wxCommandEvent&) {
    ScheduledSelected(scheduledList->SelectedRow());
    taskstore::ScheduledTask* task = taskstore::task_sched_at(*lists, selectedScheduled);
    if (task == nullptr) return;
    // Removes the task from the lists in memory only. The store keeps it until OnSave, so Cancel
    // still brings it back; `task` must not be used after this line.
    taskstore::task_sched_remove(*lists, task);
    changed = true;
    RefreshScheduled();
}

void TaskManagerDialog::OnDeleteTriggeredTask(wxCommandEvent&) {
    TriggeredSelected(triggeredList->SelectedRow());
    taskstore::TriggeredTask* task = taskstore::task_trig_at(*lists, selectedTriggered);
    if (task == nullptr) return;
    taskstore::task_trig_remove(*lists, task);
    changed = true;
    RefreshTriggered();
}

// Starts the task as it stands in the lists, including edits not yet saved. The lists are not
// altered, so `changed` stays as it was.
void TaskManagerDialog::OnRunTaskNow(wxCommandEvent&) {
    ScheduledSelected(scheduledList->SelectedRow());
    const taskstore::ScheduledTask* task = taskstore::task_sched_at(*lists, selectedScheduled);
    if (task == nullptr || runs_ == nullptr) return;
    std::string error;
    if (runs_->start(task->def, task->stamp, &error) != 0) panelgui::gui_error_box(this, "Task cannot be run", error);
}

// The lock is given back right after the write and before any message, so that other programs do
// not wait for the user to close a box. When the lock or the write fails the dialog stays open
// with `changed` untouched, and the user can try again.
void TaskManagerDialog::OnSave(wxCommandEvent&) {
    if (!gui_lock_store(this, *store_)) return;
    std::string error;
    const int rc = taskstore::store_save(*store_, *lists, &error);
    taskstore::store_unlock(*store_);
    if (rc != 0) {
        panelgui::gui_error_box(this, "Tasks not saved", "The tasks could not be saved: " + error);
        return;
    }
    // The tasks are stored from here on, so trouble with the log folder below is reported but does
    // not keep the dialog open. The folder is made relative to the open data folder, and EEXIST
    // counts as success because an earlier save may have made it.
    changed = false;
    // The folder the wizard offers for task logs, writable by the group of the data folder.
    if (mkdirat(store_->folder_fd, "tasklogs", 02770) != 0 && errno != EEXIST)
        panelgui::gui_error_box(this, "Log folder missing",
                                "The folder for task logs cannot be created: " + std::string(std::strerror(errno)));
    panelgui::gui_dialog_ok(*this);
}

void TaskManagerDialog::OnCancel(wxCommandEvent&) {
    if (changed) {
        wxMessageDialog ask(this, "The changes to the tasks have not been saved. Discard them?", "Discard changes",
                            wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
        // Only a clear Yes discards the changes; No is the default button, and closing the
        // question also keeps the dialog open.
        if (ask.ShowModal() != wxID_YES) return;
    }
    panelgui::gui_dialog_cancel(*this);
}

// Waits in slices of STEP_MS so the windows can be served between two tries. A failed lock ends
// the wait at once, while a busy one is tried again until `waited` reaches the limit; a limit of 0
// still gives one try. The caller must unlock after a true result, and need not report a false
// one.
bool gui_lock_store(wxWindow* parent, taskstore::StoreContext& store, int limit_ms) {
    constexpr int STEP_MS = 100;
    std::string error;
    for (int waited = 0;; waited += STEP_MS) {
        const panel::LockResult r = panel::store_lock_within(store, STEP_MS, &error);
        if (r == panel::LockResult::Locked) return true;
        if (r == panel::LockResult::Failed) {
            panelgui::gui_error_box(parent, "Task store not available", "The task store cannot be locked: " + error);
            return false;
        }
        if (waited >= limit_ms) break;
        // Passing null disables user input in the program's windows during the yield, so nobody
        // can press Save a second time while the first is still waiting. Repainting goes on.
        wxTheApp->SafeYieldFor(nullptr, wxEVT_CATEGORY_UI);
    }
    panelgui::gui_error_box(parent, "Task store busy",
                            "The task store is in use by another program (the scheduler service or another control "
                            "panel); please try again in a moment");
    return false;
}

// `store` and `lists` are locals that outlive the modal dialog, which only points at them. Each
// failure before the dialog is shown to the user and ends the function with the store unwritten.
void gui_setup_tasks(wxWindow* parent, panel::RunNow* runs) {
    taskstore::StoreContext store;
    std::string error;
    if (taskstore::store_open(store, taskstore::STORE_ROLE_PANEL, &error) != 0) {
        panelgui::gui_error_box(parent, "Task store not available", "The task store cannot be opened: " + error);
        return;
    }
    taskstore::TaskLists lists;
    if (!gui_lock_store(parent, store)) return;
    const int rc = panel::store_load_existing(store, lists, &error);
    // Unlocked before the result is examined, so the lock is released on failure too and is not
    // held while a message or the dialog is open.
    taskstore::store_unlock(store);
    if (rc != 0) {
        panelgui::gui_error_box(parent, "Task store cannot be read",
                                "The task store cannot be read, so it is left as it is: " + error);
        return;
    }
    // Passwords that cannot be read are kept as stored: the user learns which, before any save.
    if (const std::string unread = panel::unread_passwords_text(lists); !unread.empty()) {
        wxMessageDialog box(parent, wx_text(unread), "Passwords cannot be read", wxOK | wxICON_WARNING);
        box.ShowModal();
    }
    TaskManagerDialog dialog(parent, &lists, &store, runs, store.data_folder);
    // The answer is not needed: on Save, OnSave has already written the lists, and on Cancel they
    // are just dropped below.
    dialog.ShowModal();
    taskstore::task_trig_clear(lists);
    taskstore::task_sched_clear(lists);
}
