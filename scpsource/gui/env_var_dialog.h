// The dialog that asks for the name and the value of one environment variable of a task.
#pragma once

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <string>

class AddEnvVarDialog : public wxDialog {
public:
    explicit AddEnvVarDialog(wxWindow* parent);
    std::string name;   // copied from nameCtrl on OK, as typed
    std::string value;  // copied from valueCtrl on OK, as typed
    wxTextCtrl* nameCtrl;
    wxTextCtrl* valueCtrl;

private:
    void OnOK(wxCommandEvent& event);
};
