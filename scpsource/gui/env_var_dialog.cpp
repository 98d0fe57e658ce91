#include "scpsource/gui/env_var_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "scpsource/gui/gui_common.h"

using panelgui::std_text;

AddEnvVarDialog::AddEnvVarDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Add Environment variable", wxDefaultPosition, wxSize(370, 220),
               panelgui::CAPTION_ONLY, "Add_Env_Var") {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, "Add Environment Variable name and value");
    wxFont bold = group->GetStaticBox()->GetFont();
    bold.MakeBold();
    group->GetStaticBox()->SetFont(bold);
    auto* intro = new wxStaticText(group->GetStaticBox(), wxID_STATIC,
                                   "Environment variables can be set before a script start executing. The value of "
                                   "an environment variable is available for use within the script using the "
                                   "getenvvar command");
    intro->Wrap(GetClientSize().GetWidth() - 15);
    group->Add(intro, 0, wxALL, 3);
    auto row = [&](const char* label, wxTextCtrl*& field) {
        auto* line = new wxBoxSizer(wxHORIZONTAL);
        line->Add(new wxStaticText(group->GetStaticBox(), wxID_STATIC, label), 1, wxALIGN_CENTER_VERTICAL);
        field = new wxTextCtrl(group->GetStaticBox(), wxID_ANY, wxString(), wxDefaultPosition, wxSize(240, -1), 0,
                               wxDefaultValidator, "text");
        line->Add(field, 0);
        group->Add(line, 0, wxEXPAND | wxALL, 3);
    };
    row("Variable Name", nameCtrl);
    row("Variable Value", valueCtrl);
    top->Add(group, 1, wxEXPAND | wxALL, 5);
    top->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxSize(GetClientSize().GetWidth() - 10, -1)), 0,
             wxALIGN_CENTER);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK), 0, wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL), 0, wxALL, 5);
    top->Add(buttons, 0, wxALIGN_RIGHT);
    SetSizer(top);
    panelgui::gui_fit_at_least(this, wxSize(370, 220));
    Bind(wxEVT_BUTTON, &AddEnvVarDialog::OnOK, this, wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { panelgui::gui_dialog_cancel(*this); }, wxID_CANCEL);
    nameCtrl->SetFocus();
}

void AddEnvVarDialog::OnOK(wxCommandEvent&) {
    name = std_text(nameCtrl->GetValue());
    value = std_text(valueCtrl->GetValue());
    panelgui::gui_dialog_ok(*this);
}
