// The control panel's main window: the ways into the Task Manager, the script editor and the
// script wizard.
#pragma once

#include <wx/dialog.h>

#include "scpsource/panel/run_now.h"

class ControlPanelDialog : public wxDialog {
public:
    ControlPanelDialog(wxWindow* parent, panel::RunNow* runs);

    void OnClose(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);
    void OnSetupTasks(wxCommandEvent& event);
    void OnEditScript(wxCommandEvent& event);
    void OnScriptWizard(wxCommandEvent& event);

    // The script editor window, once there is one (not owned: a child window).
    wxWindow* editorFrame = nullptr;

private:
    void close_panel();

    panel::RunNow* runs_;
};

// The help page beside the installed program.
std::string gui_help_page();
