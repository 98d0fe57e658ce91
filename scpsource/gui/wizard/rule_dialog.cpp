/*
 * Shows a rule list and asks for a new rule. The list control looks its cells up in the rule list
 * model it points to, so Update must run after a change to the model. The dialog only collects a
 * name and a type in public members; the caller reads them after OK, checks the name and adds the
 * rule.
 */
#include "scpsource/gui/wizard/rule_dialog.h"

#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "scpsource/generator/script_model.h"
#include "scpsource/gui/gui_common.h"

RuleListCtrl::RuleListCtrl(wxWindow* parent, scriptwiz::RuleListModel* rule_list, wxWindowID id)
    : TaskListCtrl(parent, id, wxSize(250, 70), panelgui::TASK_LIST_STYLE), rules(rule_list) {
    AddColumns({{"Name", 150}, {"Type", 95}});
    SetMinSize(wxSize(250, panelgui::gui_list_height(this, 3)));
}

wxString RuleListCtrl::OnGetItemText(long item, long column) const {
    // A repaint between a removal and the next Update can ask for a row the model no longer has;
    // it gets an empty text.
    if (item < 0 || static_cast<std::size_t>(item) >= rules->items.size()) return wxString();
    const scriptgen::RuleItem& rule = rules->items[static_cast<std::size_t>(item)];
    if (column == 0) return panelgui::wx_text(rule.text);
    return rule.tag == scriptgen::RULE_FILES     ? "File"
           : rule.tag == scriptgen::RULE_FOLDERS ? "Folder"
                                                 : "File or Folder";
}

void RuleListCtrl::Update() { RefreshRows(static_cast<long>(rules->items.size()), rules->selection); }

RuleItemDialog::RuleItemDialog(wxWindow* parent, const RuleDialogTexts& texts)
    : wxDialog(parent, wxID_ANY, texts.title, wxDefaultPosition, wxSize(470, 183), panelgui::CAPTION_ONLY,
               texts.window_name) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    wxStaticBoxSizer* group = panelgui::gui_group_box(this, texts.box_title);
    wxWindow* box = group->GetStaticBox();
    auto* intro = new wxStaticText(box, wxID_STATIC, texts.description);
    // Wrapping at 445 pixels, 25 less than the dialog's width, makes a long description grow
    // downwards instead of widening the dialog.
    intro->Wrap(470 - 25);
    group->Add(intro, 0, wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    nameField = new wxTextCtrl(box, wxID_ANY, wxString(), wxDefaultPosition, panelgui::gui_field_size(box, 240));
    typeChoice = new wxChoice(box, wxID_ANY);
    typeChoice->Append("File only");
    typeChoice->Append("Folder only");
    typeChoice->SetSelection(0);
    row->Add(new wxStaticText(box, wxID_STATIC, "Name: "), 0, wxALIGN_CENTER_VERTICAL);
    row->Add(nameField, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    row->Add(new wxStaticText(box, wxID_STATIC, "Type: "), 0, wxALIGN_CENTER_VERTICAL);
    row->Add(typeChoice, 0, wxALIGN_CENTER_VERTICAL);
    group->Add(row, 0, wxEXPAND | wxALL, 5);
    panelgui::gui_finish_ok_cancel_dialog(*this, top, group, wxSize(470, 183));
    Bind(wxEVT_BUTTON, &RuleItemDialog::OnOK, this, wxID_OK);
}

void RuleItemDialog::OnOK(wxCommandEvent&) {
    ruleName = panelgui::std_text(nameField->GetValue());
    // Index 1 is "Folder only"; any other index counts as files.
    ruleTag = typeChoice->GetSelection() == 1 ? scriptgen::RULE_FOLDERS : scriptgen::RULE_FILES;
    // The event is not skipped, so the dialog's own OK handling does not run and the modal loop
    // has to be ended here.
    if (IsModal()) EndModal(wxID_OK);
}
