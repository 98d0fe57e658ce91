/*
 * Supplies rows on demand to virtual lists: the toolkit knows only a row count and asks
 * OnGetItemText for each cell. RefreshRows is the central path after a change: it sets the count,
 * lets PrepareRows collect what is found for all rows together, then repaints, selects and fits
 * the columns. Most cells read the caller's data at the moment they are asked for, but the last
 * run texts are kept by row number, so they match only until the tasks change. The lists hold
 * plain pointers to that data, which must outlive them.
 */
#include "scpsource/gui/task_list_views.h"

#include "scpsource/gui/gui_common.h"
#include "scpsource/panel/task_cells.h"

#include <algorithm>
#include <set>

#include <wx/settings.h>
#include <wx/wupdlock.h>

namespace panelgui {

namespace {

// Counted from 0, so it is the fifth title in both AddColumns calls below; moving that column
// means changing this too.
constexpr long LAST_RUN_COLUMN = 4;  // of both task lists

}  // namespace

TaskListCtrl::TaskListCtrl(wxWindow* parent, wxWindowID id, const wxSize& size, long style)
    : wxListCtrl(parent, id, wxDefaultPosition, size, style, wxDefaultValidator, "listCtrl") {
    // GTK's list is the toolkit's own composite window: the rows are drawn, clicked and focused in
    // its row area, a child window (the other child is the header, whose clicks stay its own).
    std::vector<wxWindow*> targets{this};
    // Compared as bare addresses, since the toolkit's header only declares the row area's class
    // and the compiler cannot convert its pointer to a window's.
    for (wxWindow* child : GetChildren())
        if (static_cast<void*>(child) == static_cast<void*>(m_mainWin)) targets.push_back(child);
    for (wxWindow* target : targets) {
        for (const auto& type : {wxEVT_LEFT_DOWN, wxEVT_MIDDLE_DOWN, wxEVT_RIGHT_DOWN, wxEVT_LEFT_DCLICK,
                                 wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DCLICK})
            target->Bind(type, &TaskListCtrl::OnClick, this);
        target->Bind(wxEVT_KILL_FOCUS, &TaskListCtrl::OnFocusLost, this);
    }
}

// Not skipping an event is what consumes it: the toolkit's own handler, which would change the
// selection, then never sees the click.
void TaskListCtrl::OnClick(wxMouseEvent& event) {
    int flags = 0;
    wxPoint at = event.GetPosition();
    // HitTest counts from the row area, so a position reported by the list itself is shifted; one
    // from the row area already fits. With the area starting at y 24, a click at 30 becomes 6.
    if (event.GetEventObject() == this) at -= GetClientAreaOrigin();
    // A point on no row: the toolkit's list reports it with the "nowhere" flag or with no flag.
    if (HitTest(at, flags) < 0 && (flags & ~wxLIST_HITTEST_NOWHERE) == 0) {
        SetFocus();  // the click still puts the keyboard on the list
        return;
    }
    event.Skip();
}

// The event names the window that receives the focus, and null when it is none of this program's;
// only then does the toolkit's handler run.
void TaskListCtrl::OnFocusLost(wxFocusEvent& event) {
    if (event.GetWindow() == nullptr) event.Skip();
}

// The order matters: the count comes first, and PrepareRows must run before anything asks for cell
// texts, which both the repainting and FitColumns do.
void TaskListCtrl::RefreshRows(long count, long select) {
    const wxWindowUpdateLocker frozen(this);  // drawn once, when all is done
    SetItemCount(count);
    PrepareRows();
    if (count > 0) RefreshItems(0, count - 1);
    // Each pass searches again from the top until no row is selected, so a `select` of -1 leaves
    // the list with none.
    for (long row = SelectedRow(); row >= 0; row = SelectedRow()) SetItemState(row, 0, wxLIST_STATE_SELECTED);
    // An empty list asked to select row 0 fails this test (0 < 0), and SelectedRow then gives -1.
    if (select >= 0 && select < count) {
        SetItemState(select, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                     wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        EnsureVisible(select);
    }
    FitColumns();
    Refresh();
}

// Widths are computed afresh, so a column also shrinks again: first width 80, a longest text of
// 100 gives 116, and once that row is gone it returns to 80, if the title fits. Each call builds
// the text of every cell, so the cost grows with the rows.
void TaskListCtrl::FitColumns() {
    constexpr int PADDING = 16;  // the cell's margins in GTK's theme
    for (int column = 0; column < GetColumnCount(); ++column) {
        wxListItem header;
        header.SetMask(wxLIST_MASK_TEXT);
        GetColumn(column, header);
        int width = GetTextExtent(header.GetText()).GetWidth() + PADDING;
        if (static_cast<std::size_t>(column) < firstWidths_.size()) width = std::max(width, firstWidths_[column]);
        // A text met before in the column (an action, a frequency) is measured once.
        std::set<wxString> measured;
        for (long row = 0; row < GetItemCount(); ++row) {
            const wxString text = OnGetItemText(row, column);
            if (measured.insert(text).second) width = std::max(width, GetTextExtent(text).GetWidth() + PADDING);
        }
        // Setting an unchanged width would only make the list lay out and repaint for nothing.
        if (GetColumnWidth(column) != width) SetColumnWidth(column, width);
    }
}

// For example, columns of 540 in all and a scroll bar of 15 in a client area of 500 give 55.
int TaskListCtrl::MissingWidth() const {
    int columns = 0;
    for (int column = 0; column < GetColumnCount(); ++column) columns += GetColumnWidth(column);
    // Room for a vertical scroll bar, so that more rows do not hide the last column.
    columns += wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
    return std::max(0, columns - GetClientSize().GetWidth());
}

void TaskListCtrl::AddColumns(std::initializer_list<std::pair<const char*, int>> columns) {
    for (const auto& [title, width] : columns) {
        AppendColumn(title, wxLIST_FORMAT_LEFT, width);
        // Kept at the same index as the column, which holds as long as columns are added only
        // through here.
        firstWidths_.push_back(width);
    }
    FitColumns();
}

long TaskListCtrl::SelectedRow() const { return GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }

TaskRunListCtrl::TaskRunListCtrl(wxWindow* parent, taskstore::TaskLists* task_lists, int kind, wxWindowID id,
                                 const wxSize& size, long style)
    : TaskListCtrl(parent, id, size, style), lists(task_lists), kind_(kind) {}

// Text n belongs to row n, so this relies on the entries coming back in the order of the tasks.
// Without recorded runs the texts stay empty and the column is blank.
void TaskRunListCtrl::PrepareRows() {
    lastRunTexts_.clear();
    if (lastRuns == nullptr) return;
    for (const taskstore::TaskRunStatus* run : taskstore::run_status_of_tasks(*lastRuns, *lists, kind_))
        lastRunTexts_.push_back(wx_text(panel::last_run_text(run)));
}

// Leaves the row count and the selection alone, so it suits new run records only; tasks added or
// removed need UpdateItemCount.
void TaskRunListCtrl::RefreshLastRuns() {
    const wxWindowUpdateLocker frozen(this);
    PrepareRows();
    if (GetItemCount() > 0) RefreshItems(0, GetItemCount() - 1);
    FitColumns();
}

wxString TaskRunListCtrl::LastRunText(long item) const {
    // There may be fewer texts than rows, as when no run records were given; such a row gets an
    // empty cell.
    return item >= 0 && static_cast<std::size_t>(item) < lastRunTexts_.size()
               ? lastRunTexts_[static_cast<std::size_t>(item)]
               : wxString();
}

ScheduledTaskListCtrl::ScheduledTaskListCtrl(wxWindow* parent, taskstore::TaskLists* task_lists, wxWindowID id,
                                             const wxSize& size, long style)
    : TaskRunListCtrl(parent, task_lists, taskstore::RUN_STATUS_SCHEDULED, id, size, style) {
    // The list starts without rows; they appear with the first UpdateItemCount.
    AddColumns({{"Task name", 80}, {"Action", 85}, {"Next run time", 135}, {"Frequency", 105}, {"Last run", 135}});
}

// The selection goes back to the first row; a caller that wants another row kept passes it to
// RefreshRows instead.
void ScheduledTaskListCtrl::UpdateItemCount() { RefreshRows(static_cast<long>(lists->scheduled.count), 0); }

wxString ScheduledTaskListCtrl::OnGetItemText(long item, long column) const {
    if (column == LAST_RUN_COLUMN) return LastRunText(item);
    // The task is looked up at each call, so an edited one shows at the next repaint, while its
    // last run text waits for a refresh.
    return wx_text(panel::sched_cell_text(taskstore::task_sched_at(*lists, item), column));
}

TriggeredTaskListCtrl::TriggeredTaskListCtrl(wxWindow* parent, taskstore::TaskLists* task_lists, wxWindowID id,
                                             const wxSize& size, long style)
    : TaskRunListCtrl(parent, task_lists, taskstore::RUN_STATUS_TRIGGERED, id, size, style) {
    AddColumns({{"Task name", 80}, {"Action", 85}, {"Trigger(s)", 80}, {"Monitored Folder", 160}, {"Last run", 135}});
}

void TriggeredTaskListCtrl::UpdateItemCount() { RefreshRows(static_cast<long>(lists->triggered.count), 0); }

wxString TriggeredTaskListCtrl::OnGetItemText(long item, long column) const {
    if (column == LAST_RUN_COLUMN) return LastRunText(item);
    return wx_text(panel::trig_cell_text(taskstore::task_trig_at(*lists, item), column));
}

EnvVarListCtrl::EnvVarListCtrl(wxWindow* parent, EnvVarRows* vars, wxWindowID id, const wxSize& size, long style)
    : TaskListCtrl(parent, id, size, style), envVars(vars) {
    AddColumns({{"Name", 130}, {"Value", 130}});
    // `vars` is read here already and must not be null. No row is selected at first.
    RefreshRows(static_cast<long>(envVars->size()), -1);
}

wxString EnvVarListCtrl::OnGetItemText(long item, long column) const {
    // The vector can shrink before the list learns of it through RefreshRows; a row past its end
    // is passed on as null instead of being indexed.
    const bool inside = item >= 0 && static_cast<std::size_t>(item) < envVars->size();
    return wx_text(panel::env_cell_text(inside ? &(*envVars)[static_cast<std::size_t>(item)] : nullptr, column));
}

}  // namespace panelgui
