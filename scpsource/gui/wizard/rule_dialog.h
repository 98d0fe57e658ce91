// The rule lists of the script wizard's rule pages and the dialog that adds one rule: a name or
// wildcard pattern for files only or for folders only. One dialog class serves the eight lists;
// each list gives it its own texts.
#pragma once

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <string>

#include "scpsource/gui/task_list_views.h"
#include "scpsource/wizard/rule_list.h"

// A rule list shown in a virtual report list: "Name" and "Type" ("File", "Folder", "File or
// Folder").
class RuleListCtrl : public panelgui::TaskListCtrl {
public:
    RuleListCtrl(wxWindow* parent, scriptwiz::RuleListModel* rules, wxWindowID id);
    wxString OnGetItemText(long item, long column) const override;
    // Shows the list again with its selection.
    void Update();
    scriptwiz::RuleListModel* rules;
};

// The texts of one list's dialog.
struct RuleDialogTexts {
    const char* window_name;  // "Add_Sync_Source_Include", ...
    const char* title;        // "Add Source file or folder name to Include", ...
    const char* box_title;    // "Include source file or folder", ...
    const char* description;
};

class RuleItemDialog : public wxDialog {
public:
    RuleItemDialog(wxWindow* parent, const RuleDialogTexts& texts);
    // Copies the name and the type; ends the dialog with OK when it is modal.
    void OnOK(wxCommandEvent& event);

    std::string ruleName;
    int ruleTag = 1;  // 1 file, 2 folder
    wxTextCtrl* nameField;
    wxChoice* typeChoice;
};
