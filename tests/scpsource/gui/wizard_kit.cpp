#include "wizard_kit.h"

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
