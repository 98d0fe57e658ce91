#include "scpsource/gui/wizard/wizard_finish.h"

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include <wx/msgdlg.h>
#include <wx/weakref.h>
#include <wx/utils.h>

#include "scpsource/gui/desktop_open.h"
#include "scpsource/gui/gui_common.h"
#include "scpsource/gui/program_pictures.h"
#include "scpsource/gui/wizard/script_wizard.h"
#include "scpsource/gui/wizard_problems.h"
#include "scpsource/wizard/page_rules.h"
#include "scpsource/wizard/wizard_state.h"

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool overwrite_confirmed(wxWindow* parent) {
    wxMessageDialog box(parent,
                        "A file with this name already exists in this folder. Do you want to overwrite this file ?",
                        "File already exists", wxYES_NO | wxICON_QUESTION);
    return box.ShowModal() == wxID_YES;
}

}  // namespace

namespace {

// What Finish does with the entries: checks them (every problem is shown, and the wizard stays
// open on the first), asks before an existing file is replaced and writes the script. True when
// the wizard may end: `result` then holds the file to open (the written one or the kept one).
bool finish_entries(ScriptWizard* wizard, const scriptgen::GenOptions& options, ScriptWizardResult& result,
                    std::string& notice) {
    scriptgen::ScriptModel model = scriptwiz::read_pages(wizard->GetState());
    model.scriptName = scriptwiz::complete_name(model.scriptName, model.language);
    std::vector<scriptwiz::FinishProblem> problems = scriptwiz::finish_problems(model);
    // What only writing the script finds (a value too long for a line, a password that cannot be
    // protected) is a problem of the entries too.
    if (problems.empty()) {
        const std::string render = scriptwiz::sentence(scriptgen::gen_render(model, options).error);
        if (!render.empty()) problems.push_back({render});
    }
    if (!problems.empty()) {
        std::vector<panelgui::WizardProblem> shown;
        for (const scriptwiz::FinishProblem& p : problems)
            shown.push_back(
                {"Script wizard entry error", p.text, wizard->Page(p.page), wizard->FieldWindow(p.page, p.field)});
        panelgui::gui_show_wizard_problems(wizard, "Script wizard entry error", shown);
        return false;
    }
    const std::string path = scriptgen::gen_output_path(model);
    if (exists(path) && !overwrite_confirmed(wizard)) {
        // The file is kept and handed over as it is.
        result.outputPath = path;
    } else {
        const scriptgen::GenResult written = scriptgen::gen_write_script(model, options);
        if (!written.ok) {
            panelgui::gui_show_wizard_problems(
                wizard, "File path error",
                {{"File path error",
                  "Error creating file. The file path may not have been specified correctly (" + written.error + ").",
                  wizard->outputFilePage, wizard->outputFilePage->fileName}});
            return false;
        }
        result.outputPath = path;
    }
    // Only a script of the system's language goes to the editor.
    result.openInEditor = model.language == scriptgen::LANG_SCRIPT;
    notice = scriptwiz::finish_notice(model);
    return true;
}

}  // namespace

ScriptWizardResult script_wizard_finish(ScriptWizard* wizard, const ScriptOpeners& openers,
                                        const scriptgen::GenOptions& options) {
    ScriptWizardResult result;
    std::string notice;
    panelgui::gui_check_before_finish(wizard, [&] { return finish_entries(wizard, options, result, notice); });
    if (!wizard->RunWizard(wizard->selectTaskPage)) result = {};
    // A file that cannot be run here (VBScript) is named in one box and not handed on: the desktop's
    // application for it would have a box of its own to say so, if it did not try to run it.
    const bool named_only = !result.outputPath.empty() && !notice.empty();
    if (named_only) panelgui::gui_info_box(wizard, "No VBScript host", notice);
    wizard->Destroy();
    if (!result.outputPath.empty() && !named_only) {
        const ScriptOpener& open = result.openInEditor ? openers.editor : openers.desktop;
        if (open) open(result.outputPath);
    }
    return result;
}

void gui_desktop_open(wxWindow* parent, const std::string& path) {
    wxWeakRef<wxWindow> owner(parent);  // the box has no parent once the window is gone
    panelgui::gui_launch_opener(path, [owner, path](const panelgui::OpenFailure& failure) {
        panelgui::gui_error_box(
            owner.get(), "Script not opened",
            "The script was written to " + path + " but it could not be opened: " + failure.reason + ".");
    });
}

ScriptWizard* gui_new_script_wizard(wxWindow* parent) {
    const wxBitmapBundle bitmap(panelgui::gui_wizard_picture(panelgui::WizardPicture::Script, "autowiz.png"));
    const std::string scripts = scriptwiz::wizard_scripts_folder();
    ::mkdir(scripts.c_str(), 0700);  // the data folder's scripts folder, when it is not there yet
    return new ScriptWizard(parent, wxID_ANY, "Mervask Script Wizard", bitmap, scripts);
}
