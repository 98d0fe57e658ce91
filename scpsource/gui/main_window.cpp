#include "scpsource/gui/main_window.h"

#include <dlfcn.h>
#include <glib-object.h>
#include <sys/stat.h>

#include <algorithm>

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "scpsource/gui/editor/open_script_editor.h"
#include "scpsource/gui/gui_common.h"
#include "scpsource/gui/program_pictures.h"
#include "scpsource/gui/task_manager.h"
#include "scpsource/gui/wizard/wizard_finish.h"
#include "scpsource/panel/panel_verbs.h"
#include "scpsource/panel/task_wizard_state.h"
#include "scpsource/wizard/page_rules.h"

namespace {

enum { ID_SETUP_TASKS = 10000, ID_EDIT_SCRIPT = 10001, ID_SCRIPT_WIZARD = 10002 };

// Labels the button that accepts a file dialog's choice (GTK names it after the dialog's kind).
void label_accept_button(wxFileDialog& dialog, const char* label) {
    using WidgetForResponse = GObject* (*)(void* dialog, int response);
    static const auto widget_for =
        reinterpret_cast<WidgetForResponse>(dlsym(RTLD_DEFAULT, "gtk_dialog_get_widget_for_response"));
    constexpr int RESPONSE_ACCEPT = -3;  // GTK_RESPONSE_ACCEPT
    GObject* button = widget_for != nullptr ? widget_for(dialog.GetHandle(), RESPONSE_ACCEPT) : nullptr;
    if (button != nullptr) g_object_set(button, "label", label, nullptr);
}

}  // namespace

ControlPanelDialog::ControlPanelDialog(wxWindow* parent, panel::RunNow* runs)
    : wxDialog(parent, wxID_ANY, "Tarvo Mervask control panel", wxDefaultPosition, wxSize(480, 480),
               panelgui::CAPTION_ONLY, "Tarvo_Mervask"),
      runs_(runs) {
    SetIcons(panelgui::gui_program_icon());
    // The panel's main window, not a box of another: a window manager keeps a dialog without an owner
    // above every other window of the program; a normal window goes behind the window the user clicks.
    constexpr int NORMAL_WINDOW = 0;  // GDK_WINDOW_TYPE_HINT_NORMAL
    g_object_set(G_OBJECT(GetHandle()), "type-hint", NORMAL_WINDOW, nullptr);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->AddSpacer(5);
    auto* title = new wxStaticText(this, wxID_STATIC, "Tarvo Mervask Suite");
    wxFont bold = title->GetFont();
    bold.MakeBold();
    title->SetFont(bold);
    top->Add(title, 0, wxALIGN_CENTER | wxALL, 3);
    top->Add(new wxStaticText(this, wxID_STATIC, "Mervask for Linux"), 0, wxALIGN_CENTER | wxALL, 3);
    top->Add(new wxStaticText(this, wxID_STATIC, "Version 7.02"), 0, wxALIGN_CENTER | wxALL, 3);
    top->AddSpacer(5);
    top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    // Each button has a key of its own (Alt and the underlined letter), none of Close's or Help's.
    for (auto [id, label] : {std::pair{ID_SCRIPT_WIZARD, "&Run Task Wizard..."},
                             std::pair{ID_EDIT_SCRIPT, "&Edit/Debug Task Script..."},
                             std::pair{ID_SETUP_TASKS, "&Setup Scheduled/Triggered Tasks..."}}) {
        auto* button = new wxButton(this, id, label);
        button->SetMinSize(wxSize(std::max(190, button->GetBestSize().GetWidth()), -1));
        top->Add(button, 0, wxALIGN_CENTER | wxTOP, 10);
    }
    top->AddSpacer(10);
    top->AddStretchSpacer();
    top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxButton(this, wxID_CLOSE), 0, wxALL, 5);
    row->Add(new wxButton(this, wxID_HELP), 0, wxALL, 5);
    top->Add(row, 0, wxALIGN_CENTER);
    SetSizer(top);
    panelgui::gui_fit_at_least(this, wxSize(480, 480));

    Bind(wxEVT_BUTTON, &ControlPanelDialog::OnClose, this, wxID_CANCEL);
    Bind(wxEVT_BUTTON, &ControlPanelDialog::OnClose, this, wxID_CLOSE);
    Bind(wxEVT_BUTTON, &ControlPanelDialog::OnHelp, this, wxID_HELP);
    Bind(wxEVT_BUTTON, &ControlPanelDialog::OnSetupTasks, this, ID_SETUP_TASKS);
    Bind(wxEVT_BUTTON, &ControlPanelDialog::OnEditScript, this, ID_EDIT_SCRIPT);
    Bind(wxEVT_BUTTON, &ControlPanelDialog::OnScriptWizard, this, ID_SCRIPT_WIZARD);
    // A window manager may offer a close box anyway: it closes the same way.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { close_panel(); });
}

void ControlPanelDialog::OnClose(wxCommandEvent&) { close_panel(); }

// The editor window goes first, the way its user closes it: a running script is stopped once the user
// agrees, unsaved changes are offered for saving, and a kept editor keeps the panel open too. The panel
// goes once the editor has gone (after its run has stopped).
void ControlPanelDialog::close_panel() {
    panelgui::close_script_editor(this, [panel = wxWeakRef<wxWindow>(this)] {
        if (panel) panel->Destroy();
    });
}

std::string gui_help_page() { return panel::panel_help_page("mervask"); }

void ControlPanelDialog::OnHelp(wxCommandEvent&) { panelgui::gui_open_help_page(this, gui_help_page()); }

void ControlPanelDialog::OnSetupTasks(wxCommandEvent&) { gui_setup_tasks(this, runs_); }

void ControlPanelDialog::OnEditScript(wxCommandEvent&) {
    // A save dialog, so that a new name may be typed as well as an existing script chosen; it opens
    // the script, and says so. It starts in the scripts folder (or the nearest folder above it).
    const std::string scripts =
        panel::chooser_start_folder(scriptwiz::wizard_scripts_folder(), panelgui::std_text(wxGetHomeDir()));
    wxFileDialog dialog(this, "Create/Select script file to edit", panelgui::wx_text(scripts), "",
                        "FSCR files (*.fscr)|*.fscr", wxFD_SAVE, wxDefaultPosition, wxDefaultSize, "filedlg");
    label_accept_button(dialog, "_Open");
    if (dialog.ShowModal() != wxID_OK) return;
    panelgui::open_script_editor(this, panelgui::std_text(dialog.GetPath()));
}

void ControlPanelDialog::OnScriptWizard(wxCommandEvent&) {
    // A script in the system's own language opens in the editor window; VBScript and C# with the desktop.
    script_wizard_finish(
        gui_new_script_wizard(this),
        {[this](const std::string& path) { panelgui::open_script_editor(this, path); },
         [this](const std::string& path) { gui_desktop_open(this, path); }});
}
