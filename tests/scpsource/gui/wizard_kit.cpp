#include "wizard_kit.h"

#include <dlfcn.h>
#include <glib.h>

#include "gui_main.h"

namespace wizardtest {

namespace {

void send(wxWindow* control, wxEventType type, int value = 0) {
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    event.SetInt(value);
    control->GetEventHandler()->ProcessEvent(event);
}

}  // namespace

void click(wxWindow* control) { send(control, wxEVT_BUTTON); }

void choose(wxRadioButton* radio) {
    radio->SetValue(true);
    send(radio, wxEVT_RADIOBUTTON, 1);
}

void select(wxChoice* list, int position) {
    list->SetSelection(position);
    send(list, wxEVT_CHOICE, position);
}

std::string chooser_folder(wxWindow* chooser) {
    // GTK is in the process (the toolkit's own library), but its headers are not needed for one call.
    using GetFolder = char* (*)(void*);
    static const auto get_folder =
        reinterpret_cast<GetFolder>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_current_folder"));
    if (get_folder == nullptr) return "(no GTK file chooser)";
    // The chooser takes a folder it is given once it has looked at it, after a few events.
    std::string text;
    guitest::wait_for(
        [&] {
            char* folder = get_folder(chooser->GetHandle());
            text = folder != nullptr ? folder : "";
            g_free(folder);
            return !text.empty();
        });
    return text;
}

int FileAnswer::OnInvoked(wxFileDialog* dialog) const {
    EXPECT_EQ(dialog->GetMessage().utf8_string(), message_);
    EXPECT_EQ(dialog->GetWildcard(), "*");
    dialog->SetPath(wxString::FromUTF8(path_));
    // The GTK chooser takes the file once it has read its folder.
    guitest::wait_for([this, dialog] { return dialog->GetPath().utf8_string() == path_; });
    EXPECT_EQ(dialog->GetPath().utf8_string(), path_);
    return wxID_OK;
}

std::vector<scriptwiz::Page> walk(ScriptWizard* wizard, const std::string& shot) {
    std::vector<scriptwiz::Page> pages;
    if (!shot.empty()) wizard->Show();  // under the test hook the wizard is not shown by itself
    for (wxWizardPage* page = wizard->selectTaskPage; page != nullptr; page = page->GetNext()) {
        if (page != wizard->GetCurrentPage()) wizard->ShowPage(page);
        pages.push_back(static_cast<ScriptWizardPage*>(page)->which);
        if (!shot.empty()) guitest::screenshot(shot + "_" + std::to_string(pages.size()));
        if (pages.size() > 20) break;
    }
    if (!shot.empty()) wizard->Hide();
    return pages;
}

}  // namespace wizardtest
