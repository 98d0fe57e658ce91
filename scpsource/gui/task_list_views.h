// The virtual report lists of the control panel: the scheduled and the triggered tasks of the
// Task Manager and the environment variables of the task wizard. They copy nothing: a cell's
// text is built when the list draws it (panel/task_cells.h); whoever changes the list calls
// RefreshRows afterwards.
//
// All of them filter two events of the list's row area: a mouse click on no row at all is
// consumed, so that a click below the last row neither clears nor changes the selection (the
// buttons that act on the selected row keep matching what the list shows), and the loss of the
// focus to another window of this program is consumed, so that the selected row stays drawn as
// the one the buttons act on.
#pragma once

#include <wx/listctrl.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "taskstore/run_status.h"
#include "taskstore/task_records.h"

namespace panelgui {

// Report view, virtual, single selection, horizontal rules.
constexpr long TASK_LIST_STYLE = wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxLC_HRULES;

class TaskListCtrl : public wxListCtrl {
public:
    // Shows `count` rows (repainted), and selects row `select` when it is one of them. The columns
    // are fitted once for all the rows.
    void RefreshRows(long count, long select);
    // The selected row, -1 for none.
    long SelectedRow() const;
    // Widens the columns to their titles and the texts of the rows (never below their first width).
    void FitColumns();
    // How much wider the list must be to show all its columns without scrolling (0 when it does).
    int MissingWidth() const;

protected:
    TaskListCtrl(wxWindow* parent, wxWindowID id, const wxSize& size, long style);
    // Columns: title and width in pixels, left to right.
    void AddColumns(std::initializer_list<std::pair<const char*, int>> columns);
    // Called as the rows are refreshed, before any of them is drawn: texts that are found for all
    // the rows at once are found here.
    virtual void PrepareRows() {}

private:
    void OnClick(wxMouseEvent& event);
    void OnFocusLost(wxFocusEvent& event);
    std::vector<int> firstWidths_;
};

// The scheduled and the triggered tasks show, after their own columns, the "Last run" of each task
// as the scheduler service recorded it (taskstore/run_status.h), when given one. Which entry is
// whose is found for all the tasks at once as the rows are refreshed (and by RefreshLastRuns).
class TaskRunListCtrl : public TaskListCtrl {
public:
    // Shows `lastRuns` anew after it changed.
    void RefreshLastRuns();
    taskstore::TaskLists* lists;
    const taskstore::RunStatusList* lastRuns = nullptr;  // not owned

protected:
    TaskRunListCtrl(wxWindow* parent, taskstore::TaskLists* lists, int kind, wxWindowID id, const wxSize& size,
                    long style);
    // The text of the "Last run" column of a row.
    wxString LastRunText(long item) const;

private:
    void PrepareRows() override;
    int kind_;
    std::vector<wxString> lastRunTexts_;  // by row, as of the last refresh
};

class ScheduledTaskListCtrl : public TaskRunListCtrl {
public:
    ScheduledTaskListCtrl(wxWindow* parent, taskstore::TaskLists* lists, wxWindowID id, const wxSize& size, long style);
    // Refreshes after the list changed, selecting the first row.
    void UpdateItemCount();
    wxString OnGetItemText(long item, long column) const override;
};

class TriggeredTaskListCtrl : public TaskRunListCtrl {
public:
    TriggeredTaskListCtrl(wxWindow* parent, taskstore::TaskLists* lists, wxWindowID id, const wxSize& size, long style);
    void UpdateItemCount();
    wxString OnGetItemText(long item, long column) const override;
};

using EnvVarRows = std::vector<std::pair<std::string, std::string>>;

class EnvVarListCtrl : public TaskListCtrl {
public:
    EnvVarListCtrl(wxWindow* parent, EnvVarRows* vars, wxWindowID id, const wxSize& size, long style);
    wxString OnGetItemText(long item, long column) const override;
    EnvVarRows* envVars;
};

}  // namespace panelgui
