// What the script wizard's window tests share: answers to the wizard and its boxes, events as the
// controls send them, and an opener that records what it was asked to open.
#pragma once

#include <gtest/gtest.h>

#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <functional>
#include <string>
#include <vector>

#include "gui_main.h"
#include "scpsource/gui/wizard/script_wizard.h"
#include "scpsource/gui/wizard/wizard_finish.h"

namespace wizardtest {

// Answers the wizard: `fill` sets the pages (and may walk them, and press Finish itself), then, for
// wxID_OK, Finish is pressed on the last page as the user does; the wizard ends with OK when its
// checks let it end, else with Cancel. For wxID_CANCEL the wizard ends with Cancel.
class WizardAnswer : public wxExpectModalBase<ScriptWizard, WizardAnswer> {
public:
    explicit WizardAnswer(std::function<void(ScriptWizard*)> fill, int result = wxID_OK)
        : fill_(std::move(fill)), result_(result) {}

protected:
    int OnInvoked(ScriptWizard* wizard) const override {
        fill_(wizard);
        if (result_ != wxID_OK) return result_;
        if (wizard->GetCurrentPage() != nullptr) guitest::press_finish(wizard);
        return wizard->GetCurrentPage() == nullptr ? wxID_OK : wxID_CANCEL;
    }

private:
    std::function<void(ScriptWizard*)> fill_;
    int result_;
};

// A message box with this caption, answered (see guitest::MessageBoxAnswer).
using BoxAnswer = guitest::MessageBoxAnswer;

// The folder a GTK file or folder chooser shows (the toolkit keeps no copy of it until its user
// accepts a choice); empty when it shows none within a minute.
std::string chooser_folder(wxWindow* chooser);

// A folder dialog: its message (and, when `start` is given, the folder it opens in) is checked,
// `path` is chosen (or Cancel). (The GTK dialog reports the folder that its user accepted; the path
// is given as that answer.)
class DirAnswer : public wxExpectModalBase<wxDirDialog, DirAnswer> {
public:
    DirAnswer(std::string message, std::string path, int answer = wxID_OK, std::string start = {})
        : message_(std::move(message)), path_(std::move(path)), answer_(answer), start_(std::move(start)) {}

protected:
    int OnInvoked(wxDirDialog* dialog) const override {
        EXPECT_EQ(dialog->GetMessage().utf8_string(), message_);
        if (!start_.empty()) {
            EXPECT_EQ(chooser_folder(dialog), start_);
        }
        dialog->wxDirDialogBase::SetPath(wxString::FromUTF8(path_));
        return answer_;
    }

private:
    std::string message_, path_;
    int answer_;
    std::string start_;
};

// A file dialog: its message and filter are checked and the existing file `path` is chosen.
class FileAnswer : public wxExpectModalBase<wxFileDialog, FileAnswer> {
public:
    FileAnswer(std::string message, std::string path) : message_(std::move(message)), path_(std::move(path)) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override;

private:
    std::string message_, path_;
};

struct RecordingOpener {
    std::vector<std::string> editor, desktop;
    ScriptOpeners openers() {
        return {[this](const std::string& p) { editor.push_back(p); },
                [this](const std::string& p) { desktop.push_back(p); }};
    }
};

// Clicks a button, picks a radio button or a list entry, as the user would (the event travels up
// from the control).
void click(wxWindow* control);
void choose(wxRadioButton* radio);
void select(wxChoice* list, int position);

// Through the pages from the first by Next, as the wizard shows them; `shot` names a screenshot of
// each page (none when empty). Ends on the last page.
std::vector<scriptwiz::Page> walk(ScriptWizard* wizard, const std::string& shot = "");

}  // namespace wizardtest
