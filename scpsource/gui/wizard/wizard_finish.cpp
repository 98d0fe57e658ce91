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

ScriptWizardResult script_wizard_finish(ScriptWizard* wizard, const ScriptOpeners& openers,
                                        const scriptgen::GenOptions& options) {
    ScriptWizardResult result;
    std::string notice;
    wxWizardPage* start = wizard->selectTaskPage;
    for (;;) {
        // The toolkit shows the first page anew: it must not be the page that is showing.
        if (start == wizard->GetCurrentPage() && start != wizard->selectTaskPage)
            wizard->ShowPage(wizard->selectTaskPage, false);
        if (!wizard->RunWizard(start)) break;
        start = wizard->selectTaskPage;
        scriptgen::ScriptModel model = scriptwiz::read_pages(wizard->GetState());
        model.scriptName = scriptwiz::complete_name(model.scriptName, model.language);
        std::vector<scriptwiz::FinishProblem> problems = scriptwiz::finish_problems(model);
        // What only writing the script finds (a value too long for a line, a password that
        // cannot be protected) is a problem of the entries too.
        if (problems.empty()) {
            const std::string render = scriptwiz::sentence(scriptgen::gen_render(model, options).error);
            if (!render.empty()) problems.push_back({render});
        }
        if (!problems.empty()) {
            std::string text = problems.front().text;
            if (problems.size() > 1) {
                text = "Please correct these entries:";
                for (const scriptwiz::FinishProblem& p : problems) text += "\n- " + p.text;
            }
            panelgui::gui_error_box(wizard, "Script wizard entry error", text);
            // The wizard opens again on the page of the first problem, with its field focused.
            if (ScriptWizardPage* page = wizard->Page(problems.front().page)) {
                start = page;
                if (wxWindow* field = wizard->FieldWindow(problems.front().page, problems.front().field)) {
                    wxWeakRef<wxWindow> target(field);
                    wizard->CallAfter([target] {
                        if (target) target->SetFocus();
                    });
                }
            }
            continue;
        }
        const std::string path = scriptgen::gen_output_path(model);
        notice = scriptwiz::finish_notice(model);
        // Only a script of the system's language goes to the editor.
        result.openInEditor = model.language == scriptgen::LANG_SCRIPT;
        if (exists(path) && !overwrite_confirmed(wizard)) {
            // The file is kept and handed over as it is.
            result.outputPath = path;
            break;
        }
        const scriptgen::GenResult written = scriptgen::gen_write_script(model, options);
        if (!written.ok) {
            panelgui::gui_error_box(
                wizard, "File path error",
                "Error creating file. The file path may not have been specified correctly (" + written.error + ").");
            continue;
        }
        result.outputPath = path;
        break;
    }
    if (result.outputPath.empty()) result.openInEditor = false;
    if (!result.outputPath.empty() && !notice.empty()) panelgui::gui_info_box(wizard, "No VBScript host", notice);
    wizard->Destroy();
    if (!result.outputPath.empty()) {
        const ScriptOpener& open = result.openInEditor ? openers.editor : openers.desktop;
        if (open) open(result.outputPath);
    }
    return result;
}

void gui_desktop_open(wxWindow* parent, const std::string& path) {
    wxWeakRef<wxWindow> owner(parent);  // the box has no parent once the window is gone
    panelgui::gui_launch_opener(path, [owner, path](const panelgui::OpenFailure& failure) {
        panelgui::gui_error_box(owner.get(), "Script not opened",
                                "The script was written to " + path + " but it could not be opened: " +
                                    failure.reason + ".");
    });
}

ScriptWizard* gui_new_script_wizard(wxWindow* parent) {
    const wxBitmapBundle bitmap(panelgui::gui_wizard_picture(panelgui::WizardPicture::Script, "autowiz.png"));
    const std::string scripts = scriptwiz::wizard_scripts_folder();
    ::mkdir(scripts.c_str(), 0700);  // the data folder's scripts folder, when it is not there yet
    return new ScriptWizard(parent, wxID_ANY, "Mervask Script Wizard", bitmap, scripts);
}
