#include "scpsource/gui/wizard/wizard_finish.h"

#include <sys/stat.h>

#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "scpsource/gui/gui_common.h"
#include "scpsource/gui/wizard/script_wizard.h"
#include "scpsource/panel/panel_verbs.h"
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
    while (wizard->RunWizard(wizard->selectTaskPage)) {
        scriptgen::ScriptModel model = scriptwiz::read_pages(wizard->GetState());
        model.scriptName = scriptwiz::complete_name(model.scriptName, model.language);
        std::string problem = scriptwiz::finish_problem(model);
        // What only writing the script finds (a value too long for a line, a password that
        // cannot be protected) is a problem of the entries too.
        if (problem.empty()) problem = scriptwiz::sentence(scriptgen::gen_render(model, options).error);
        if (!problem.empty()) {
            panelgui::gui_error_box(wizard, "Script wizard entry error", problem);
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

void gui_desktop_open(const std::string& path) {
    const wxScopedCharBuffer file = panelgui::wx_text(path).utf8_str();
    const char* argv[] = {"xdg-open", file.data(), nullptr};
    wxExecute(argv, wxEXEC_ASYNC);
}

ScriptWizard* gui_new_script_wizard(wxWindow* parent) {
    const std::string image = panel::panel_program_folder() + "autowiz.png";
    wxBitmapBundle bitmap;
    if (exists(image)) {
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
        wxImage png;
        if (png.LoadFile(panelgui::wx_text(image), wxBITMAP_TYPE_PNG)) bitmap = wxBitmapBundle(wxBitmap(png));
    }
    const std::string scripts = scriptwiz::wizard_scripts_folder();
    ::mkdir(scripts.c_str(), 0700);  // the data folder's scripts folder, when it is not there yet
    return new ScriptWizard(parent, wxID_ANY, "Mervask Script Wizard", bitmap, scripts);
}
