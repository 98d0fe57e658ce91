/*
 * Builds a small modal form with two text fields and hands back what was typed. The constructor
 * lays out the fields and leaves the buttons and the sizing to the shared dialog helpers; OnOK
 * then copies both fields into public strings, which the caller reads after the dialog has ended.
 * On Cancel the strings stay empty.
 */
#include "scpsource/gui/env_var_dialog.h"

#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "scpsource/gui/gui_common.h"

using panelgui::std_text;

AddEnvVarDialog::AddEnvVarDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Add Environment variable", wxDefaultPosition, wxSize(370, 220),
               panelgui::CAPTION_ONLY, "Add_Env_Var") {
    auto* top = new wxBoxSizer(wxVERTICAL);
    wxStaticBoxSizer* group = panelgui::gui_group_box(this, "Add Environment Variable name and value");
    auto* intro = new wxStaticText(group->GetStaticBox(), wxID_STATIC,
                                   "Environment variables can be set before a script start executing. The value of "
                                   "an environment variable is available for use within the script using the "
                                   "getenvvar command");
    intro->Wrap(370 - 25);
    group->Add(intro, 0, wxALL, 3);
    auto* fields = new wxFlexGridSizer(2, 5, 5);
    fields->AddGrowableCol(1);
    // Takes the field by reference, so each call also sets the member that OnOK reads later.
    auto row = [&](const char* label, wxTextCtrl*& field) {
        fields->Add(new wxStaticText(group->GetStaticBox(), wxID_STATIC, label), 0, wxALIGN_CENTER_VERTICAL);
        field = new wxTextCtrl(group->GetStaticBox(), wxID_ANY, wxString(), wxDefaultPosition,
                               panelgui::gui_field_size(group->GetStaticBox(), 240), 0, wxDefaultValidator, "text");
        fields->Add(field, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    };
    row("Variable Name", nameCtrl);
    row("Variable Value", valueCtrl);
    group->Add(fields, 0, wxEXPAND | wxALL, 3);
    // Comes after both rows, since the dialog's size is computed from what the group holds by
    // then.
    panelgui::gui_finish_ok_cancel_dialog(*this, top, group, wxSize(370, 220));
    Bind(wxEVT_BUTTON, &AddEnvVarDialog::OnOK, this, wxID_OK);
    nameCtrl->SetFocus();
}

void AddEnvVarDialog::OnOK(wxCommandEvent&) {
    name = std_text(nameCtrl->GetValue());
    value = std_text(valueCtrl->GetValue());
    panelgui::gui_dialog_ok(*this);
}
