// The Task Manager: the scheduled and the folder-triggered tasks of the task store, added,
// edited and deleted with the task wizard, saved back on Save (the scheduler service is then
// told to reload) and dropped on Cancel. While it is open the service starts no scheduled task
// and does not reload the store.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>

#include <string>

#include "scpsource/gui/task_list_views.h"
#include "scpsource/panel/run_now.h"
#include "taskstore/store_context.h"

class TaskManagerDialog : public wxDialog {
public:
    // `store` is the open context of the control panel's role, `lists` what was loaded from it.
    TaskManagerDialog(wxWindow* parent, taskstore::TaskLists* lists, taskstore::StoreContext* store,
                      panel::RunNow* runs, const std::string& data_folder);

    void OnAddScheduledTask(wxCommandEvent& event);
    void OnEditScheduledTask(wxCommandEvent& event);
    void OnDeleteScheduledTask(wxCommandEvent& event);
    void OnRunTaskNow(wxCommandEvent& event);
    void OnAddTriggeredTask(wxCommandEvent& event);
    void OnEditTriggeredTask(wxCommandEvent& event);
    void OnDeleteTriggeredTask(wxCommandEvent& event);
    void OnSave(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);

    // Shows the last runs of "Run task now" that are newer than those the service recorded.
    void ShowOwnRuns();

    // Follows the selection of a list (the user's or a refresh's).
    void ScheduledSelected(long row);
    void TriggeredSelected(long row);

    int selectedScheduled = -1;
    int selectedTriggered = -1;
    bool changed = false;  // the lists differ from the store
    taskstore::TaskLists* lists;
    panelgui::ScheduledTaskListCtrl* scheduledList;
    panelgui::TriggeredTaskListCtrl* triggeredList;
    wxButton* editScheduledButton;
    wxButton* deleteScheduledButton;
    wxButton* runNowButton;
    wxButton* editTriggeredButton;
    wxButton* deleteTriggeredButton;

private:
    void RefreshScheduled();
    void RefreshTriggered();
    void ShowAllColumns();
    void RunWizard(int kind, const wxString& title, taskstore::ScheduledTask* scheduled,
                   taskstore::TriggeredTask* triggered);
    taskstore::StoreContext* store_;
    panel::RunNow* runs_;
    std::string dataFolder_;
    taskstore::RunStatusList lastRuns_;  // as the service recorded them when the dialog opened
};

// Shows the runs of "Run task now" that have ended in the Task Manager, when it is open.
void gui_task_manager_runs_ended();

// Waits for the store lock while keeping the windows alive, at most `limit_ms`; a wait that
// ends without the lock is shown to the user. True when the lock is held.
bool gui_lock_store(wxWindow* parent, taskstore::StoreContext& store, int limit_ms = 10000);

// The main window's "Setup Scheduled/Triggered Tasks...": opens the store as the control panel,
// loads it, shows the Task Manager, and closes the store again. A store that exists but cannot
// be read is reported and never overwritten; the tasks whose stored password cannot be read are
// named before the Task Manager opens (Save keeps those passwords as they are stored).
void gui_setup_tasks(wxWindow* parent, panel::RunNow* runs);
