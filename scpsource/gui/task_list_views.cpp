#include "scpsource/gui/task_list_views.h"

#include "scpsource/gui/gui_common.h"
#include "scpsource/panel/task_cells.h"

namespace panelgui {

TaskListCtrl::TaskListCtrl(wxWindow* parent, wxWindowID id, const wxSize& size, long style)
    : wxListCtrl(parent, id, wxDefaultPosition, size, style, wxDefaultValidator, "listCtrl") {}

void TaskListCtrl::RefreshRows(long count, long select) {
    SetItemCount(count);
    if (count > 0) RefreshItems(0, count - 1);
    for (long row = SelectedRow(); row >= 0; row = SelectedRow()) SetItemState(row, 0, wxLIST_STATE_SELECTED);
    if (select >= 0 && select < count) {
        SetItemState(select, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                     wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        EnsureVisible(select);
    }
    Refresh();
}

void TaskListCtrl::AddColumns(std::initializer_list<std::pair<const char*, int>> columns) {
    for (const auto& [title, width] : columns) AppendColumn(title, wxLIST_FORMAT_LEFT, width);
}

long TaskListCtrl::SelectedRow() const { return GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }

ScheduledTaskListCtrl::ScheduledTaskListCtrl(wxWindow* parent, taskstore::TaskLists* task_lists, wxWindowID id,
                                             const wxSize& size, long style)
    : TaskListCtrl(parent, id, size, style), lists(task_lists) {
    AddColumns({{"Task name", 80}, {"Action", 85}, {"Next run time", 135}, {"Frequency", 105}});
}

void ScheduledTaskListCtrl::UpdateItemCount() { RefreshRows(static_cast<long>(lists->scheduled.count), 0); }

wxString ScheduledTaskListCtrl::OnGetItemText(long item, long column) const {
    return wx_text(panel::sched_cell_text(taskstore::task_sched_at(*lists, item), column));
}

TriggeredTaskListCtrl::TriggeredTaskListCtrl(wxWindow* parent, taskstore::TaskLists* task_lists, wxWindowID id,
                                             const wxSize& size, long style)
    : TaskListCtrl(parent, id, size, style), lists(task_lists) {
    AddColumns({{"Task Name", 80}, {"Action", 85}, {"Trigger(s)", 80}, {"Monitored Folder", 160}});
}

void TriggeredTaskListCtrl::UpdateItemCount() { RefreshRows(static_cast<long>(lists->triggered.count), 0); }

wxString TriggeredTaskListCtrl::OnGetItemText(long item, long column) const {
    return wx_text(panel::trig_cell_text(taskstore::task_trig_at(*lists, item), column));
}

EnvVarListCtrl::EnvVarListCtrl(wxWindow* parent, EnvVarRows* vars, wxWindowID id, const wxSize& size, long style)
    : TaskListCtrl(parent, id, size, style), envVars(vars) {
    AddColumns({{"Name", 130}, {"Value", 130}});
    RefreshRows(static_cast<long>(envVars->size()), -1);
}

wxString EnvVarListCtrl::OnGetItemText(long item, long column) const {
    const bool inside = item >= 0 && static_cast<std::size_t>(item) < envVars->size();
    return wx_text(panel::env_cell_text(inside ? &(*envVars)[static_cast<std::size_t>(item)] : nullptr, column));
}

}  // namespace panelgui
